/*
 * Hooks the chip's port space and, while recording is on, appends an entry for each host read or
 * write in the order they happen.
 */
#include "hardware/chip/port_range_monitor.h"

namespace hardware {

void PortRangeMonitor::Attach(ChipModel& chip) {
    // The other methods lock through this pointer, so Attach must come before them.
    chip_ = &chip;
    chip.Ports().SetReadHook([this](ULONG offset, int width, ULONG stored) {
        if (recording_) {
            accesses_.push_back({false, offset, width, stored});
        }
        // Returned unchanged, so the host reads the same with recording on or off.
        return stored;
    });
    chip.Ports().AddWriteHook([this](ULONG offset, int width, ULONG value) {
        if (recording_) {
            accesses_.push_back({true, offset, width, value});
        }
    });
}

void PortRangeMonitor::Record(bool on) {
    ChipLock::Scope scope(chip_->Lock());
    recording_ = on;
}

std::vector<PortAccess> PortRangeMonitor::Accesses() const {
    ChipLock::Scope scope(chip_->Lock());
    return accesses_;
}

void PortRangeMonitor::ClearAccesses() {
    ChipLock::Scope scope(chip_->Lock());
    accesses_.clear();
}

}  // namespace hardware
