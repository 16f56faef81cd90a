/*
 * Turns clock time and the signal being shown into frame and sample counts, pictures, sound and
 * captions. Showing() decides what is on, and the picture, audio and caption methods ask it afresh
 * on each call, so a followed channel takes effect at once. The counts depend on start_ and the
 * rate but not on the channel, so retuning leaves them running.
 */
#include "hardware/board/signal_source.h"

#include <algorithm>
#include <cstdio>

namespace hardware {
namespace {

constexpr std::uint64_t kNsPerSecond = 1'000'000'000u;

std::uint64_t ElapsedNs(base::Duration start, base::Duration now) {
    // A clock reading before the start counts as zero, where the unsigned result would otherwise
    // be huge.
    return now > start ? static_cast<std::uint64_t>((now - start).count()) : 0;
}

// floor(ns * num / (den * 1e9)) without overflow for any run shorter than a few days.
std::uint64_t UnitsIn(std::uint64_t ns, std::uint64_t num, std::uint64_t den) {
    const std::uint64_t seconds = ns / kNsPerSecond;
    const std::uint64_t rest = ns % kNsPerSecond;
    // Dividing once at the end floors only once: 1.5 s at 48000 per second gives exactly 72000.
    return (seconds * num * kNsPerSecond + rest * num) / (den * kNsPerSecond);
}

}  // namespace

SignalSource::SignalSource(VideoStandard standard, std::uint32_t channel)
    : standard_(standard), channel_(channel), start_(base::SystemClock().Now()) {}

std::uint64_t SignalSource::FramesBy(base::Duration now) const {
    const VideoTiming t = Timing();
    return UnitsIn(ElapsedNs(start_, now), t.rateNum, t.rateDen);
}

std::uint64_t SignalSource::SamplesBy(base::Duration now, std::uint32_t rate) const {
    return UnitsIn(ElapsedNs(start_, now), rate, 1);
}

ChannelSignal SignalSource::Showing() const {
    if (program_) {
        return program_();
    }
    // Without a program to follow, a station is made up from the set standard and channel; its
    // frequency of 0 marks no real carrier.
    return {PictureKind::Station,
            Station{0, standard_ == VideoStandard::Pal ? standard::kPalB : standard::kNtscM, channel_}};
}

std::uint32_t SignalSource::Channel() const {
    const ChannelSignal s = Showing();
    return s.station ? s.station->channel : 0;
}

TestPicture SignalSource::Picture() const {
    const ChannelSignal s = Showing();
    return TestPicture(standard_, s.station ? s.station->channel : 0, s.kind);
}

void SignalSource::RenderAudio(std::uint64_t first, std::uint32_t rate, std::uint32_t channels,
                               std::span<std::int16_t> out) const {
    const ChannelSignal s = Showing();
    // Line input is tested before the picture kind, so it is heard even while the picture shows no
    // signal.
    if (s.sound == SoundKind::LineInput) {
        TestTone::LineInput().Render(first, rate, channels, out);
        return;
    }
    if (s.kind == PictureKind::NoSignal) {
        std::fill(out.begin(), out.end(), std::int16_t{0});
        return;
    }
    Tone().Render(first, rate, channels, out);
}

std::array<std::uint8_t, 2> SignalSource::CaptionPair(std::uint64_t index) const {
    const ChannelSignal s = Showing();
    if (!s.station) {
        return {0x80, 0x80};
    }
    char text[8];
    // The remainder keeps the number at two digits and the text at the five characters kLength
    // counts on; channel 1015 appears as "CH15 ".
    std::snprintf(text, sizeof text, "CH%02u ", s.station->channel % 100);
    constexpr std::uint64_t kLength = 5;
    // Five characters taken two at a time straddle the end: channel 7 sends "CH", "07", " C",
    // "H0", "7 ", then starts over at index 5.
    const std::uint64_t at = index * 2 % kLength;
    return {WithOddParity(static_cast<std::uint8_t>(text[at])),
            WithOddParity(static_cast<std::uint8_t>(text[(at + 1) % kLength]))};
}

}  // namespace hardware
