#pragma once
// The side-information store of a stream object: the five side-information words that main-output reads
// bring back are kept in a fixed pool of records and handed to side-information requests in arrival order.
// Information that finds no free record is dropped; nothing here allocates after Resize().

#include <array>

#include "driver/chip/stream/stream_queue.h"

namespace chip {

inline constexpr ULONG kSideInfoWords = 5;
using SideInfoWords = std::array<ULONG, kSideInfoWords>;

struct SideInfoRecord {
    ListLink<SideInfoRecord> link;
    SideInfoWords words{};
};

class StreamSideInfoStore {
  public:
    StreamSideInfoStore() { KeInitializeSpinLock(&lock_); }
    StreamSideInfoStore(const StreamSideInfoStore&) = delete;
    StreamSideInfoStore& operator=(const StreamSideInfoStore&) = delete;

    // `count` records and `count` request entries, all free; stored information is discarded. False, with
    // nothing changed, when the pool has no memory or a request is waiting.
    bool Resize(ULONG count);

    // Keeps the words (dropped when no record is free), then serves waiting requests.
    void Store(const SideInfoWords& words);

    // Queues a request for the oldest stored words: `request.address` points to five words, and the request's
    // routine gets status 0 and length 20 once they were copied there. False when no request entry is free.
    bool Request(const StreamBufferEntry& request);

    ULONG Capacity();
    ULONG StoredCount();
    ULONG WaitingRequests();
    ULONG DroppedCount();

  private:
    void Serve();

    KSPIN_LOCK lock_;
    StreamPoolArray<SideInfoRecord> records_;
    IntrusiveList<SideInfoRecord, &SideInfoRecord::link> free_;
    IntrusiveList<SideInfoRecord, &SideInfoRecord::link> filled_;
    StreamPoolArray<StreamBufferEntry> requestPool_;
    StreamEntryList requestFree_;
    StreamEntryList requestWaiting_;
    ULONG dropped_ = 0;
};

}  // namespace chip
