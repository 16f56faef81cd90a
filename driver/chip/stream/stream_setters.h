#pragma once
// One setter per encoding parameter of a chip stream. A setter checks and maps the caller's value, then
// either stages it in the stream object's create block (stream stopped) or, for a parameter the firmware can
// change on the fly, sends one update block and stages the value only when the slot accepted it (stream
// running). A parameter that cannot change on the fly is refused while the stream runs. Values outside the
// accepted set fail without any change. All run at PASSIVE_LEVEL and answer STATUS_SUCCESS or
// STATUS_UNSUCCESSFUL; the stream key names the object, which is created when it does not exist yet.

#include "driver/chip/core/chip_context.h"

namespace chip {

NTSTATUS StrmSetMuxRate(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetBitrateMode(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetBitrate(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetPeakBitrate(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetFrameRate(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetGopWord(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetGopM(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetGopN(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetEncoderOptionA(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetWidth(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetHeight(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetMpeg4Profile(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetAspectRatio(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetNoiseFilter(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetCombFilter3D(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetTbc(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetDisableInverseTelecine(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetVideoStandard(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetTopFieldFirst(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetPsFormat(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetAudioFormat(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetAudioSampleRate(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetAudioInputRate(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetAudioBitrate(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetAudioChannelMode(ChipContext* context, ULONG key, ULONG value);
NTSTATUS StrmSetTranscodeOption(ChipContext* context, ULONG key, ULONG value);
// Stream type 1..8: the output arrangement; stopped only.
NTSTATUS StrmSetStreamType(ChipContext* context, ULONG key, ULONG value);
// Data service `selector` (1..3, anything else off) of `kind` (1..5, anything else 0).
NTSTATUS StrmSetDataService(ChipContext* context, ULONG key, ULONG selector, ULONG kind);

}  // namespace chip
