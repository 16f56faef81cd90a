// The encoder filter's create and close and its MPEG output pin: the pin starts the channel's chip stream at
// acquire and stops it at stop, and hands one frame at a time to the stream's main output.

#include "driver/ks/capture_pins.h"
#include "driver/ks/device_state.h"
#include "driver/ks/encoder_store.h"
#include "driver/ks/filter_dispatch.h"
#include "driver/ks/pin_streaming.h"
#include "driver/ks/stream_glue.h"

namespace zq2avs {

namespace {

// Takes an MPEG output pin through its KS states and passes its frames to the chip. Acquire claims
// a channel through that channel's encoder state word and then starts the stream; pause and run
// change flag bits; stop publishes the stopping flag, waits for the in-flight counts to reach
// zero, resets the counters and stops the stream. Between those, MpegPinProcess hands over the
// held frame and MpegBufferDone advances it by the completed length. The pin's own flags and the
// channel's state word are kept in step because MpegPinProcess reads both.
constexpr ULONG kMpegStreamKind = 1;
// Lies outside the bits 1, 2 and 4 that MpegSetDeviceState tests, so a failed start can be told
// from a channel in use.
constexpr ULONG kStartFailed = 16;
// KSRESOLUTION counts in 100-nanosecond units: 111 is 11.1 microseconds, and the error of 150000
// is 15 milliseconds.
constexpr LONGLONG kClockGranularity = 111;
constexpr LONGLONG kClockError = 150000;

// The remainder keeps the index inside the array; countChannel must be set first, or the word of
// another channel is touched.
volatile ULONG* EncoderStateWord(PinContext* p) {
    return &p->device->streams[p->countChannel % kChannels].encoderState;
}

// Every change of the pin's flags is copied to the channel's encoder state.
void SetFlags(PinContext* p, ULONG flags) {
    PublishState(&p->stateFlags, flags);  // the processing DPC reads them
    PublishState(EncoderStateWord(p), flags);
}

struct Drain {
    DeviceState* state;
    ULONG channel;
};

// The stop waits for VBI buffers as well as encoder ones, so both counts must be zero at the same
// check.
bool Drained(void* argument) {
    const auto* d = static_cast<const Drain*>(argument);
    const ChannelStreamWords& w = d->state->streams[d->channel];
    return ReadShared(&w.encoderInFlight) == 0 && ReadShared(&w.vbiInFlight) == 0;
}

NTSTATUS Acquire(PinContext* p, PKSPIN pin) {
    PKSFILTER filter = KsPinGetParentFilter(pin);
    const LONG index = filter ? FilterIndexFromReference(filter) : -1;
    auto* store = filter ? static_cast<EncoderStore*>(filter->Context) : nullptr;
    if (index < 0 || index >= static_cast<LONG>(kChannels) || !store) {
        return STATUS_UNSUCCESSFUL;
    }
    const auto channel = static_cast<ULONG>(index);
    p->streamKey = channel;
    // Set before the claim, because EncoderStateWord picks its channel from countChannel.
    p->countChannel = channel;
    store->channelIndex = channel;
    // Claim the channel: free, or marked by a start that failed.
    auto* word = reinterpret_cast<volatile LONG*>(EncoderStateWord(p));
    // Each exchange compares and writes in one step, so of two pins acquiring together one wins.
    // Another value than 0 or kStartFailed makes both fail and stays as it was.
    if (InterlockedCompareExchange(word, kPinAcquired, 0) != 0 &&
        InterlockedCompareExchange(word, kPinAcquired, kStartFailed) != static_cast<LONG>(kStartFailed)) {
        return STATUS_UNSUCCESSFUL;  // the channel is in use
    }
    p->streamKind = kMpegStreamKind;
    if (!NT_SUCCESS(StreamStart(p))) {
        // Gives up the claim in a form the second exchange accepts, so a later acquire can try
        // again.
        PublishState(EncoderStateWord(p), kStartFailed);
        return STATUS_UNSUCCESSFUL;
    }
    // The state word already holds this value; the call brings the pin's own flags in line with
    // it, which MpegPinProcess tests first.
    SetFlags(p, kPinAcquired);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS EncoderFilterCreate(PKSFILTER filter, PIRP) {
    DeviceState* s = filter ? DeviceStateFromDevice(KsFilterGetDevice(filter)) : nullptr;
    if (!s || !s->encoderStore) {
        return STATUS_UNSUCCESSFUL;
    }
    EncoderStore* store = s->encoderStore;
    filter->Context = store;
    const ULONG tag = filter->Descriptor->ReferenceGuid->Data1;
    store->filter = filter;
    store->filterTag = tag;
    const LONG index = FilterIndexFromReference(filter);
    // An index outside the parameter blocks only skips the tags; the create still succeeds.
    if (index >= 0 && index < static_cast<LONG>(kParamBlocks)) {
        ChannelLockHold hold(s, static_cast<ULONG>(index));
        s->encoderParams[index].filterTag = tag;
        s->transcoderParams[index].filterTag = tag;
    }
    // No parameter is reset: the settings outlive the filter.
    return STATUS_SUCCESS;
}

NTSTATUS EncoderFilterClose(PKSFILTER, PIRP) {
    return STATUS_SUCCESS;
}

NTSTATUS MpegPinCreate(PKSPIN pin, PIRP) {
    PinContext* p;
    return PinContextAllocate(pin, kTagPinContext, &p);
}

NTSTATUS MpegPinProcess(PKSPIN pin) {
    PinContext* p = PinContextOf(pin);
    if (!p) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!(ReadShared(&p->stateFlags) & (kPinAcquired | kPinStopping))) {
        return STATUS_SUCCESS;
    }
    const ULONG state = ReadShared(EncoderStateWord(p));
    if (!(state & 1)) {
        // STATUS_PENDING tells AVStream to wait for the next trigger, so a stopping channel takes
        // no new frame while the stop drains it.
        return state == kPinStopping ? STATUS_PENDING : STATUS_SUCCESS;
    }
    return ProcessHeldFrame(p, BufferCount::Encoder, p->countChannel, SubmitMpegBuffer);
}

void MpegBufferDone(chip::StrmBufferCompletion* record) {
    BufferCompletion c(record, BufferCount::Encoder);
    PKSSTREAM_POINTER sp = c.Frame();
    if (!sp || record->status != 0 || record->length == 0 || !sp->Offset ||
        record->length > sp->Offset->Remaining) {
        return;  // offered again by the next Process
    }
    // Set before the advance, while the stream pointer still refers to this frame's header.
    if (record->endOfStream == 1) {
        sp->StreamHeader->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM;
    }
    c.Advance(record->length, 0, true);
}

NTSTATUS MpegSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE) {
    PinContext* p = PinContextOf(pin);
    if (!p) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG f = p->stateFlags;
    switch (to) {
        case KSSTATE_ACQUIRE:
            // A pin stepping back from pause is already acquired, so the stream is not started
            // twice.
            return (f & 1) ? STATUS_SUCCESS : Acquire(p, pin);
        case KSSTATE_PAUSE:
            if ((f & 1) && !(f & 4)) {
                // Sets the pause bit and clears the run bit: 3 becomes 7, then 5.
                SetFlags(p, (f | 4) & 5);
            }
            return STATUS_SUCCESS;
        case KSSTATE_RUN:
            if ((f & 2) || !(f & 1)) {
                return STATUS_UNSUCCESSFUL;
            }
            // The reverse of pause: 5 becomes 7, then 3. Run is refused from a pin that is not
            // acquired or already runs.
            SetFlags(p, (f | 2) & 3);
            return STATUS_SUCCESS;
        case KSSTATE_STOP:
            break;
    }
    if (!(f & 7)) {
        return STATUS_SUCCESS;
    }
    // Published before the wait, so that MpegPinProcess submits nothing more and the in-flight
    // counts can fall to zero.
    SetFlags(p, kPinStopping);
    Drain drain{p->device, p->countChannel % kChannels};
    WaitDrained(Drained, &drain);
    SetFlags(p, 0);
    ChannelStreamWords& w = p->device->streams[drain.channel];
    InterlockedExchange(&w.submitted, 0);
    InterlockedExchange(&w.completed, 0);
    StreamStop(p);
    return STATUS_SUCCESS;
}

LONGLONG MpegClockCorrelatedTime(PKSPIN pin, PLONGLONG systemTime) {
    *systemTime = KeQueryPerformanceCounter(nullptr).QuadPart;
    PinContext* p = PinContextOf(pin);
    return p ? static_cast<LONGLONG>(StreamClockRead(p) * 10) : 0;
}

void MpegClockResolution(PKSPIN, PKSRESOLUTION resolution) {
    *resolution = {kClockGranularity, kClockError};
}

}  // namespace zq2avs
