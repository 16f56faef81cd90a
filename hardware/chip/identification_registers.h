#pragma once
// Identification words of the chip beyond the core's 0x478 (identifier) and 0x47C (revision): the hardware
// information word at 0x1A00. Installed as an engine:
//   card.Chip().Install<hardware::IdentificationRegisters>();
//
// What the model guarantees: 0x1A00 reads the configured word; host writes do not change it.

#include <cstdint>

#include "hardware/chip/chip_engine.h"
#include "hardware/chip/chip_model.h"

namespace hardware {

namespace identification {
inline constexpr std::uint32_t kInfoWord = 0x1A00;
inline constexpr std::uint32_t kDefaultInfoWord = 0x00020001;
}  // namespace identification

class IdentificationRegisters final : public ChipEngine {
  public:
    explicit IdentificationRegisters(std::uint32_t infoWord = identification::kDefaultInfoWord)
        : infoWord_(infoWord) {}

    void Attach(ChipModel& chip) override;
    std::uint32_t InfoWord() const { return infoWord_; }

  private:
    std::uint32_t infoWord_;
};

}  // namespace hardware
