// The noise-filter device in front of the paged decoder on set-A boards: 8-bit registers written as
// {register, value} at address 0xB8 on the channel's own bus, without routing.

#include <optional>

#include "driver/chip/core/chip_context.h"
#include "driver/ks/decoder_bus_access.h"
#include "driver/ks/paged_decoder.h"
#include "driver/ks/paged_decoder_tables.h"

namespace zq2avs {

namespace {

constexpr ULONG kNoiseFilterAddress = 0xB8;
constexpr int kTablePasses = 4;
constexpr UCHAR kRegStandard = 0x40;
constexpr UCHAR kRegMode = 0x48;

// Register 0x40's start value by board; none for boards without the device.
std::optional<UCHAR> StartValueOf(ULONG boardCode) {
    switch (boardCode) {
        case 0x1000002:
            return 0xC1;
        case 0x1000003:
            return 0xC8;
        default:
            return std::nullopt;
    }
}

ULONG WriteRegister(chip::ChipContext* chip, ULONG channel, UCHAR reg, UCHAR value) {
    if (!StartValueOf(chip->chipId)) {
        return 0;
    }
    DecoderBusAccess access(chip, kNoiseFilterAddress, channel);
    return access.IsOpen() ? access.Write(reg, value, nullptr, 0) : 0;
}

bool WriteInitPass(DecoderBusAccess& access, UCHAR startValue) {
    for (const NoiseFilterEntry& e : NOISE_FILTER_INIT) {
        if (!access.Write(e.reg, e.reg == kRegStandard ? startValue : e.value, nullptr, 0)) {
            return false;
        }
    }
    return true;
}

}  // namespace

ULONG NoiseFilterInit(chip::ChipContext* chip, ULONG channel) {
    const std::optional<UCHAR> start = StartValueOf(chip->chipId);
    if (!start) {
        return 0;
    }
    DecoderBusAccess access(chip, kNoiseFilterAddress, channel);
    if (!access.IsOpen()) {
        return 0;
    }
    for (int pass = 0; pass < kTablePasses; ++pass) {
        if (WriteInitPass(access, *start)) {
            return 1;
        }
    }
    return 0;
}

ULONG NoiseFilterSetStandard(chip::ChipContext* chip, ULONG channel, ULONG standard) {
    switch (standard) {
        case 0x1:  // NTSC-M
        case 0x2:  // NTSC-M-J
            return WriteRegister(chip, channel, kRegStandard, 0xC1);
        case 0x10:     // PAL-B
        case 0x20:     // PAL-D
        case 0x40:     // PAL-G
        case 0x80:     // PAL-H
        case 0x100:    // PAL-I
        case 0x200:    // PAL-M
        case 0x400:    // PAL-N
        case 0x1000:   // SECAM-B
        case 0x2000:   // SECAM-D
        case 0x4000:   // SECAM-G
        case 0x8000:   // SECAM-H
        case 0x10000:  // SECAM-K
        case 0x20000:  // SECAM-K1
        case 0x40000:  // SECAM-L
        case 0x80000:  // SECAM-L1
            return WriteRegister(chip, channel, kRegStandard, 0xC0);
        default:
            return 0;
    }
}

ULONG NoiseFilterSetMode(chip::ChipContext* chip, ULONG channel, LONG mode) {
    switch (mode) {
        case 0:
            return WriteRegister(chip, channel, kRegMode, 0x11);
        case 1:
            return WriteRegister(chip, channel, kRegMode, 0x00);
        case 2:
            return WriteRegister(chip, channel, kRegMode, 0x02);
        default:
            return 0;
    }
}

}  // namespace zq2avs
