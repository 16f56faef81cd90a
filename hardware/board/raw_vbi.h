#pragma once
// The raw vertical-blanking lines the decoder delivers for one field: lines 10 to 21, each 720 samples of
// 16 bits (little-endian, the 8-bit level in the high byte) at 13.5 MHz. Line 21 of the first field carries
// the caption waveform of one byte pair: seven cycles of clock run-in, the start bits 0 0 1 and the two bytes
// least significant bit first, at 32 times the line rate (503.5 kHz), between blanking and 50 IRE.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace hardware::raw_vbi {

inline constexpr unsigned kFirstLine = 10;
inline constexpr unsigned kLines = 12;
inline constexpr unsigned kSamplesPerLine = 720;
inline constexpr std::size_t kLineBytes = kSamplesPerLine * 2;
inline constexpr std::size_t kFieldBytes = kLines * kLineBytes;
inline constexpr double kSampleRateHz = 13.5e6;
inline constexpr double kBitRateHz = 15734.264 * 32;
inline constexpr double kSamplesPerBit = kSampleRateHz / kBitRateHz;
inline constexpr double kRunInStart = 20;  // samples into the line
inline constexpr std::uint8_t kBlank = 16;
inline constexpr std::uint8_t kHigh = 126;  // 50 IRE

// One field's lines; `captions` on the first field's line 21, nothing on the second's.
std::vector<std::uint8_t> Field(std::optional<std::array<std::uint8_t, 2>> captions);

// The 8-bit level of sample `i` of line `line` (10-21) in a field.
inline std::uint8_t Level(const std::vector<std::uint8_t>& field, unsigned line, unsigned i) {
    return field.at((line - kFirstLine) * kLineBytes + 2 * i + 1);
}

// Reads the byte pair back from line 21 by sampling each bit's middle; none when the start bits are missing.
std::optional<std::array<std::uint8_t, 2>> Slice(const std::vector<std::uint8_t>& field);

}  // namespace hardware::raw_vbi
