#pragma once
// One buffer queue of a stream object: a pool of entries on a free and a busy list, and one embedded block
// that carries the current entry to the slot. Only one entry of a queue is ever with the slot; the others
// wait on the busy list in arrival order.
//
// The queue is served by a pump: whoever finds it idle (a queue operation, or the completion of the block)
// becomes the pump and runs Next() until it answers Done. A completion that arrives while a pump runs, even
// inside the dispatch of the block on the same thread, only marks the block finished for that pump, so
// entries are finished one at a time, in order, exactly once, and without recursion.

#include "driver/chip/core/slot_list.h"
#include "driver/chip/core/stream_blocks.h"
#include "driver/chip/stream/stream_flags.h"
#include "driver/chip/stream/stream_pool.h"

namespace chip {

// Result record of one buffer. The caller owns it and passes it as completion context; its completion routine
// receives a pointer to it and nothing else.
struct StrmBufferCompletion {
    ULONG status = 0;  // 0 success, kStrmBufferFailed failure
    ULONG length = 0;  // bytes filled (output) or the length the slot reported (input)
    UCHAR endOfStream = 0;
    PVOID callerWord = nullptr;  // the caller's own; never touched here
    // Output queues only.
    ULONGLONG pictureNumber = 0;
    ULONGLONG dropCount = 0;
    ULONGLONG pts = 0;  // 90 kHz units; all ones when the slot gave none
    ULONG flags = 0;    // bit 0: discontinuity (VBI and auxiliary queues)
};

inline constexpr ULONG kStrmBufferFailed = 0x80000000;
inline constexpr ULONGLONG kStrmNoPts = ~0ull;
inline constexpr ULONG kStrmDiscontinuity = 0x1;

using StrmCompletionRoutine = void (*)(StrmBufferCompletion* completion);

struct StreamBufferEntry {
    ListLink<StreamBufferEntry> link;
    ULONG length = 0;
    PVOID address = nullptr;
    LONG callerTag = -1;  // output queues; -1 on input queues
    ULONG streamKey = 0;
    StrmBufferCompletion* completion = nullptr;
    StrmCompletionRoutine routine = nullptr;
    ULONG endOfStream = 0;  // input queues: 0 or 1
    // Handle under which the block carries the buffer while it is with the slot; 0 when none.
    ULONG bufferHandle = 0;
};
using StreamEntryList = IntrusiveList<StreamBufferEntry, &StreamBufferEntry::link>;

class StreamBufferQueue {
  public:
    union Block {
        HalCommandBlock header;
        StreamReadBlock read;
        StreamWriteBlock write;
    };

    enum class PushResult { Refused, Queued, Pump };
    struct Step {
        enum Kind { Done, Finish, Send } kind = Done;
        StreamBufferEntry* entry = nullptr;
    };

    StreamBufferQueue() { KeInitializeSpinLock(&lock_); }
    StreamBufferQueue(const StreamBufferQueue&) = delete;
    StreamBufferQueue& operator=(const StreamBufferQueue&) = delete;

    // Puts `pool` in place of the current entries, all free; the old pool comes back in `pool` for the caller
    // to free. Refused (false, nothing changed) while buffers are queued.
    bool InstallPool(StreamPoolArray<StreamBufferEntry>& pool);
    ULONG Capacity();
    // No buffer queued, none with the slot and no pump running.
    bool Idle();

    // Queues a copy of `fields` on a free entry. Pump: the caller must now run the pump.
    PushResult Push(const StreamBufferEntry& fields);

    // The pump's next step. Finish: the entry's block is final, hand the entry back and Retire() it.
    // Send: send the entry's block. Done: the pump has stopped.
    Step Next();
    // Moves a finished entry to the free list; the next busy entry becomes current.
    void Retire(StreamBufferEntry* entry);
    // The block sent by the pump was final on return from the dispatch.
    void MarkBlockFinished();
    // The slot finished the block. True when the caller must run the pump (none is running).
    bool BlockCompleted();

    // Takes the oldest queued entry off the queue, the one with the slot included (for the teardown, once
    // nothing can finish the queue's block any more); null when none is left.
    StreamBufferEntry* TakeOldest();

    HalCommandBlock* Header() { return &block_.header; }
    StreamReadBlock& Read() { return block_.read; }
    StreamWriteBlock& Write() { return block_.write; }
    const HalCommandBlock* Header() const { return &block_.header; }

    // Buffer kind that stream start gives the queue.
    ULONG bufferKind = 0;

  private:
    Block block_{};
    KSPIN_LOCK lock_;
    StreamPoolArray<StreamBufferEntry> pool_;
    StreamEntryList free_;
    StreamEntryList busy_;
    StreamBufferEntry* current_ = nullptr;
    bool sent_ = false;       // current's block was handed to the dispatcher
    bool blockDone_ = false;  // current's block is final
    bool pumping_ = false;
};

}  // namespace chip
