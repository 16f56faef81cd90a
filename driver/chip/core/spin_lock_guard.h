#pragma once

#include "platform/kernel/wdm.h"

namespace chip {

// Holds a spin lock for a scope (raised to DISPATCH_LEVEL, the previous level restored on release).
class SpinLockGuard {
  public:
    explicit SpinLockGuard(KSPIN_LOCK& lock) : lock_(lock) { KeAcquireSpinLock(&lock_, &old_); }
    ~SpinLockGuard() {
        if (held_) {
            Release();
        }
    }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;
    // Lets go before the end of the scope.
    void Release() {
        held_ = false;
        KeReleaseSpinLock(&lock_, old_);
    }

  private:
    KSPIN_LOCK& lock_;
    KIRQL old_ = PASSIVE_LEVEL;
    bool held_ = true;
};

}  // namespace chip
