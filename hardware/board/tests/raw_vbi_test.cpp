// The raw VBI lines of a field: layout, blank lines, and the line-21 caption waveform read back by slicing.

#include "hardware/board/raw_vbi.h"

#include <gtest/gtest.h>

namespace hardware::raw_vbi {
namespace {

TEST(RawVbiTest, EveryByteValueSurvivesTheWaveformInBothPositions) {
    for (unsigned v = 0; v < 256; ++v) {
        const auto b = static_cast<std::uint8_t>(v);
        const std::array<std::uint8_t, 2> pairs[] = {{b, 0x80}, {0x80, b}};
        for (const auto& pair : pairs) {
            EXPECT_EQ(Slice(Field(pair)), pair) << v;
        }
    }
}

TEST(RawVbiTest, TwelveLinesOfSixteenBitSamplesAndAClockRunIn) {
    const auto field = Field(std::array<std::uint8_t, 2>{0xC3, 0xC8});
    ASSERT_EQ(field.size(), 12u * 1440);
    for (unsigned line = kFirstLine; line < 21; ++line) {
        for (unsigned i = 0; i < kSamplesPerLine; i += 37) {
            EXPECT_EQ(Level(field, line, i), kBlank);
        }
    }
    EXPECT_EQ(field[(21 - kFirstLine) * kLineBytes + 2 * 10], 0) << "low byte of a sample";
    // Seven run-in peaks before the start bits.
    int peaks = 0;
    for (unsigned i = 1; i + 1 < 220; ++i) {
        const auto a = Level(field, 21, i - 1), b = Level(field, 21, i), c = Level(field, 21, i + 1);
        peaks += b > 110 && b >= a && b > c;
    }
    EXPECT_EQ(peaks, 7);
    EXPECT_EQ(Slice(Field(std::nullopt)), std::nullopt);
}

}  // namespace
}  // namespace hardware::raw_vbi
