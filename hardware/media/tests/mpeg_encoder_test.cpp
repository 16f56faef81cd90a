#include "hardware/media/mpeg_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "hardware/board/signal_source.h"
#include "hardware/media/testing/ffmpeg_tools.h"

namespace hardware {
namespace {

using testing::Probe;
using testing::ProbeResult;

// Feeds `seconds` of the board's picture and tone of `channel` into the encoder at the encoder's frame rate
// (the picture shown at each output frame's time) and ends the stream.
std::vector<std::uint8_t> EncodeSignal(const EncoderConfig& config, VideoStandard standard, double seconds,
                                       std::uint32_t channel = 1) {
    MpegEncoder encoder(config);
    const TestPicture picture(standard, channel);
    const TestTone tone(channel);
    const VideoTiming t = picture.Timing();
    std::vector<std::uint8_t> frame(FrameBytes(PixelLayout::Uyvy, t.width, t.height));
    const auto frames = static_cast<std::uint64_t>(seconds * config.rateNum / config.rateDen);
    std::uint64_t samples = 0;
    std::vector<std::int16_t> pcm;
    for (std::uint64_t k = 0; k < frames; ++k) {
        const std::uint64_t shown =
            k * config.rateDen * t.rateNum / (std::uint64_t{config.rateNum} * t.rateDen);
        picture.Render(shown, PixelLayout::Uyvy, frame);
        encoder.AddVideo({PixelLayout::Uyvy, t.width, t.height, frame});
        // Audio up to the end of this frame.
        const std::uint64_t until = (k + 1) * config.rateDen * config.sampleRate / config.rateNum;
        pcm.resize((until - samples) * config.audioChannels);
        tone.Render(samples, config.sampleRate, config.audioChannels, pcm);
        encoder.AddAudio(pcm);
        samples = until;
    }
    encoder.Finish();
    return encoder.Output().TakeAll();
}

class EncoderFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::ToolAvailable("ffprobe")) {
            GTEST_FAIL() << "ffprobe is missing: run scripts/install-deps.sh";
        }
    }
};

struct SizeCase {
    const char* name;
    VideoStandard standard;
    std::uint32_t width, height, rateNum, rateDen;
    const char* probedRate;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name << " (" << c.width << "x" << c.height << " at " << c.rateNum << "/" << c.rateDen << ")";
}

class EncoderSizes : public EncoderFixture, public ::testing::WithParamInterface<SizeCase> {};

