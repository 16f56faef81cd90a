#pragma once
// The card's I/O port range as the port commands see it: byte storage (the core's PortSpace) with a record of
// every host access, so a test can tell which ports a command touched. Installed as an engine:
//   auto& ports = card.Chip().Install<hardware::PortRangeMonitor>();
//
// What the model guarantees: reads return the stored bytes and writes store them (little-endian, 1, 2 or 4
// bytes); each host access is recorded while recording is on (off at install, so an idle card keeps no
// record).

#include <cstdint>
#include <vector>

#include "hardware/chip/chip_engine.h"
#include "hardware/chip/chip_model.h"

namespace hardware {

struct PortAccess {
    bool write = false;
    ULONG offset = 0;  // from the start of the range
    int width = 0;
    ULONG value = 0;  // written, or read
    bool operator==(const PortAccess&) const = default;
};

class PortRangeMonitor final : public ChipEngine {
  public:
    void Attach(ChipModel& chip) override;

    void Record(bool on);
    std::vector<PortAccess> Accesses() const;
    void ClearAccesses();

  private:
    ChipModel* chip_ = nullptr;
    bool recording_ = false;
    std::vector<PortAccess> accesses_;
};

}  // namespace hardware
