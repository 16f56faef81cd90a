/*
 * Drives the decoder through its registers: initialisation, input switching, standards, audio,
 * status and picture controls. Longer sequences are constant step tables that Access::Run plays in
 * order; the rest are single reads and writes. An operation that continues with another one, such
 * as input selection followed by Cx2584xFixInput2 and Cx2584xFixStandard, lets its own access
 * close before the next opens. The two fix-up functions read back the detected format and adjust
 * registers to it, so they run after the change they follow. Initialisation also needs the card's
 * firmware records, which must be loaded before the bus is taken.
 */
#include "driver/ks/cx2584x.h"

#include <span>

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_os.h"
#include "driver/ks/board_route.h"
#include "driver/ks/cx2584x_access.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/tuner_module.h"

namespace zq2avs {

namespace {

using cx2584x::Access;
using cx2584x::Step;
using cx2584x::StepKind;

// Replaces the whole register; the keep mask is 0 because a Set step does not read the old value.
constexpr Step Set(USHORT reg, UCHAR value) {
    return {StepKind::Set, reg, 0, value};
}
// Bits that are 1 in keep survive, and set is then ORed in. Update(0x08E0, 0xF0, 0x02) turns an
// old 0x5D into 0x52; a keep of 0xFF clears nothing and only sets bits.
constexpr Step Update(USHORT reg, UCHAR keep, UCHAR set = 0) {
    return {StepKind::Update, reg, keep, set};
}
constexpr Step Wait() {
    return {StepKind::Wait, 0, 0, 0};
}
// Marks where the firmware goes in the sequence; the records themselves are handed to Access::Run.
constexpr Step Download() {
    return {StepKind::Download, 0, 0, 0};
}

// The initialisation, in order; the comment is the step number.
constexpr Step kInitSteps[] = {
    Set(0x0803, 0x00),  // 1
    Set(0x015A, 0x86),  // 2
    Set(0x015B, 0x06),
    Wait(),  // 3
    Set(0x0159, 0x21),
    Wait(),  // 4
    Set(0x0159, 0xE1),
    Set(0x0159, 0xE0),  // 5
    Set(0x015B, 0x10),
    Set(0x015B, 0x00),
    Set(0x015B, 0x10),  // 6
    Set(0x015E, 0x86),  // 7
    Set(0x015F, 0x06),  // 8
    Set(0x015D, 0x23),
    Set(0x015D, 0xE3),
    Wait(),  // 9
    Set(0x015D, 0xE1),
    Set(0x015D, 0xE0),
    Set(0x015D, 0xE1),  // 9
    Set(0x013C, 0x01),
    Set(0x013C, 0x00),  // 10
    Set(0x0115, 0x8C),  // 11
    Set(0x0116, 0x07),  // 12
    Set(0x0118, 0x02),  // 13
    Set(0x04A5, 0x80),
    Set(0x04A5, 0x00),           // 14
    Set(0x0402, 0x00),           // 15
    Update(0x0401, 0xE7),        // 16
    Update(0x04A2, 0xFF, 0x10),  // 17
    Set(0x08D3, 0x1F),           // 18
    Set(0x08E3, 0x03),           // 19
    Update(0x012B, 0xFF, 0x01),  // 20
    Update(0x08D0, 0xF0),        // 21
    Update(0x08E0, 0xF0, 0x02),  // 22
    Update(0x0910, 0xCF),        // 23
    Update(0x0914, 0x7F),        // 24
    Update(0x0915, 0xFE),        // 25
    Update(0x0918, 0x7F),        // 26
    Update(0x0919, 0xFF, 0x01),  // 27
    Set(0x012A, 0x11),           // 28
    Set(0x0129, 0x93),           // 29
    Set(0x0128, 0xF8),           // 30
    Set(0x010B, 0x18),           // 31
    Set(0x0127, 0x50),           // 32
    Set(0x0112, 0x20),           // 33
    Update(0x080B, 0xE0, 0x14),  // 34
    Update(0x0803, 0xE0, 0x18),  // 35
    Download(),                  // 36
    Update(0x0803, 0xE4, 0x03),  // 37
    Set(0x0808, 0xF6),           // 38
    Update(0x0809, 0xF0, 0x04),  // 39
    Set(0x08D3, 0x10),           // 40
    Set(0x08E3, 0x01),           // 41
    Update(0x047A, 0xCF),        // 42
    Update(0x0485, 0xFF, 0x80),  // 43
};

// Video input switches (initialise = 0), before the common 0x0115 step.
constexpr Step kInputTuner[] = {Update(0x0401, 0xF9), Set(0x0103, 0xD1), Update(0x0400, 0xF0),
                                Set(0x049D, 0x3E), Set(0x049E, 0x00)};
// Differs from the tuner table only in the value for 0x0103.
constexpr Step kInput2[] = {Update(0x0401, 0xF9), Set(0x0103, 0xF0), Update(0x0400, 0xF0), Set(0x049D, 0x3E),
                            Set(0x049E, 0x00)};
// Leaves bits 1-2 of 0x0401 at 01 where the other two inputs leave them at 00, and does not write
// 0x049D and 0x049E. Cx2584xSetStandard tests the same two bits to decide whether it writes that
// pair.
constexpr Step kInput3[] = {Update(0x0401, 0xF9, 0x02), Set(0x0103, 0xC2), Update(0x0400, 0xF0)};
// Run after the input's own table in the same access; sets bits 2 and 3 and keeps the others.
constexpr Step kInputCommon[] = {Update(0x0115, 0xFF, 0x0C)};

// Tuner and line tables are opposites on two fields: bit 4 of 0x0803 is set here and cleared for
// line, and bits 2-3 of 0x0912 become 00 here and 01 for line.
constexpr Step kAudioTuner[] = {Update(0x0803, 0xFF, 0x10), Update(0x0912, 0xF3)};
constexpr Step kAudioLine[] = {Update(0x0803, 0xEF), Set(0x08D3, 0x10), Set(0x08E3, 0x01),
                               Update(0x0912, 0xF3, 0x04)};
// Sets bits 5 and 6 of 0x0401, then takes bit 4 of 0x0803 low and high again. The last two steps
// must stay in this order, or the bit would end up cleared.
constexpr Step kRestartAudio[] = {Update(0x0401, 0xFF, 0x60), Update(0x0803, 0xEF),
                                  Update(0x0803, 0xFF, 0x10)};

constexpr USHORT kFormat = 0x040D;
constexpr USHORT kStatus = 0x040E;
constexpr USHORT kAudioStatus = 0x0804;
constexpr USHORT kAudioStandard = 0x0808;
constexpr USHORT kAudioMode = 0x0809;

// The spans refer to constant tables, so they stay valid after the return. An unknown input gives
// an empty span, which the caller treats as a failure.
std::span<const Step> InputSteps(LONG input) {
    switch (input) {
        case DECODER_VIDEO_TUNER:
            return kInputTuner;
        case DECODER_VIDEO_INPUT2:
            return kInput2;
        case DECODER_VIDEO_INPUT3:
            return kInput3;
        default:
            return {};
    }
}

// The detected format (0x040D bits 0-3) in its own access.
bool ReadFormat(chip::ChipContext* chip, ULONG channel, UCHAR* format) {
    Access access(chip, channel);
    UCHAR value = 0;
    if (!access || !access.Read(kFormat, &value)) {
        return false;
    }
    *format = value & 0x0F;
    return true;
}

// One register byte in its own access.
bool ReadOne(chip::ChipContext* chip, ULONG channel, USHORT reg, UCHAR* value) {
    Access access(chip, channel);
    return access && access.Read(reg, value);
}

// Passes no firmware, so a table with a Download step would fail here.
ULONG RunSteps(chip::ChipContext* chip, ULONG channel, std::span<const Step> steps) {
    Access access(chip, channel);
    return access && access.Run(steps) ? 1 : 0;
}

// New value for register 0x0400, derived from the old one. Every case clears the low four bits,
// the field in which Cx2584xFixInput2 sets a format; the standard decides about bits 6 and 7. With
// an old value of 0xC5, standard 0x1 gives 0x40, 0x10 gives 0x80 and an unlisted one gives 0xC0.
ULONG VideoFormatByStandard(ULONG standard, UCHAR old) {
    switch (standard) {
        case 0x1:
            return old & 0x70;
        case 0x2:
            return (old & 0xF0) | 0x80;
        case 0x10:
        case 0x20:
        case 0x40:
        case 0x80:
        case 0x100:
            return old & 0xB0;
        case 0x400:
            return (old & 0xF0) | 0x40;
        default:
            return old & 0xF0;
    }
}

// Maps the result of TvAudioSystemLookup to the byte for 0x0808. Code 1 gives 0xF6, the value
// initialisation also writes; an unlisted code gives 0xFF rather than an error.
UCHAR AudioStandardByteOf(ULONG systemCode) {
    switch (systemCode) {
        case 1:
            return 0xF6;
        case 2:
            return 0xF7;
        case 3:
            return 0xF8;
        case 11:
            return 0xF1;
        case 13:
            return 0xF5;
        default:
            return 0xFF;
    }
}

// Bits 0-4 of 0x0809 for a mode word; the first matching bit wins. False for a word with none of them.
bool AudioModeBits(ULONG mode, UCHAR* bits) {
    struct Row {
        ULONG bit;
        UCHAR value;
    };
    // Row order is the priority: a word with both LANG_B and STEREO yields 1, not 4. LANG_A and
    // MONO share the value 0.
    constexpr Row kRows[] = {{DECODER_AUDIO_MODE_LANG_A, 0},
                             {DECODER_AUDIO_MODE_LANG_B, 1},
                             {DECODER_AUDIO_MODE_LANG_C, 7},
                             {DECODER_AUDIO_MODE_STEREO, 4},
                             {DECODER_AUDIO_MODE_MONO, 0}};
    for (const Row& row : kRows) {
        if (mode & row.bit) {
            *bits = row.value;
            return true;
        }
    }
    return false;
}

// Register of a picture control and the XOR mask between the caller's value and the stored byte.
// XOR undoes itself, so one mask serves both directions: with 0x80, 128 is stored as 0x00, 0 as
// 0x80 and 255 as 0x7F.
struct ProcAmpRegister {
    USHORT reg;
    UCHAR flip;  // brightness and hue are offset binary around 128
};

// Sharpness is not listed because it fills only three bits of its register; both callers handle it
// apart. On false, out is left as it was.
bool ProcAmpRegisterOf(ULONG code, ProcAmpRegister* out) {
    switch (code) {
        case DECODER_PROCAMP_BRIGHTNESS:
            *out = {0x0414, 0x80};
            return true;
        case DECODER_PROCAMP_CONTRAST:
            *out = {0x0415, 0x00};
            return true;
        case DECODER_PROCAMP_HUE:
            *out = {0x0422, 0x80};
            return true;
        case DECODER_PROCAMP_SATURATION:
            *out = {0x0420, 0x00};
            return true;
        default:
            return false;
    }
}

// Register bits by sharpness level. The length must match the maximum of 4 in Cx2584xGetRange,
// since the setter indexes the array with the checked value.
constexpr UCHAR kSharpnessBits[] = {0, 4, 5, 6, 7};

}  // namespace

// Both channels get the same address and bus, so only the route taken by Cx2584xRoute decides
// which decoder answers.
void Cx2584xAddress(ULONG, ULONG* address, ULONG* bus) {
    *address = kCx2584xAddress;
    *bus = 0;
}

ULONG Cx2584xRoute(chip::ChipContext* chip, ULONG channel) {
    return BoardRouteTake(chip, channel == 0 ? kRouteDecoder0 : kRouteDecoder1);
}

ULONG Cx2584xInit(chip::ChipContext* chip, ULONG channel) {
    // Loading comes before the access because it reads a file at PASSIVE_LEVEL, while an access
    // holds HalLock until it goes.
    if (!Cx2584xFirmwareLoad(chip)) {
        return 0;
    }
    // The records stay this card's for the whole download, whatever another card does meanwhile.
    Cx2584xFirmwareUse firmware(chip);
    // Null when the card's records were released between the load and this use.
    if (!firmware.Table()) {
        return 0;
    }
    // Declared after firmware and so destroyed before it: the bus is closed while the records are
    // still held.
    Access access(chip, channel);
    return access && access.Run(kInitSteps, firmware.Table()) ? 1 : 0;
}

// A non-zero initialise runs the full initialisation instead of the input's table; otherwise an
// unknown input is refused before the bus is touched. The fix-ups follow on both paths.
ULONG Cx2584xSelectInput(chip::ChipContext* chip, ULONG channel, LONG input, ULONG initialise) {
    if (initialise) {
        if (!Cx2584xInit(chip, channel)) {
            return 0;
        }
    } else {
        const std::span<const Step> steps = InputSteps(input);
        if (steps.empty()) {
            return 0;
        }
        // One access covers both tables, so the bus stays routed to this decoder between them.
        Access access(chip, channel);
        if (!access || !access.Run(steps) || !access.Run(kInputCommon)) {
            return 0;
        }
    }
    if (input == DECODER_VIDEO_INPUT2 && !Cx2584xFixInput2(chip, channel)) {
        return 0;
    }
    return Cx2584xFixStandard(chip, channel);
}

// Reads the detected format and adjusts the decoder to it. A format that needs no change counts as
// success.
ULONG Cx2584xFixInput2(chip::ChipContext* chip, ULONG channel) {
    Access access(chip, channel);
    UCHAR value = 0;
    if (!access || !access.Read(kFormat, &value)) {
        return 0;
    }
    const UCHAR format = value & 0x0F;
    if (format >= 4 && format <= 8) {
        // The low four bits of 0x0400 go to 1 first and to the detected format two steps later.
        // With format 5 they end as 5, bits 1-2 of 0x047B are cleared and bits 5-6 of 0x0401 are
        // set.
        const Step steps[] = {Update(0x0400, 0xF0, 0x01), Update(0x047B, 0xF9), Update(0x0400, 0xF0, format),
                              Update(0x0401, 0xFF, 0x60)};
        return access.Run(steps) ? 1 : 0;
    }
    if (format == 9) {
        const Step steps[] = {Update(0x0401, 0xFF, 0x60)};
        return access.Run(steps) ? 1 : 0;
    }
    return 1;
}

// Writes 0x0470 for detected formats 1 to 3 only; with another format it answers 1 without a
// write.
ULONG Cx2584xFixStandard(chip::ChipContext* chip, ULONG channel) {
    Access access(chip, channel);
    UCHAR value = 0;
    if (!access || !access.Read(kFormat, &value)) {
        return 0;
    }
    const UCHAR format = value & 0x0F;
    if (format >= 1 && format <= 3) {
        return access.Write(0x0470, 0x7F) ? 1 : 0;
    }
    return 1;
}

ULONG Cx2584xSetStandard(chip::ChipContext* chip, ULONG channel, ULONG standard) {
    {
        // The block ends this access before Cx2584xFixStandard opens its own.
        Access access(chip, channel);
        UCHAR format = 0;
        UCHAR mode = 0;
        if (!access || !access.Read(0x0400, &format) ||
            !access.Write(0x0400, static_cast<UCHAR>(VideoFormatByStandard(standard, format))) ||
            !access.Read(0x0401, &mode)) {
            return 0;
        }
        // Bits 1-2 are zero after the tuner and INPUT2 tables, which write this same register
        // pair; INPUT3 leaves 01 there and skips it.
        if ((mode & 0x06) == 0 && (!access.Write(0x049D, 0x3E) || !access.Write(0x049E, 0x00))) {
            return 0;
        }
    }
    return Cx2584xFixStandard(chip, channel);
}

ULONG Cx2584xSetAudioInput(chip::ChipContext* chip, ULONG channel, LONG input) {
    std::span<const Step> steps;
    if (input == DECODER_AUDIO_TUNER) {
        steps = kAudioTuner;
    } else if (input == DECODER_AUDIO_LINE || input == DECODER_AUDIO_LINE2) {
        steps = kAudioLine;
    } else {
        // An input that is neither tuner nor line changes nothing and still counts as success.
        return 1;
    }
    if (!RunSteps(chip, channel, steps)) {
        return 0;
    }
    return Cx2584xFixStandard(chip, channel);
}

ULONG Cx2584xSetAudioStandard(chip::ChipContext* chip, ULONG channel, LONG input, ULONG standard,
                              ULONG tunerMode, ULONG country) {
    // The audio standard matters only for the tuner; another input is accepted without a write.
    if (input != DECODER_AUDIO_TUNER) {
        return 1;
    }
    UCHAR value = 0;
    // Mode 2 has one fixed byte, while mode 1 depends on the standard and the country. Other modes
    // leave the register alone and succeed.
    if (tunerMode == 2) {
        value = 0xF9;
    } else if (tunerMode == 1) {
        value = AudioStandardByteOf(TvAudioSystemLookup(standard, country));
    } else {
        return 1;
    }
    Access access(chip, channel);
    return access && access.Write(kAudioStandard, value) ? 1 : 0;
}

ULONG Cx2584xSetAudioMode(chip::ChipContext* chip, ULONG channel, LONG input, ULONG mode) {
    if (input == DECODER_AUDIO_LINE) {
        return 1;
    }
    UCHAR bits = 0;
    // Checked before the access opens, so a mode word without a known bit causes no bus traffic.
    if (input != DECODER_AUDIO_TUNER || !AudioModeBits(mode, &bits)) {
        return 0;
    }
    Access access(chip, channel);
    // Keeps the upper three bits: stereo on an old 0xA1 writes 0xA4.
    return access && access.Update(kAudioMode, 0xE0, bits) ? 1 : 0;
}

ULONG Cx2584xGetAudioModes(chip::ChipContext* chip, ULONG channel, LONG input, ULONG* modes) {
    if (input == DECODER_AUDIO_LINE) {
        *modes = DECODER_AUDIO_MODE_STEREO;
        return 1;
    }
    if (input != DECODER_AUDIO_TUNER) {
        return 0;
    }
    UCHAR status = 0;
    if (!ReadOne(chip, channel, kAudioStatus, &status)) {
        return 0;
    }
    // Mono is the base answer for the tuner; status bits only add to it. A status of 0x11 adds
    // stereo through bit 0 and all three languages through bit 4.
    ULONG answer = DECODER_AUDIO_MODE_MONO;
    if (status & 0x01) {
        answer |= DECODER_AUDIO_MODE_STEREO;
    }
    if (status & 0x12) {
        answer |= DECODER_AUDIO_MODE_LANG_A | DECODER_AUDIO_MODE_LANG_B | DECODER_AUDIO_MODE_LANG_C;
    }
    *modes = answer;
    return 1;
}

ULONG Cx2584xRestartAudio(chip::ChipContext* chip, ULONG channel) {
    // The result is not checked: the restart steps run even if this fails, and they alone decide
    // the answer.
    Cx2584xFixInput2(chip, channel);
    return RunSteps(chip, channel, kRestartAudio);
}

// Locked needs bits 4 and 5 of the status together: 0x30 answers 1, 0x10 or 0x20 answers 0.
ULONG Cx2584xGetLocked(chip::ChipContext* chip, ULONG channel, UCHAR* locked) {
    UCHAR status = 0;
    if (!ReadOne(chip, channel, kStatus, &status)) {
        return 0;
    }
    *locked = (status & 0x30) == 0x30 ? 1 : 0;
    return 1;
}

// Compares the whole byte, not single bits: exactly one of bits 4-7 must be set and the rest
// clear, so 0x00 and 0x30 both answer 0.
ULONG Cx2584xGetAudioPresent(chip::ChipContext* chip, ULONG channel, UCHAR* present) {
    UCHAR status = 0;
    if (!ReadOne(chip, channel, kAudioStatus, &status)) {
        return 0;
    }
    *present = status == 0x10 || status == 0x20 || status == 0x40 || status == 0x80 ? 1 : 0;
    return 1;
}

// A format outside the two lists, 0 included, fails and leaves lines unchanged.
ULONG Cx2584xGetLineCount(chip::ChipContext* chip, ULONG channel, USHORT* lines) {
    UCHAR format = 0;
    if (!ReadFormat(chip, channel, &format)) {
        return 0;
    }
    switch (format) {
        case 1:
        case 2:
        case 3:
        case 5:
        case 8:
            *lines = 525;
            return 1;
        case 4:
        case 6:
        case 7:
        case 12:
            *lines = 625;
            return 1;
        default:
            return 0;
    }
}

ULONG Cx2584xSetProcAmp(chip::ChipContext* chip, ULONG channel, ULONG code, LONG value) {
    LONG step = 0, minimum = 0, maximum = 0;
    // This check also guards what follows: unknown codes stop here, the sharpness index stays
    // within its table, and the codes left over all have a register.
    if (!Cx2584xGetRange(code, &step, &minimum, &maximum) || value < minimum || value > maximum) {
        return 0;
    }
    Access access(chip, channel);
    if (!access) {
        return 0;
    }
    if (code == DECODER_PROCAMP_SHARPNESS) {
        return access.Update(0x0416, 0xF8, kSharpnessBits[value]) ? 1 : 0;
    }
    ProcAmpRegister r{};
    ProcAmpRegisterOf(code, &r);
    // The range of 0 to 255 makes the cast lossless. Brightness 200 (0xC8) is stored as 0x48,
    // contrast 200 as 0xC8.
    const auto byte = static_cast<UCHAR>(value ^ r.flip);
    if (!access.Write(r.reg, byte)) {
        return 0;
    }
    // Saturation drives both colour-difference gains.
    return code != DECODER_PROCAMP_SATURATION || access.Write(0x0421, byte) ? 1 : 0;
}

ULONG Cx2584xGetProcAmp(chip::ChipContext* chip, ULONG channel, ULONG code, LONG* value) {
    *value = -1;
    ProcAmpRegister r{};
    const bool sharpness = code == DECODER_PROCAMP_SHARPNESS;
    if (sharpness) {
        r = {0x0416, 0};
    } else if (!ProcAmpRegisterOf(code, &r)) {
        return 0;
    }
    UCHAR byte = 0;
    // Saturation is read from 0x0420 alone, since the setter writes the same byte to both gains.
    if (!ReadOne(chip, channel, r.reg, &byte)) {
        return 0;
    }
    if (!sharpness) {
        *value = byte ^ r.flip;
        return 1;
    }
    const UCHAR bits = byte & 0x07;
    // Reverse lookup of the setter's table: bits 6 give level 3.
    for (LONG level = 0; level < static_cast<LONG>(std::size(kSharpnessBits)); ++level) {
        if (kSharpnessBits[level] == bits) {
            *value = level;
            return 1;
        }
    }
    *value = 0;
    return 0;
}

// Relies on the control codes being consecutive from brightness to sharpness. A refused code
// leaves the outputs untouched.
ULONG Cx2584xGetRange(ULONG code, LONG* step, LONG* minimum, LONG* maximum) {
    if (code < DECODER_PROCAMP_BRIGHTNESS || code > DECODER_PROCAMP_SHARPNESS) {
        return 0;
    }
    *step = 1;
    *minimum = 0;
    *maximum = code == DECODER_PROCAMP_SHARPNESS ? 4 : 255;
    return 1;
}

}  // namespace zq2avs
