#pragma once
// The video-standard mappings and the small routines of the tuner, TV-audio and crossbar filters that device
// start, stream start and the property sets share.

#include "platform/ks/ks.h"

namespace zq2avs {

struct DeviceState;
struct PinContext;

// KS analogue video standard bits.
inline constexpr ULONG KS_AnalogVideo_NTSC_M = 0x1;
inline constexpr ULONG KS_AnalogVideo_NTSC_M_J = 0x2;
inline constexpr ULONG KS_AnalogVideo_PAL_B = 0x10;
inline constexpr ULONG KS_AnalogVideo_PAL_D = 0x20;
inline constexpr ULONG KS_AnalogVideo_PAL_I = 0x100;
inline constexpr ULONG KS_AnalogVideo_PAL_M = 0x200;
inline constexpr ULONG KS_AnalogVideo_PAL_N = 0x400;

// The chip's video-standard code of a KS standard bit; -1 for one the chip cannot code.
LONG VideoStandardToChip(ULONG standard);
// The KS standard bit of a chip code; STATUS_UNSUCCESSFUL in its place for an unknown code.
ULONG ChipToVideoStandard(ULONG code);
// Whether a running stream may change from `current` to `next` (the line system stays).
bool StandardsCompatible(ULONG current, ULONG next);

// Device start: every channel routes tuner video and tuner audio.
void CrossbarInitRoutes(DeviceState* state);
// Stream start: the stream key goes into the tuner record of the pin's filter index.
NTSTATUS TunerBindStream(PinContext* pin);
NTSTATUS TunerBindStreamAt(DeviceState* state, LONG filterIndex, ULONG key);
// Whether the tuner of a filter index is in FM-radio mode.
bool TunerIsRadio(DeviceState* state, ULONG index);
// Whether the encoder stream of a filter index (or of the request's filter) runs.
bool EncoderStreamRunning(DeviceState* state, ULONG index);
bool EncoderStreamRunning(PIRP irp);
// Writes the decoder channel of the filter's index to *channel; the answer carries no meaning.
NTSTATUS DecoderChannelOfFilter(DeviceState* state, PKSFILTER filter, ULONG* channel);
// The KS context of the request's filter, or null.
PVOID FilterContextFromRequest(PIRP irp);

}  // namespace zq2avs
