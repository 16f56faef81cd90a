#pragma once
// Holds a kernel mutex for a scope. At DISPATCH_LEVEL (under HalLock or the I2C bus lock) it tries once;
// below, it waits as long as its wait rule says: for ever, or at most a bounded time. The caller checks
// Held() and answers busy when the mutex was not taken.

#include <optional>

#include "platform/kernel/sync.h"

namespace chip {

class KernelMutexGuard {
  public:
    // Waits without bound below DISPATCH_LEVEL.
    explicit KernelMutexGuard(KMUTEX& mutex) : KernelMutexGuard(mutex, std::nullopt) {}
    // Waits at most `waitBelowDispatch` (a relative time, negative 100 ns units) below DISPATCH_LEVEL.
    KernelMutexGuard(KMUTEX& mutex, std::optional<LARGE_INTEGER> waitBelowDispatch) : mutex_(mutex) {
        LARGE_INTEGER timeout{};
        LARGE_INTEGER* wait = &timeout;
        if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
            if (waitBelowDispatch) {
                timeout = *waitBelowDispatch;
            } else {
                wait = nullptr;
            }
        }
        held_ = KeWaitForSingleObject(&mutex_, Executive, KernelMode, FALSE, wait) == STATUS_SUCCESS;
    }
    ~KernelMutexGuard() {
        if (held_) {
            KeReleaseMutex(&mutex_, FALSE);
        }
    }
    KernelMutexGuard(const KernelMutexGuard&) = delete;
    KernelMutexGuard& operator=(const KernelMutexGuard&) = delete;

    bool Held() const { return held_; }

  private:
    KMUTEX& mutex_;
    bool held_ = false;
};

}  // namespace chip
