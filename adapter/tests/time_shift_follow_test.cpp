// Time-shift playback that follows the recording on the dual-CX2584x card: channel 3 plays the file the
// record branch still writes, through the own reader that follows the recording's writer and the splitter
// behind it. Its position passes the length the file had when playback began, a seek to the end stays
// half a second behind the write head, and once the recording stops playback reaches the recording's end.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "adapter/file_source_graph.h"
#include "adapter/mpeg_capture_graph.h"
#include "adapter/settings_ctl.h"
#include "adapter/testing/filter_standins.h"
#include "adapter/tests/live_graph_fixture.h"
#include "platform/outside/interfaces.h"

namespace nuvra::testing {
namespace {

// Where the graph manager marks what is built: the hardware recording and the playback.
constexpr int kRecordingChoice = 2;
constexpr int kPlaybackChoice = 6;
constexpr int kPlaybackGraph = 2;

class TimeShiftFollowing : public LiveGraphFixture {
  protected:
    void SetUp() override {
        streaming = true;
        LiveGraphFixture::SetUp();
        RegisterFilterStandIns();
        ASSERT_EQ(InstallFilterStandIns(), S_OK);
        StoreSmallRecord();
        std::wcscpy(b()->wideSourceFile, folder.Windows("record.mpg").c_str());
        const std::int32_t timeShift[4] = {1, 1, 0, 0};
        std::memcpy(b()->timeShift, timeShift, sizeof timeShift);
        b()->recordLimit = std::int64_t{1} << 30;  // a ring far larger than the test writes
        capture = std::make_unique<CMpegCaptureGraph>(a(), b(), *core);
        playback = std::make_unique<CFileSourceGraph>(a(), b());
        settings = std::make_unique<CSettingsCtl>(a(), b());
    }
    void ReleaseGraphs() override {
        settings.reset();
        playback.reset();
        capture.reset();
    }
    std::int64_t Position() {
        std::int64_t ms = -1;
        EXPECT_EQ(settings->GetPosition(&ms), S_OK);
        return ms;
    }
    std::int64_t Recorded() {
        std::int64_t ms = -1;
        EXPECT_EQ(settings->GetRecordTime(&ms), S_OK);
        return ms;
    }
    // Lets the card stream in steps until `done` holds; false when it did not within `ms` of its time.
    bool StreamUntil(const std::function<bool()>& done, int ms) {
        for (int t = 0; t < ms; t += 40) {
            if (done()) {
                return true;
            }
            Stream(40);
        }
        return done();
    }
    bool Complete(IMediaEvent* events) {
        LONG code = 0;
        LONG_PTR first = 0;
        LONG_PTR second = 0;
        bool complete = false;
        while (events->GetEvent(&code, &first, &second, 0) == S_OK) {
            complete = complete || code == EC_COMPLETE;
            events->FreeEventParams(code, first, second);
        }
        return complete;
    }

    std::unique_ptr<CMpegCaptureGraph> capture;
    std::unique_ptr<CFileSourceGraph> playback;
    std::unique_ptr<CSettingsCtl> settings;
};

TEST_F(TimeShiftFollowing, PlaybackFollowsTheRecordingToItsEnd) {
    ASSERT_EQ(capture->AddBranch(NUVRA_CH_HW_REC), S_OK);
    IMediaControl* live = b()->graphControl[0];
    ASSERT_TRUE(SUCCEEDED(live->Run()));
    Stream(1500);
    ASSERT_EQ(playback->AddBranch(kPlayChannelMpeg), S_OK);
    b()->branches[kRecordingChoice].enabled = 1;
    b()->branches[kPlaybackChoice].enabled = 1;
    const std::int64_t atStart = Recorded();
    ASSERT_GT(atStart, 1000);
    IMediaControl* play = b()->graphControl[kPlaybackGraph];
    ASSERT_NE(play, nullptr);
    com::ComPtr<IMediaEvent> events;
    ASSERT_EQ(play->QueryInterface(IID_IMediaEvent, events.ReceiveVoid()), S_OK);
    ASSERT_TRUE(SUCCEEDED(play->Run()));

    // Within a few seconds of the card's time the position passes the length the file had at the start.
    EXPECT_TRUE(StreamUntil([&] { return Position() > atStart; }, 4000))
        << "position " << Position() << " ms, " << atStart << " ms recorded at the start";
    EXPECT_FALSE(Complete(events.get())) << "no end while the recording goes on";

    // A seek to the end lands half a second behind the write head, and playback goes on from there.
    const NuvraSeekRequest toEnd{1, 0, 0};
    const std::int64_t head = Recorded();
    ASSERT_EQ(settings->Seek(&toEnd), S_OK);
    EXPECT_EQ(Position(), head - 500);
    Stream(1000);
    EXPECT_GT(Position(), head - 500);
    EXPECT_LE(Position(), Recorded());

    // The recording stops; the graph manager then turns the reader's live flag on, and playback reaches
    // the recording's end.
    const std::int64_t recorded = Recorded();
    ASSERT_EQ(capture->FinishRecord(), S_OK);
    ASSERT_EQ(live->Stop(), S_OK);
    ASSERT_EQ(static_cast<IQnFileReaderControl*>(b()->fileReaderControl)->SetLiveFlag(1), S_OK);
    EXPECT_TRUE(StreamUntil([&] { return Complete(events.get()); }, 6000)) << "playback never ended";
    EXPECT_GE(Position(), recorded - 200) << "the last pictures played";
    ASSERT_EQ(play->Stop(), S_OK);
    ASSERT_EQ(playback->RemoveBranch(), S_OK);
}

}  // namespace
}  // namespace nuvra::testing
