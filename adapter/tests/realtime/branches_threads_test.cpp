// The live preview and the record branch added, run until the writer stops at its limit, stopped and removed
// over and over on a streaming card on the host's real threads, while the three monitors poll every 150 ms:
// the polls read the writer, the run words and the built flags that the commands change under them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "adapter/graph_manager.h"
#include "adapter/tests/adapter_fixture.h"
#include "adapter/tests/mpeg2_record.h"
#include "driver/ks/tests/driver_host.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/outside/media/module.h"

namespace nuvra::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 5;

// Counts the reports of each flag.
class CountingCallback final : public INuvraCallback {
  public:
    HRESULT OnEvent(int, int code, NuvraEventData*) override {
        ++events[code == NUVRA_EVT_VIDEO_LOCK ? 0 : code == NUVRA_EVT_LIMIT ? 1 : 2];
        return S_OK;
    }
    std::atomic<int> events[3] = {};
};

class BranchesUnderPolls : public AdapterFixture {
  protected:
    void TearDown() override {
        Close(0);
        AdapterFixture::TearDown();
    }
    HRESULT Branch(int type, int channel, int remove) {
        return Send(0, NUVRA_CMD_SET_BRANCH, &type, &channel, &remove);
    }
    HRESULT AllState(int action) { return Send(0, NUVRA_CMD_SET_ALL_STATE, &action); }

    FakeIicRegistration iic{fakeBus};
    dshow_test::TempFolder folder;
    CountingCallback counting;  // outlives the adapter, whose threads report until it is closed
};

TEST_F(BranchesUnderPolls, AddRunStopRemoveWhileEveryMonitorPolls) {
    outside::RegisterOutsideMediaClasses();
    ASSERT_EQ(outside::InstallOutsideMedia(), S_OK);
    Start({Board::DualCx2584x}, devhost::testing::HostMode::Threaded);
    zq2avs::testing::InstallStreams(*host, cards[0]);
    ASSERT_EQ(Open(0), S_OK);
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_CALLBACK, &counting), S_OK);
    for (int flag : {NUVRA_EVT_VIDEO_LOCK, NUVRA_EVT_LIMIT, NUVRA_EVT_STATUS}) {
        int ms = 100;
        ASSERT_EQ(Send(0, NUVRA_CMD_SET_MONITOR_PERIOD, &flag, &ms), S_OK);
    }
    int mask = NUVRA_EVT_VIDEO_LOCK | NUVRA_EVT_LIMIT | NUVRA_EVT_STATUS;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_MONITOR, &mask), S_OK);
    int nullRenderer = 0;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_VIDEO_RENDERER, &nullRenderer), S_OK);
    const NuvraEncParams record = Mpeg2Record({});
    int channel = NUVRA_CH_HW_REC;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_ENC_PARAMS, &channel, &record), S_OK);
    std::int64_t limit = 64 * 1024;  // reached within a round: the limit poll reads a writer that stopped
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_RECORD_LIMIT, &limit), S_OK);

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        char file[260] = {};
        const std::wstring name = folder.Windows("round" + std::to_string(round) + ".mpg");
        std::snprintf(file, sizeof file, "%s", std::string(name.begin(), name.end()).c_str());
        ASSERT_EQ(Send(0, NUVRA_CMD_SET_RECORD_FILE, file), S_OK);
        ASSERT_EQ(Branch(NUVRA_GRAPH_PREVIEW, 0, 0), S_OK);
        ASSERT_EQ(Branch(NUVRA_GRAPH_HWENC, NUVRA_CH_HW_REC, 0), S_OK);
        ASSERT_EQ(AllState(NUVRA_GS_RUN), S_OK);
        // Until the writer has stopped at the limit, however long the card takes to stream on this machine.
        int reached = 0;
        for (auto waited = 0ms; !reached && waited < 60s; waited += 20ms) {
            std::this_thread::sleep_for(20ms);
            ASSERT_EQ(Send(0, NUVRA_CMD_IS_LIMIT_REACHED, &reached), S_OK);
        }
        EXPECT_EQ(reached, 1);
        ASSERT_EQ(AllState(NUVRA_GS_STOP), S_OK);
        EXPECT_EQ(std::filesystem::file_size(folder.Host("round" + std::to_string(round) + ".mpg")),
                  static_cast<std::uintmax_t>(limit))
            << "the writer stopped at the limit";
        ASSERT_EQ(Branch(NUVRA_GRAPH_HWENC, NUVRA_CH_HW_REC, 1), S_OK);
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(AllState(NUVRA_GS_TEARDOWN), S_OK);
    }
    mask = 0;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_MONITOR, &mask), S_OK);
    for (const std::atomic<int>& count : counting.events) {
        EXPECT_GT(count.load(), kRounds) << "each monitor polled through the rounds";
    }
}

}  // namespace
}  // namespace nuvra::testing
