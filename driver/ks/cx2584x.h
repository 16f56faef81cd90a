#pragma once
// The CX2584x video and audio decoder of decoder set C: one per capture channel on I2C bus 0, switched onto
// the bus by GPIO. Every operation takes (chip, channel) first, opens its own access (routing under HalLock,
// then the bus) and closes it on every path; it answers 1 for success, 0 for failure.

#include "driver/ks/cx2584x_firmware.h"
#include "platform/kernel/wdm.h"

namespace chip {
struct ChipContext;
}

namespace zq2avs {

inline constexpr ULONG kCx2584xAddress = 0x88;

// Address (8-bit write form) and bus of the decoder of a channel.
void Cx2584xAddress(ULONG channel, ULONG* address, ULONG* bus);
// Takes HalLock and switches the bus to the channel's decoder; released with TunerRouteRelease.
ULONG Cx2584xRoute(chip::ChipContext* chip, ULONG channel);

// Full initialisation with the audio firmware download; the file is read first, at PASSIVE_LEVEL.
ULONG Cx2584xInit(chip::ChipContext* chip, ULONG channel);
ULONG Cx2584xSelectInput(chip::ChipContext* chip, ULONG channel, LONG input, ULONG initialise);
ULONG Cx2584xSetStandard(chip::ChipContext* chip, ULONG channel, ULONG standard);
ULONG Cx2584xFixStandard(chip::ChipContext* chip, ULONG channel);
ULONG Cx2584xFixInput2(chip::ChipContext* chip, ULONG channel);
ULONG Cx2584xSetAudioInput(chip::ChipContext* chip, ULONG channel, LONG input);
ULONG Cx2584xSetAudioStandard(chip::ChipContext* chip, ULONG channel, LONG input, ULONG standard,
                              ULONG tunerMode, ULONG country);
ULONG Cx2584xSetAudioMode(chip::ChipContext* chip, ULONG channel, LONG input, ULONG mode);
// The line input is a two-channel input: it answers stereo.
ULONG Cx2584xGetAudioModes(chip::ChipContext* chip, ULONG channel, LONG input, ULONG* modes);
ULONG Cx2584xRestartAudio(chip::ChipContext* chip, ULONG channel);
ULONG Cx2584xGetLocked(chip::ChipContext* chip, ULONG channel, UCHAR* locked);
ULONG Cx2584xGetAudioPresent(chip::ChipContext* chip, ULONG channel, UCHAR* present);
ULONG Cx2584xGetLineCount(chip::ChipContext* chip, ULONG channel, USHORT* lines);
// Proc-amp by control code (1 brightness, 2 contrast, 3 hue, 4 saturation, 5 sharpness). A value outside
// the code's range is refused without a write; a failed getter answers -1.
ULONG Cx2584xSetProcAmp(chip::ChipContext* chip, ULONG channel, ULONG code, LONG value);
ULONG Cx2584xGetProcAmp(chip::ChipContext* chip, ULONG channel, ULONG code, LONG* value);
ULONG Cx2584xGetRange(ULONG code, LONG* step, LONG* minimum, LONG* maximum);

}  // namespace zq2avs
