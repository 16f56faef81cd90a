#include "hardware/board/raw_vbi.h"

#include <cmath>
#include <numbers>

namespace hardware::raw_vbi {
namespace {

constexpr unsigned kRunInCycles = 7;
constexpr unsigned kStartBits = 3;

// Bit n of the line: the start bits 0 0 1 (n 0-2), then the 16 data bits.
double BitStart(unsigned n) {
    // A bit lasts about 26.81 samples, so bit 0 begins near sample 207.7 and the last of the 19
    // bits ends near 717.1, just inside the 720-sample line.
    return kRunInStart + (kRunInCycles + n) * kSamplesPerBit;
}

void Put(std::vector<std::uint8_t>& field, unsigned line, unsigned i, std::uint8_t level) {
    const std::size_t at = (line - kFirstLine) * kLineBytes + 2 * i;
    field[at] = 0;
    field[at + 1] = level;
}

}  // namespace

std::vector<std::uint8_t> Field(std::optional<std::array<std::uint8_t, 2>> captions) {
    std::vector<std::uint8_t> field(kFieldBytes);
    for (unsigned line = kFirstLine; line < kFirstLine + kLines; ++line) {
        for (unsigned i = 0; i < kSamplesPerLine; ++i) {
            Put(field, line, i, kBlank);
        }
    }
    if (!captions) {
        return field;
    }
    // The word is laid out in sending order, bit 0 first, so the start bits 0 0 1 appear as 0b100
    // and bit n of the word is bit n of the line.
    const std::uint32_t bits = 0b100u | std::uint32_t{(*captions)[0]} << kStartBits |
                               std::uint32_t{(*captions)[1]} << (kStartBits + 8);
    constexpr double kSwing = kHigh - kBlank;
    for (unsigned i = 0; i < kSamplesPerLine; ++i) {
        const double t = i - kRunInStart;
        double level = kBlank;
        if (t >= 0 && t < kRunInCycles * kSamplesPerBit) {
            // The raised cosine starts each cycle at blanking and peaks at kHigh halfway through,
            // so seven whole cycles end back at blanking, where the start bits follow.
            level = kBlank + kSwing * (1 - std::cos(2 * std::numbers::pi * t / kSamplesPerBit)) / 2;
        } else if (t >= 0) {
            const auto n = static_cast<unsigned>((i - BitStart(0)) / kSamplesPerBit);
            if (n < kStartBits + 16 && (bits >> n & 1) != 0) {
                level = kHigh;
            }
        }
        Put(field, 21, i, static_cast<std::uint8_t>(std::lround(level)));
    }
    return field;
}

std::optional<std::array<std::uint8_t, 2>> Slice(const std::vector<std::uint8_t>& field) {
    if (field.size() < kFieldBytes) {
        return std::nullopt;
    }
    constexpr std::uint8_t kThreshold = (kBlank + kHigh) / 2;
    std::uint32_t bits = 0;
    for (unsigned n = 0; n < kStartBits + 16; ++n) {
        // The middle of a bit is farthest from its edges, so rounding to a whole sample cannot
        // pick up a neighbour. The threshold is 71, halfway between 16 and 126.
        const auto i = static_cast<unsigned>(BitStart(n) + kSamplesPerBit / 2);
        if (Level(field, 21, i) > kThreshold) {
            bits |= 1u << n;
        }
    }
    // A blank line reads as all zeros and fails this test, which is how a field without captions
    // gives none.
    if ((bits & 0b111) != 0b100) {
        return std::nullopt;
    }
    return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(bits >> kStartBits),
                                       static_cast<std::uint8_t>(bits >> (kStartBits + 8))};
}

}  // namespace hardware::raw_vbi
