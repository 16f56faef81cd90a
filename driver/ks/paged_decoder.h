#pragma once
// The paged video and audio decoder of decoder sets A and B (address 0x42, registers addressed by a page
// byte and a register byte), the noise-filter device in front of it on set-A boards (address 0xB8), and the
// bus routing their boards share with the tuner module. Operations take (chip, channel) first and answer 1
// for success, 0 for failure; each opens and closes its own access (routing, then the bus lock), so none
// holds a lock when it returns.

#include <optional>

#include "platform/kernel/wdm.h"

namespace chip {
struct ChipContext;
}

namespace zq2avs {

// Boards whose two decoders share bus 0, switched by GPIO; boards whose decoders sit each on its own bus.
bool PagedBoardRoutesBus(ULONG boardCode);
bool PagedBoardOwnBuses(ULONG boardCode);

// Bus routing of the boards that switch one bus to two decoders: takes HalLock there (none elsewhere);
// PagedDecoderUnroute releases what PagedDecoderRoute (or the tuner's TunerRoute) took, and does nothing when
// the caller holds no HalLock. Unknown boards fail.
ULONG PagedDecoderRoute(chip::ChipContext* chip, ULONG boardCode, ULONG channel);
void PagedDecoderUnroute(chip::ChipContext* chip);

// Initialise = 1 writes the initialisation table; otherwise the table of video input 0x1001-0x1003.
ULONG PagedDecoderSelectInput(chip::ChipContext* chip, ULONG channel, LONG input, ULONG initialise);
// The audio input's routing. The tuner route in TV mode carries the language choice of `audioMode`, the
// channel's own TV-audio mode word.
ULONG PagedDecoderSetAudioRoute(chip::ChipContext* chip, ULONG channel, LONG route, ULONG tunerMode,
                                ULONG audioMode);
// The language choice of a mode word on the tuner input (other inputs need none).
ULONG PagedDecoderSetAudioMode(chip::ChipContext* chip, ULONG channel, LONG videoInput, ULONG mode);
ULONG PagedDecoderMute(chip::ChipContext* chip, ULONG channel);
// The audio standard table of the audio input, patched for the KS video standard.
ULONG PagedDecoderSetStandard(chip::ChipContext* chip, ULONG channel, LONG route, ULONG standard,
                              ULONG tunerMode);
// The standard strobe of tuner audio in TV mode.
ULONG PagedDecoderSetAudioStandard(chip::ChipContext* chip, ULONG channel, LONG route, ULONG standard,
                                   ULONG tunerMode);
ULONG PagedDecoderGetAudioSampleRate(chip::ChipContext* chip, ULONG channel, ULONG* hertz);
ULONG PagedDecoderGetAudioPresent(chip::ChipContext* chip, ULONG channel, UCHAR* present);
// Below DISPATCH_LEVEL polls for up to 200 ms with the access closed across each 20 ms sleep; at
// DISPATCH_LEVEL one read.
ULONG PagedDecoderGetLocked(chip::ChipContext* chip, ULONG channel, UCHAR* locked);
ULONG PagedDecoderGetLineCount(chip::ChipContext* chip, ULONG channel, USHORT* lines);
ULONG PagedDecoderReadStatus(chip::ChipContext* chip, ULONG channel, UCHAR* status);
// Proc-amp by control code (1 brightness, 2 contrast, 3 hue, 4 saturation, 5 sharpness).
ULONG PagedDecoderSetProcAmp(chip::ChipContext* chip, ULONG channel, ULONG code, LONG value);
ULONG PagedDecoderGetProcAmp(chip::ChipContext* chip, ULONG channel, ULONG code, LONG* value);
ULONG PagedDecoderGetRange(ULONG code, LONG* step, LONG* minimum, LONG* maximum);

// The 0x0464 value of a TV-audio mode word; none for a word without a language.
std::optional<UCHAR> PagedAudioModeValue(ULONG mode);

ULONG NoiseFilterInit(chip::ChipContext* chip, ULONG channel);
ULONG NoiseFilterSetStandard(chip::ChipContext* chip, ULONG channel, ULONG standard);
ULONG NoiseFilterSetMode(chip::ChipContext* chip, ULONG channel, LONG mode);

}  // namespace zq2avs
