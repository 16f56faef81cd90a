// The transcoder filter: one open instance per card, ten pins that claim their kind at creation, inputs
// that feed the chip stream an output pin started, and outputs that take the re-encoded result with the end
// of the stream.

#include "driver/ks/capture_pins.h"
#include "driver/ks/device_state.h"
#include "driver/ks/encoder_store.h"
#include "driver/ks/filter_dispatch.h"
#include "driver/ks/guids.h"
#include "driver/ks/pin_streaming.h"
#include "driver/ks/stream_glue.h"

namespace zq2avs {

namespace {

// Turns queued pin frames into buffers of one chip stream and hands the chip's results back to the
// output frames. TcFilterCreate stores the card's PidTables in the filter's context, and pins
// reach the tables through their parent filter. A pin claims a slot there when it is created and
// frees it when it closes. Inputs keep their own state, while an output going to ACQUIRE takes the
// shared stream word and starts the stream. The process callbacks submit nothing until that word's
// lowest bit is set. Completions later advance the frames, and stopping the owning output drains
// the chip before the stream ends.
constexpr ULONG kTranscoderPinCount = 10;
// Pin kinds by pin id.
constexpr ULONG kPinKinds[kTranscoderPinCount] = {1, 2, 5, 6, 3, 4, 7, 8, 9, 10};
// The numeric order matters: IsInput treats values up to kKindAudioEs as inputs. The kind is not
// the pin id; pin 4, for example, maps to kind 3, raw video.
constexpr ULONG kKindPsIn = 1, kKindTsIn = 2, kKindRawVideo = 3, kKindPcm = 4, kKindVideoEs = 5,
                kKindAudioEs = 6, kKindPsOut = 7, kKindTsOut = 8, kKindVideoEsOut = 9, kKindAudioEsOut = 10;
constexpr ULONG kStreamKindMux = 9;
constexpr ULONG kStreamKindTransport = 40;
constexpr ULONG kStreamKindAudio = 1;
constexpr ULONG kTotalsPolls = 100;

bool IsInput(ULONG kind) {
    return kind <= kKindAudioEs;
}

ChannelStreamWords& Words(DeviceState* s) {
    return s->streams[kTranscoderIndex];
}

// Zero means that no output holds the stream. Otherwise it mirrors the owning output's state
// flags, which the process callbacks test.
volatile ULONG* StreamStateWord(DeviceState* s) {
    return &Words(s).encoderState;
}

// ---- Pin kinds. Callers hold the transcoder's channel lock.

bool Either(ULONG a, ULONG b, ULONG value) {
    return a == value || b == value;
}

// Zero marks a free slot, so no pin kind may be numbered 0.
bool ClaimFirstFree(ULONG& first, ULONG& second, ULONG kind) {
    if (first == 0) {
        first = kind;
    } else if (second == 0) {
        second = kind;
    } else {
        return false;
    }
    return true;
}

// Checks and stores in one go, so the channel lock must be held. With video ES (5) and PCM (4)
// claimed, the input slots hold 5 and 4: raw video is then refused because its rival 5 is present,
// and a PS input because the slots are not empty.
bool Claim(PidTables& t, ULONG i, ULONG kind) {
    ULONG& i1 = t.inputSlot1[i];
    ULONG& i2 = t.inputSlot2[i];
    ULONG& o1 = t.outputSlot1[i];
    ULONG& o2 = t.outputSlot2[i];
    // A multiplexed input is stored in slot 1 alone, so looking at slot 1 is enough to detect it.
    const bool multiplexedIn = i1 == kKindPsIn || i1 == kKindTsIn;
    switch (kind) {
        case kKindPsIn:
        case kKindTsIn:
            if (i1 != 0 || i2 != 0) {
                return false;
            }
            i1 = kind;
            return true;
        case kKindRawVideo:
        case kKindVideoEs: {
            // Raw and compressed video are alternatives for the same picture source, so the
            // presence of one bars the other. PCM and audio ES follow the same rule below.
            const ULONG rival = kind == kKindRawVideo ? kKindVideoEs : kKindRawVideo;
            return !multiplexedIn && !Either(i1, i2, rival) && ClaimFirstFree(i1, i2, kind);
        }
        case kKindPcm:
        case kKindAudioEs: {
            const ULONG rival = kind == kKindPcm ? kKindAudioEs : kKindPcm;
            return !multiplexedIn && !Either(i1, i2, rival) && ClaimFirstFree(i1, i2, kind);
        }
        case kKindPsOut:
        case kKindTsOut:
            if (o1 != 0) {
                return false;
            }
            o1 = kind;
            return true;
        case kKindVideoEsOut:
        case kKindAudioEsOut:
            return o1 != kKindPsOut && o1 != kKindTsOut && ClaimFirstFree(o1, o2, kind);
        default:
            return false;
    }
}

// Undoes Claim. Elementary kinds are searched for by value, because their slot depends on the
// order in which the pins were created.
void Release(PidTables& t, ULONG i, ULONG kind) {
    auto clear = [kind](ULONG& first, ULONG& second) {
        if (first == kind) {
            first = 0;
        } else if (second == kind) {
            second = 0;
        }
    };
    // Claim puts multiplexed kinds in slot 1, so that slot is cleared without a search.
    if (kind == kKindPsIn || kind == kKindTsIn) {
        t.inputSlot1[i] = 0;
    } else if (kind == kKindPsOut || kind == kKindTsOut) {
        t.outputSlot1[i] = 0;
    } else if (IsInput(kind)) {
        clear(t.inputSlot1[i], t.inputSlot2[i]);
    } else {
        clear(t.outputSlot1[i], t.outputSlot2[i]);
    }
}

PidTables* TablesOf(PKSPIN pin) {
    PKSFILTER filter = KsPinGetParentFilter(pin);
    return filter ? static_cast<PidTables*>(filter->Context) : nullptr;
}

// The lock spans the whole check and store, so two pins created at once cannot both take the same
// free slot.
NTSTATUS ClaimPinKind(PKSPIN pin, ULONG kind) {
    PidTables* t = TablesOf(pin);
    DeviceState* s = DeviceStateFromDevice(KsPinGetDevice(pin));
    if (!t || !s) {
        return STATUS_UNSUCCESSFUL;
    }
    ChannelLockHold hold(s, kTranscoderIndex);
    return Claim(*t, kTranscoderIndex, kind) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// ---- Inputs

// Input queue 2 takes the audio sources.
NTSTATUS SubmitInput(PinContext* p) {
    const ULONG endOfStream = p->submitEndOfStream;
    NTSTATUS s = (p->pinKind == kKindAudioEs || p->pinKind == kKindPcm) ? SubmitTcInputBuffer2(p, endOfStream)
                                                                        : SubmitTcInputBuffer(p, endOfStream);
    // Only accepted buffers count. StopDrained reads a moving total as a sign that the stream is
    // still making progress.
    if (NT_SUCCESS(s)) {
        InterlockedIncrement(&Words(p->device).inputTotal);
    }
    return s;
}

// Passed to ProcessHeldFrame as a callback. It leaves the frame's end-of-stream mark in the pin
// context, where SubmitInput picks it up.
void InputTaken(PinContext* p, PKSSTREAM_POINTER frame) {
    const bool ended = (frame->StreamHeader->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM) != 0;
    p->submitEndOfStream = ended ? 1 : 0;
    // From here TcInputProcess holds back further PCM frames until the pin runs again or stops.
    if (ended && p->pinKind == kKindPcm) {
        InterlockedExchange(&p->endOfStreamLatch, 1);
    }
}

// The flags use bit 1 for acquired, 2 for running and 4 for paused. A normal cycle goes 1, 5, 3, 5
// and back to 0: pausing drops the running bit and running drops the paused bit.
NTSTATUS InputState(PKSPIN pin, KSSTATE to, bool mapChannel) {
    PinContext* p = PinContextOf(pin);
    if (!p) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG f = p->stateFlags;
    const bool pcm = p->pinKind == kKindPcm;
    switch (to) {
        case KSSTATE_ACQUIRE: {
            // The way down from PAUSE also passes through ACQUIRE. The pin is already set up then,
            // so nothing is changed.
            if (f & 1) {
                return STATUS_SUCCESS;
            }
            p->streamKey =
                mapChannel ? DecoderChannelFromIndex(p->device, kTranscoderIndex) : kTranscoderIndex;
            p->countChannel = kTranscoderIndex;
            p->stateFlags = kPinAcquired;
            return STATUS_SUCCESS;
        }
        case KSSTATE_PAUSE:
            if ((f & 1) && !(f & 4)) {
                p->stateFlags = (f | 4) & 5;
            }
            return STATUS_SUCCESS;
        case KSSTATE_RUN:
            // Running needs an acquired pin that is not running yet.
            if ((f & 2) || !(f & 1)) {
                return STATUS_UNSUCCESSFUL;
            }
            p->stateFlags = (f | 2) & 3;
            // A new run may deliver PCM again after an earlier end of stream.
            if (pcm) {
                InterlockedExchange(&p->endOfStreamLatch, 0);
            }
            return STATUS_SUCCESS;
        case KSSTATE_STOP:
            break;
    }
    if (f & 7) {
        p->stateFlags = 0;
    }
    if (pcm) {
        InterlockedExchange(&p->endOfStreamLatch, 0);
    }
    return STATUS_SUCCESS;
}

// ---- Outputs

NTSTATUS SubmitOutput(PinContext* p) {
    // The audio ES output has its own submit path; the other outputs share one.
    NTSTATUS s = p->pinKind == kKindAudioEsOut ? SubmitTcAudioOutputBuffer(p) : SubmitTcOutputBuffer(p);
    if (NT_SUCCESS(s)) {
        InterlockedIncrement(&Words(p->device).outputTotal);
    }
    return s;
}

// The stream word belongs to the owning output. An audio pin riding on another output's stream
// changes its own flags only, otherwise pausing or stopping it would alter the state of the whole
// stream.
void SetOutputFlags(PinContext* p, ULONG flags, bool ownsStream) {
    p->stateFlags = flags;
    if (ownsStream) {
        PublishState(StreamStateWord(p->device), flags);
    }
}

// The totals are those seen at the last comparison, so StopDrained can tell a slow chip from one
// that no longer moves.
struct StopWait {
    DeviceState* state;
    ULONG polls = 0;
    LONG outputTotal = 0;
    LONG inputTotal = 0;
};

// Done once no buffer is with the chip, or when neither total moved over the last hundred polls.
bool StopDrained(void* argument) {
    auto* w = static_cast<StopWait*>(argument);
    ChannelStreamWords& words = Words(w->state);
    if (ReadShared(&words.encoderInFlight) == 0) {
        return true;
    }
    // The totals are compared on polls 100, 200 and so on. If outputTotal went from 12 to 15 by
    // poll 100, 15 is kept and waiting goes on; if it is still 15 at poll 200 and the input total
    // has not moved either, the wait ends.
    if (++w->polls % kTotalsPolls != 0) {
        return false;
    }
    const LONG out = ReadShared(&words.outputTotal);
    const LONG in = ReadShared(&words.inputTotal);
    if (out == w->outputTotal && in == w->inputTotal) {
        return true;
    }
    w->outputTotal = out;
    w->inputTotal = in;
    return false;
}

// A video or multiplexed output exists: the audio output then rides on its stream.
bool AudioRides(PKSPIN pin) {
    PidTables* t = TablesOf(pin);
    if (!t) {
        return false;
    }
    // Looks at claims, which exist from pin creation, so the answer does not depend on whether the
    // other output has started yet.
    for (ULONG slot : {t->outputSlot1[kTranscoderIndex], t->outputSlot2[kTranscoderIndex]}) {
        if (slot == kKindPsOut || slot == kKindTsOut || slot == kKindVideoEsOut) {
            return true;
        }
    }
    return false;
}

// Uses the same flag values as InputState, but an output may also own the chip stream. The owner
// starts it on ACQUIRE and ends it on STOP; a riding audio output does neither.
NTSTATUS OutputState(PKSPIN pin, KSSTATE to, ULONG streamKind) {
    PinContext* p = PinContextOf(pin);
    if (!p) {
        return STATUS_UNSUCCESSFUL;
    }
    DeviceState* s = p->device;
    const ULONG f = p->stateFlags;
    const bool owns = p->ownsStream != 0;
    switch (to) {
        case KSSTATE_ACQUIRE: {
            // Coming down from PAUSE, the stream stays up until STOP.
            if (f & 1) {
                return STATUS_SUCCESS;
            }
            PidTables* t = TablesOf(pin);
            if (!t) {
                return STATUS_UNSUCCESSFUL;
            }
            p->streamKey = kTranscoderIndex;
            p->countChannel = kTranscoderIndex;
            if (streamKind == kStreamKindAudio && AudioRides(pin)) {
                p->ownsStream = 0;
                p->stateFlags = kPinAcquired;
                return STATUS_SUCCESS;
            }
            t->channelIndex = kTranscoderIndex;
            auto* word = reinterpret_cast<volatile LONG*>(StreamStateWord(s));
            // The word is taken before the stream starts, so of two outputs acquiring together
            // exactly one gets to call StreamStart.
            if (InterlockedCompareExchange(word, kPinAcquired, 0) != 0) {
                return STATUS_UNSUCCESSFUL;  // another output runs the stream
            }
            // StreamStart receives just the pin context, so the kind has to be stored there
            // beforehand.
            p->streamKind = streamKind;
            if (!NT_SUCCESS(StreamStart(p))) {
                // Without this the word would stay taken and later attempts to acquire would be
                // refused.
                PublishState(StreamStateWord(s), 0);
                return STATUS_UNSUCCESSFUL;
            }
            ChannelStreamWords& w = Words(s);
            InterlockedExchange(&w.submitted, 0);
            InterlockedExchange(&w.completed, 0);
            InterlockedExchange(&w.outputTotal, 0);
            InterlockedExchange(&w.inputTotal, 0);
            p->ownsStream = 1;
            SetOutputFlags(p, kPinAcquired, true);
            return STATUS_SUCCESS;
        }
        case KSSTATE_PAUSE:
            if ((f & 1) && !(f & 4)) {
                SetOutputFlags(p, (f | 4) & 5, owns);
            }
            return STATUS_SUCCESS;
        case KSSTATE_RUN:
            if ((f & 2) || !(f & 1)) {
                return STATUS_UNSUCCESSFUL;
            }
            SetOutputFlags(p, (f | 2) & 3, owns);
            return STATUS_SUCCESS;
        case KSSTATE_STOP:
            break;
    }
    if (!(f & 7)) {
        return STATUS_SUCCESS;
    }
    // The flags go to zero before the wait, so process calls that start from now on submit nothing
    // and the buffers with the chip can run out.
    SetOutputFlags(p, 0, owns);
    if (!owns) {
        return STATUS_SUCCESS;
    }
    ChannelStreamWords& w = Words(s);
    // The totals at the moment of stopping are the baseline for the first comparison, a hundred
    // polls later.
    StopWait wait{s, 0, ReadShared(&w.outputTotal), ReadShared(&w.inputTotal)};
    WaitDrained(StopDrained, &wait);
    p->ownsStream = 0;
    StreamStop(p);
    return STATUS_SUCCESS;
}

NTSTATUS ProcessOutput(PinContext* p) {
    // Tests the stream's state rather than the pin's: a riding audio output can be acquired before
    // the output that owns the stream.
    if (!(ReadShared(StreamStateWord(p->device)) & 1)) {
        return STATUS_SUCCESS;
    }
    return ProcessHeldFrame(p, BufferCount::Encoder, kTranscoderIndex, SubmitOutput);
}

}  // namespace

// ---- Filter

namespace {

constexpr ULONG kTagTranscoderClaim = 0x4C434354;  // "TCCL" in memory

// The one-instance claim rides in the filter's bag as well: when the framework lets the filter go without a
// close (a step after create failed), the bag gives the claim back. A close takes the record out itself, so
// no bag outlives the card's tables with it.
struct TranscoderClaim {
    // Kept here because FreeClaim receives nothing but the record itself.
    PidTables* tables;
    KSFILTER* filter;
};

// Succeeds only when no filter holds the card; a failed exchange leaves the present holder in
// place.
bool TakeClaim(PidTables* t, KSFILTER* filter) {
    KSFILTER* none = nullptr;
    return __atomic_compare_exchange_n(&t->filter, &none, filter, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// Only the claimant's own claim goes: a filter object lives until its bag is empty, so no later filter can
// share its address.
void GiveClaimBack(PidTables* t, KSFILTER* filter) {
    // A mismatch changes nothing but the local parameter, so calling this twice for one filter is
    // harmless.
    __atomic_compare_exchange_n(&t->filter, &filter, nullptr, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// The bag calls this to free the record. The pointer in the tables is cleared before the memory
// goes, so TcFilterClose cannot pick up a freed record; if close has already taken it, the
// exchange does nothing.
void FreeClaim(PVOID item) {
    auto* claim = static_cast<TranscoderClaim*>(item);
    PVOID mine = claim;
    __atomic_compare_exchange_n(&claim->tables->claimRecord, &mine, nullptr, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    GiveClaimBack(claim->tables, claim->filter);
    ExFreePoolWithTag(claim, kTagTranscoderClaim);
}

NTSTATUS BagClaim(PidTables* t, KSFILTER* filter) {
    auto* claim = static_cast<TranscoderClaim*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(TranscoderClaim), kTagTranscoderClaim));
    if (!claim) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *claim = {t, filter};
    // An item that was not added is not freed by the bag, so it is freed here. The caller gives
    // back the filter claim.
    if (!NT_SUCCESS(KsAddItemToObjectBag(filter->Bag, claim, FreeClaim))) {
        ExFreePoolWithTag(claim, kTagTranscoderClaim);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Published only once the bag holds the record, since TcFilterClose removes it through the
    // bag.
    t->claimRecord = claim;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS TcFilterCreate(PKSFILTER filter, PIRP) {
    DeviceState* s = filter ? DeviceStateFromDevice(KsFilterGetDevice(filter)) : nullptr;
    const LONG index = filter ? FilterIndexFromReference(filter) : -1;
    if (!s || !s->pidTables || !s->encoderParams || index != static_cast<LONG>(kTranscoderIndex)) {
        return STATUS_UNSUCCESSFUL;
    }
    PidTables* t = s->pidTables;
    // One instance per card: a second would reset the settings and claims of the one streaming.
    if (!TakeClaim(t, filter)) {
        return STATUS_DEVICE_BUSY;
    }
    if (NTSTATUS st = BagClaim(t, filter); !NT_SUCCESS(st)) {
        GiveClaimBack(t, filter);
        return st;
    }
    filter->Context = t;
    t->filterTag = filter->Descriptor->ReferenceGuid->Data1;
    t->device = s;
    // Settings and slots are reset under the lock that pin claims use, so the new instance begins
    // with defaults and no claimed kinds.
    ChannelLockHold hold(s, kTranscoderIndex);
    EncoderParamsDefaults(s, kTranscoderIndex, &s->encoderParams[kTranscoderIndex]);
    TranscoderParamsDefaults(s, kTranscoderIndex, &s->transcoderParams[kTranscoderIndex]);
    t->inputSlot1[kTranscoderIndex] = t->inputSlot2[kTranscoderIndex] = 0;
    t->outputSlot1[kTranscoderIndex] = t->outputSlot2[kTranscoderIndex] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS TcFilterClose(PKSFILTER filter, PIRP) {
    auto* t = filter ? static_cast<PidTables*>(filter->Context) : nullptr;
    if (!t) {
        return STATUS_SUCCESS;
    }
    // The exchange lets one party alone take the record, either this close or FreeClaim.
    if (PVOID claim = __atomic_exchange_n(&t->claimRecord, nullptr, __ATOMIC_SEQ_CST)) {
        KsRemoveItemFromObjectBag(filter->Bag, claim, TRUE);  // gives the claim back
    }
    GiveClaimBack(t, filter);
    return STATUS_SUCCESS;
}

// ---- Pins

NTSTATUS TcPinCreate(PKSPIN pin, PIRP) {
    // Also keeps the id within kPinKinds.
    if (pin->Id >= kTranscoderPinCount) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const ULONG kind = kPinKinds[pin->Id];
    PinContext* p;
    if (!NT_SUCCESS(
            PinContextAllocate(pin, IsInput(kind) ? kTagInputPinContext : kTagOutputPinContext, &p))) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A pin that may not coexist with those present is refused here.
    if (!NT_SUCCESS(ClaimPinKind(pin, kind))) {
        // No slot was taken, so retiring the context is all the undoing needed.
        PinContextRetire(pin);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    p->pinKind = kind;
    return STATUS_SUCCESS;
}

NTSTATUS TcPinClose(PKSPIN pin, PIRP) {
    PinContext* p = PinContextOf(pin);
    PidTables* t = TablesOf(pin);
    if (p && t) {
        // The lock is released at the end of this block, before the context that supplied its
        // device is retired.
        ChannelLockHold hold(p->device, kTranscoderIndex);
        Release(*t, kTranscoderIndex, p->pinKind);
    }
    PinContextRetire(pin);
    return STATUS_SUCCESS;
}

NTSTATUS TcInputProcess(PKSPIN pin) {
    PinContext* p = PinContextOf(pin);
    if (!p) {
        return STATUS_UNSUCCESSFUL;
    }
    // End of stream has been taken on this PCM pin. Pending tells AVStream to stop calling for the
    // frames still queued.
    if (p->pinKind == kKindPcm && ReadShared(&p->endOfStreamLatch) != 0) {
        return STATUS_PENDING;
    }
    if (!(p->stateFlags & 1) || !(ReadShared(StreamStateWord(p->device)) & 1)) {
        return STATUS_SUCCESS;  // no output pin has started the stream
    }
    return ProcessHeldFrame(p, BufferCount::Encoder, kTranscoderIndex, SubmitInput, InputTaken);
}

NTSTATUS TcOutputProcess(PKSPIN pin) {
    PinContext* p = PinContextOf(pin);
    if (!p) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!(p->stateFlags & 1)) {
        return STATUS_SUCCESS;
    }
    return ProcessOutput(p);
}

NTSTATUS TcPsInSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE) {
    return InputState(pin, to, true);
}

NTSTATUS TcInputSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE) {
    return InputState(pin, to, false);
}

NTSTATUS TcPcmInSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE) {
    return InputState(pin, to, false);
}

NTSTATUS TcOutputSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE) {
    PinContext* p = PinContextOf(pin);
    // A missing context falls to the mux kind, which has no effect because OutputState then fails.
    return OutputState(pin, to, p && p->pinKind == kKindTsOut ? kStreamKindTransport : kStreamKindMux);
}

NTSTATUS TcAudioOutSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE) {
    return OutputState(pin, to, kStreamKindAudio);
}

// ---- Completions

void TcInputDone(chip::StrmBufferCompletion* record) {
    BufferCompletion c(record, BufferCount::Encoder);
    PKSSTREAM_POINTER sp = c.Frame();
    if (!sp || record->status != 0 || !sp->Offset) {
        return;
    }
    const ULONG remaining = sp->Offset->Remaining;
    // The advance is capped at what the frame holds. With 1000 bytes remaining, a length of 1200
    // finishes the frame at 1000, while 600 leaves 400 to submit.
    if (record->length >= remaining) {
        c.Advance(0, remaining, true);
    } else {
        // Consumed in part: the rest is submitted by the next Process.
        c.Advance(0, record->length, false);
    }
}

void TcOutputDone(chip::StrmBufferCompletion* record) {
    BufferCompletion c(record, BufferCount::Encoder);
    PKSSTREAM_POINTER sp = c.Frame();
    const bool ended = record->endOfStream == 1;
    // An empty buffer is accepted only as the end of the stream, and a length beyond the frame's
    // space is rejected before anything is advanced.
    if (!sp || record->status != 0 || (record->length == 0 && !ended) || !sp->Offset ||
        record->length > sp->Offset->Remaining) {
        return;
    }
    // Written both ways, so a bit left in the header from before cannot signal a false end.
    if (ended) {
        sp->StreamHeader->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM;
    } else {
        sp->StreamHeader->OptionsFlags &= ~KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM;
    }
    // The frame is finished even when partly filled: 1000 bytes in a 4096-byte frame go out as
    // 1000.
    c.Advance(record->length, 0, true);
}

}  // namespace zq2avs
