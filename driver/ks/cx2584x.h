#pragma once
// The CX2584x video and audio decoder of decoder set C: one per capture channel on I2C bus 0, switched onto
// the bus by GPIO. Every operation takes (chip, channel) first and answers 1 for success, 0 for failure.

#include "platform/kernel/wdm.h"

namespace chip {
struct ChipContext;
}

namespace zq2avs {

// Address (8-bit write form) and bus of the decoder of a channel.
void Cx2584xAddress(ULONG channel, ULONG* address, ULONG* bus);
// Takes HalLock and switches the bus to the channel's decoder; released with TunerRouteRelease.
ULONG Cx2584xRoute(chip::ChipContext* chip, ULONG channel);

ULONG Cx2584xInit(chip::ChipContext* chip, ULONG channel);
ULONG Cx2584xSelectInput(chip::ChipContext* chip, ULONG channel, LONG input, ULONG initialise);
ULONG Cx2584xSetStandard(chip::ChipContext* chip, ULONG channel, ULONG standard);
ULONG Cx2584xFixStandard(chip::ChipContext* chip, ULONG channel);
ULONG Cx2584xFixInput2(chip::ChipContext* chip, ULONG channel);
ULONG Cx2584xSetAudioInput(chip::ChipContext* chip, ULONG channel, LONG input);
ULONG Cx2584xSetAudioStandard(chip::ChipContext* chip, ULONG channel, LONG input, ULONG standard,
                              ULONG tunerMode, ULONG country);
ULONG Cx2584xSetAudioMode(chip::ChipContext* chip, ULONG channel, LONG input, ULONG mode);
ULONG Cx2584xGetAudioModes(chip::ChipContext* chip, ULONG channel, LONG input, ULONG* modes);
ULONG Cx2584xRestartAudio(chip::ChipContext* chip, ULONG channel);
ULONG Cx2584xGetLocked(chip::ChipContext* chip, ULONG channel, UCHAR* locked);
ULONG Cx2584xGetAudioPresent(chip::ChipContext* chip, ULONG channel, UCHAR* present);
ULONG Cx2584xGetLineCount(chip::ChipContext* chip, ULONG channel, USHORT* lines);
// Proc-amp by control code (1 brightness .. 5 sharpness).
ULONG Cx2584xSetProcAmp(chip::ChipContext* chip, ULONG channel, ULONG code, LONG value);
ULONG Cx2584xGetProcAmp(chip::ChipContext* chip, ULONG channel, ULONG code, LONG* value);
ULONG Cx2584xGetRange(ULONG code, LONG* step, LONG* minimum, LONG* maximum);

// The audio microcontroller's firmware records, shared by every card of the driver.
ULONG Cx2584xFirmwareLoad(chip::ChipContext* chip, HANDLE softwareKey);
void Cx2584xFirmwareFree();

}  // namespace zq2avs
