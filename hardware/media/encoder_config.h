#pragma once
// What the simulated firmware's encoder is asked to make.

#include <cstdint>
#include <span>

#include "hardware/board/video_format.h"

namespace hardware {

enum class OutputContainer : std::uint8_t {
    ProgramStream,    // MPEG-2 program stream: MPEG-2 video and MPEG-1 layer II audio
    VideoElementary,  // MPEG-2 video elementary stream
    AudioElementary,  // MPEG-1 layer II audio elementary stream
};

struct EncoderConfig {
    OutputContainer container = OutputContainer::ProgramStream;
    bool withVideo = true;  // program stream only: which streams it carries
    bool withAudio = true;

    std::uint32_t width = 720;
    std::uint32_t height = 480;
    std::uint32_t rateNum = 30000;  // frames per second as a fraction
    std::uint32_t rateDen = 1001;
    std::uint32_t videoBitrate = 6'000'000;
    std::uint32_t peakBitrate = 0;  // 0: no peak limit
    bool constantRate = false;      // stuff pictures up to the bit rate instead of letting it vary below it
    std::uint32_t gopSize = 15;     // pictures from one I picture to the next
    std::uint32_t bFrames = 2;      // B pictures between reference pictures
    bool chroma422 = false;

    std::uint32_t audioBitrate = 224'000;
    std::uint32_t sampleRate = 48'000;
    std::uint32_t audioChannels = 2;

    std::uint32_t muxRate = 0;  // bit/s of the program stream; 0: the multiplexer chooses

    bool HasVideo() const {
        return container == OutputContainer::VideoElementary || (IsProgram() && withVideo);
    }
    bool HasAudio() const {
        return container == OutputContainer::AudioElementary || (IsProgram() && withAudio);
    }
    bool IsProgram() const { return container == OutputContainer::ProgramStream; }
};

// Throws MediaError naming the first value the encoder cannot take.
void ValidateEncoderConfig(const EncoderConfig& config);

// One picture handed to the encoder, in any layout and size: it is scaled to the configured size.
struct RawPicture {
    PixelLayout layout = PixelLayout::I420;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> data;
};

}  // namespace hardware
