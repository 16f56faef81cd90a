/*
 * Shares one queue's pump state, under a single spin lock, between the code that queues buffers
 * and the code that completes blocks. Push and BlockCompleted set pumping_ when they find it clear
 * and tell that caller to run the pump; everyone else only leaves work behind. The pump loops on
 * Next, which clears pumping_ once there is nothing to finish or send. An entry moves from free to
 * busy, is sent as current_, and returns to free through Retire, which promotes the next busy
 * entry.
 */
#include "driver/chip/stream/stream_queue.h"

#include <utility>

namespace chip {

bool StreamBufferQueue::InstallPool(StreamPoolArray<StreamBufferEntry>& pool) {
    SpinLockGuard guard(lock_);
    if (!busy_.Empty() || current_ || pumping_) {
        return false;
    }
    // The free list still links entries of the old pool, which the caller is about to free.
    free_.Clear();
    std::swap(pool_, pool);
    for (StreamBufferEntry& entry : pool_.Items()) {
        free_.PushBack(&entry);
    }
    sent_ = false;
    blockDone_ = false;
    return true;
}

ULONG StreamBufferQueue::Capacity() {
    SpinLockGuard guard(lock_);
    return pool_.Count();
}

bool StreamBufferQueue::Idle() {
    SpinLockGuard guard(lock_);
    return busy_.Empty() && !current_ && !pumping_;
}

StreamBufferQueue::PushResult StreamBufferQueue::Push(const StreamBufferEntry& fields) {
    SpinLockGuard guard(lock_);
    StreamBufferEntry* entry = free_.PopFront();
    if (!entry) {
        return PushResult::Refused;
    }
    // Copying fields would also overwrite the entry's list link, so its own link is put back
    // afterwards.
    const ListLink<StreamBufferEntry> link = entry->link;
    *entry = fields;
    entry->link = link;
    entry->bufferHandle = 0;
    busy_.PushBack(entry);
    if (!current_) {
        current_ = entry;
        sent_ = false;
        blockDone_ = false;
    }
    if (pumping_) {
        return PushResult::Queued;
    }
    pumping_ = true;
    return PushResult::Pump;
}

StreamBufferQueue::Step StreamBufferQueue::Next() {
    SpinLockGuard guard(lock_);
    // After Finish the pump must call Retire before Next: sent_ is still set, so another call
    // would answer Done and stop the pump.
    if (current_ && blockDone_) {
        blockDone_ = false;
        return {Step::Finish, current_};
    }
    if (current_ && !sent_) {
        sent_ = true;
        return {Step::Send, current_};
    }
    pumping_ = false;
    return {Step::Done, nullptr};
}

void StreamBufferQueue::Retire(StreamBufferEntry* entry) {
    SpinLockGuard guard(lock_);
    busy_.Remove(entry);
    free_.PushBack(entry);
    current_ = busy_.Front();
    sent_ = false;
    blockDone_ = false;
}

StreamBufferEntry* StreamBufferQueue::TakeOldest() {
    SpinLockGuard guard(lock_);
    StreamBufferEntry* entry = busy_.PopFront();
    if (entry && entry == current_) {
        current_ = nullptr;
        sent_ = false;
        blockDone_ = false;
    }
    if (!current_) {
        current_ = busy_.Front();
    }
    return entry;
}

void StreamBufferQueue::MarkBlockFinished() {
    SpinLockGuard guard(lock_);
    blockDone_ = true;
}

bool StreamBufferQueue::BlockCompleted() {
    SpinLockGuard guard(lock_);
    if (!current_ || !sent_ || blockDone_) {
        return false;  // not a block of ours that is out: nothing to finish
    }
    blockDone_ = true;
    // The running pump sees blockDone_ in its next call of Next, because pumping_ is cleared under
    // this same lock.
    if (pumping_) {
        return false;
    }
    pumping_ = true;
    return true;
}

}  // namespace chip
