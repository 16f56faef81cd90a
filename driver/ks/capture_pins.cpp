// The capture filter's streaming pins: preview, PCM and VBI (processing, completion, state changes), their
// context create and close, and the analogue video input pin that takes tuning notices.

#include <cstring>

#include "driver/ks/capture_pins.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/device_state.h"
#include "driver/ks/filter_dispatch.h"
#include "driver/ks/pin_streaming.h"
#include "driver/ks/stream_glue.h"
#include "driver/ks/stream_time.h"
#include "platform/ks/ksmedia.h"

namespace zq2avs {

namespace {

// Acquired (1), running (2) and paused (4); a stop has work to do when one of them is set.
constexpr ULONG kStateBits = 7;
// In 100 ns units: 33.3667 ms, one frame at 30000/1001 a second.
constexpr LONGLONG kPreviewDuration = 333667;
constexpr ULONG kVbiSamplingHz = 27000000;

// Channel 0 gives 0x100 and channel 1 gives 0x201. The low byte stays the channel, which ChannelOf
// relies on.
ULONG PreviewKey(ULONG channel) {
    return ((channel + 1) << 8) | channel;
}

ULONG ChannelOf(PinContext* p) {
    return static_cast<ULONG>(p->streamKey & 0xFF) % kChannels;
}

ChannelStreamWords& Words(PinContext* p) {
    return p->device->streams[ChannelOf(p)];
}

// The parent filter's index as a channel; -1 when the pin has no capture filter of a channel.
LONG ParentChannel(PKSPIN pin) {
    PKSFILTER filter = KsPinGetParentFilter(pin);
    const LONG index = filter ? FilterIndexFromReference(filter) : -1;
    return index >= 0 && index < static_cast<LONG>(kChannels) ? index : -1;
}

// The two marks are cleared with the clock, so stamps of an earlier session do not carry over. The
// reference obtained here is held until ReleaseClock.
void TakeClock(PinContext* p) {
    PIKSREFERENCECLOCK clock = nullptr;
    if (!NT_SUCCESS(KsPinGetReferenceClockInterface(p->pin, &clock))) {
        clock = nullptr;  // no time base: time stamps start at 0
    }
    p->clock = clock;
    p->stampSeen = 0;
    p->timeBaseTaken = 0;
}

void ReleaseClock(PinContext* p) {
    if (p->clock) {
        p->clock->Release();
        p->clock = nullptr;
    }
}

// Pause and run, as every streaming pin steps them. Answers the new flags, or nothing for a refused run.
NTSTATUS StepPauseRun(KSSTATE to, ULONG* flags) {
    // Pause takes acquired (1) to 5 and running (3) to 5. A pin that is not acquired or already
    // paused keeps its flags and still gets success.
    if (to == KSSTATE_PAUSE) {
        if ((*flags & 1) && !(*flags & 4)) {
            *flags = (*flags | 4) & 5;
        }
        return STATUS_SUCCESS;
    }
    // Run takes 1 or 5 to 3. It is refused when the pin is already running or was not acquired.
    if ((*flags & 2) || !(*flags & 1)) {
        return STATUS_UNSUCCESSFUL;
    }
    *flags = (*flags | 2) & 3;
    return STATUS_SUCCESS;
}

struct DrainWords {
    DeviceState* state;
    ULONG channel;
    bool preview;  // also the preview and PCM buffers
};

// VBI buffers count in both cases, because a VBI pin can be running on the preview's stream and
// must drain before that stream stops.
bool Drained(void* argument) {
    const auto* d = static_cast<const DrainWords*>(argument);
    const ChannelStreamWords& w = d->state->streams[d->channel];
    return (!d->preview || ReadShared(&w.previewInFlight) == 0) && ReadShared(&w.vbiInFlight) == 0;
}

// The preview's format subtype picks what stream start sets up.
ULONG PreviewStreamKind(PKSPIN pin) {
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    if (format && format->SubFormat == MEDIASUBTYPE_YUY2) {
        return 0x14;
    }
    if (format && format->SubFormat == MEDIASUBTYPE_YVU9) {
        return 0x104;
    }
    return 0x06;
}

// ---- Frame finishing

template <class Info>
Info* ExtendedInfo(PKSSTREAM_POINTER sp) {
    KSSTREAM_HEADER* h = sp->StreamHeader;
    // The extension follows the basic header directly. Size tells whether the client left room for
    // it; without room the callers skip those fields.
    if (h->Size < sizeof(KSSTREAM_HEADER) + sizeof(Info)) {
        return nullptr;
    }
    return reinterpret_cast<Info*>(h + 1);
}

// Bytes the chip reports filled, when they fit the frame; 0 otherwise (the frame is then offered again).
ULONG FilledBytes(const BufferCompletion& c, PKSSTREAM_POINTER sp) {
    const chip::StrmBufferCompletion& r = c.Record();
    if (r.status != 0 || !sp->Offset || r.length > sp->Offset->Remaining) {
        return 0;
    }
    return r.length;
}

void StampFrame(PinContext* p, const chip::StrmBufferCompletion& r, KSSTREAM_HEADER* h, bool duration) {
    // The time base comes first, even for a buffer without a PTS. Such a buffer leaves the
    // header's time fields as they were.
    TakeTimeBase(p);
    if (r.pts == chip::kStrmNoPts) {
        return;
    }
    if (AdvanceStamp(p, r.pts) == StampStep::Discontinuity) {
        h->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY;
    }
    h->PresentationTime.Time = p->presentationTime;
    h->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    if (duration) {
        h->Duration = kPreviewDuration;
        h->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
    }
}

// A failed or empty buffer leaves the frame at the leading edge for the next submission.
void EjectWhenFilled(BufferCompletion& c, ULONG filled, bool alsoWhenEmpty = false) {
    if (filled != 0 || alsoWhenEmpty) {
        c.Advance(filled, 0, true);
    }
}

// Preview and PCM share this path and BufferCount::Preview. The frame counter moves for failed
// buffers too, unlike in VbiBufferDone.
void DoneCapture(chip::StrmBufferCompletion* record, bool preview) {
    BufferCompletion c(record, BufferCount::Preview);
    PKSSTREAM_POINTER sp = c.Frame();
    if (!sp) {
        return;
    }
    PinContext* p = c.Context();
    ++p->frameCounter;
    if (preview) {
        if (auto* info = ExtendedInfo<KS_FRAME_INFO>(sp)) {
            info->dwFrameFlags = 0;
            info->PictureNumber = static_cast<LONGLONG>(record->pictureNumber);
            info->DropCount = static_cast<LONGLONG>(record->dropCount);
        }
    }
    StampFrame(p, *record, sp->StreamHeader, preview);
    EjectWhenFilled(c, FilledBytes(c, sp));
}

// The chip delivers 16-bit samples at 13.5 MHz; each becomes its high byte twice, 8-bit samples at 27 MHz.
void ConvertVbiSamples(UCHAR* data, ULONG bytes) {
    // Stops at the last whole group of four, so one to three odd bytes stay as delivered.
    for (ULONG at = 0; at + 4 <= bytes; at += 4) {
        ULONG w;
        std::memcpy(&w, data + at, 4);
        // Keeps the high byte of both samples, then copies each down: 0x12345678 becomes
        // 0x12005600, then 0x12125656.
        w &= 0xFF00FF00;
        w |= w >> 8;
        std::memcpy(data + at, &w, 4);
    }
}

// Board code 16's firmware lays a block out beyond the VBI frame; it moves only when the frame holds it.
void MoveChip16Block(DeviceState* state, UCHAR* data, ULONG frameBytes) {
    if (!state->chip || state->chip->chipId != kVbiBlockChipId) {
        return;
    }
    if (frameBytes < kVbiBlockTarget + kVbiBlockBytes) {
        return;  // left as delivered
    }
    std::memmove(data + kVbiBlockTarget, data + kVbiBlockSource, kVbiBlockBytes);
}

bool TakeTuningNotice(PinContext* p, UCHAR (&notice)[16]) {
    KIRQL irql;
    // DeliverNotice writes under the same lock, so the copy is never half old and half new, and
    // clearing the mark here hands each notice out once.
    KeAcquireSpinLock(&p->lock, &irql);
    const bool pending = p->tuningNoticePending != 0;
    if (pending) {
        std::memcpy(notice, p->tuningNotice, sizeof notice);
        p->tuningNoticePending = 0;
    }
    KeReleaseSpinLock(&p->lock, irql);
    return pending;
}

}  // namespace

void PreviewBufferDone(chip::StrmBufferCompletion* record) {
    DoneCapture(record, true);
}

void PcmBufferDone(chip::StrmBufferCompletion* record) {
    DoneCapture(record, false);
}

// Flags are first set as if the frame were good, then taken back when the buffer turns out empty.
// The order matters: the tuning notice is placed before the empty case, so it survives it, and the
// advance comes last, after the header is complete.
void VbiBufferDone(chip::StrmBufferCompletion* record) {
    BufferCompletion c(record, BufferCount::Vbi);
    PKSSTREAM_POINTER sp = c.Frame();
    if (!sp) {
        return;
    }
    PinContext* p = c.Context();
    KSSTREAM_HEADER* h = sp->StreamHeader;
    auto* info = ExtendedInfo<KS_VBI_FRAME_INFO>(sp);
    if (info) {
        info->dwFrameFlags = 0;
    }
    const ULONG filled = FilledBytes(c, sp);
    if (filled != 0 && sp->Offset->Data) {
        ConvertVbiSamples(sp->Offset->Data, filled);
        MoveChip16Block(p->device, sp->Offset->Data, sp->Offset->Remaining);
    }
    if (record->pts != chip::kStrmNoPts) {
        // The chip's PTS goes in unchanged; unlike the preview's, it does not pass through
        // AdvanceStamp.
        h->PresentationTime = {static_cast<LONGLONG>(record->pts), 1, 1};
        h->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    }
    bool noticePut = false;
    UCHAR notice[16];
    if (TakeTuningNotice(p, notice) && info) {
        std::memcpy(&info->TvTunerChangeInfo, notice, sizeof notice);
        info->dwFrameFlags |= KS_VBI_FLAG_TVTUNER_CHANGE;
        noticePut = true;
    }
    const bool firstField = (record->flags & 1) != 0;
    p->lastField = firstField ? 1 : 0;
    if (info) {
        info->dwFrameFlags |= firstField ? KS_VBI_FLAG_FIELD1 : KS_VBI_FLAG_FIELD2;
    }
    // An empty buffer loses its field and time marks but keeps KS_VBI_FLAG_TVTUNER_CHANGE.
    if (filled == 0) {
        if (info) {
            info->dwFrameFlags &= ~(KS_VBI_FLAG_FIELD1 | KS_VBI_FLAG_FIELD2);
        }
        h->OptionsFlags &= ~KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    } else {
        ++p->frameCounter;
        if (info) {
            info->PictureNumber = static_cast<LONGLONG>(p->frameCounter & 0xFFFFFFFF);
            info->dwSamplingFrequency = kVbiSamplingHz;
        }
        p->started = 1;
    }
    // A frame that carries a notice goes out even with 0 bytes filled, so that the reader learns
    // of the tuning without waiting for a good field.
    EjectWhenFilled(c, filled, noticePut);
}

// ---- Context create and close

NTSTATUS PinContextCreate(PKSPIN pin, PIRP) {
    PinContext* p;
    return PinContextAllocate(pin, kTagPinContext, &p);
}

NTSTATUS PinContextClose(PKSPIN pin, PIRP) {
    PinContextRetire(pin);
    return STATUS_SUCCESS;
}

NTSTATUS VbiPinCreate(PKSPIN pin, PIRP) {
    const LONG channel = ParentChannel(pin);
    if (channel < 0) {
        return STATUS_UNSUCCESSFUL;
    }
    PinContext* p;
    if (NTSTATUS s = PinContextAllocate(pin, kTagVbiPinContext, &p); !NT_SUCCESS(s)) {
        return s;
    }
    // The key must name the channel from creation on, because processing and state changes find
    // the channel's words through it.
    p->streamKey = static_cast<ULONG>(channel);
    return STATUS_SUCCESS;
}

NTSTATUS VbiPinClose(PKSPIN pin, PIRP) {
    PinContextRetire(pin);
    return STATUS_SUCCESS;
}

// ---- Processing

NTSTATUS PreviewPinProcess(PKSPIN pin) {
    PinContext* p = PinContextOf(pin);
    if (!p) {
        return STATUS_UNSUCCESSFUL;
    }
    // The channel's shared word decides, not the pin's own flags. While a stop drains,
    // STATUS_PENDING tells AVStream not to call again at once for frames still queued.
    const ULONG state = ReadShared(&Words(p).previewState);
    if (!(state & 1)) {
        return state == kPinStopping ? STATUS_PENDING : STATUS_SUCCESS;
    }
    return ProcessHeldFrame(p, BufferCount::Preview, ChannelOf(p), SubmitPreviewBuffer);
}

NTSTATUS PcmPinProcess(PKSPIN pin) {
    PinContext* p = PinContextOf(pin);
    if (!p) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!(ReadShared(&p->stateFlags) & 1)) {
        return STATUS_SUCCESS;  // before its acquire the key names no stream
    }
    // PCM has no state word of its own in the channel: it submits while the preview is acquired,
    // and stops with it.
    const ULONG state = ReadShared(&Words(p).previewState);
    if (!(state & 1)) {
        return state == kPinStopping ? STATUS_PENDING : STATUS_SUCCESS;
    }
    return ProcessHeldFrame(p, BufferCount::Preview, ChannelOf(p), SubmitPcmBuffer);
}

