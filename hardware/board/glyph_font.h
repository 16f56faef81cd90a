#pragma once
// A 5 x 7 bitmap font for the few characters the test picture writes.

#include <array>
#include <cstdint>

namespace hardware {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;

// Rows top to bottom, bit 4 the leftmost column. Characters the font lacks come back blank.
std::array<std::uint8_t, kGlyphHeight> GlyphRows(char c);

}  // namespace hardware
