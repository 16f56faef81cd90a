#include "platform/kernel/lock_rank.h"

#include <string>
#include <vector>

namespace kernel {
namespace {

thread_local std::vector<HeldLock> tHeld;

std::vector<HeldLock>& Current() {
    return tHeld;
}

}  // namespace

void SetLockRank(PKSPIN_LOCK lock, int rank) {
    if (rank < 0) {
        BugCheck("SetLockRank with a negative rank");
    }
    lock->Rank = rank;
}

void SetLockRank(PKMUTEX mutex, int rank) {
    if (rank < 0) {
        BugCheck("SetLockRank with a negative rank");
    }
    mutex->Rank = rank;
}

void CheckLockRank(const void* lock, int rank) {
    if (rank == kUnranked) {
        return;
    }
    for (const HeldLock& held : Current()) {
        if (held.lock != lock && held.rank >= rank) {
            BugCheck("LOCK_ORDER_VIOLATION: taking a lock of rank " + std::to_string(rank) +
                     " while holding one of rank " + std::to_string(held.rank));
        }
    }
}

void NoteRankedLockHeld(const void* lock, int rank) {
    if (rank != kUnranked) {
        Current().push_back({lock, rank});
    }
}

void NoteRankedLockReleased(const void* lock, int rank) {
    if (rank == kUnranked) {
        return;
    }
    std::vector<HeldLock>& held = Current();
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if (it->lock == lock) {
            held.erase(std::next(it).base());
            return;
        }
    }
}

LockRankContext::LockRankContext() {
    saved_.swap(Current());
}

LockRankContext::~LockRankContext() {
    Current().swap(saved_);
}

}  // namespace kernel