NTSTATUS VbiPinProcess(PKSPIN pin) {
    PinContext* p = PinContextOf(pin);
    if (!p) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG state = ReadShared(&Words(p).vbiState);
    if (!(state & 1)) {
        return state == kPinStopping ? STATUS_PENDING : STATUS_SUCCESS;
    }
    return ProcessHeldFrame(p, BufferCount::Vbi, ChannelOf(p), SubmitVbiBuffer);
}

// ---- State changes

NTSTATUS PreviewSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE) {
    PinContext* p = PinContextOf(pin);
    if (!p) {
        return STATUS_UNSUCCESSFUL;
    }
    DeviceState* s = p->device;
    switch (to) {
        case KSSTATE_ACQUIRE: {
            // KS passes through acquire again on the way down from pause; the stream is then left
            // as it is.
            if (p->stateFlags & 1) {
                return STATUS_SUCCESS;
            }
            const LONG channel = ParentChannel(pin);
            if (channel < 0 || !s->filterSlots) {
                return STATUS_UNSUCCESSFUL;
            }
            const auto c = static_cast<ULONG>(channel);
            ChannelStreamWords& w = s->streams[c];
            // The other capture filter kind of the channel may hold the stream.
            if (InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&w.previewState), kPinAcquired,
                                           0) != 0) {
                return STATUS_UNSUCCESSFUL;
            }
            {
                ChannelLockHold hold(s, c);
                s->filterSlots[c].streamKey = c;
            }
            // StreamStart gets nothing but the context, so key, clock and format kind are set
            // first.
            p->streamKey = PreviewKey(c);
            p->countChannel = c;
            TakeClock(p);
            p->streamKind = PreviewStreamKind(pin);
            if (!NT_SUCCESS(StreamStart(p))) {
                // A failed start is undone: the clock reference goes back and the word returns to
                // 0, which lets the channel be claimed again.
                ReleaseClock(p);
                PublishState(&w.previewState, 0);
                return STATUS_UNSUCCESSFUL;
            }
            InterlockedExchange(&w.submitted, 0);
            InterlockedExchange(&w.completed, 0);
            p->stateFlags = kPinAcquired;
            PublishState(&w.previewState, kPinAcquired);
            p->frameCounter = 0;
            return STATUS_SUCCESS;
        }
        case KSSTATE_PAUSE:
        case KSSTATE_RUN: {
            if (NTSTATUS st = StepPauseRun(to, &p->stateFlags); !NT_SUCCESS(st)) {
                return st;
            }
            // A pause before any acquire succeeds with flags 0. Publishing that would clear a word
            // the channel's other filter may hold.
            if (p->stateFlags & 1) {
                PublishState(&Words(p).previewState, p->stateFlags);
            }
            return STATUS_SUCCESS;
        }
        case KSSTATE_STOP:
            break;
    }
    // A pin that holds nothing must not touch the channel's word or counts, which may belong to
    // the other filter.
    if (!(p->stateFlags & kStateBits)) {
        return STATUS_SUCCESS;
    }
    ChannelStreamWords& w = Words(p);
    // Publishing the stopping state first ends new submissions; then the wait lets buffers in
    // flight complete. StreamStop and the clock's release follow, so completions during the wait
    // still have both.
    p->stateFlags = kPinStopping;
    PublishState(&w.previewState, kPinStopping);
    DrainWords drain{s, ChannelOf(p), true};
    WaitDrained(Drained, &drain);
    p->stateFlags = 0;
    PublishState(&w.previewState, 0);
    InterlockedExchange(&w.submitted, 0);
    InterlockedExchange(&w.completed, 0);
    StreamStop(p);
    ReleaseClock(p);
    return STATUS_SUCCESS;
}

