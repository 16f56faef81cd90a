// The main job on real threads, as it runs for a user: every board booted and taken down again, and the
// encoder of the dual-CX2584x board recorded, the file read back by ffprobe and the decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "hardware/chip/board_kinds.h"
#include "hardware/media/testing/ffmpeg_tools.h"
#include "platform/kernel/executive.h"
#include "tools/card_run.h"

namespace tools {
namespace {

namespace hwt = hardware::testing;

class MainJobOnRealThreads : public ::testing::Test {
  protected:
    void SetUp() override { kernel::Executive::Get().StartThreaded(); }
    void TearDown() override {
        kernel::Executive::Get().Reset();
        if (HasFailure() && report) {
            std::rewind(report.get());
            char line[256];
            while (std::fgets(line, sizeof line, report.get())) {
                std::fputs(line, stderr);
            }
        }
    }

    // The report goes to a scratch file; it is shown when a check fails.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> report{std::tmpfile(), std::fclose};
};

TEST_F(MainJobOnRealThreads, EveryBoardBootsAndTheRecordingHoldsWhatWasAsked) {
    if (!hwt::ToolAvailable("ffprobe") || !hwt::ToolAvailable("ffmpeg")) {
        GTEST_SKIP() << "ffprobe and ffmpeg are needed";
    }
    ASSERT_TRUE(report);
    hwt::TempFile file(".mpg");
    const RecordingRequest recording{file.Path().string(), 3};
    for (const hardware::BoardDescription& board : hardware::kBoards) {
        const bool records = board.kind == hardware::BoardKind::DualCx2584x;
        EXPECT_TRUE(RunCard(board, records ? &recording : nullptr, report.get())) << board.name;
    }
    const hwt::ProbeResult probe = hwt::ProbeFile(file.Path(), true);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_GE(probe.duration, 2.9);
    const hwt::ProbedStream* video = probe.First("video");
    ASSERT_NE(video, nullptr);
    EXPECT_GE(video->frames, 87);
}

}  // namespace
}  // namespace tools
