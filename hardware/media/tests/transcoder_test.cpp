/*
 * Runs the transcoder end to end on small streams that ffmpeg generates, then has ffprobe read the
 * result back. The first two tests go through Run, which feeds the input in pieces and gathers the
 * output, and compare the probed size, rate and frame count with the configuration. The margin
 * test drives Push, Pump and EndInput by hand because it looks at the queue between those calls.
 * The last test feeds bytes that are no media stream and checks the failed state.
 */
#include "hardware/media/transcoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "hardware/media/testing/ffmpeg_tools.h"

namespace hardware {
namespace {

using testing::MakeWithFfmpeg;
using testing::Probe;
using testing::ProbeResult;

class TranscoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a missing tool shows up
        // as this one message and not as confusing probe errors.
        if (!testing::ToolAvailable("ffmpeg") || !testing::ToolAvailable("ffprobe")) {
            GTEST_FAIL() << "ffmpeg or ffprobe is missing: run scripts/install-deps.sh";
        }
    }

    // Pushes the input in pieces as a host would write it, pumping after each.
    static std::vector<std::uint8_t> Run(Transcoder& t, const std::vector<std::uint8_t>& input,
                                         std::size_t piece = 64 * 1024) {
        std::vector<std::uint8_t> out;
        for (std::size_t at = 0; at < input.size(); at += piece) {
            // The last piece is cut to what remains: 150000 bytes in pieces of 65536 go in as
            // 65536, 65536 and 18928.
            t.Push({input.data() + at, std::min(piece, input.size() - at)});
            t.Pump();
            const auto got = t.Output().TakeAll();
            out.insert(out.end(), got.begin(), got.end());
        }
        // Up to here the transcoder has held back its read margin, so this last pump may decode a
        // good part of the input, and its output has to be collected as well.
        t.EndInput();
        t.Pump();
        const auto got = t.Output().TakeAll();
        out.insert(out.end(), got.begin(), got.end());
        return out;
    }
};

TEST_F(TranscoderTest, ProgramStreamToAnotherSizeAndRate) {
    const auto input = MakeWithFfmpeg(
        "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=44100 -t 3 "
        "-c:v mpeg2video -b:v 2M -c:a mp2 -b:a 192k -f vob");
    EncoderConfig config;
    config.width = 720;
    config.height = 480;
    config.rateNum = 30000;
    config.rateDen = 1001;
    config.videoBitrate = 5'000'000;
    Transcoder transcoder(config);
    const auto out = Run(transcoder, input);
    EXPECT_TRUE(transcoder.Finished());
    EXPECT_TRUE(transcoder.InputHasVideo());
    EXPECT_TRUE(transcoder.InputHasAudio());
    const ProbeResult probe = Probe(out, true);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.formatName, "mpeg");
    const auto* video = probe.First("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codecName, "mpeg2video");
    EXPECT_EQ(video->width, 720);
    EXPECT_EQ(video->height, 480);
    EXPECT_EQ(video->frameRate, "30000/1001");
    // Three seconds at 30000/1001 make 89.91 frames; the 75 input pictures are repeated to fill
    // them. The tolerance allows for rounding at both ends.
    EXPECT_NEAR(video->frames, 3 * 29.97, 2);
    const auto* audio = probe.First("audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->codecName, "mp2");
    EXPECT_EQ(audio->sampleRate, 48000);  // resampled from 44.1 kHz
}

// A transport stream without audio: the output is a program stream with video only.
TEST_F(TranscoderTest, TransportStreamWithVideoOnly) {
    const auto input =
        MakeWithFfmpeg("-f lavfi -i testsrc=size=720x576:rate=25 -t 2 -c:v mpeg2video -b:v 3M -f mpegts");
    EncoderConfig config;
    config.width = 352;
    config.height = 288;
    config.rateNum = 25;
    config.rateDen = 1;
    config.videoBitrate = 1'500'000;
    Transcoder transcoder(config);
    // 100000 is no multiple of the 188-byte transport packet, so pushes end in the middle of
    // packets.
    const ProbeResult probe = Probe(Run(transcoder, input, 100'000), true);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.First("audio"), nullptr);
    const auto* video = probe.First("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, 352);
    EXPECT_EQ(video->frameRate, "25/1");
    EXPECT_NEAR(video->frames, 50, 1.5);
}

// While the input is open, a margin stays unread so the demultiplexer never sees a false end.
TEST_F(TranscoderTest, KeepsTheReadMarginWhileTheInputIsOpen) {
    const auto input = MakeWithFfmpeg(
        "-f lavfi -i testsrc=size=720x480:rate=30 -t 4 -c:v mpeg2video -b:v 8M -minrate 8M -maxrate 8M "
        "-bufsize 1835k -an -f vob");
    // The test needs more than 1 MiB to open the input plus 512 KiB of margin; four seconds at 8
    // Mbit/s give about 4 MB.
    ASSERT_GT(input.size(), Transcoder::kOpenBytes + Transcoder::kReadMargin);
    EncoderConfig config;
    Transcoder transcoder(config);
    // One byte short of the opening threshold, so Pump must return without touching the queue.
    transcoder.Push({input.data(), Transcoder::kOpenBytes - 1});
    transcoder.Pump();
    EXPECT_EQ(transcoder.QueuedInput(), Transcoder::kOpenBytes - 1);  // not even probed yet
    transcoder.Push({input.data() + Transcoder::kOpenBytes - 1, input.size() - (Transcoder::kOpenBytes - 1)});
    transcoder.Pump();
    // The margin is checked before each packet, so the last read may dip below it; 64 KiB of slack
    // covers two refills of the 32 KiB I/O buffer.
    EXPECT_GE(transcoder.QueuedInput(), Transcoder::kReadMargin - 64 * 1024);
    EXPECT_LT(transcoder.QueuedInput(), input.size());
    EXPECT_FALSE(transcoder.Finished());
    transcoder.EndInput();
    transcoder.Pump();
    EXPECT_TRUE(transcoder.Finished());
    EXPECT_EQ(transcoder.QueuedInput(), 0u);
    EXPECT_THROW(transcoder.Push(input), MediaError);
}

TEST_F(TranscoderTest, InputThatIsNoStreamFails) {
    std::vector<std::uint8_t> noise(300'000);
    // A fixed seed with wrapping unsigned arithmetic gives the same noise on each run.
    std::uint32_t x = 12345;
    for (auto& b : noise) {
        x = x * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    EncoderConfig config;
    Transcoder transcoder(config);
    transcoder.Push(noise);
    // 300000 bytes are below kOpenBytes, so without the end of input Pump would wait for more and
    // not throw.
    transcoder.EndInput();
    EXPECT_THROW(transcoder.Pump(), MediaError);
    EXPECT_TRUE(transcoder.Failed());
    EXPECT_FALSE(transcoder.Finished());
    EXPECT_NO_THROW(transcoder.Pump());  // stays failed, quietly
}

}  // namespace
}  // namespace hardware
