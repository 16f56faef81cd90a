#pragma once
// Every property handler the automation tables name. Each is a kernel-streaming property handler
// (IRP, property header, data) answering an NTSTATUS.

#include "platform/ks/ks.h"

namespace zq2avs {

#define ZQ2_DECLARE_HANDLER(name) NTSTATUS name(PIRP irp, PKSIDENTIFIER request, PVOID data);

// Capture filter properties: video decoder, proc-amp and the chip debug set.
#define ZQ2_CAPTURE_HANDLERS(X)   \
    X(VideoDecoderCapsGet)        \
    X(VideoDecoderStandardGet)    \
    X(DecoderSetStandardProperty) \
    X(VideoDecoderStatusGet)      \
    X(ProcAmpGet)                 \
    X(ProcAmpSet)                 \
    X(DebugMemoryGet)             \
    X(DebugMemorySet)             \
    X(DebugRegisterGet)           \
    X(DebugRegisterSet)

// Tuner, TV-audio and crossbar filters.
#define ZQ2_ANALOG_HANDLERS(X)   \
    X(TunerCapsGet)              \
    X(TunerModeCapsGet)          \
    X(TunerModeGet)              \
    X(TunerSetModeProperty)      \
    X(TunerStandardGet)          \
    X(TunerSetStandardProperty)  \
    X(TunerFrequencyGet)         \
    X(TunerSetFrequencyProperty) \
    X(TunerInputGet)             \
    X(TunerInputSet)             \
    X(TunerStatusGet)            \
    X(TvAudioCapsGet)            \
    X(TvAudioModesGet)           \
    X(TvAudioModeGet)            \
    X(TvAudioSetModeProperty)    \
    X(CrossbarCapsGet)           \
    X(CrossbarPinInfoGet)        \
    X(CrossbarCanRouteGet)       \
    X(CrossbarRouteGet)          \
    X(CrossbarRouteProperty)

// Encoder-API and codec-API sets; the codec-API list sets of the encoder work on the TranscoderParams, those
// of the transcoder (Tc) on the EncoderParams.
#define ZQ2_CODEC_HANDLERS(X)    \
    X(EncApiBitrateGet)          \
    X(EncApiBitrateSet)          \
    X(EncApiPeakBitrateGet)      \
    X(EncApiPeakBitrateSet)      \
    X(EncApiBitrateModeGet)      \
    X(EncApiBitrateModeSet)      \
    X(CodecApiVideoEncoderGet)   \
    X(CodecApiAudioEncoderGet)   \
    X(CodecApiSetAllDefaultsSet) \
    X(CodecApiAllSettingsGet)    \
    X(CodecApiAllSettingsSet)    \
    X(CodecApiChangeListGet)     \
    X(CodecApiChangeListSet)     \
    X(TcSetAllDefaultsSet)       \
    X(TcAllSettingsGet)          \
    X(TcAllSettingsSet)          \
    X(TcChangeListGet)           \
    X(TcChangeListSet)

// The vendor value sets: Zq2<Name>Get and Zq2<Name>Set.
#define ZQ2_VENDOR_SETS(X)  \
    X(Bitrate)              \
    X(PeakBitrate)          \
    X(BitrateMode)          \
    X(VideoStreamType)      \
    X(FrameRateCode)        \
    X(VideoWidth)           \
    X(VideoHeight)          \
    X(GopN)                 \
    X(GopM)                 \
    X(Mpeg4Profile)         \
    X(AspectRatio)          \
    X(NoiseFilter)          \
    X(Tbc)                  \
    X(CombFilter3D)         \
    X(NoInverseTelecine)    \
    X(VideoStandard)        \
    X(TopFieldFirst)        \
    X(EncoderOptionA)       \
    X(EncoderOptionB)       \
    X(PsStandard)           \
    X(ClosedGop)            \
    X(AudioStreamType)      \
    X(AudioAuxValue)        \
    X(AudioBitrate)         \
    X(AudioSampleRate)      \
    X(AudioInputSampleRate) \
    X(AudioChannelMode)     \
    X(AudioNoCrc)           \
    X(Pid0)                 \
    X(Pid1)                 \
    X(Pid2)                 \
    X(Pid3)                 \
    X(TimestampMode)        \
    X(InitialTimestamp)

#define ZQ2_DECLARE_VENDOR_PAIR(name)   \
    ZQ2_DECLARE_HANDLER(Zq2##name##Get) \
    ZQ2_DECLARE_HANDLER(Zq2##name##Set)

ZQ2_CAPTURE_HANDLERS(ZQ2_DECLARE_HANDLER)
ZQ2_ANALOG_HANDLERS(ZQ2_DECLARE_HANDLER)
ZQ2_CODEC_HANDLERS(ZQ2_DECLARE_HANDLER)
ZQ2_VENDOR_SETS(ZQ2_DECLARE_VENDOR_PAIR)

}  // namespace zq2avs
