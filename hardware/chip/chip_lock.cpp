/*
 * Counts nesting so that only the outermost entry catches up timers and only the last exit can
 * refresh the line.
 */
#include "hardware/chip/chip_lock.h"

namespace hardware {

void ChipLock::Enter() {
    mutex_.lock();
    if (++depth_ > 1 || !catchUpAction_) {
        return;
    }
    try {
        catchUpAction_();
    } catch (...) {
        // Scope's destructor won't run if its constructor throws, so the lock is released here.
        Leave();
        throw;
    }
}

void ChipLock::Leave() {
    if (--depth_ > 0 || !lineDirty_) {
        mutex_.unlock();
        return;
    }
    lineDirty_ = false;
    mutex_.unlock();
    if (releaseAction_) {
        releaseAction_();
    }
}

}  // namespace hardware
