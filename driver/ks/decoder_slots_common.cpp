// The slots every decoder set shares (no chip access), and the helpers the sets' slots use.

#include "driver/ks/decoder_slots.h"
#include "driver/ks/tuner_module.h"

namespace zq2avs::decoder {

// ---- Helpers

ChannelStateLock::ChannelStateLock(DecoderModule* module, ULONG channel) {
    // Without a device state, or with a channel beyond the lock table, mutex_ stays null: the
    // guard then holds nothing and the destructor releases nothing.
    DeviceState* state = module->deviceState;
    if (state && channel < kChannels) {
        mutex_ = &state->channelLock[channel];
        // A null time-out waits without limit, so slots that take this lock must run below
        // DISPATCH_LEVEL. The thread that acquired the mutex must also release it, which a guard
        // on the stack ensures.
        KeWaitForSingleObject(mutex_, Executive, KernelMode, FALSE, nullptr);
    }
}

ChannelStateLock::~ChannelStateLock() {
    if (mutex_) {
        KeReleaseMutex(mutex_, FALSE);
    }
}

// The slots test this before they index module->channels; the channel must lie below both the
// module's own count and the fixed maximum.
bool IsChannel(const DecoderModule* module, ULONG channel) {
    return channel < module->channelCount && channel < kDecoderMaxChannels;
}

TunerSettings TunerOf(const DecoderModule* module, ULONG channel) {
    const DeviceState* state = module->deviceState;
    const TunerModule* tuner = state ? state->tuner : nullptr;
    // The tuner can have fewer records than the decoder has channels, so its own limits are
    // checked here; a channel beyond them reads as TV with country 0.
    if (!tuner || channel >= tuner->tunerCount || channel >= kTunerMaxRecords) {
        return {KSPROPERTY_TUNER_MODE_TV, 0};
    }
    return {tuner->tuners[channel].mode, tuner->tuners[channel].country};
}

ULONG DeviceStandardOf(const DecoderModule* module, ULONG channel) {
    const DeviceState* state = module->deviceState;
    // Falls back to standard 1 when there is no device state or no entry for the channel.
    return state && channel < kStandardSlots ? state->videoStandard[channel] : 1;
}

InputKinds InputKindsOf(const DecoderModule* module, ULONG channel) {
    const DeviceState* state = module->deviceState;
    return state && channel < kChannels ? state->inputKinds[channel] : InputKinds{};
}

DecoderPictureRecord* PictureOfInput(DecoderChannelState& channel, LONG input) {
    switch (input) {
        case DECODER_VIDEO_TUNER:
            return &channel.pictureTuner;
        case DECODER_VIDEO_INPUT2:
            return &channel.pictureInput2;
        case DECODER_VIDEO_INPUT3:
            return &channel.pictureInput3;
        default:
            return nullptr;
    }
}

namespace {

// The field of a control code, for a record or a const record.
template <class Record>
auto FieldOf(Record& record, ULONG code) -> decltype(&record.brightness) {
    // The return type follows the record's constness: a const record yields a pointer to const, so
    // ProcAmpOf cannot write through it. An unknown code yields null.
    switch (code) {
        case DECODER_PROCAMP_BRIGHTNESS:
            return &record.brightness;
        case DECODER_PROCAMP_CONTRAST:
            return &record.contrast;
        case DECODER_PROCAMP_HUE:
            return &record.hue;
        case DECODER_PROCAMP_SATURATION:
            return &record.saturation;
        case DECODER_PROCAMP_SHARPNESS:
            return &record.sharpness;
        default:
            return nullptr;
    }
}

// The record's order: brightness, contrast, saturation, hue, sharpness.
constexpr ULONG kRecordOrder[] = {DECODER_PROCAMP_BRIGHTNESS, DECODER_PROCAMP_CONTRAST,
                                  DECODER_PROCAMP_SATURATION, DECODER_PROCAMP_HUE, DECODER_PROCAMP_SHARPNESS};

}  // namespace

// An empty result marks an unknown code and stays distinct from a stored -1, which RefreshPicture
// leaves after a failed read.
std::optional<LONG> ProcAmpOf(const DecoderPictureRecord& record, ULONG code) {
    const LONG* field = FieldOf(record, code);
    return field ? std::optional<LONG>(*field) : std::nullopt;
}

// An unknown code is dropped without a report, so callers that care must check it beforehand.
void StoreProcAmp(DecoderPictureRecord& record, ULONG code, LONG value) {
    if (LONG* field = FieldOf(record, code)) {
        *field = value;
    }
}

// Fills two records with the same values. If the chip reports brightness 128 for the tuner, both
// pictureTuner and current hold 128; a later SetProcAmpWith of 140 changes only current, so
// GetProcAmpDefault still answers 128 while GetProcAmp answers 140.
ULONG RefreshPicture(DecoderModule* module, ULONG channel, LONG input, ProcAmpGetter get) {
    DecoderChannelState& ch = module->channels[channel];
    DecoderPictureRecord* record = PictureOfInput(ch, input);
    // An input without a picture record is no error: the call succeeds and current keeps its
    // values.
    if (!record) {
        return 1;
    }
    for (ULONG code : kRecordOrder) {
        LONG value = -1;
        // The reset to -1 discards anything the getter wrote before it failed. One failed control
        // does not stop the others from being read.
        if (!get(module->chip, channel, code, &value)) {
            value = -1;
        }
        StoreProcAmp(*record, code, value);
        StoreProcAmp(ch.current, code, value);
    }
    return 1;
}

bool ReapplyRoutingLater(const DecoderModule* module, ULONG channel) {
    const DeviceState* state = module->deviceState;
    // Without a device state nothing is pending, so the first initialisation does the routing
    // itself.
    return state && channel < kChannels && state->reapplyRouting[channel];
}

// Sets the default audio mode together with the current one; the previous input and route and the
// mute flag are left as they were.
void RecordTunerRouting(DecoderChannelState& ch, LONG standard) {
    ch.videoInput = DECODER_VIDEO_TUNER;
    ch.videoStandard = standard;
    ch.audioRoute = DECODER_AUDIO_TUNER;
    ch.defaultAudioMode = kDefaultAudioMode;
    ch.audioMode = kDefaultAudioMode;
    ch.holdAudioStandard = 0;
}

void RecordAudioRoute(DecoderChannelState& ch, LONG route) {
    ch.holdAudioStandard = 0;
    // The old route must be saved before audioRoute is overwritten. Selecting the same route twice
    // makes both fields equal.
    ch.previousAudioRoute = ch.audioRoute;
    ch.audioRoute = route;
    ch.audioMuted = 0;
}

void RecordVideoInput(DecoderChannelState& ch, LONG input) {
    // Same order as for audio: save the old input first, then replace it.
    ch.previousVideoInput = ch.videoInput;
    ch.videoInput = input;
}

ULONG SetProcAmpWith(DecoderModule* m, ULONG channel, ULONG code, LONG value, ProcAmpSetter set) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    ChannelStateLock lock(m, channel);
    // The chip goes first: if it refuses the value, current still shows the last accepted one. The
    // per-input record is not touched, so it keeps serving as the default.
    if (!set(m->chip, channel, code, value)) {
        return 0;
    }
    StoreProcAmp(m->channels[channel].current, code, value);
    return 1;
}

