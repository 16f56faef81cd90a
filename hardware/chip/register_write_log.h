#pragma once
// A record of the host's register writes, for golden write sequences. Off by default; when off a write costs
// one flag test.

#include <cstdint>
#include <vector>

#include "platform/base/clock.h"

namespace hardware {

struct RegisterWriteEntry {
    std::uint32_t offset = 0;  // byte offset in the register window
    std::uint32_t value = 0;   // the value as written (sub-word writes: in their byte lanes)
    std::uint8_t width = 4;    // bytes
    base::Duration time{};     // clock time of the write

    friend bool operator==(const RegisterWriteEntry&, const RegisterWriteEntry&) = default;
};

class RegisterWriteLog {
  public:
    bool Enabled() const { return enabled_; }
    void Enable(bool on) { enabled_ = on; }
    void Append(std::uint32_t offset, std::uint32_t value, int width);
    const std::vector<RegisterWriteEntry>& Entries() const { return entries_; }
    std::vector<RegisterWriteEntry> Take();
    void Clear() { entries_.clear(); }

  private:
    bool enabled_ = false;
    std::vector<RegisterWriteEntry> entries_;
};

}  // namespace hardware
