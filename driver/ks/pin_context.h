#pragma once
// The per-pin record of every streaming pin, and the per-card table of capture filter slots.

#include "driver/chip/stream/stream_object.h"
#include "platform/ks/ks.h"

struct KSSTREAM_POINTER;

namespace zq2avs {

struct DeviceState;

inline constexpr ULONG kTagPinContext = 0x0050494E;     // "NIP\0" in memory
inline constexpr ULONG kTagVbiPinContext = 0x50564249;  // "IBVP"
inline constexpr ULONG kTagFilterSlots = 0x54504143;    // "CAPT"

// State flags of a streaming pin (and the per-channel state words that publish them).
inline constexpr ULONG kPinAcquired = 1;
inline constexpr ULONG kPinRunning = 3;
inline constexpr ULONG kPinPaused = 5;
inline constexpr ULONG kPinStopping = 8;

// Pool tags of the transcoder's input and output pin contexts.
inline constexpr ULONG kTagInputPinContext = 0x4950494E;   // "NIPI"
inline constexpr ULONG kTagOutputPinContext = 0x4F50494E;  // "NIPO"

// The record every streaming pin keeps. It outlives its pin while buffers are with the chip: each buffer
// handed to a queue holds a reference, the pin holds one from create to close, and the last release frees
// it, so a completion that arrives after close still reads a live record (and then only lets its frame go).
struct PinContext {
    DeviceState* device;
    KSPIN_LOCK lock;
    PKSPIN pin;
    KSSTREAM_POINTER* heldFrame;  // interlocked: Process sets it, the completion takes it
    LONG attemptProcessing;       // interlocked
    ULONG stateFlags;
    ULONG streamHandle;   // the chip stream id StreamStart computed
    ULONG_PTR streamKey;  // low byte the channel index; the context's own address before the first start
    ULONG streamKind;
    chip::StrmBufferCompletion completion;
    KMUTEX vbiMutex;
    ULONG tuningNoticePending;
    UCHAR tuningNotice[16];
    ULONG lastField;
    ULONGLONG frameCounter;
    ULONG started;
    ULONG stampSeen;
    ULONG timeBaseTaken;
    ULONGLONG firstStamp;
    ULONGLONG lastStamp;
    LONGLONG timeBase;
    LONGLONG presentationTime;
    PIKSREFERENCECLOCK clock;
    // The routing of a transcoder stream, built by StreamStart.
    chip::StreamRouting routing;

    // Lifetime: the pool tag it was allocated with, its references and whether its pin closed.
    ULONG tag;
    LONG references;
    LONG closed;
    // Transcoder pins: the pin kind claimed at create, and the PCM input's end-of-stream latch.
    ULONG pinKind;
    LONG endOfStreamLatch;
    // Stamps counted since the time base, in 90 kHz ticks.
    ULONGLONG stampTicks;
    // The channel whose words count this pin's buffers (set at acquire).
    ULONG countChannel;
    // Transcoder inputs: the held frame's end-of-stream flag. Outputs: set while this pin runs the stream.
    ULONG submitEndOfStream;
    ULONG ownsStream;
};

// One per filter index: the capture filter created last on it. The second word is the channel index of the
// last stream started through the slot, which stream start reads as the filter's channel.
struct FilterSlot {
    ULONG referenceWord;
    ULONG streamKey;
    PKSFILTER filter;
    DeviceState* device;
};
static_assert(offsetof(FilterSlot, streamKey) == 4);

inline constexpr ULONG kFilterSlotCount = 8;

NTSTATUS FilterSlotsCreate(DeviceState* device);
void FilterSlotsFree(DeviceState* device);

}  // namespace zq2avs
