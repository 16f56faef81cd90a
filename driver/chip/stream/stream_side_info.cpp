/*
 * Pairs stored side-information words with queued requests, both oldest first. Store and Request
 * each put one item on a list under lock_ and then run Serve, which completes pairs until one list
 * is empty, so either side may arrive first. Records and request entries return to their free
 * lists after use. Only Resize fills those free lists, so it has to succeed before anything can be
 * kept or queued.
 */
#include "driver/chip/stream/stream_side_info.h"

#include <cstring>
#include <utility>

namespace chip {

bool StreamSideInfoStore::Resize(ULONG count) {
    auto records = StreamPoolArray<SideInfoRecord>::Allocate(count);
    auto requests = StreamPoolArray<StreamBufferEntry>::Allocate(count);
    if (records.Empty() || requests.Empty()) {
        return false;
    }
    {
        SpinLockGuard guard(lock_);
        // A waiting request occupies an entry of the array about to be replaced, and its caller
        // still expects a completion.
        if (!requestWaiting_.Empty()) {
            return false;
        }
        // The lists link elements of the old arrays, so they are emptied before the swap.
        free_.Clear();
        filled_.Clear();
        requestFree_.Clear();
        std::swap(records_, records);
        std::swap(requestPool_, requests);
        for (SideInfoRecord& r : records_.Items()) {
            free_.PushBack(&r);
        }
        for (StreamBufferEntry& e : requestPool_.Items()) {
            requestFree_.PushBack(&e);
        }
    }
    // The old arrays go when `records` and `requests` leave scope, outside the lock.
    return true;
}

void StreamSideInfoStore::Store(const SideInfoWords& words) {
    {
        SpinLockGuard guard(lock_);
        SideInfoRecord* record = free_.PopFront();
        if (!record) {
            ++dropped_;
            return;
        }
        record->words = words;
        filled_.PushBack(record);
    }
    Serve();
}

bool StreamSideInfoStore::Request(const StreamBufferEntry& request) {
    {
        SpinLockGuard guard(lock_);
        StreamBufferEntry* entry = requestFree_.PopFront();
        if (!entry) {
            return false;
        }
        *entry = request;
        // The assignment also copied the caller's link, which must not carry over into the list.
        entry->link = {};
        requestWaiting_.PushBack(entry);
    }
    Serve();
    return true;
}

void StreamSideInfoStore::Serve() {
    for (;;) {
        StrmCompletionRoutine routine = nullptr;
        StrmBufferCompletion* completion = nullptr;
        {
            SpinLockGuard guard(lock_);
            if (filled_.Empty() || requestWaiting_.Empty()) {
                return;
            }
            SideInfoRecord* record = filled_.PopFront();
            StreamBufferEntry* request = requestWaiting_.PopFront();
            std::memcpy(request->address, record->words.data(), sizeof record->words);
            free_.PushBack(record);
            routine = request->routine;
            completion = request->completion;
            requestFree_.PushBack(request);
        }
        // The request entry may already be reused here, hence the copied pointers. With the lock
        // released, the routine can call Request again without deadlocking on lock_.
        completion->status = 0;
        completion->length = sizeof(SideInfoWords);
        completion->endOfStream = 0;
        routine(completion);
    }
}

ULONG StreamSideInfoStore::Capacity() {
    SpinLockGuard guard(lock_);
    return records_.Count();
}

ULONG StreamSideInfoStore::StoredCount() {
    SpinLockGuard guard(lock_);
    return filled_.Count();
}

ULONG StreamSideInfoStore::WaitingRequests() {
    SpinLockGuard guard(lock_);
    return requestWaiting_.Count();
}

ULONG StreamSideInfoStore::DroppedCount() {
    SpinLockGuard guard(lock_);
    return dropped_;
}

}  // namespace chip
