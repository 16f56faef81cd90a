#include "hardware/board/test_tone.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace hardware {

void TestTone::Render(std::uint64_t first, std::uint32_t rate, std::uint32_t channels,
                      std::span<std::int16_t> out) const {
    if (rate == 0 || channels == 0 || out.size() % channels != 0) {
        throw std::invalid_argument("tone: bad rate, channel count or buffer size");
    }
    const std::uint64_t f = FrequencyHz();
    const std::size_t frames = out.size() / channels;
    for (std::size_t i = 0; i < frames; ++i) {
        // Whole periods drop out in integer arithmetic, so the phase stays exact however long the tone runs.
        const std::uint64_t cycle = (first + i) * f % rate;
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(cycle) / rate;
        const auto s = static_cast<std::int16_t>(std::lround(kAmplitude * std::sin(phase)));
        for (std::uint32_t c = 0; c < channels; ++c) {
            out[i * channels + c] = s;
        }
    }
}

}  // namespace hardware