// The PCM pin's process reads its flags in a DPC while a state change writes them: every write is published
// whole, after the stream key it guards.
NTSTATUS PcmSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE) {
    PinContext* p = PinContextOf(pin);
    if (!p) {
        return STATUS_UNSUCCESSFUL;
    }
    switch (to) {
        case KSSTATE_ACQUIRE: {
            if (p->stateFlags & 1) {
                return STATUS_SUCCESS;
            }
            const LONG channel = ParentChannel(pin);
            if (channel < 0) {
                return STATUS_UNSUCCESSFUL;
            }
            p->streamKey = PreviewKey(static_cast<ULONG>(channel));
            p->countChannel = static_cast<ULONG>(channel);
            PublishState(&p->stateFlags, kPinAcquired);
            TakeClock(p);
            return STATUS_SUCCESS;
        }
        case KSSTATE_PAUSE:
        case KSSTATE_RUN: {
            // Steps a local copy and publishes the result once, so the DPC sees no half-made
            // value. A refused run publishes the flags unchanged.
            ULONG flags = p->stateFlags;  // state changes come one at a time
            const NTSTATUS s = StepPauseRun(to, &flags);
            PublishState(&p->stateFlags, flags);
            return s;
        }
        case KSSTATE_STOP:
            break;
    }
    // No drain here: PCM buffers count as preview buffers, and the preview pin's stop waits for
    // them.
    if (p->stateFlags & kStateBits) {
        PublishState(&p->stateFlags, 0);
        ReleaseClock(p);
    }
    return STATUS_SUCCESS;
}

