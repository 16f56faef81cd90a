#pragma once
// Lock ranks: a spin lock or kernel mutex with a rank takes part in the order check. One number space
// with the kernel's own locks; a thread takes ranked locks in rising rank order, and two locks of equal rank
// are never held together. Taking a ranked lock while holding one of the same or a higher rank is a bug
// check, before any waiting, so an inversion shows on the first run instead of as a rare deadlock.
// Interrupt service routines and DPCs start with nothing held: they do not nest in the thread they
// interrupted.

#include <vector>

#include "platform/kernel/sync.h"

namespace kernel {

inline constexpr int kUnranked = 0;

struct HeldLock {
    const void* lock;
    int rank;
};

// rank > 0; kUnranked takes the lock out of the check. Set before the lock is first used.
void SetLockRank(PKSPIN_LOCK lock, int rank);
void SetLockRank(PKMUTEX mutex, int rank);

// Hooks of the lock primitives.
void CheckLockRank(const void* lock, int rank);
void NoteRankedLockHeld(const void* lock, int rank);
void NoteRankedLockReleased(const void* lock, int rank);

// A fresh execution context (ISR, DPC) for the lock order on this thread, restored when it ends.
class LockRankContext {
  public:
    LockRankContext();
    ~LockRankContext();
    LockRankContext(const LockRankContext&) = delete;
    LockRankContext& operator=(const LockRankContext&) = delete;

  private:
    std::vector<HeldLock> saved_;
};

}  // namespace kernel
