#pragma once
// The test picture of one tuned channel: colour bars in an order that differs per channel, a box that moves
// across the bars from frame to frame, and a band of text with the channel, the time code and a frame
// counter. Every pixel is a pure function of (channel, standard, kind, frame index), so tests can check it.
// The other kinds: no signal (black bars, "NO SIGNAL") and the fixed pictures of the second and third video
// inputs (bars in the order of channel 2 and 3 with "INPUT 2" and "INPUT 3").

#include <cstdint>
#include <span>
#include <string>

#include "hardware/board/channel_signal.h"
#include "hardware/board/video_format.h"

namespace hardware {

struct YuvColour {
    std::uint8_t y;
    std::uint8_t u;
    std::uint8_t v;
    bool operator==(const YuvColour&) const = default;
};

class TestPicture {
  public:
    static constexpr std::uint32_t kBars = 8;
    static constexpr std::uint32_t kBoxSize = 64;
    static constexpr std::uint32_t kBoxStep = 8;  // pixels per frame
    static constexpr int kTextScale = 3;

    TestPicture(VideoStandard standard, std::uint32_t channel, PictureKind kind = PictureKind::Station);

    const VideoTiming& Timing() const { return timing_; }
    std::uint32_t Channel() const { return channel_; }
    PictureKind Kind() const { return kind_; }

    // Writes frame `index` at the standard's size. Throws std::invalid_argument when `out` is smaller than
    // FrameBytes(layout, width, height).
    void Render(std::uint64_t index, PixelLayout layout, std::span<std::uint8_t> out) const;

    // What Render draws, for checks.
    YuvColour BarColour(std::uint32_t bar) const;
    std::uint32_t BarsHeight() const { return timing_.height * 2 / 3; }
    std::uint32_t BoxX(std::uint64_t index) const;
    std::uint32_t BoxY() const { return BarsHeight() / 2 - kBoxSize / 2; }
    // The three text lines: "CH 07 NTSC" (or the kind's label), "HH:MM:SS:FF" and "F 0000123".
    std::string TextLine(std::uint64_t index, int line) const;
    YuvColour PixelAt(std::uint64_t index, std::uint32_t x, std::uint32_t y) const;

    static constexpr YuvColour kWhite{235, 128, 128};
    static constexpr YuvColour kBlack{16, 128, 128};

  private:
    struct FrameText;
    YuvColour Pixel(const FrameText& text, std::uint64_t index, std::uint32_t x, std::uint32_t y) const;

    VideoStandard standard_;
    VideoTiming timing_;
    std::uint32_t channel_;
    PictureKind kind_;
};

}  // namespace hardware