NTSTATUS VbiSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE) {
    PinContext* p = PinContextOf(pin);
    if (!p) {
        return STATUS_UNSUCCESSFUL;
    }
    ChannelStreamWords& w = Words(p);
    switch (to) {
        case KSSTATE_ACQUIRE:
            if (p->stateFlags & 1) {
                return STATUS_SUCCESS;
            }
            // The counts are cleared before the word is published, since processing may submit as
            // soon as bit 0 shows.
            InterlockedExchange(&w.vbiSubmitted, 0);
            InterlockedExchange(&w.vbiCompleted, 0);
            p->countChannel = ChannelOf(p);
            p->stateFlags = kPinAcquired;
            PublishState(&w.vbiState, kPinAcquired);
            return STATUS_SUCCESS;
        case KSSTATE_PAUSE:
        case KSSTATE_RUN: {
            if (NTSTATUS st = StepPauseRun(to, &p->stateFlags); !NT_SUCCESS(st)) {
                return st;
            }
            if (to == KSSTATE_RUN) {
                // The encoder's stream of the channel when it runs, else the preview's.
                const ULONG c = ChannelOf(p);
                // Channel 1 gets key 1 or 0x201; both keep the low byte, so Words still finds the
                // same channel. With neither stream running the key stays as it was.
                if (ReadShared(&w.encoderState) & 1) {
                    p->streamKey = c;
                } else if (ReadShared(&w.previewState) & 1) {
                    p->streamKey = PreviewKey(c);
                }
            }
            PublishState(&w.vbiState, p->stateFlags);
            return STATUS_SUCCESS;
        }
        case KSSTATE_STOP:
            break;
    }
    if (!(p->stateFlags & kStateBits)) {
        return STATUS_SUCCESS;
    }
    // Both words stay at kPinStopping after the drain, and processing goes on answering
    // STATUS_PENDING until the next acquire replaces them.
    p->stateFlags = kPinStopping;
    PublishState(&w.vbiState, kPinStopping);
    DrainWords drain{p->device, ChannelOf(p), false};
    WaitDrained(Drained, &drain);
    InterlockedExchange(&w.vbiSubmitted, 0);
    InterlockedExchange(&w.vbiCompleted, 0);
    return STATUS_SUCCESS;
}

