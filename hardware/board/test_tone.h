#pragma once
// The sound of one tuned channel: a sine tone whose frequency differs per channel, as 16-bit PCM.

#include <cstdint>
#include <span>

namespace hardware {

class TestTone {
  public:
    static constexpr std::int16_t kAmplitude = 9830;  // about -10 dBFS

    // A line input's sound: a frequency no station's tone has.
    static constexpr std::uint32_t kLineInputHz = 2500;

    // 400 Hz for channel 0, 100 Hz more per channel, repeating after 16 channels.
    explicit TestTone(std::uint32_t channel) : frequencyHz_(400 + 100 * (channel % 16)) {}
    static TestTone LineInput() { return TestTone(Hz{kLineInputHz}); }

    std::uint32_t FrequencyHz() const { return frequencyHz_; }

    // Interleaved samples from sample `first` on at `rate` Hz; every channel carries the tone. The phase
    // follows the sample number, so consecutive calls join without a click. `out.size()` must be a
    // multiple of `channels` (std::invalid_argument otherwise).
    void Render(std::uint64_t first, std::uint32_t rate, std::uint32_t channels,
                std::span<std::int16_t> out) const;

  private:
    struct Hz {
        std::uint32_t value;
    };
    explicit TestTone(Hz hz) : frequencyHz_(hz.value) {}

    std::uint32_t frequencyHz_;
};

}  // namespace hardware