ULONG SetAudioModeWith(DecoderModule* m, ULONG channel, ULONG mode, LONG DecoderChannelState::*input,
                       AudioModeSetter set) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    ChannelStateLock lock(m, channel);
    DecoderChannelState& ch = m->channels[channel];
    // The member pointer picks which field of the channel is passed on, and it is read under the
    // lock so that it matches the state the mode is stored into.
    if (!set(m->chip, channel, ch.*input, mode)) {
        return 0;
    }
    ch.audioMode = static_cast<LONG>(mode);
    return 1;
}

// ---- The common slots

namespace {

// A fixed capability mask; neither the channel nor the chip is consulted.
ULONG GetTvAudioCaps(DecoderModule*, ULONG, ULONG* caps) {
    *caps = 0x67;
    return 1;
}

ULONG GetAudioMode(DecoderModule* m, ULONG channel, ULONG* mode) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    *mode = static_cast<ULONG>(m->channels[channel].audioMode);
    return 1;
}

// Answers by route code alone and returns 1 even when the route is impossible; the verdict is in
// *possible.
ULONG CanRouteAudio(DecoderModule*, ULONG, LONG route, ULONG* possible) {
    *possible = route == DECODER_AUDIO_TUNER || route == DECODER_AUDIO_LINE ? 1 : 0;
    return 1;
}