// ---- Tuning notices

namespace {

// The first VBI pin instance of the filter, counted; null when there is none.
PinContext* FindVbiPin(PKSFILTER filter) {
    // Goes from the highest pin id down to 0; a count of 0 skips the loop. The caller must give
    // back the counted reference with PinContextRelease.
    PinContext* found = nullptr;
    for (ULONG id = filter->Descriptor->PinDescriptorsCount; id-- > 0 && !found;) {
        const KSPIN_DESCRIPTOR& d = filter->Descriptor->PinDescriptors[id].PinDescriptor;
        // Filter control is held from the lookup until the reference is taken, so the pin cannot
        // be closed in between.
        KsFilterAcquireControl(filter);
        PKSPIN child = KsFilterGetFirstChildPin(filter, id);
        if (child && d.Name && *d.Name == PINNAME_VIDEO_VBI) {
            found = PinContextOf(child);
            if (found) {
                PinContextAddRef(found);
            }
        }
        KsFilterReleaseControl(filter);
    }
    return found;
}

void DecoderTuning(DeviceState* s, ULONG index, ULONG flags) {
    DecoderModule* m = s->decoder;
    // Two numberings are in use: the lock goes by filter index, the decoder by the channel mapped
    // from it. Other flag values, or a decoder without the hook, do nothing.
    const ULONG channel = DecoderChannelFromIndex(s, index);
    if (!m || m->channelCount < 1) {
        return;
    }
    ChannelLockHold hold(s, index);
    if (flags == KS_TVTUNER_CHANGE_BEGIN_TUNE && m->slots.tuningBegins) {
        m->slots.tuningBegins(m, channel);
    } else if (flags == KS_TVTUNER_CHANGE_END_TUNE && m->slots.tuningEnds) {
        m->slots.tuningEnds(m, channel);
    }
}

void DeliverNotice(PKSFILTER filter, DeviceState* s, ULONG index, const KS_TVTUNER_CHANGE_INFO& notice) {
    // Without a VBI pin the decoder is told at once. With one, the notice is stored for the next
    // VBI buffer, and replaces one not yet taken; while that pin is not acquired, the call does
    // nothing but drop its reference.
    PinContext* vbi = FindVbiPin(filter);
    if (!vbi) {
        DecoderTuning(s, index, notice.dwFlags);
        return;
    }
    const ULONG channel = DecoderChannelFromIndex(s, index);
    if (ReadShared(&s->streams[ChannelOf(vbi)].vbiState) & 1) {
        KIRQL irql;
        KeAcquireSpinLock(&vbi->lock, &irql);
        std::memcpy(vbi->tuningNotice, &notice, sizeof notice);
        vbi->tuningNoticePending = 1;
        KeReleaseSpinLock(&vbi->lock, irql);
        // The cached setting goes to 1 before the decoder's begin call and back to 0 after its end
        // call, so it spans the whole tuning.
        if (notice.dwFlags == KS_TVTUNER_CHANGE_BEGIN_TUNE) {
            SetDataServiceCached(s, channel, 1);
            DecoderTuning(s, index, notice.dwFlags);
        } else if (notice.dwFlags == KS_TVTUNER_CHANGE_END_TUNE) {
            DecoderTuning(s, index, notice.dwFlags);
            SetDataServiceCached(s, channel, 0);
        }
    }
    PinContextRelease(vbi);
}

}  // namespace

