// The main job's recording on a booted simulated card, on the virtual clock: a whole recording holds what
// was asked for, as ffprobe reads it; one whose stream breaks off says so.
#include <gtest/gtest.h>

#include "driver/chip/stream/stream_object.h"
#include "driver/chip/testing/firmware_card_fixture.h"
#include "hardware/media/testing/ffmpeg_tools.h"
#include "hardware/streams/firmware_streams.h"
#include "tools/card_recording.h"

namespace tools {
namespace {

using namespace std::chrono_literals;
namespace hwt = hardware::testing;

class CardRecordingTest : public chip::testing::FirmwareCardFixture {
  protected:
    void SetUp() override {
        MakeCard(hardware::BoardKind::DualCx2584x);
        streams = &sim->Chip().Install<hardware::FirmwareStreams>();
        Boot();
        ASSERT_TRUE(ctx->engineRunning);
    }

    hardware::FirmwareStreams* streams = nullptr;
    hwt::TempFile file{".mpg"};
};

TEST_F(CardRecordingTest, HoldsTheSecondsAskedForAsFfprobeReadsThem) {
    if (!hwt::ToolAvailable("ffprobe")) {
        GTEST_SKIP() << "ffprobe is needed";
    }
    const RecordingResult r = RecordProgramStream(ctx, file.Path().string(), 2);
    EXPECT_TRUE(RecordingComplete(r, 2));
    EXPECT_FALSE(r.broken);
    EXPECT_GE(r.seconds, 2.0);
    const hwt::ProbeResult probe = hwt::ProbeFile(file.Path());
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_NEAR(probe.duration, r.seconds, 0.1);
    EXPECT_EQ(r.bytes, static_cast<long long>(file.Read().size()));
}

TEST_F(CardRecordingTest, AStreamThatBreaksOffIsReportedShort) {
    // The firmware reports the stream aborted one second in.
    sim->Chip().ScheduleAfter(1s, [this] {
        chip::StreamObjectRef object = chip::StreamLookup(ctx, 0);
        ASSERT_TRUE(object);
        streams->AbortStream(chip::StreamHandleOf(object.Get()));
    });
    const RecordingResult r = RecordProgramStream(ctx, file.Path().string(), 5);
    EXPECT_FALSE(RecordingComplete(r, 5));
    EXPECT_LT(r.seconds, 2.0);
}

}  // namespace
}  // namespace tools
