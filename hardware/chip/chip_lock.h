#pragma once
// The lock of one simulated chip. Every register, memory and port access of the host, every engine hook and
// every timer callback of the chip runs under it, so the chip behaves as one sequential machine even when the
// driver runs on several threads. It is recursive: hooks call back into the model freely.
//
// The interrupt line is never changed with the lock held (the kernel calls ISRs with its own line lock held,
// and ISRs take this one): a change that may move the line only marks it, and the outermost Scope runs the
// release action (the line refresh) after unlocking.
//
// The outermost Scope first runs the catch-up action (the chip's timers that are due): whoever looks at the
// chip sees it as it is at that moment, however late the clock's own thread gets to run.

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace hardware {

class ChipLock {
  public:
    ChipLock() = default;
    ChipLock(const ChipLock&) = delete;
    ChipLock& operator=(const ChipLock&) = delete;

    class Scope {
      public:
        explicit Scope(ChipLock& lock) : lock_(lock) { lock_.Enter(); }
        ~Scope() { lock_.Leave(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        ChipLock& lock_;
    };

    // Set once by the chip before any access.
    void SetReleaseAction(std::function<void()> action) { releaseAction_ = std::move(action); }
    void SetCatchUpAction(std::function<void()> action) { catchUpAction_ = std::move(action); }
    // Under the lock: run the release action when the outermost scope ends; `causes` are the interrupt causes
    // whose rule a change may have moved.
    void MarkLineDirty(std::uint32_t causes = 0) {
        lineDirty_ = true;
        dirtyCauses_ |= causes;
    }
    // Under the lock: the causes marked since the last call.
    std::uint32_t TakeDirtyCauses() { return std::exchange(dirtyCauses_, 0); }

  private:
    void Enter();
    void Leave();

    std::recursive_mutex mutex_;
    int depth_ = 0;
    bool lineDirty_ = false;
    std::uint32_t dirtyCauses_ = 0;
    std::function<void()> releaseAction_;
    std::function<void()> catchUpAction_;
};

}  // namespace hardware
