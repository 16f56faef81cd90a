#pragma once
// The board's signal source: what the tuner delivers on the tuned channel, on the system clock. Frame i of
// the picture is complete at Start() + (i + 1) frame periods, audio sample n at Start() + (n + 1) / rate.
// Tuning changes the picture, the tone and the captions but not the running time. A source that follows a
// capture channel of the board (Follow) shows what that channel shows at each frame: the station its tuner is
// on, the fixed picture of another input, or no signal (black, silent, no captions).

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>

#include "hardware/board/channel_signal.h"
#include "hardware/board/test_picture.h"
#include "hardware/board/test_tone.h"
#include "hardware/board/video_format.h"
#include "platform/base/clock.h"

namespace hardware {

class SignalSource {
  public:
    explicit SignalSource(VideoStandard standard = VideoStandard::Ntsc, std::uint32_t channel = 0);

    void Tune(std::uint32_t channel) { channel_ = channel; }
    void SetStandard(VideoStandard standard) { standard_ = standard; }
    // From now on shows what `program` answers (asked at every frame); an empty function stops following.
    void Follow(std::function<ChannelSignal()> program) { program_ = std::move(program); }
    ChannelSignal Showing() const;
    std::uint32_t Channel() const;
    VideoStandard Standard() const { return standard_; }
    VideoTiming Timing() const { return TimingOf(standard_); }
    base::Duration Start() const { return start_; }

    TestPicture Picture() const;
    TestTone Tone() const { return TestTone(Channel()); }

    // Frames (samples at `rate`) complete at clock time `now`.
    std::uint64_t FramesBy(base::Duration now) const;
    std::uint64_t SamplesBy(base::Duration now, std::uint32_t rate) const;

    void RenderFrame(std::uint64_t index, PixelLayout layout, std::span<std::uint8_t> out) const {
        Picture().Render(index, layout, out);
    }
    void RenderAudio(std::uint64_t first, std::uint32_t rate, std::uint32_t channels,
                     std::span<std::int16_t> out) const;

    // Line-21 caption bytes of frame `index` (field 1): the text "CH07 " repeated, two characters a frame,
    // each with odd parity in bit 7; without a station the null pair (0x80, 0x80).
    std::array<std::uint8_t, 2> CaptionPair(std::uint64_t index) const;

  private:
    VideoStandard standard_;
    std::uint32_t channel_;
    base::Duration start_;
    std::function<ChannelSignal()> program_;
};

// Odd parity in bit 7, as line-21 captions carry it.
constexpr std::uint8_t WithOddParity(std::uint8_t c) {
    std::uint8_t bits = c & 0x7F;
    int ones = 0;
    for (std::uint8_t b = bits; b != 0; b >>= 1) {
        ones += b & 1;
    }
    return static_cast<std::uint8_t>(ones % 2 == 0 ? bits | 0x80 : bits);
}

}  // namespace hardware
