#pragma once
// The engine mutex of a kernel request builder. Below DISPATCH_LEVEL it waits; at DISPATCH_LEVEL (under
// HalLock or the I2C bus lock) it tries once, and a builder answers 2 when it is busy.

#include "platform/kernel/sync.h"

namespace chip {

class BuilderMutex {
  public:
    explicit BuilderMutex(KMUTEX& mutex) : mutex_(mutex) {
        LARGE_INTEGER now{};
        now.QuadPart = 0;
        LARGE_INTEGER* timeout = KeGetCurrentIrql() >= DISPATCH_LEVEL ? &now : nullptr;
        held_ = KeWaitForSingleObject(&mutex_, Executive, KernelMode, FALSE, timeout) == STATUS_SUCCESS;
    }
    ~BuilderMutex() {
        if (held_) {
            KeReleaseMutex(&mutex_, FALSE);
        }
    }
    BuilderMutex(const BuilderMutex&) = delete;
    BuilderMutex& operator=(const BuilderMutex&) = delete;

    bool Held() const { return held_; }

  private:
    KMUTEX& mutex_;
    bool held_ = false;
};

}  // namespace chip
