#pragma once
// The software MPEG encoder's settings: its 1,040-byte block as clients edit it (32-bit little-endian
// integers and 8-byte doubles at fixed byte offsets, some not 4-aligned), its 32-byte stream block, and
// the values the encoder takes from them.

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/outside/interfaces.h"

namespace outside {

namespace encoder_block {
inline constexpr size_t kFrameRate = 56;     // double, frames per second
inline constexpr size_t kBitRate = 64;       // double, bit/s, with rate control on
inline constexpr size_t kRateControl = 88;   // int: nonzero uses kBitRate, else kAverageRate
inline constexpr size_t kWidth = 408;        // int
inline constexpr size_t kHeight = 412;       // int
inline constexpr size_t kAverageRate = 821;  // double, bit/s
inline constexpr size_t kAudioRate = 1029;   // int, Hz
}  // namespace encoder_block

namespace stream_block {
inline constexpr size_t kVideoOn = 0;
inline constexpr size_t kAudioOn = 4;
}  // namespace stream_block

// What one encoding uses.
struct EncoderValues {
    int width = 720;
    int height = 480;
    double frameRate = 30000.0 / 1001.0;
    int64_t videoBitRate = 6'000'000;
    int audioRate = 48000;
    bool video = true;
    bool audio = true;
};

class EncoderSettings {
  public:
    EncoderSettings();
    // The encoder's presets: the 25-frame family when pal, else the 29.97-frame one.
    void Initialize(bool pal);
    BYTE* Block() { return block_.data(); }
    BYTE* StreamBlock() { return stream_.data(); }
    // 0 when the block's values can be encoded, else the byte offset of the first one that cannot.
    static size_t FirstProblem(const BYTE* block);
    void Apply(const BYTE* block) { std::memmove(block_.data(), block, block_.size()); }
    void ApplyStream(const BYTE* block) { std::memmove(stream_.data(), block, stream_.size()); }
    EncoderValues Values() const;

  private:
    std::array<BYTE, kQnEncoderSettingsSize> block_{};
    std::array<BYTE, kQnEncoderStreamBlockSize> stream_{};
};

template <typename T>
T ReadField(const BYTE* block, size_t offset) {
    T value{};
    std::memcpy(&value, block + offset, sizeof(T));
    return value;
}

template <typename T>
void WriteField(BYTE* block, size_t offset, T value) {
    std::memcpy(block + offset, &value, sizeof(T));
}

}  // namespace outside
