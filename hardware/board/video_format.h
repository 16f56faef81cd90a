#pragma once
// Picture sizes, frame rates and pixel layouts of the board's analogue sources.

#include <cstddef>
#include <cstdint>

namespace hardware {

enum class VideoStandard : std::uint8_t { Ntsc, Pal };

struct VideoTiming {
    std::uint32_t width;
    std::uint32_t height;
    // Frames per second as a fraction.
    std::uint32_t rateNum;
    std::uint32_t rateDen;
};

constexpr VideoTiming TimingOf(VideoStandard standard) {
    return standard == VideoStandard::Pal ? VideoTiming{720, 576, 25, 1} : VideoTiming{720, 480, 30000, 1001};
}

// I420: Y, then U and V at half width and half height. Planar422: Y, then U and V at half width.
// Uyvy and Yuyv: packed 4:2:2, two bytes per pixel, in the byte order the name gives.
enum class PixelLayout : std::uint8_t { I420, Planar422, Uyvy, Yuyv };

constexpr std::size_t FrameBytes(PixelLayout layout, std::uint32_t width, std::uint32_t height) {
    const std::size_t luma = std::size_t{width} * height;
    switch (layout) {
        case PixelLayout::I420:
            return luma + 2 * (std::size_t{(width + 1) / 2} * ((height + 1) / 2));
        case PixelLayout::Planar422:
            return luma + 2 * (std::size_t{(width + 1) / 2} * height);
        case PixelLayout::Uyvy:
        case PixelLayout::Yuyv:
            return 2 * std::size_t{(width + 1) / 2} * 2 * height;
    }
    return 0;
}

}  // namespace hardware
