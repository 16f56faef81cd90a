/*
 * Appends time-stamped writes without testing the enabled flag, which is left to the caller; Take
 * empties the log.
 */
#include "hardware/chip/register_write_log.h"

#include <utility>

namespace hardware {

void RegisterWriteLog::Append(std::uint32_t offset, std::uint32_t value, int width) {
    entries_.push_back({offset, value, static_cast<std::uint8_t>(width), base::SystemClock().Now()});
}

std::vector<RegisterWriteEntry> RegisterWriteLog::Take() {
    return std::exchange(entries_, {});
}

}  // namespace hardware