ULONG CanRouteVideo(DecoderModule*, ULONG, LONG input, ULONG* possible) {
    *possible =
        input == DECODER_VIDEO_TUNER || input == DECODER_VIDEO_INPUT2 || input == DECODER_VIDEO_INPUT3;
    return 1;
}

ULONG GetProcAmpDefault(DecoderModule* m, ULONG channel, ULONG code, LONG* value) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    DecoderChannelState& ch = m->channels[channel];
    // The default is what the chip reported when the current input was last refreshed, so it
    // follows the selected input. It fails if that input has no record or the code is unknown.
    const DecoderPictureRecord* record = PictureOfInput(ch, ch.videoInput);
    const std::optional<LONG> stored = record ? ProcAmpOf(*record, code) : std::nullopt;
    if (!stored) {
        return 0;
    }
    *value = *stored;
    return 1;
}

// Answers from the cached current record, so no bus traffic is needed.
ULONG GetProcAmp(DecoderModule* m, ULONG channel, ULONG code, LONG* value) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    const std::optional<LONG> stored = ProcAmpOf(m->channels[channel].current, code);
    if (!stored) {
        return 0;
    }
    *value = *stored;
    return 1;
}

// Fills reserved slots that take three values after the module and channel or, as here, fewer: it
// ignores its arguments and reports failure.
ULONG Reserved3(DecoderModule*, ULONG, ULONG, ULONG, ULONG) {
    return 0;
}

ULONG Reserved4(DecoderModule*, ULONG, ULONG, ULONG, ULONG, ULONG) {
    return 0;
}

// The S-Video input has its own separation; composite and tuner pictures take the comb filter by line system.
ULONG GetCombFilterDefault(DecoderModule* m, ULONG channel, ULONG* value) {
    if (InputKindsOf(m, channel).video == kVideoKindSVideo) {
        *value = 2;
        return 1;
    }
    // With no device state the standard reads as 1, so a picture that is not S-Video gets 1.
    // Standards other than 1 and 2 get 2.
    const ULONG standard = DeviceStandardOf(m, channel);
    *value = standard == 1 || standard == 2 ? 1 : 2;
    return 1;
}

ULONG GetNoiseFilterDefault(DecoderModule*, ULONG, ULONG* value) {
    *value = 0;
    return 1;
}

ULONG TuningBegins(DecoderModule* m, ULONG channel) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    ChannelStateLock lock(m, channel);
    // While this is set, SetAudioRoute changes the route without programming the audio standard;
    // RecordAudioRoute clears it again.
    m->channels[channel].holdAudioStandard = 1;
    return 1;
}

ULONG GetFixedPair(DecoderModule*, ULONG, ULONG* a, ULONG* b) {
    *a = 62;
    *b = 2;
    return 1;
}

// Channels map one to one, and the index is not range-checked here.
ULONG MapChannel(DecoderModule*, ULONG index, ULONG* channel) {
    *channel = index;
    return 1;
}

}  // namespace

// Assigns only the slots that need no chip. FillPagedSlots or FillCxSlots supplies the others, and
// as no slot is assigned by both, the order of the two calls does not matter.
void FillCommonSlots(DecoderSlots& s) {
    s.getTvAudioCaps = GetTvAudioCaps;
    s.getAudioMode = GetAudioMode;
    s.canRouteAudio = CanRouteAudio;
    s.canRouteVideo = CanRouteVideo;
    s.getProcAmpDefault = GetProcAmpDefault;
    s.getProcAmp = GetProcAmp;
    s.reserved19 = Reserved3;
    s.reserved20 = Reserved3;
    s.reserved21 = Reserved4;
    s.getCombFilterDefault = GetCombFilterDefault;
    s.getNoiseFilterDefault = GetNoiseFilterDefault;
    s.tuningBegins = TuningBegins;
    s.getFixedPair = GetFixedPair;
    s.mapChannel = MapChannel;
}

}  // namespace zq2avs::decoder
