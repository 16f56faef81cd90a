/*
 * Keeps the encoder's settings as raw byte blocks and turns them into typed values. The
 * constructor fills in the 29.97-frame preset and switches both streams on; Apply and ApplyStream
 * then replace whole blocks without checking them. FirstProblem is the check, so a block should
 * pass it before it is applied and Values is read.
 */
#include "platform/outside/media/encoder_settings.h"

#include <cmath>

namespace outside {
namespace {

constexpr int kLargestSide = 1920;
constexpr double kLowestRate = 100'000;
constexpr double kHighestRate = 80'000'000;

// Chooses the rate field in force. FirstProblem and Values both go through here, so the rate that
// is checked is the rate that is used; the other field is ignored.
double VideoBitRate(const BYTE* block) {
    using namespace encoder_block;
    return ReadField<int32_t>(block, kRateControl) != 0 ? ReadField<double>(block, kBitRate)
                                                        : ReadField<double>(block, kAverageRate);
}

}  // namespace

EncoderSettings::EncoderSettings() {
    Initialize(false);
    WriteField<int32_t>(stream_.data(), stream_block::kVideoOn, 1);
    WriteField<int32_t>(stream_.data(), stream_block::kAudioOn, 1);
}

// Writes only the fields named here; the other bytes of the block and the stream block keep their
// contents.
void EncoderSettings::Initialize(bool pal) {
    using namespace encoder_block;
    BYTE* b = block_.data();
    WriteField<int32_t>(b, kWidth, 720);
    WriteField<int32_t>(b, kHeight, pal ? 576 : 480);
    WriteField<double>(b, kFrameRate, pal ? 25.0 : 30000.0 / 1001.0);
    WriteField<int32_t>(b, kRateControl, 1);
    WriteField<double>(b, kBitRate, 6'000'000.0);
    WriteField<double>(b, kAverageRate, 6'000'000.0);
    WriteField<int32_t>(b, kAudioRate, 48000);
}

// Fields are tested in a fixed order and the first bad one is returned. Zero can mean success
// because no tested field lies at offset 0.
size_t EncoderSettings::FirstProblem(const BYTE* block) {
    using namespace encoder_block;
    const int32_t width = ReadField<int32_t>(block, kWidth);
    if (width < 16 || width > kLargestSide || width % 2 != 0) {
        return kWidth;
    }
    const int32_t height = ReadField<int32_t>(block, kHeight);
    if (height < 16 || height > kLargestSide || height % 2 != 0) {
        return kHeight;
    }
    const double frameRate = ReadField<double>(block, kFrameRate);
    // A NaN compares false with both bounds and would slip through the range tests alone.
    if (!std::isfinite(frameRate) || frameRate < 1.0 || frameRate > 60.0) {
        return kFrameRate;
    }
    const double rate = VideoBitRate(block);
    if (!std::isfinite(rate) || rate < kLowestRate || rate > kHighestRate) {
        return ReadField<int32_t>(block, kRateControl) != 0 ? kBitRate : kAverageRate;
    }
    const int32_t audio = ReadField<int32_t>(block, kAudioRate);
    if (audio != 32000 && audio != 44100 && audio != 48000) {
        return kAudioRate;
    }
    return 0;
}

EncoderValues EncoderSettings::Values() const {
    using namespace encoder_block;
    const BYTE* b = block_.data();
    EncoderValues v;
    v.width = ReadField<int32_t>(b, kWidth);
    v.height = ReadField<int32_t>(b, kHeight);
    v.frameRate = ReadField<double>(b, kFrameRate);
    // Drops any fraction of a bit. The conversion is defined only for a finite rate that fits,
    // which FirstProblem ensures.
    v.videoBitRate = static_cast<int64_t>(VideoBitRate(b));
    v.audioRate = ReadField<int32_t>(b, kAudioRate);
    v.video = ReadField<int32_t>(stream_.data(), stream_block::kVideoOn) != 0;
    v.audio = ReadField<int32_t>(stream_.data(), stream_block::kAudioOn) != 0;
    return v;
}

}  // namespace outside
