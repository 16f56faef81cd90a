// The slots of decoder set C: one CX2584x per channel. Each slot that changes the channel's state holds the
// channel lock around the chip operation and the state update.

#include "driver/ks/cx2584x.h"
#include "driver/ks/decoder_slots.h"

namespace zq2avs::decoder {

namespace {

constexpr LONG kDefaultStandard = 1;  // NTSC-M

// A table set on the module takes precedence over the built-in one, so slots must reach the chip
// through Cx(m) and not call the driver functions directly.
const Cx2584xOps& Cx(const DecoderModule* m) {
    return m->cx ? *m->cx : kCx2584xOps;
}

ULONG InitChannel(DecoderModule* m, ULONG channel) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    ChannelStateLock lock(m, channel);
    chip::ChipContext* chip = m->chip;
    // The last argument is the initialise flag. This call carries 1 and runs in both cases; the
    // plain selection with 0 below belongs to the routing and may be left out.
    if (!Cx(m).selectInput(chip, channel, DECODER_VIDEO_TUNER, 1)) {
        return 0;
    }
    if (!ReapplyRoutingLater(m, channel)) {
        // The steps run left to right and stop at the first failure, so RecordTunerRouting is
        // reached only when input, audio route and audio standard were all accepted.
        if (!Cx(m).selectInput(chip, channel, DECODER_VIDEO_TUNER, 0) ||
            !Cx(m).setAudioInput(chip, channel, DECODER_AUDIO_TUNER) ||
            !Cx(m).setAudioStandard(chip, channel, DECODER_AUDIO_TUNER, kDefaultStandard,
                                    KSPROPERTY_TUNER_MODE_TV, 0)) {
            return 0;
        }
        RecordTunerRouting(m->channels[channel], kDefaultStandard);
    }
    // The tuner input has a picture record, so the cached values are filled even when the routing
    // was left for later.
    return RefreshPicture(m, channel, DECODER_VIDEO_TUNER, Cx(m).getProcAmp);
}

ULONG GetAudioModes(DecoderModule* m, ULONG channel, ULONG* modes) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    ChannelStateLock lock(m, channel);
    DecoderChannelState& ch = m->channels[channel];
    // The modes are asked for the route in use, and the cached copy changes only after a
    // successful read.
    if (!Cx(m).getAudioModes(m->chip, channel, ch.audioRoute, modes)) {
        return 0;
    }
    ch.audioModesAvailable = static_cast<LONG>(*modes);
    return 1;
}

ULONG SetAudioMode(DecoderModule* m, ULONG channel, ULONG mode) {
    // This chip takes the audio route as its input argument, hence the pointer to audioRoute.
    return SetAudioModeWith(m, channel, mode, &DecoderChannelState::audioRoute, Cx(m).setAudioMode);
}

ULONG SetAudioRoute(DecoderModule* m, ULONG channel, LONG route, LONG) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    ChannelStateLock lock(m, channel);
    DecoderChannelState& ch = m->channels[channel];
    if (!Cx(m).setAudioInput(m->chip, channel, route)) {
        return 0;
    }
    const TunerSettings tuner = TunerOf(m, channel);
    // A hold left by TuningBegins or TuningEnds skips the standard for one route change:
    // RecordAudioRoute clears it below, so the next change programs the standard again. If the
    // standard is refused, the recorded route and the hold stay as they were.
    if (ch.holdAudioStandard == 0 &&
        !Cx(m).setAudioStandard(m->chip, channel, route, DeviceStandardOf(m, channel), tuner.mode,
                                tuner.country)) {
        return 0;
    }
    RecordAudioRoute(ch, route);
    return 1;
}

// The CX2584x has no mute of its own here: only the state records it.
ULONG MuteAudio(DecoderModule* m, ULONG channel) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    ChannelStateLock lock(m, channel);
    m->channels[channel].audioMuted = 1;
    return 1;
}

ULONG GetAudioPresent(DecoderModule* m, ULONG channel, ULONG* present) {
    UCHAR flag = 0;
    // The result is written on failure too; a channel out of range gives 0 in both *present and
    // the return value.
    const ULONG ok = IsChannel(m, channel) ? Cx(m).getAudioPresent(m->chip, channel, &flag) : 0;
    *present = flag;
    return ok;
}

ULONG SampleRate48000(DecoderModule*, ULONG, ULONG* hertz) {
    *hertz = 48000;
    return 1;
}

ULONG SetVideoInput(DecoderModule* m, ULONG channel, LONG input, ULONG) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    ChannelStateLock lock(m, channel);
    if (!Cx(m).selectInput(m->chip, channel, input, 0)) {
        return 0;
    }
    RecordVideoInput(m->channels[channel], input);
    // Replaces the current picture values with what the chip reports now, so earlier adjustments
    // in the cached record do not carry over to the new input.
    return RefreshPicture(m, channel, input, Cx(m).getProcAmp);
}

