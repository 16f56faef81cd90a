#pragma once
// Which chips sit where on each board, by board code (the chip identifier): decoders, noise filter, tuners
// with their demodulators, the buses, and the GPIO pins that route a shared bus and drive the tuners' reset
// and FM lines. Addresses are 8-bit write forms.

#include <array>
#include <cstdint>
#include <optional>

namespace hardware {

enum class DecoderChip : std::uint8_t { None, Paged, Cx2584x };
enum class TunerChip : std::uint8_t { None, PllA, PllB, PllC, Firmware };

inline constexpr int kNoPin = -1;

struct BoardLayout {
    std::uint32_t boardCode = 0;
    DecoderChip decoder = DecoderChip::None;
    unsigned decoders = 0;
    bool noiseFilter = false;
    TunerChip tuner = TunerChip::None;
    unsigned tuners = 0;
    // Bus 0 routed by GPIO: the mask of the routing pins and each chip's pin (kNoPin: not routed).
    std::uint32_t routeMask = 0;
    std::array<int, 2> decoderPins = {kNoPin, kNoPin};
    std::array<int, 2> tunerPins = {kNoPin, kNoPin};
    std::array<std::uint8_t, 2> tunerAddresses = {};
    std::array<std::uint8_t, 2> demodulatorAddresses = {};  // 0: no demodulator
    std::array<int, 2> tunerResetPins = {kNoPin, kNoPin};
    int fmSelectPin = kNoPin;  // FM select of tuner 1
    // Decoder and tuner i sit on bus i when unrouted (the one-channel boards use bus 0 only).
};

inline constexpr BoardLayout kPagedLayoutA{
    .boardCode = 0x1000002,
    .decoder = DecoderChip::Paged,
    .decoders = 1,
    .noiseFilter = true,
    .tuner = TunerChip::PllA,
    .tuners = 1,
    .tunerAddresses = {0xC0, 0},
    .demodulatorAddresses = {0x86, 0},
};

inline constexpr BoardLayout kRoutedPaged{
    .decoder = DecoderChip::Paged,
    .decoders = 2,
    .tuners = 2,
    .routeMask = 0xE0000000,
    .decoderPins = {31, 30},
    .tunerPins = {29, 29},
    .tunerAddresses = {0xC0, 0xC6},
    .demodulatorAddresses = {0x84, 0x86},
};

inline constexpr BoardLayout kDualCx{
    .decoder = DecoderChip::Cx2584x,
    .decoders = 2,
    .tuner = TunerChip::Firmware,
    .tuners = 2,
    .routeMask = 0xE800,
    .decoderPins = {14, 15},
    .tunerPins = {11, 13},
    .tunerAddresses = {0xC2, 0xC2},
    .tunerResetPins = {4, 12},
    .fmSelectPin = 20,
};

// The layout of a board code; none for boards without board chips.
constexpr std::optional<BoardLayout> LayoutOf(std::uint32_t boardCode) {
    BoardLayout l;
    switch (boardCode) {
        case 0x1000002:
            return kPagedLayoutA;
        case 0x1000003:
            l = kPagedLayoutA;
            l.tuner = TunerChip::PllB;
            break;
        case 0x1000004:
            l = kRoutedPaged;
            l.tuner = TunerChip::PllB;
            break;
        case 0x1000005:
            l = kRoutedPaged;
            l.tuner = TunerChip::PllC;
            break;
        case 0x100000D:
            l = kRoutedPaged;
            l.tuner = TunerChip::PllC;
            l.decoders = 1;
            l.tuners = 1;
            break;
        case 0x1000033:
        case 0x1000035:
        case 0x1000037:
        case 0x100004A:
            l = kDualCx;
            break;
        default:
            return std::nullopt;
    }
    l.boardCode = boardCode;
    return l;
}

}  // namespace hardware
