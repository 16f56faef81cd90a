#include "hardware/chip/chip_lock.h"

namespace hardware {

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
