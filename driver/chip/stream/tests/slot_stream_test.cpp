// Stream slots end to end on a booted simulated card: the firmware encodes the board's signal and transcodes
// what the host writes; the bytes read back are checked by ffprobe.
#include <gtest/gtest.h>

#include "driver/chip/stream/slot_control.h"
#include "driver/chip/stream/tests/slot_stream_fixture.h"
#include "hardware/media/testing/ffmpeg_tools.h"

namespace chip::testing {
namespace {

using namespace std::chrono_literals;
namespace hwt = hardware::testing;

class SlotStreamTest : public SlotStreamFixture {};

TEST_F(SlotStreamTest, EncoderSlotDeliversAProgramStreamOfTheRequestedShape) {
    StreamCreateBlock b = EncoderBlock(kProgramStreamFlags);
    const StreamHandle handle = CreateEncoder(b);
    ASSERT_NE(handle, kNoStreamHandle);
    EXPECT_EQ(ctx->requests.inFlight[kInFlightSlots], 1);
    EXPECT_TRUE(streams->IsOpen(handle));

    const auto bytes = Collect(handle, 0x201, 3s, 10s);
    ASSERT_GT(bytes.size(), 1'000'000u);
    // Exactly what the firmware handed over, in order, once.
    EXPECT_EQ(bytes, streams->Delivered(handle, 0));

    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);
    EXPECT_EQ(ctx->requests.inFlight[kInFlightSlots], 0);
    EXPECT_FALSE(streams->IsOpen(handle));
    // The handle is dead once the slot is free.
    EXPECT_EQ(Close(handle), HAL_STATUS_FAILED);

    const hwt::ProbeResult probe = hwt::Probe(bytes, true);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.formatName, "mpeg");
    const auto* video = probe.First("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codecName, "mpeg2video");
    EXPECT_EQ(video->width, 720);
    EXPECT_EQ(video->height, 480);
    EXPECT_EQ(video->frameRate, "30000/1001");
    EXPECT_GT(video->frames, 80);
    const auto* audio = probe.First("audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->codecName, "mp2");
    EXPECT_EQ(audio->sampleRate, 48000);
}

TEST_F(SlotStreamTest, RoutedSlotTranscodesAFileTheHostWrites) {
    const auto input = hwt::MakeWithFfmpeg(
        "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=600:sample_rate=48000 -t 2 "
        "-c:v mpeg2video -b:v 2M -c:a mp2 -f vob");
    StreamRoutedCreateBlock b = RoutedBlock(0x1 | 0x100 | 0xC0000000 | 0x200000);
    const StreamHandle handle = CreateRouted(b);
    ASSERT_NE(handle, kNoStreamHandle);

    // The host writes the file in pieces larger than a port buffer: each write reports what was taken.
    std::vector<StreamIo*> writes;
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t n = std::min<std::size_t>(100'000, input.size() - at);
        writes.push_back(&Write(handle, 0x1, std::span(input).subspan(at, n)));
        k.RunFor(5ms);
        ASSERT_EQ(writes.back()->finishes, 1);
        ASSERT_EQ(writes.back()->Status(), HAL_STATUS_DONE);
        at += writes.back()->write.length;
        EXPECT_LE(writes.back()->write.length, 0x10000u);
    }
    StreamIo& marker = Write(handle, 0x1 | buffer_flags::kEndOfStream, {});
    k.RunFor(5ms);
    EXPECT_EQ(marker.Status(), HAL_STATUS_DONE);

    const auto bytes = Collect(handle, 0x201, 1h, 20s);
    EXPECT_EQ(bytes, streams->Delivered(handle, 0));
    EXPECT_EQ(streams->Find(handle)->InputBytes(), input.size());
    EXPECT_EQ(Close(handle), HAL_STATUS_DONE);

    const hwt::ProbeResult probe = hwt::Probe(bytes, true);
    ASSERT_TRUE(probe.ok) << probe.error;
    const auto* video = probe.First("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, 720);
    EXPECT_EQ(video->height, 480);
    EXPECT_EQ(video->frameRate, "30000/1001");
    EXPECT_NEAR(video->frames, 60, 2);
    EXPECT_NE(probe.First("audio"), nullptr);
}

}  // namespace
}  // namespace chip::testing
