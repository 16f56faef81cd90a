/*
 * Starts and stops the chip stream behind a pin. Resolve turns the pin context and its filter into
 * the stream id, key and indices that the later steps use. A start sizes the queues, stages
 * parameters and calls StrmStart last, so a step that reports failure before it keeps the stream
 * from starting. Keys with a low byte below 4 get a stream type and decoder routing; the others
 * get a routing record built from the PID tables. DecoderReapplyChannel replays a channel's stored
 * decoder and tuner settings when a start finds that requested.
 */
#include "driver/ks/stream_glue.h"

#include "driver/chip/core/chip_os.h"
#include "driver/chip/stream/stream_setters.h"
#include "driver/ks/analog_routes.h"
#include "driver/ks/capture_filter.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/device_state.h"
#include "driver/ks/encoder_store.h"
#include "driver/ks/pin_context.h"
#include "driver/ks/tuner_module.h"
#include "platform/base/debug_log.h"

namespace zq2avs {

namespace {

// Filled by Resolve and only read afterwards. channel comes from the filter and picks the decoder,
// while index comes from the key and picks the per-stream arrays, so the two need not be equal.
struct StreamTarget {
    DeviceState* state = nullptr;
    PKSFILTER filter = nullptr;
    LONG filterIndex = -1;
    ULONG channel = 0;  // the decoder channel of the pin's filter
    ULONG id = 0;       // chip stream id
    ULONG key = 0;      // stream key
    ULONG index = 0;    // the key's low byte
};

// A null result is passed on as it is: Resolve rejects it, and the start or stop fails.
PKSFILTER ParentOf(PinContext* p) {
    return p && p->pin ? KsPinGetParentFilter(p->pin) : nullptr;
}

bool Resolve(PinContext* p, PKSFILTER filter, StreamTarget& t) {
    if (!p || !p->device || !p->device->chip || !filter) {
        return false;
    }
    t.state = p->device;
    t.filter = filter;
    t.filterIndex = FilterIndexFromReference(t.filter);
    // A filter without an index falls back to 0, unless its context names a channel below.
    ULONG channelIndex = t.filterIndex < 0 ? 0 : static_cast<ULONG>(t.filterIndex);
    // A filter context (filter slot, encoder store, PID tables) names the channel in its second word.
    if (t.filter->Context) {
        // Whatever context type is attached to such a filter must keep a ULONG channel at this
        // position.
        channelIndex = static_cast<const ULONG*>(t.filter->Context)[1];
    }
    t.channel = DecoderChannelFromIndex(t.state, channelIndex);
    t.id = ChipStreamId(t.state, t.channel);
    t.key = static_cast<ULONG>(p->streamKey);
    t.index = t.key & 0xFF;
    return true;
}

// All the flags must be present, unlike the plain mask tests elsewhere here, where one is enough:
// kind 0x04 fails against 0x06, and 0x16 passes.
bool Has(ULONG kind, ULONG flags) {
    return (kind & flags) == flags;
}

// The picture size and frame rate of a preview stream follow the channel's standard.
void SizePreview(const StreamTarget& t) {
    DeviceState* s = t.state;
    if (!s->encoderParams || t.index >= kParamBlocks) {
        return;
    }
    ChannelLockHold hold(s, t.index);
    EncoderParams& e = s->encoderParams[t.index];
    e.width = 720;
    // Only these four chip standards give 480 lines; any other value, an unknown one included,
    // gets 576.
    switch (VideoStandardToChip(s->videoStandard[t.index])) {
        case 1:
        case 2:
        case 3:
        case 8:
            e.height = 480;
            e.frameRateCode = 4;
            break;
        default:
            e.height = 576;
            e.frameRateCode = 3;
            break;
    }
}

NTSTATUS SizeQueues(const StreamTarget& t, ULONG kind) {
    chip::ChipContext* chip = t.state->chip;
    // One of the three flags is enough for the large size. A 720 by 576 picture at two bytes a
    // pixel takes 829440 bytes, which fits in 0x120000 (1179648) but not in 0x10000 (65536).
    const ULONG bufferBytes =
        (kind & (kStreamPreview | kStreamLargeQueue | kStreamYuy2)) ? 0x120000 : 0x10000;
    if (NTSTATUS s = chip::StrmSetQueues(chip, t.id, t.key, 32, bufferBytes); !NT_SUCCESS(s)) {
        return s;
    }
    if (NTSTATUS s = chip::StrmSetDescriptors(chip, t.id, t.key, 32, 0x10000); !NT_SUCCESS(s)) {
        return s;
    }
    return chip::StrmSetVbiQueue(chip, t.id, t.key, 32, 0x10000);
}

// The two staging calls run for every stream. Only indices below 4 also push the standard before
// them and bind the tuner after them.
NTSTATUS StageParameters(PinContext* p, const StreamTarget& t) {
    if (t.index < 4) {
        if (NTSTATUS s = StreamPushStandard(p); !NT_SUCCESS(s)) {
            return s;
        }
    }
    if (NTSTATUS s = StageEncoderStream(p); !NT_SUCCESS(s)) {
        return s;
    }
    if (NTSTATUS s = StageTranscoderStream(p); !NT_SUCCESS(s)) {
        return s;
    }
    if (t.index < 4) {
        return TunerBindStreamAt(t.state, t.filterIndex, t.key);
    }
    return STATUS_SUCCESS;
}

NTSTATUS SetStreamType(const StreamTarget& t, ULONG kind) {
    chip::ChipContext* chip = t.state->chip;
    ULONG type = 1;
    // The first match wins, so a kind of 0x16, which satisfies both this test and the next, gets
    // type 4. A radio channel skips the last two tests and keeps type 1 if neither of the first
    // two matched.
    if (Has(kind, 0x06)) {
        type = 4;
    } else if (Has(kind, 0x14)) {
        type = 5;
    } else if (!TunerIsRadio(t.state, t.channel)) {
        if (Has(kind, 0x104)) {
            type = 8;
        } else if (Has(kind, 0xC0)) {
            // Set before the type, so a failure here returns with the stream type untouched.
            if (NTSTATUS s = chip::StrmSetBitrateMode(chip, t.key, 3); !NT_SUCCESS(s)) {
                return s;
            }
            type = 6;
        }
    }
    chip::StrmSetStreamType(chip, t.key, type);
    return STATUS_SUCCESS;
}

void ApplyDecoderRouting(const StreamTarget& t) {
    DeviceState* s = t.state;
    const ULONG c = t.channel;
    // The request is cleared once served, so one request gives one replay. DecoderReapplyChannel
    // takes the channel lock itself and has let it go before the hold below is made.
    if (c < kChannels && s->reapplyRouting[c] == 1) {
        DecoderReapplyChannel(s, c);
        s->reapplyRouting[c] = 0;
    }
    DecoderModule* m = s->decoder;
    if (!m || m->channelCount < 1 || c >= kDecoderMaxChannels) {
        return;
    }
    ChannelLockHold hold(s, c);
    // A decoder need not fill every slot, so each one is tested before its call.
    if (m->slots.setVideoStandard && c < kStandardSlots) {
        m->slots.setVideoStandard(m, c, static_cast<LONG>(s->videoStandard[c]));
    }
    if (m->slots.setAudioRoute) {
        const LONG route = m->channels[c].audioRoute;
        m->slots.setAudioRoute(m, c, route, route);
    }
}

// Wipes the whole entry, so it must run before any reference or output field is set.
void ClearEntry(chip::StreamRoutingEntry& e, ULONG media, ULONG inFormat) {
    e = chip::StreamRoutingEntry{};
    e.kind = 1;
    e.media = media;
    e.inFormat = inFormat;
}

// One claimed input slot; false for a value no pin kind has.
bool RouteInput(chip::StreamRouting* r, const PidTables& p, ULONG i, ULONG slot) {
    auto& video = r->entries[0];
    auto& audio = r->entries[1];
    // Called once per input slot on the same record, so the second call adds to the first. Slots 5
    // and 6 together leave state 1 with both entries filled, while slot 0 claims nothing and
    // changes nothing.
    switch (slot) {
        case 0:
            return true;
        case 1:
        case 2:
            r->state = slot == 1 ? 2 : 3;
            ClearEntry(video, 1, 2);
            ClearEntry(audio, 2, 2);
            if (slot == 2) {
                video.inRef = p.videoPidIn[i][0];
                audio.inRef = p.audioPidIn[i][0];
            }
            break;
        case 3:
            r->state = 4;
            ClearEntry(video, 1, p.rawVideoFormat[i] == 2 ? 6 : 7);
            break;
        case 4:
            r->state = 4;
            ClearEntry(audio, 2, 5);
            break;
        case 5:
            r->state = 1;
            ClearEntry(video, 1, 2);
            break;
        case 6:
            r->state = 1;
            ClearEntry(audio, 2, 2);
            break;
        default:
            return false;
    }
    // Stays 2 even when a single slot filled only one of the entries.
    r->entryCount = 2;
    return true;
}

void RouteOutput(chip::StreamRouting* r, const PidTables& p, ULONG i) {
    auto& video = r->entries[0];
    auto& audio = r->entries[1];
    // Depends on the state RouteInput left, so both input slots must have been handled before
    // this.
    const bool raw = r->state == 3;
    constexpr ULONG kStaged = chip::kRoutingKeepStaged;
    // Values 7 and 8 in the first slot serve both entries, and the second slot is then not looked
    // at. Otherwise both slots are read, and 9 and 10 may come in either order.
    switch (p.outputSlot1[i]) {
        case 7:
            r->mode = 2;
            video.outMedia = 1;
            audio.outMedia = 2;
            video.outMode = audio.outMode = kStaged;
            if (raw) {
                // Replaces the keep-staged value that BuildRoutingRecord stored just before this
                // call.
                r->psFormatOverride = 1;
            }
            return;
        case 8:
            r->mode = 3;
            video.outMedia = 1;
            video.outMode = kStaged;
            video.sourceRef = p.videoPidOut[i][0];
            if (!raw) {
                video.timestampMode = p.timestampMode[i];
                video.initialTimestamp.Set(p.initialTimestamp[i]);
            }
            audio.outMedia = 2;
            audio.outMode = kStaged;
            audio.sourceRef = p.audioPidOut[i][0];
            return;
        default:
            r->mode = 1;
            for (ULONG slot : {p.outputSlot1[i], p.outputSlot2[i]}) {
                if (slot == 9) {
                    video.outMedia = 1;
                    video.outMode = kStaged;
                } else if (slot == 10) {
                    audio.outMedia = 2;
                    audio.outMode = kStaged;
                }
            }
            return;
    }
}

}  // namespace

NTSTATUS StreamStart(PinContext* p) {
    return StreamStartForFilter(p, ParentOf(p));
}

NTSTATUS StreamStop(PinContext* p) {
    return StreamStopForFilter(p, ParentOf(p));
}

NTSTATUS StreamStartForFilter(PinContext* p, PKSFILTER filter) {
    StreamTarget t;
    if (!Resolve(p, filter, t)) {
        return STATUS_UNSUCCESSFUL;
    }
    DeviceState* s = t.state;
    chip::ChipContext* chip = s->chip;
    if (chip->settings.Power_Mode == 1) {
        return STATUS_UNSUCCESSFUL;
    }
    // Below D0, or back at D0 after a reboot that failed: the chip cannot stream.
    if (s->powerDown) {
        VEMBA_DEBUG("ks", "stream start refused: the card is not powered up");
        return STATUS_DEVICE_NOT_READY;
    }
    // QueueOutput passes this handle with each buffer, so it must be set before the pin submits
    // anything.
    p->streamHandle = t.id;
    InterlockedExchange(&s->transcoderInputCount, 0);
    const ULONG kind = p->streamKind;
    if (kind & (kStreamPreview | kStreamYuy2)) {
        SizePreview(t);
    }
    if (NTSTATUS st = SizeQueues(t, kind); !NT_SUCCESS(st)) {
        return st;
    }
    // A record needs at least one claimed input slot, so a start at these indices fails when the
    // tables hold none.
    if (t.index >= 4) {
        if (NTSTATUS st = BuildRoutingRecord(s, &p->routing, t.key); !NT_SUCCESS(st)) {
            return st;
        }
    }
    if (NTSTATUS st = chip::StrmSetMuxRate(chip, t.key, 0); !NT_SUCCESS(st)) {
        return st;
    }
    if (NTSTATUS st = StageParameters(p, t); !NT_SUCCESS(st)) {
        return st;
    }
    if (t.index < 4) {
        if (NTSTATUS st = SetStreamType(t, kind); !NT_SUCCESS(st)) {
            return st;
        }
        ApplyDecoderRouting(t);
    }
    // Only these two counts restart. The in-flight words are left alone, because buffers still
    // with the chip lower them as they complete.
    if (t.index < kChannels) {
        // Pins of other streams of the channel count on these words from their DPCs meanwhile.
        InterlockedExchange(&s->streams[t.index].submitted, 0);
        InterlockedExchange(&s->streams[t.index].completed, 0);
        chip::StrmSetDataService(chip, t.index, s->dataService[t.index], 1);
    }
    return chip::StrmStart(chip, t.id, t.key);
}

NTSTATUS StreamStopForFilter(PinContext* p, PKSFILTER filter) {
    StreamTarget t;
    if (!Resolve(p, filter, t)) {
        return STATUS_UNSUCCESSFUL;
    }
    chip::ChipContext* chip = t.state->chip;
    // Higher indices go straight to the close. When the stop itself fails, the close is not tried
    // and the stop's status is returned.
    if (t.index < 4) {
        if (NTSTATUS st = chip::StrmStop(chip, t.id, t.key); !NT_SUCCESS(st)) {
            return st;
        }
    }
    NTSTATUS st = STATUS_UNSUCCESSFUL;
    // The tries follow one another without a wait, and when none succeeds the caller gets the
    // status of the last.
    for (int attempt = 0; attempt < kStreamCloseAttempts; ++attempt) {
        st = chip::StrmClose(chip, t.id, t.key);
        if (NT_SUCCESS(st)) {
            break;
        }
    }
    return st;
}

ULONGLONG StreamClockRead(PinContext* p) {
    return p && p->device && p->device->chip ? chip::ChipClockRead64(p->device->chip) : 0;
}

// Inputs come first because the output side depends on their state. Input slots 5 and 6 with
// output slot 8 give state 1 and mode 3, with the output PIDs and the timestamp settings filled
// in.
NTSTATUS BuildRoutingRecord(DeviceState* state, chip::StreamRouting* r, ULONG key) {
    const ULONG i = key & 0xFF;
    const PidTables* p = state->pidTables;
    if (!p || i >= kParamBlocks) {
        return STATUS_UNSUCCESSFUL;
    }
    // The whole record: no word of an earlier start survives into this one.
    *r = chip::StreamRouting{};
    for (ULONG slot : {p->inputSlot1[i], p->inputSlot2[i]}) {
        if (!RouteInput(r, *p, i, slot)) {
            return STATUS_UNSUCCESSFUL;
        }
    }
    r->psFormatOverride = chip::kRoutingKeepStaged;
    // Each nonzero input slot sets a state from 1 to 4, so zero means that both slots were empty.
    if (r->state == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    RouteOutput(r, *p, i);
    return chip::StrmSetRouting(state->chip, r, key);
}

// The settings are copied out before the stored ones are overwritten, since the slots are called
// with the copies. The stored state is indexed by c, but the decoder slots take the channel
// derived from it.
void DecoderReapplyChannel(DeviceState* state, ULONG c) {
    DecoderModule* m = state->decoder;
    if (!m || c >= kDecoderMaxChannels) {
        return;
    }
    const ULONG channel = DecoderChannelFromIndex(state, c);
    ChannelLockHold hold(state, c);
    DecoderChannelState& ch = m->channels[c];
    const LONG route = ch.audioRoute;
    const LONG mode = ch.audioMode;
    const LONG input = ch.videoInput;
    const LONG standard = ch.videoStandard;
    // With -1 stored, a slot that compares the new value with the stored one cannot find them
    // equal and skip the write.
    ch.audioRoute = ch.previousAudioRoute = -1;
    ch.holdAudioStandard = 0;
    ch.videoInput = ch.previousVideoInput = ch.videoStandard = -1;
    if (m->slots.setVideoInput) {
        m->slots.setVideoInput(m, channel, input, 0);
    }
    if (m->slots.setAudioRoute) {
        m->slots.setAudioRoute(m, channel, route, route);
    }
    if (m->slots.setAudioMode) {
        m->slots.setAudioMode(m, channel, static_cast<ULONG>(mode));
    }
    if (m->slots.setVideoStandard) {
        m->slots.setVideoStandard(m, channel, standard);
    }
    TunerModule* tuner = state->tuner;
    // The tests run from left to right, so c is checked before it indexes inputKinds and again
    // before it is used on the tuner records.
    if (c >= kChannels || state->inputKinds[c].video != kVideoKindTuner || !tuner || c >= kTunerMaxRecords) {
        return;
    }
    TunerRecord& rec = tuner->tuners[c];
    const ULONG tunerMode = rec.mode;
    const ULONG tunerStandard = rec.standard;
    const ULONG frequency = rec.frequency;
    rec.mode = rec.standard = rec.frequency = 0xFFFFFFFF;
    if (tuner->slots.setMode) {
        tuner->slots.setMode(tuner, c, tunerMode);
    }
    if (tuner->slots.setStandard) {
        tuner->slots.setStandard(tuner, c, tunerStandard);
    }
    // Frequency follows the standard because PllTunerSetFrequencySlot reads the record's standard
    // for family B, and the record was overwritten above.
    if (tuner->slots.setFrequency) {
        tuner->slots.setFrequency(tuner, c, frequency);
    }
    // Written back whatever the slots did, so the record keeps its settings even when a slot is
    // absent or fails.
    rec.mode = tunerMode;
    rec.standard = tunerStandard;
    rec.frequency = frequency;
}

}  // namespace zq2avs
