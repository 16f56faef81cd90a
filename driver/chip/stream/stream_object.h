#pragma once
// The host side of a chip stream. The KS layer reaches a firmware stream slot only through the StreamObject
// of its stream key: it stages parameters (stream_setters.h), sizes the queues, applies a StreamRouting,
// starts the stream, feeds input buffers and empty output buffers, and stops and closes it. The object turns
// these calls into stream command blocks, keeps one buffer per queue with the slot, and hands every buffer
// back through the caller's completion routine.
//
// Start, stop, close, sizing, routing and the setters run at PASSIVE_LEVEL and are serialised per object by
// its control mutex; the queue operations run at up to DISPATCH_LEVEL and never wait.
//
// The 32-bit address words of the read and write blocks (bufferAddress, dataAddress) carry the caller's
// buffer as a host-buffer handle (dma_host_buffers.h), taken when the block is sent and ended when the buffer
// is handed back; the slot side reaches the bytes, and their length, through DmaHostBufferBytes.

#include <array>

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/stream_blocks.h"
#include "driver/chip/core/stream_state.h"
#include "driver/chip/stream/stream_queue.h"
#include "driver/chip/stream/stream_side_info.h"

namespace chip {

inline constexpr ULONG kStreamQueueCount = 6;
// Entries and side-information records of a new object.
inline constexpr ULONG kStreamDefaultEntries = 64;
// Smallest entry count of the sizing operations, and smallest output buffer StrmSetQueues takes.
inline constexpr ULONG kStreamMinEntries = 2;
inline constexpr ULONG kStreamMinBufferSize = 4096;
// Buffer size stream start puts in place of a staged one below kStreamMinBufferSize.
inline constexpr ULONG kStreamDefaultBufferSize = 65536;
// Shortest buffer a queue operation takes (an end-of-stream input buffer may be empty).
inline constexpr ULONG kStreamMinBufferBytes = 16;

// Filled by the KS layer for a routed (transcoder) stream; all words 32-bit.
struct StreamRoutingEntry {
    ULONG inRef;                      // 0: videoInRef or audioInRef
    ULONG media;                      // 4: 1 video, 2 audio
    ULONG inFormat;                   // 8
    std::array<ULONG, 6> reserved12;  // 12
    ULONG sourceRef;                  // 36
    ULONG outMedia;                   // 40: the KS layer's own
    ULONG outMode;                    // 44: video bitrate mode / audio format of the output; -1 staged value
    std::array<ULONG, 3> reserved48;  // 48
    ULONG timestampMode;              // 60: 2 initialTimestamp valid (kind 1 only)
    Word64 initialTimestamp;          // 64
    ULONG kind;                       // 72: 0 empty, 1 or 2
    ULONG entryFlags;                 // 76: bit 0 (video, kind 1): videoInFlags 4
};
static_assert(sizeof(StreamRoutingEntry) == 80);
static_assert(offsetof(StreamRoutingEntry, sourceRef) == 36);
static_assert(offsetof(StreamRoutingEntry, outMode) == 44);
static_assert(offsetof(StreamRoutingEntry, timestampMode) == 60);
static_assert(offsetof(StreamRoutingEntry, initialTimestamp) == 64);
static_assert(offsetof(StreamRoutingEntry, kind) == 72);
static_assert(offsetof(StreamRoutingEntry, entryFlags) == 76);

struct StreamRouting {
    ULONG state;                                // 0: input arrangement 1..4
    ULONG mode;                                 // 4: output arrangement 1..3
    ULONG psFormatOverride;                     // 8: -1, or replaces the staged psFormat
    ULONG entryCount;                           // 12: above 2 counts as 2
    std::array<StreamRoutingEntry, 2> entries;  // 16, 96
};
static_assert(sizeof(StreamRouting) == 176);
static_assert(offsetof(StreamRouting, entries) == 16);

inline constexpr ULONG kRoutingKeepStaged = 0xFFFFFFFF;

struct StreamObject : StreamObjectLinks {
    ULONG key = 0;
    // Carried in header word 112 of the object's read blocks.
    ULONG serial = 0;
    // Holders of a reference (lookups in progress, operations, block completions).
    LONG references = 0;
    // Set once the slot was closed; lookups then pass the object by.
    ULONG closed = 0;

    // Handle and start bookkeeping; taken at any level.
    KSPIN_LOCK stateLock;
    // The stream's slot handle; 0 while the stream is stopped.
    StreamHandle handle = 0;
    LONG startCount = 0;
    // Output completions with end of stream since the last start (stop presets it to 1).
    LONG endOfStreamCount = 0;

    // Serialises start, stop, close, sizing, routing and the setters, and with them every use of the create,
    // routed, close and update blocks (filled, sent and cleared under it).
    KMUTEX controlMutex;
    StreamCreateBlock create{};
    StreamRoutedCreateBlock routed{};
    ULONG routedFlag = 0;
    // The routing's own words, kept so that every start takes the staged values afresh.
    ULONG routingVideoOutMode = 0;
    ULONG routingAudioOutFormat = 0;
    ULONG routingPsFormat = 0;
    StreamCloseBlock close{};
    StreamUpdateBlock update{};

    StreamSideInfoStore sideInfo;
    std::array<StreamBufferQueue, kStreamQueueCount> queues;

    ULONG tag = kTagStreamObject;

