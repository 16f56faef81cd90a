/*
 * Keeps a per-thread list of the ranked locks held and refuses one that breaks the rising order. A
 * lock primitive calls CheckLockRank before it waits, NoteRankedLockHeld once it has the lock and
 * NoteRankedLockReleased when it gives it up; unranked locks pass through all three unrecorded.
 */
#include "platform/kernel/lock_rank.h"

#include <algorithm>
#include <string>

namespace kernel {
namespace {

constexpr int kMaxHeld = 32;

// Plain per-thread storage without a destructor: kernel locks are taken in static destructors too, after the
// thread's destructible thread-locals are gone.
thread_local HeldLock tHeld[kMaxHeld];
thread_local int tHeldCount = 0;

std::string Describe(const char* name, int rank) {
    return std::string(name ? name : "a lock") + " of rank " + std::to_string(rank);
}

void CheckDriverRank(int rank) {
    if (rank < 0 || rank >= lock_rank::kFirstKernelRank) {
        BugCheck("SetLockRank with a rank outside the driver's range: " + std::to_string(rank));
    }
}

}  // namespace

void SetLockRank(PKSPIN_LOCK lock, int rank) {
    CheckDriverRank(rank);
    lock->Rank = rank;
}

void SetLockRank(PKMUTEX mutex, int rank) {
    CheckDriverRank(rank);
    mutex->Rank = rank;
}

void CheckLockRank(const void* lock, int rank, const char* name) {
    if (rank == kUnranked) {
        return;
    }
    const HeldLock* const begin = tHeld;
    const HeldLock* const end = begin + tHeldCount;
    if (std::any_of(begin, end, [lock](const HeldLock& h) { return h.lock == lock; })) {
        return;  // recursion: the lock's own rules decide
    }
    // Every entry is compared, since recursion can leave a lower rank last: with 10, 20 and 10
    // again held, a new lock of rank 15 is refused because of the 20.
    for (const HeldLock* held = begin; held != end; ++held) {
        if (held->rank >= rank) {
            BugCheck("LOCK_ORDER_VIOLATION: taking " + Describe(name, rank) + " while holding one of rank " +
                     std::to_string(held->rank));
        }
    }
    if (tHeldCount == kMaxHeld) {
        BugCheck("LOCK_ORDER_VIOLATION: more than 32 ranked locks held by one thread");
    }
}

void NoteRankedLockHeld(const void* lock, int rank) {
    if (rank == kUnranked) {
        return;
    }
    // Recursion skips the limit test in CheckLockRank, so this one guards the array.
    if (tHeldCount == kMaxHeld) {
        BugCheck("LOCK_ORDER_VIOLATION: more than 32 ranked locks held by one thread");
    }
    tHeld[tHeldCount++] = {lock, rank};
}

void NoteRankedLockReleased(const void* lock, int rank) {
    if (rank == kUnranked) {
        return;
    }
    // The latest entry first: a recursive lock is released innermost first.
    for (int i = tHeldCount - 1; i >= 0; --i) {
        if (tHeld[i].lock == lock) {
            // Locks may be released in any order; closing the gap turns A, B, C into A, C when B
            // goes.
            std::copy(tHeld + i + 1, tHeld + tHeldCount, tHeld + i);
            --tHeldCount;
            return;
        }
    }
}

int HeldRankedLocks() {
    return tHeldCount;
}

// The entries are saved along with the count, because the new context overwrites the same slots
// from index 0.
LockRankContext::LockRankContext() : savedCount_(tHeldCount) {
    std::copy(tHeld, tHeld + tHeldCount, saved_);
    tHeldCount = 0;
}

LockRankContext::~LockRankContext() {
    std::copy(saved_, saved_ + savedCount_, tHeld);
    tHeldCount = savedCount_;
}

}  // namespace kernel