NTSTATUS AnalogVideoInProcess(PKSPIN pin) {
    PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (!sp) {
        return STATUS_SUCCESS;
    }
    PKSFILTER filter = KsPinGetParentFilter(pin);
    DeviceState* s = DeviceStateFromDevice(KsPinGetDevice(pin));
    const LONG index = filter ? FilterIndexFromReference(filter) : -1;
    KSSTREAM_HEADER* h = sp->StreamHeader;
    // Only a frame whose extent is exactly one notice and whose remaining bytes hold it is taken.
    // Other frames are passed over and still consumed below.
    if (s && index >= 0 && index < static_cast<LONG>(kChannels) &&
        h->FrameExtent == sizeof(KS_TVTUNER_CHANGE_INFO) && h->Data && sp->Offset &&
        sp->Offset->Remaining >= sizeof(KS_TVTUNER_CHANGE_INFO)) {
        KS_TVTUNER_CHANGE_INFO notice;
        std::memcpy(&notice, sp->Offset->Data, sizeof notice);
        DeliverNotice(filter, s, static_cast<ULONG>(index), notice);
    }
    NTSTATUS st = KsStreamPointerAdvance(sp);
    KsStreamPointerUnlock(sp, FALSE);
    // STATUS_DEVICE_NOT_READY means that no further frame is queued, which is the normal end.
    return st == STATUS_DEVICE_NOT_READY ? STATUS_SUCCESS : st;
}

}  // namespace zq2avs
