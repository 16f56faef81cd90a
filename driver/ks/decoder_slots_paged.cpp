// The slots of decoder sets A and B: the paged decoder, with the noise-filter device in front of it on
// set-A boards. Each slot that changes the channel's state holds the channel lock around the chip operation
// and the state update, and updates the state only after the chip accepted the change.

#include "driver/ks/decoder_slots.h"
#include "driver/ks/paged_decoder.h"

namespace zq2avs::decoder {

namespace {

// The mode InitChannel takes to be in force after NoiseFilterInit, so it does not send it again.
constexpr LONG kNoiseFilterModeDefault = 1;

// Decided by the board table: a board code without a row counts as having no filter.
bool HasNoiseFilter(const DecoderModule* m) {
    const DecoderBoard* board = DecoderBoardOf(m->boardCode);
    return board && board->set == DecoderSet::A;
}

// The first initialisation of the paged decoder, and the tuner input, audio and standard unless stream start
// sends the cached routing again anyway.
ULONG InitPaged(DecoderModule* m, ULONG channel) {
    const DecoderBoard* board = DecoderBoardOf(m->boardCode);
    // The board's row chooses the first standard; a board without a row gets 1.
    const LONG standard = board ? board->defaultStandard : 1;
    chip::ChipContext* chip = m->chip;
    // Initialises the chip, with the flag 1 in the last argument. This is needed even when the
    // routing below is skipped.
    if (!PagedDecoderSelectInput(chip, channel, 0, 1)) {
        return 0;
    }
    if (!ReapplyRoutingLater(m, channel)) {
        // Input, audio route and standard must all succeed, in this order, before the state
        // records the tuner routing. A failure in the middle leaves the recorded routing
        // unchanged.
        if (!PagedDecoderSelectInput(chip, channel, DECODER_VIDEO_TUNER, 0) ||
            !PagedDecoderSetAudioRoute(chip, channel, DECODER_AUDIO_TUNER, KSPROPERTY_TUNER_MODE_TV,
                                       kDefaultAudioMode) ||
            !PagedDecoderSetStandard(chip, channel, DECODER_AUDIO_TUNER, standard,
                                     KSPROPERTY_TUNER_MODE_TV)) {
            return 0;
        }
        RecordTunerRouting(m->channels[channel], standard);
    }
    return RefreshPicture(m, channel, DECODER_VIDEO_TUNER, PagedDecoderGetProcAmp);
}

ULONG InitChannel(DecoderModule* m, ULONG channel) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    ChannelStateLock lock(m, channel);
    // The filter is brought up before the decoder, and a failure there ends the initialisation
    // without touching the decoder.
    if (HasNoiseFilter(m)) {
        if (!NoiseFilterInit(m->chip, channel)) {
            return 0;
        }
        const LONG mode = DecoderNoiseFilterSetting(m);
        // A setting of -1 means no choice was made. With -1 or 1 nothing more is sent after
        // NoiseFilterInit; with 0 the mode is set to 0.
        if (mode != -1 && mode != kNoiseFilterModeDefault && !NoiseFilterSetMode(m->chip, channel, mode)) {
            return 0;
        }
    }
    return InitPaged(m, channel);
}

ULONG GetAudioModes(DecoderModule* m, ULONG channel, ULONG* modes) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    // The chip is not asked: the answer is the fixed default mode, and the lock only covers the
    // cached copy.
    ChannelStateLock lock(m, channel);
    *modes = kDefaultAudioMode;
    m->channels[channel].audioModesAvailable = kDefaultAudioMode;
    return 1;
}

ULONG SetAudioMode(DecoderModule* m, ULONG channel, ULONG mode) {
    // This chip's setter takes the video input, not the audio route as in set C, hence the pointer
    // to videoInput.
    return SetAudioModeWith(m, channel, mode, &DecoderChannelState::videoInput, PagedDecoderSetAudioMode);
}

ULONG SetAudioRoute(DecoderModule* m, ULONG channel, LONG route, LONG) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    ChannelStateLock lock(m, channel);
    DecoderChannelState& ch = m->channels[channel];
    const TunerSettings tuner = TunerOf(m, channel);
    // The route call also carries the channel's current audio mode, so a mode chosen earlier
    // through SetAudioMode is passed along with the new route.
    if (!PagedDecoderSetAudioRoute(m->chip, channel, route, tuner.mode, static_cast<ULONG>(ch.audioMode))) {
        return 0;
    }
    // The standard is programmed for the new route unless a tune holds it. The hold lasts for one
    // route change, because RecordAudioRoute clears it.
    if (ch.holdAudioStandard == 0 &&
        !PagedDecoderSetStandard(m->chip, channel, route, DeviceStandardOf(m, channel), tuner.mode)) {
        return 0;
    }
    RecordAudioRoute(ch, route);
    return 1;
}

ULONG MuteAudio(DecoderModule* m, ULONG channel) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    ChannelStateLock lock(m, channel);
    // Here the chip itself is muted, so the flag is set only once it has accepted. A later
    // successful SetAudioRoute clears the flag.
    if (!PagedDecoderMute(m->chip, channel)) {
        return 0;
    }
    m->channels[channel].audioMuted = 1;
    return 1;
}

ULONG GetAudioPresent(DecoderModule* m, ULONG channel, ULONG* present) {
    UCHAR flag = 0;
    // A channel out of range skips the chip and yields 0 for both the flag and the result.
    const ULONG ok = IsChannel(m, channel) ? PagedDecoderGetAudioPresent(m->chip, channel, &flag) : 0;
    *present = flag;
    return ok;
}

