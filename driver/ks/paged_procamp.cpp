// The paged decoder's picture controls: fixed ranges, and the byte arithmetic between the KS values and the
// decoder core's registers (integer division truncating toward zero).

#include <array>
#include <optional>

#include "driver/ks/decoder_module.h"
#include "driver/ks/paged_access.h"
#include "driver/ks/paged_decoder.h"

namespace zq2avs {

namespace {

// Translates picture-control values into single decoder register bytes and back. A set looks up
// the control's register, computes the byte and writes it inside one PagedAccess; a get reads
// through the same lookup and applies the inverse formula. Sharpness takes its own path, because
// it fills only part of its register and refuses some values. Range queries answer from a constant
// table without opening the device.
struct ProcAmpRange {
    LONG step;
    LONG minimum;
    LONG maximum;
};

// By control code 1..5.
constexpr std::array<ProcAmpRange, 5> kRanges = {{
    {5, -10000, 10000},  // brightness
    {2, 0, 200},         // contrast
    {1, -180, 180},      // hue
    {2, 0, 200},         // saturation
    {1, 0, 7},           // sharpness
}};

// Page and register in one address: 0x0109 is page 0x01, register 0x09. The setter writes the page
// as a literal 0x01 and takes just the low byte from here, so a register on another page would
// need that literal changed too.
constexpr USHORT kRegSharpness = 0x0109;
constexpr USHORT kRegBrightness = 0x010A;
constexpr USHORT kRegContrast = 0x010B;
constexpr USHORT kRegSaturation = 0x010C;
constexpr USHORT kRegHue = 0x010D;

std::optional<USHORT> RegisterOf(ULONG code) {
    switch (code) {
        case DECODER_PROCAMP_BRIGHTNESS:
            return kRegBrightness;
        case DECODER_PROCAMP_CONTRAST:
            return kRegContrast;
        case DECODER_PROCAMP_HUE:
            return kRegHue;
        case DECODER_PROCAMP_SATURATION:
            return kRegSaturation;
        case DECODER_PROCAMP_SHARPNESS:
            return kRegSharpness;
        default:
            return std::nullopt;
    }
}

// Brightness and hue put their neutral value in the middle of the byte; only the low byte is written.
UCHAR ByteOf(ULONG code, LONG v) {
    LONG b = 0;
    switch (code) {
        case DECODER_PROCAMP_BRIGHTNESS:
            // -10000 gives 0, 0 gives 127 and 10000 gives 126 + 127 = 253.
            b = v > 0 ? v / 79 + 127 : v == 0 ? 127 : (v + 10000) / 79;
            break;
        case DECODER_PROCAMP_CONTRAST:
        case DECODER_PROCAMP_SATURATION:
            b = v * 100 / 157;
            break;
        case DECODER_PROCAMP_HUE:
            // Negative hues count down from 255: -90 gives 255 - 64 = 191, while 90 gives 64.
            b = v >= 0 ? v * 100 / 140 : 255 - (-v) * 100 / 140;
            break;
        default:
            break;
    }
    return static_cast<UCHAR>(b & 0xFF);
}

// Remainders are lost on the way out and back: contrast 100 is written as 63 and reads back as 98.
LONG ValueOf(ULONG code, UCHAR byte) {
    const LONG b = byte;
    switch (code) {
        case DECODER_PROCAMP_BRIGHTNESS:
            return b > 127 ? (b - 127) * 79 : b == 127 ? 0 : b * 79 - 10000;
        case DECODER_PROCAMP_CONTRAST:
        case DECODER_PROCAMP_SATURATION:
            return b * 157 / 100;
        case DECODER_PROCAMP_HUE:
            return b <= 127 ? b * 140 / 100 : -((255 - b) * 140 / 100);
        default:
            return 0;
    }
}

// Sharpness lives in bits 0-3, counted down from 8: 1..7 map to 7..1, 0 stays 0.
std::optional<UCHAR> SharpnessBits(LONG v) {
    if (v == 0) {
        return 0;
    }
    if (v >= 1 && v <= 7) {
        return static_cast<UCHAR>(8 - v);
    }
    return std::nullopt;
}

std::optional<LONG> SharpnessValue(UCHAR bits) {
    if (bits >= 1 && bits <= 7) {
        return 8 - bits;
    }
    // Bits 8-11 also read as 0; 12-15 have no value.
    if (bits == 0 || bits <= 11) {
        return 0;
    }
    return std::nullopt;
}

}  // namespace

ULONG PagedDecoderGetRange(ULONG code, LONG* step, LONG* minimum, LONG* maximum) {
    // Code 0 must be refused here, since code - 1 would wrap.
    if (code < 1 || code > kRanges.size()) {
        return 0;
    }
    const ProcAmpRange& r = kRanges[code - 1];
    *step = r.step;
    *minimum = r.minimum;
    *maximum = r.maximum;
    return 1;
}

ULONG PagedDecoderSetProcAmp(chip::ChipContext* chip, ULONG channel, ULONG code, LONG value) {
    const std::optional<USHORT> reg = RegisterOf(code);
    if (!reg) {
        return 0;
    }
    if (code == DECODER_PROCAMP_SHARPNESS) {
        // A sharpness outside 0..7 fails before the device is opened.
        const std::optional<UCHAR> bits = SharpnessBits(value);
        if (!bits) {
            return 0;
        }
        PagedAccess access(chip, channel);
        UCHAR old = 0;
        if (!access.IsOpen() || !access.Read(*reg, &old)) {
            return 0;
        }
        // Bits 4-7 keep what was read under the same access: old 0x53 with sharpness 2 becomes
        // 0x56.
        const UCHAR next = static_cast<UCHAR>((old & 0xF0) | *bits);
        return access.Write({0x01, static_cast<UCHAR>(*reg & 0xFF), next});
    }
    PagedAccess access(chip, channel);
    return access.IsOpen() ? access.Write({0x01, static_cast<UCHAR>(*reg & 0xFF), ByteOf(code, value)}) : 0;
}

ULONG PagedDecoderGetProcAmp(chip::ChipContext* chip, ULONG channel, ULONG code, LONG* value) {
    *value = -1;
    const std::optional<USHORT> reg = RegisterOf(code);
    if (!reg) {
        return 0;
    }
    PagedAccess access(chip, channel);
    UCHAR byte = 0;
    if (!access.IsOpen() || !access.Read(*reg, &byte)) {
        return 0;
    }
    if (code == DECODER_PROCAMP_SHARPNESS) {
        const std::optional<LONG> sharpness = SharpnessValue(byte & 0x0F);
        *value = sharpness.value_or(0);
        // Undecodable bits fail with 0 in *value, whereas a failed lookup or read leaves -1.
        return sharpness ? 1 : 0;
    }
    *value = ValueOf(code, byte);
    return 1;
}

}  // namespace zq2avs