ULONG SetVideoStandard(DecoderModule* m, ULONG channel, LONG standard) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    ChannelStateLock lock(m, channel);
    DecoderChannelState& ch = m->channels[channel];
    const TunerSettings tuner = TunerOf(m, channel);
    const auto ks = static_cast<ULONG>(standard);
    // Video and audio must both accept the standard before it is recorded. The audio call uses the
    // new value from the argument, not the one in the device state, together with the route
    // already selected.
    if (!Cx(m).setStandard(m->chip, channel, ks) ||
        !Cx(m).setAudioStandard(m->chip, channel, ch.audioRoute, ks, tuner.mode, tuner.country)) {
        return 0;
    }
    ch.videoStandard = standard;
    return 1;
}

// Cleared first, so a channel out of range reads as unlocked.
ULONG GetLocked(DecoderModule* m, ULONG channel, UCHAR* locked) {
    *locked = 0;
    return IsChannel(m, channel) ? Cx(m).getLocked(m->chip, channel, locked) : 0;
}

ULONG GetLineCount(DecoderModule* m, ULONG channel, USHORT* lines) {
    *lines = 0;
    return IsChannel(m, channel) ? Cx(m).getLineCount(m->chip, channel, lines) : 0;
}

// Ranges depend only on the control code, so no channel check or lock is needed.
ULONG GetProcAmpRange(DecoderModule* m, ULONG, ULONG code, LONG* step, LONG* minimum, LONG* maximum) {
    return Cx(m).getRange(code, step, minimum, maximum);
}

ULONG SetProcAmp(DecoderModule* m, ULONG channel, ULONG code, LONG value) {
    return SetProcAmpWith(m, channel, code, value, Cx(m).setProcAmp);
}

ULONG TuningEnds(DecoderModule* m, ULONG channel) {
    if (!IsChannel(m, channel)) {
        return 0;
    }
    ChannelStateLock lock(m, channel);
    const TunerSettings tuner = TunerOf(m, channel);
    // Only TV sound from the tuner needs its standard set again and the audio restarted; for FM
    // radio or another audio source the chip is left alone.
    if (InputKindsOf(m, channel).audio == kAudioKindTuner && tuner.mode == KSPROPERTY_TUNER_MODE_TV) {
        if (!Cx(m).setAudioStandard(m->chip, channel, DECODER_AUDIO_TUNER, DeviceStandardOf(m, channel),
                                    KSPROPERTY_TUNER_MODE_TV, tuner.country) ||
            !Cx(m).restartAudio(m->chip, channel)) {
            return 0;
        }
    }
    // Set in every successful case, so the next SetAudioRoute keeps the audio standard just
    // programmed.
    m->channels[channel].holdAudioStandard = 1;
    return 1;
}

}  // namespace

// Completes a table that FillCommonSlots fills in part; every slot assigned here reaches a CX2584x
// or the state kept for it, except the constant sample rate.
void FillCxSlots(DecoderSlots& s) {
    s.initChannel = InitChannel;
    s.getAudioModes = GetAudioModes;
    s.setAudioMode = SetAudioMode;
    s.setAudioRoute = SetAudioRoute;
    s.muteAudio = MuteAudio;
    s.getAudioPresent = GetAudioPresent;
    s.getAudioSampleRate = SampleRate48000;
    s.setVideoInput = SetVideoInput;
    s.setVideoStandard = SetVideoStandard;
    s.getLocked = GetLocked;
    s.getLineCount = GetLineCount;
    s.getProcAmpRange = GetProcAmpRange;
    s.setProcAmp = SetProcAmp;
    s.tuningEnds = TuningEnds;
}

}  // namespace zq2avs::decoder

namespace zq2avs {

// The entries are matched by position, so their order must follow the members of Cx2584xOps.
// Neighbours with the same signature, such as getLocked and getAudioPresent, could be swapped
// without a compile error.
const Cx2584xOps kCx2584xOps = {
    Cx2584xSelectInput,     Cx2584xSetStandard,   Cx2584xSetAudioInput, Cx2584xSetAudioStandard,
    Cx2584xSetAudioMode,    Cx2584xGetAudioModes, Cx2584xRestartAudio,  Cx2584xGetLocked,
    Cx2584xGetAudioPresent, Cx2584xGetLineCount,  Cx2584xSetProcAmp,    Cx2584xGetProcAmp,
    Cx2584xGetRange,
};

}  // namespace zq2avs