// The program stream carries MPEG-2 video at the size and rate asked for and layer II audio.
TEST_P(EncoderSizes, ProgramStreamAsAsked) {
    const SizeCase& c = GetParam();
    EncoderConfig config;
    config.width = c.width;
    config.height = c.height;
    config.rateNum = c.rateNum;
    config.rateDen = c.rateDen;
    config.videoBitrate = 4'000'000;
    const auto bytes = EncodeSignal(config, c.standard, 2.0);
    ASSERT_GT(bytes.size(), 100'000u);
    EXPECT_EQ(bytes[0], 0x00);  // pack start code 00 00 01 BA, MPEG-2 pack header
    EXPECT_EQ(bytes[3], 0xBA);
    EXPECT_EQ(bytes[4] & 0xC0, 0x40);
    const ProbeResult probe = Probe(bytes, true);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.formatName, "mpeg");
    const auto* video = probe.First("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codecName, "mpeg2video");
    EXPECT_EQ(video->width, int(c.width));
    EXPECT_EQ(video->height, int(c.height));
    EXPECT_EQ(video->frameRate, c.probedRate);
    EXPECT_NEAR(video->frames, 2.0 * c.rateNum / c.rateDen, 1.5);
    const auto* audio = probe.First("audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->codecName, "mp2");
    EXPECT_EQ(audio->sampleRate, 48000);
    EXPECT_EQ(audio->channels, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, EncoderSizes,
    ::testing::Values(SizeCase{"NtscFull", VideoStandard::Ntsc, 720, 480, 30000, 1001, "30000/1001"},
                      SizeCase{"PalFull", VideoStandard::Pal, 720, 576, 25, 1, "25/1"},
                      SizeCase{"NtscCif", VideoStandard::Ntsc, 352, 240, 30000, 1001, "30000/1001"},
                      SizeCase{"PalHalf", VideoStandard::Pal, 352, 576, 25, 1, "25/1"},
                      SizeCase{"Fifteen", VideoStandard::Ntsc, 352, 240, 15, 1, "15/1"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(EncoderFixture, ElementaryStreamsAndOtherAudio) {
    EncoderConfig video;
    video.container = OutputContainer::VideoElementary;
    video.chroma422 = true;
    ProbeResult probe = Probe(EncodeSignal(video, VideoStandard::Ntsc, 1.0));
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.formatName, "mpegvideo");
    ASSERT_EQ(probe.streams.size(), 1u);
    EXPECT_EQ(probe.streams[0].width, 720);

    EncoderConfig audio;
    audio.container = OutputContainer::AudioElementary;
    audio.sampleRate = 44100;
    audio.audioChannels = 1;
    audio.audioBitrate = 128'000;
    probe = Probe(EncodeSignal(audio, VideoStandard::Pal, 1.0));
    ASSERT_TRUE(probe.ok) << probe.error;
    ASSERT_EQ(probe.streams.size(), 1u);
    EXPECT_EQ(probe.streams[0].codecName, "mp2");
    EXPECT_EQ(probe.streams[0].sampleRate, 44100);
    EXPECT_EQ(probe.streams[0].channels, 1);
}

// Output appears while the stream runs, not only at its end, and a bit rate shows in the size.
TEST_F(EncoderFixture, OutputFlowsWhileEncodingAndFollowsTheBitRate) {
    EncoderConfig config;
    config.withAudio = false;
    config.videoBitrate = 2'000'000;
    config.constantRate = true;
    MpegEncoder encoder(config);
    const TestPicture picture(VideoStandard::Ntsc, 2);
    std::vector<std::uint8_t> frame(FrameBytes(PixelLayout::I420, 720, 480));
    for (int i = 0; i < 45; ++i) {
        picture.Render(i, PixelLayout::I420, frame);
        encoder.AddVideo({PixelLayout::I420, 720, 480, frame});
    }
    EXPECT_GT(encoder.Output().Size(), 50'000u);
    EXPECT_EQ(encoder.VideoFrames(), 45u);
    for (int i = 45; i < 150; ++i) {
        picture.Render(i, PixelLayout::I420, frame);
        encoder.AddVideo({PixelLayout::I420, 720, 480, frame});
    }
    encoder.Finish();
    EXPECT_THROW(encoder.AddVideo({PixelLayout::I420, 720, 480, frame}), MediaError);
    // Five seconds at 2 Mbit/s: about 1.25 MB.
    const double bytes = static_cast<double>(encoder.Output().Size());
    EXPECT_GT(bytes, 0.8 * 1.25e6);
    EXPECT_LT(bytes, 1.3 * 1.25e6);
}

TEST(MpegEncoderConfig, RefusesWhatItCannotEncode) {
    const auto refused = [](auto change) {
        EncoderConfig c;
        change(c);
        EXPECT_THROW(MpegEncoder{c}, MediaError);
    };
    refused([](EncoderConfig& c) { c.width = 4096; });
    refused([](EncoderConfig& c) { c.height = 7; });
    refused([](EncoderConfig& c) { c.rateNum = 0; });
    refused([](EncoderConfig& c) { c.videoBitrate = 0; });
    refused([](EncoderConfig& c) { c.peakBitrate = 1'000'000; });
    refused([](EncoderConfig& c) { c.sampleRate = 11025; });
    refused([](EncoderConfig& c) { c.audioChannels = 6; });
    refused([](EncoderConfig& c) { c.withAudio = c.withVideo = false; });
    EncoderConfig ok;
    MpegEncoder encoder(ok);
    std::vector<std::uint8_t> tooSmall(100);
    EXPECT_THROW(encoder.AddVideo({PixelLayout::Uyvy, 720, 480, tooSmall}), MediaError);
    std::vector<std::int16_t> odd(3);
    EXPECT_THROW(encoder.AddAudio(odd), MediaError);
}

TEST(ByteQueue, KeepsOrderAcrossPartialReads) {
    ByteQueue q;
    std::vector<std::uint8_t> in(1000);
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<std::uint8_t>(i * 7);
    }
    std::vector<std::uint8_t> out;
    std::size_t fed = 0;
    std::uint8_t chunk[37];
    while (out.size() < in.size()) {
        if (fed < in.size()) {
            const std::size_t n = std::min<std::size_t>(91, in.size() - fed);
            q.Append({in.data() + fed, n});
            fed += n;
        }
        const std::size_t got = q.Read(chunk);
        out.insert(out.end(), chunk, chunk + got);
    }
    EXPECT_EQ(out, in);
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(q.TotalAppended(), 1000u);
}

}  // namespace
}  // namespace hardware
