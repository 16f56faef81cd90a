// The monitor threads on real threads: reports that send commands while the test changes the mask, the
// notify flag and the callback under 100 ms polls, then destroys the adapter while reports keep coming.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "adapter/adapter_handles.h"
#include "adapter/command_entry.h"
#include "adapter/interface/nuvra_adapter_commands.h"
#include "adapter/tests/cardless_core.h"
#include "adapter/tests/fake_iic_manager.h"
#include "hwaccess/mgr/interface/nuvra_adapter_entry.h"
#include "platform/com/testing/environment.h"

namespace nuvra {
namespace {

using namespace std::chrono_literals;

HRESULT Send(NuvraHandle id, unsigned code, void* first = nullptr, void* second = nullptr) {
    NuvraParamBlock p{};
    p.p[0] = first;
    p.p[1] = second;
    return DoCommand(id, code, &p);
}

// Asks the adapter for its mask from inside every report.
class CommandingCallback final : public INuvraCallback {
  public:
    HRESULT OnEvent(int, int code, NuvraEventData*) override {
        int mask = 0;
        // Once a destroy has retired the id this may be refused, so answered can stay below the
        // number of reports.
        if (Send(id.load(), NUVRA_CMD_GET_MONITOR, &mask) == S_OK) {
            ++answered;
        }
        // Slot 0 counts video lock, slot 1 the limit, and slot 2 takes whatever other code
        // arrives.
        ++events[code == NUVRA_EVT_VIDEO_LOCK ? 0 : code == NUVRA_EVT_LIMIT ? 1 : 2];
        return S_OK;
    }
    // Atomic because reports read it on other threads; the test fills it in before it registers
    // the callback.
    std::atomic<NuvraHandle> id{0};
    std::atomic<int> answered{0};
    std::atomic<int> events[3] = {};
};

TEST(MonitorThreads, ReportsSendCommandsWhileSettingsChangeAndDestroyEndsThem) {
    com::testing::Environment env;
    testing::FakeIicBus bus;
    testing::FakeIicRegistration iic{bus};
    testing::CardlessCores cardless;
    NuvraCreateBlock block{};
    NuvraHandle id = 0;
    NuvraParamBlock p{};
    p.p[0] = &block;
    p.p[1] = &id;
    ASSERT_EQ(DoCommand(kNuvraNoAdapter, NUVRA_CMD_CREATE, &p), S_OK);
    CommandingCallback callback;
    callback.id = id;
    // At 100 ms the 1.5 s loop below leaves room for about fifteen polls of each flag.
    for (int flag : {1, 4, 8}) {
        int ms = 100;
        ASSERT_EQ(Send(id, NUVRA_CMD_SET_MONITOR_PERIOD, &flag, &ms), S_OK);
    }
    int mask = 1 | 4 | 8;
    ASSERT_EQ(Send(id, NUVRA_CMD_SET_MONITOR, &mask), S_OK);
    ASSERT_EQ(Send(id, NUVRA_CMD_SET_CALLBACK, &callback), S_OK);

    const auto until = std::chrono::steady_clock::now() + 1500ms;
    for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
        // The periods 5, 3 and 7 share no factor, so the settings meet in all their combinations
        // within 105 rounds. Round 0 has notify off, the extra bit 32 and no callback; round 15
        // has the first two again, but with the callback set.
        int notify = round % 5 != 0 ? 1 : 0;
        ASSERT_EQ(Send(id, NUVRA_CMD_SET_NOTIFY, &notify), S_OK);
        mask = round % 3 == 0 ? (1 | 4 | 8 | 32) : (1 | 4 | 8);
        ASSERT_EQ(Send(id, NUVRA_CMD_SET_MONITOR, &mask), S_OK);
        ASSERT_EQ(Send(id, NUVRA_CMD_SET_CALLBACK, round % 7 != 0 ? &callback : nullptr), S_OK);
        std::this_thread::sleep_for(5ms);
    }
    // The last round may have left notify off or the callback null. Both are turned on again so
    // that the destroy meets live reports; either mask from the loop keeps bits 1, 4 and 8.
    int notify = 1;
    ASSERT_EQ(Send(id, NUVRA_CMD_SET_NOTIFY, &notify), S_OK);
    ASSERT_EQ(Send(id, NUVRA_CMD_SET_CALLBACK, &callback), S_OK);
    NuvraParamBlock none{};
    EXPECT_EQ(DoCommand(id, NUVRA_CMD_DESTROY, &none), S_OK);
    // Taken only after the destroy has returned. The 300 ms that follow span three poll periods,
    // so a monitor still running would raise the sum. The callback lives on this stack, so a later
    // report would reach a dead object.
    const int after = callback.events[0] + callback.events[1] + callback.events[2];
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(callback.events[0] + callback.events[1] + callback.events[2], after) << "no report after 5102";
    // Only a count above zero is asked for, since the rounds without notify or callback make the
    // exact number depend on timing.
    for (const auto& count : callback.events) {
        EXPECT_GT(count.load(), 0);
    }
    EXPECT_GT(callback.answered.load(), 0);
    EXPECT_EQ(AdapterHandles::Instance().LiveCount(), 0);
}

}  // namespace
}  // namespace nuvra