// Reads the rate from the chip; *hertz is cleared first, so a channel out of range leaves 0 there.
ULONG SampleRateRead(DecoderModule* m, ULONG channel, ULONG* hertz) {
    *hertz = 0;
    return IsChannel(m, channel) ? PagedDecoderGetAudioSampleRate(m->chip, channel, hertz) : 0;
}

ULONG SampleRate32000(DecoderModule*, ULONG, ULONG* hertz) {
    *hertz = 32000;
    return 1;
}

// The noise filter's mode for an input: the registry's choice, else on for the tuner and Y/C inputs.
LONG NoiseFilterModeFor(const DecoderModule* m, LONG input) {
    const LONG setting = DecoderNoiseFilterSetting(m);
    // An explicit setting applies to every input alike. Without one, switching from the tuner to
    // DECODER_VIDEO_INPUT3 changes the mode from 1 to 0.
    if (setting != -1) {
        return setting;
    }
    return input == DECODER_VIDEO_INPUT3 ? 0 : 1;
}

ULONG SetVideoInput(DecoderModule* m, ULONG channel, LONG input, ULONG) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    ChannelStateLock lock(m, channel);
    if (!PagedDecoderSelectInput(m->chip, channel, input, 0)) {
        return 0;
    }
    // The decoder has switched by now, so the input is recorded before the filter is set; if the
    // filter then refuses, the call returns 0 with videoInput already naming the new input.
    RecordVideoInput(m->channels[channel], input);
    if (HasNoiseFilter(m) && !NoiseFilterSetMode(m->chip, channel, NoiseFilterModeFor(m, input))) {
        return 0;
    }
    // Reads the picture values last, after the decoder and the filter are set for the new input.
    return RefreshPicture(m, channel, input, PagedDecoderGetProcAmp);
}

ULONG SetVideoStandard(DecoderModule* m, ULONG channel, LONG standard) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    ChannelStateLock lock(m, channel);
    DecoderChannelState& ch = m->channels[channel];
    if (HasNoiseFilter(m)) {
        // On filter boards a repeated standard returns at once without touching either chip.
        // Boards without the filter always program the decoder, even for the same standard.
        if (standard == ch.videoStandard) {
            return 1;
        }
        // The filter takes the standard before the decoder does. If either refuses,
        // ch.videoStandard keeps its old value, so a second try with the new standard is not
        // stopped by the comparison above.
        if (!NoiseFilterSetStandard(m->chip, channel, static_cast<ULONG>(standard))) {
            return 0;
        }
    }
    if (!PagedDecoderSetStandard(m->chip, channel, ch.audioRoute, static_cast<ULONG>(standard),
                                 TunerOf(m, channel).mode)) {
        return 0;
    }
    ch.videoStandard = standard;
    return 1;
}

// Cleared first, so a channel out of range reads as unlocked.
ULONG GetLocked(DecoderModule* m, ULONG channel, UCHAR* locked) {
    *locked = 0;
    return IsChannel(m, channel) ? PagedDecoderGetLocked(m->chip, channel, locked) : 0;
}

ULONG GetLineCount(DecoderModule* m, ULONG channel, USHORT* lines) {
    *lines = 0;
    return IsChannel(m, channel) ? PagedDecoderGetLineCount(m->chip, channel, lines) : 0;
}

// The range comes from the control code alone, so module and channel are ignored.
ULONG GetProcAmpRange(DecoderModule*, ULONG, ULONG code, LONG* step, LONG* minimum, LONG* maximum) {
    return PagedDecoderGetRange(code, step, minimum, maximum);
}

ULONG SetProcAmp(DecoderModule* m, ULONG channel, ULONG code, LONG value) {
    return SetProcAmpWith(m, channel, code, value, PagedDecoderSetProcAmp);
}

// After a tune the TV-audio standard is strobed once more; the route change that follows keeps it.
ULONG TuningEnds(DecoderModule* m, ULONG channel) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    ChannelStateLock lock(m, channel);
    // The chip is touched only for TV sound from the tuner. In other cases the condition stops
    // early and the call still succeeds.
    if (InputKindsOf(m, channel).audio == kAudioKindTuner &&
        TunerOf(m, channel).mode == KSPROPERTY_TUNER_MODE_TV &&
        !PagedDecoderSetAudioStandard(m->chip, channel, DECODER_AUDIO_TUNER, DeviceStandardOf(m, channel),
                                      KSPROPERTY_TUNER_MODE_TV)) {
        return 0;
    }
    // Keeps the next SetAudioRoute from programming the standard again; that route change then
    // clears the hold.
    m->channels[channel].holdAudioStandard = 1;
    return 1;
}

}  // namespace

// Serves sets A and B alike: the slots ask HasNoiseFilter at run time, so the board row matters
// here only for the sample rate.
void FillPagedSlots(DecoderSlots& s, const DecoderBoard& board) {
    s.initChannel = InitChannel;
    s.getAudioModes = GetAudioModes;
    s.setAudioMode = SetAudioMode;
    s.setAudioRoute = SetAudioRoute;
    s.muteAudio = MuteAudio;
    s.getAudioPresent = GetAudioPresent;
    // A row marked PagedRead gets the rate read from the chip, otherwise the slot answers a
    // constant 32000.
    s.getAudioSampleRate = board.sampleRate == SampleRateSlot::PagedRead ? SampleRateRead : SampleRate32000;
    s.setVideoInput = SetVideoInput;
    s.setVideoStandard = SetVideoStandard;
    s.getLocked = GetLocked;
    s.getLineCount = GetLineCount;
    s.getProcAmpRange = GetProcAmpRange;
    s.setProcAmp = SetProcAmp;
    s.tuningEnds = TuningEnds;
}

}  // namespace zq2avs::decoder