    StreamBufferQueue& Queue(StreamQueue q) { return queues[static_cast<ULONG>(q)]; }
};

// Registry and watchdog (declared in chip_engines.h): StreamRegistryInit, StreamFreeAll, StreamPoll.

// A counted reference to a registry object; the object is not freed while one exists.
class StreamObjectRef {
  public:
    StreamObjectRef() = default;
    explicit StreamObjectRef(StreamObject* object) : object_(object) {}
    ~StreamObjectRef() { Reset(); }
    StreamObjectRef(StreamObjectRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    StreamObjectRef& operator=(StreamObjectRef&& other) noexcept;
    StreamObjectRef(const StreamObjectRef&) = delete;
    StreamObjectRef& operator=(const StreamObjectRef&) = delete;

    StreamObject* operator->() const { return object_; }
    StreamObject* Get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void Reset();

  private:
    StreamObject* object_ = nullptr;
};

// The open object of `key`, or an empty reference.
StreamObjectRef StreamLookup(ChipContext* context, ULONG key);
// As StreamLookup, creating the object when there is none; empty when the pool has no memory.
StreamObjectRef StreamLookupOrCreate(ChipContext* context, ULONG key);
// Number of objects in the registry (closed ones still being torn down included).
ULONG StreamObjectCount(ChipContext* context);

// Holds an object's control mutex.
class StreamControlGuard {
  public:
    explicit StreamControlGuard(StreamObject* object);
    ~StreamControlGuard();
    StreamControlGuard(const StreamControlGuard&) = delete;
    StreamControlGuard& operator=(const StreamControlGuard&) = delete;

  private:
    StreamObject* object_;
};

// The stream's handle, 0 when stopped (or closed).
StreamHandle StreamHandleOf(StreamObject* object);

// Prepares the update block for one change of the running stream `handle`: header set, every parameter word
// cleared. The caller holds the control mutex.
StreamUpdateBlock& StreamUpdateBegin(StreamObject* object, StreamHandle handle);
// Sends the update block with waiting and clears its parameter words again; true when it ended with status 1.
bool StreamUpdateSend(ChipContext* context, StreamObject* object);

// Sends a block with waiting: true when the slot finished it with status 1.
bool StreamSendWaited(ChipContext* context, HalCommandBlock* block);

// After a successful close: frees the object once its queues have given every buffer back and no one else
// holds it (left to StreamFreeAll when that does not happen in time).
void StreamRetireClosed(ChipContext* context, StreamObjectRef ref);

// Builds the routed create block for a start from the applied routing and the staged create block. The
// caller holds the control mutex.
void StreamRoutedBlockBuild(StreamObject* object);

// Host stream interface. Every operation answers STATUS_SUCCESS or STATUS_UNSUCCESSFUL.
NTSTATUS StrmStart(ChipContext* context, ULONG streamKind, ULONG key);
NTSTATUS StrmStop(ChipContext* context, ULONG reserved, ULONG key);
NTSTATUS StrmClose(ChipContext* context, ULONG reserved, ULONG key);
NTSTATUS StrmSetQueues(ChipContext* context, ULONG reserved, ULONG key, ULONG count, ULONG bufferSize);
NTSTATUS StrmSetDescriptors(ChipContext* context, ULONG reserved, ULONG key, ULONG count, ULONG reserved2);
NTSTATUS StrmSetVbiQueue(ChipContext* context, ULONG reserved, ULONG key, ULONG count, ULONG reserved2);
NTSTATUS StrmSetRouting(ChipContext* context, const StreamRouting* routing, ULONG key);

NTSTATUS StrmQueueOutBuffer(ChipContext* context, LONG callerTag, ULONG key, PVOID buffer, ULONG length,
                            StrmCompletionRoutine routine, StrmBufferCompletion* completion);
NTSTATUS StrmQueueAudioOutBuffer(ChipContext* context, LONG callerTag, ULONG key, PVOID buffer, ULONG length,
                                 StrmCompletionRoutine routine, StrmBufferCompletion* completion);
NTSTATUS StrmQueueVbiBuffer(ChipContext* context, LONG callerTag, ULONG key, PVOID buffer, ULONG length,
                            StrmCompletionRoutine routine, StrmBufferCompletion* completion);
NTSTATUS StrmQueueInBuffer(ChipContext* context, ULONG key, PVOID data, ULONG length, ULONG endOfStream,
                           StrmCompletionRoutine routine, StrmBufferCompletion* completion);
NTSTATUS StrmQueueInBuffer2(ChipContext* context, ULONG key, PVOID data, ULONG length, ULONG endOfStream,
                            StrmCompletionRoutine routine, StrmBufferCompletion* completion);
// Asks for the oldest side information of the main output: its five words are copied to `destination` and
// the routine gets status 0 and length 20 (at once when some is stored, else when the next arrives).
NTSTATUS StrmQueueSideInfoRequest(ChipContext* context, ULONG key, ULONG* destination,
                                  StrmCompletionRoutine routine, StrmBufferCompletion* completion);

// Completions of the blocks the queues send (codes 20 and 19); the object is found by its embedded block.
void StreamOutputCompletion(ChipContext* context, HalCommandBlock* block, ULONG reserved1, ULONG reserved2);
void StreamInputCompletion(ChipContext* context, HalCommandBlock* block, ULONG reserved1, ULONG reserved2);

}  // namespace chip
