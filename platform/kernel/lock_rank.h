#pragma once
// Lock ranks: a spin lock or kernel mutex with a rank takes part in the order check. One number space
// with the kernel's own locks; a thread takes ranked locks in rising rank order, and two locks of equal rank
// are never held together. Taking a ranked lock while holding one of the same or a higher rank is a bug
// check, before any waiting, so an inversion shows on the first run instead of as a rare deadlock.
// Interrupt service routines and DPCs start with nothing held: they do not nest in the thread they
// interrupted.
//
// A driver's ranks lie below kFirstKernelRank; the kernel's own locks rank above them, so a driver may call
// the kernel holding its locks. The kernel holds none of its own locks across a call that can take another,
// except where the ranks below allow it.

#include <mutex>
#include <shared_mutex>

#include "platform/kernel/sync.h"

namespace kernel {

inline constexpr int kUnranked = 0;

namespace lock_rank {
inline constexpr int kFirstKernelRank = 1 << 30;
// The spin lock an interrupt service routine and KeSynchronizeExecution hold: the routines under it reach
// registers, move interrupt lines, queue DPCs and set timers, so it ranks below every other kernel lock.
inline constexpr int kInterruptObject = kFirstKernelRank;
// Leaves: each held only around its own table, so no two of them nest; the ranks beyond say so.
inline constexpr int kTimers = kFirstKernelRank + 0x100;
inline constexpr int kDeviceObjects = kFirstKernelRank + 0x110;
inline constexpr int kDeviceStacks = kFirstKernelRank + 0x120;
inline constexpr int kIrpRequest = kFirstKernelRank + 0x130;
inline constexpr int kWorkQueue = kFirstKernelRank + 0x140;
inline constexpr int kHandleTable = kFirstKernelRank + 0x180;
inline constexpr int kRegistry = kFirstKernelRank + 0x190;
inline constexpr int kInterfaces = kFirstKernelRank + 0x1A0;
inline constexpr int kFileTable = kFirstKernelRank + 0x200;
inline constexpr int kFile = kFirstKernelRank + 0x210;
inline constexpr int kIoSpace = kFirstKernelRank + 0x300;
inline constexpr int kDmaBus = kFirstKernelRank + 0x310;
inline constexpr int kPool = kFirstKernelRank + 0x320;
inline constexpr int kIrpPool = kFirstKernelRank + 0x330;
inline constexpr int kInterruptLines = kFirstKernelRank + 0x400;
inline constexpr int kDpcQueue = kFirstKernelRank + 0x410;
inline constexpr int kWaiters = kFirstKernelRank + 0x420;
}  // namespace lock_rank

struct HeldLock {
    const void* lock;
    int rank;
};

// 0 < rank < kFirstKernelRank; kUnranked takes the lock out of the check. Set before the lock is first used.
void SetLockRank(PKSPIN_LOCK lock, int rank);
void SetLockRank(PKMUTEX mutex, int rank);

// Hooks of the lock primitives. A refused lock is a bug check and leaves nothing noted.
void CheckLockRank(const void* lock, int rank, const char* name = nullptr);
void NoteRankedLockHeld(const void* lock, int rank);
void NoteRankedLockReleased(const void* lock, int rank);
// Ranked locks the calling thread holds in its current context.
int HeldRankedLocks();

// A fresh execution context (ISR, DPC) for the lock order on this thread, restored when it ends.
class LockRankContext {
  public:
    LockRankContext();
    ~LockRankContext();
    LockRankContext(const LockRankContext&) = delete;
    LockRankContext& operator=(const LockRankContext&) = delete;

  private:
    static constexpr int kMaxHeld = 32;
    HeldLock saved_[kMaxHeld];
    int savedCount_;
};

// A host mutex of the kernel that takes part in the order. Works with std::lock_guard, std::unique_lock and
// std::condition_variable_any (which release and retake it through these members).
template <class Mutex>
class Ranked {
  public:
    Ranked(int rank, const char* name) : rank_(rank), name_(name) {}
    Ranked(const Ranked&) = delete;
    Ranked& operator=(const Ranked&) = delete;

    void lock() {
        CheckLockRank(this, rank_, name_);
        mutex_.lock();
        NoteRankedLockHeld(this, rank_);
    }
    void unlock() {
        NoteRankedLockReleased(this, rank_);
        mutex_.unlock();
    }
    void lock_shared()
        requires requires(Mutex& m) { m.lock_shared(); }
    {
        CheckLockRank(this, rank_, name_);
        mutex_.lock_shared();
        NoteRankedLockHeld(this, rank_);
    }
    void unlock_shared()
        requires requires(Mutex& m) { m.unlock_shared(); }
    {
        NoteRankedLockReleased(this, rank_);
        mutex_.unlock_shared();
    }

  private:
    Mutex mutex_;
    int rank_;
    const char* name_;
};

using RankedMutex = Ranked<std::mutex>;
using RankedSharedMutex = Ranked<std::shared_mutex>;

}  // namespace kernel
