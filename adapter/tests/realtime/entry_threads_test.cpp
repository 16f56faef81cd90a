// The command entry on real threads: destroying an adapter retires its id at once and then waits for the
// commands already running on it, so a command racing the destroy never runs on a freed adapter; commands
// on one adapter never overlap.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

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
// Bounds the gate's wait and the test's own waits for the gate and for the retired id, so a broken
// hand-off shows as a failed check after 20 s.
constexpr auto kDeadline = 20s;

// A tuner whose SetChannel waits until the test lets it go; the others count how many run at once.
class GateTuner final : public TunerCommands {
  public:
    HRESULT SetChannel(int) override {
        // A promise can be set only once, so one GateTuner serves a single SetChannel; a second
        // would throw.
        entered.set_value();
        // The test has to assign release before it sends the command, since waiting on an empty
        // shared_future is undefined. A timeout returns E_FAIL, which fails the S_OK check on the
        // blocked command.
        return release.wait_for(kDeadline) == std::future_status::ready ? S_OK : E_FAIL;
    }
    HRESULT SetFrequency(int) override {
        const int now = ++running;
        peak = std::max(peak.load(), now);
        // Keeps the call busy long enough for an overlapping one to raise running to 2, and leaves
        // 1000 in work for each finished call.
        for (int i = 0; i < 1000; ++i) {
            ++work;
        }
        --running;
        return S_OK;
    }
    HRESULT SetTunerMode(int) override { return S_OK; }
    HRESULT GetTunerMode(int*) override { return S_OK; }
    HRESULT SetTunerInput(int) override { return S_OK; }
    HRESULT GetTunerInput(int*) override { return S_OK; }
    HRESULT GetTunerStandard(int*) override { return S_OK; }
    HRESULT SetCountry(int) override { return S_OK; }
    HRESULT GetCountry(int*) override { return S_OK; }
    HRESULT GetSignal(int*) override { return S_OK; }
    HRESULT GetChannelRange(int*, int*) override { return S_OK; }
    HRESULT GetFrequency(int*) override { return S_OK; }
    HRESULT GetChannel(int*) override { return S_OK; }

    std::promise<void> entered;
    std::shared_future<void> release;
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<long> work{0};
};

NuvraHandle Create() {
    NuvraCreateBlock block{};
    NuvraHandle id = 0;
    NuvraParamBlock p{};
    p.p[0] = &block;
    p.p[1] = &id;
    EXPECT_EQ(DoCommand(kNuvraNoAdapter, NUVRA_CMD_CREATE, &p), S_OK);
    return id;
}

HRESULT Send(NuvraHandle id, unsigned code, void* slot = nullptr) {
    NuvraParamBlock p{};
    p.p[0] = slot;
    return DoCommand(id, code, &p);
}

// Puts a GateTuner into a live adapter under its lock. The hold is declared before the lock, so on
// return the lock goes first, while the adapter is still held. The returned reference is good only
// as long as the adapter keeps the tuner.
GateTuner& Install(NuvraHandle id) {
    auto tuner = std::make_unique<GateTuner>();
    GateTuner& ref = *tuner;
    AdapterHandles::Hold hold = AdapterHandles::Instance().Enter(id);
    std::lock_guard lock(hold.get()->Lock());
    hold.get()->Owners().tuner = std::move(tuner);
    return ref;
}

TEST(EntryThreads, DestroyWaitsForTheCommandInsideAndRefusesNewOnes) {
    com::testing::Environment env;
    testing::FakeIicBus bus;
    testing::FakeIicRegistration iic{bus};
    testing::CardlessCores cardless;
    const NuvraHandle id = Create();
    GateTuner& tuner = Install(id);
    std::promise<void> release;
    // Set before the command thread starts, because SetChannel reads it there without a lock.
    tuner.release = release.get_future().share();
    auto entered = tuner.entered.get_future();

    // launch::async is needed: a deferred call would not run until get(), and the wait for entered
    // below would time out.
    auto inside = std::async(std::launch::async, [id] {
        int channel = 7;
        return Send(id, NUVRA_CMD_SET_CHANNEL, &channel);
    });
    // The destroy may start only once the command is inside the tuner; sent earlier, it could
    // retire the id first and the command would be refused.
    ASSERT_EQ(entered.wait_for(kDeadline), std::future_status::ready);
    auto destroy = std::async(std::launch::async, [id] {
        NuvraParamBlock p{};
        return DoCommand(id, NUVRA_CMD_DESTROY, &p);
    });
    // Once the id is retired, new commands are refused while the running one keeps its adapter.
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    // Each successful Enter gives a temporary hold that ends with the condition, so the loop holds
    // nothing while it yields.
    while (AdapterHandles::Instance().Enter(id) && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    int hz = 0;
    EXPECT_EQ(Send(id, NUVRA_CMD_SET_FREQUENCY, &hz), E_INVALIDARG);
    EXPECT_EQ(destroy.wait_for(0s), std::future_status::timeout) << "destroyed under a running command";
    // Read before the release, because the tuner may go with the adapter once the destroy can
    // finish. Zero shows that the refused SetFrequency did not reach it.
    EXPECT_EQ(tuner.work.load(), 0);

    release.set_value();
    EXPECT_EQ(inside.get(), S_OK);
    EXPECT_EQ(destroy.get(), S_OK);
    EXPECT_EQ(Send(id, NUVRA_CMD_SET_FREQUENCY, &hz), E_INVALIDARG);
    EXPECT_EQ(AdapterHandles::Instance().LiveCount(), 0);
}

TEST(EntryThreads, CommandsOnOneAdapterNeverOverlapAndAdaptersRunApart) {
    com::testing::Environment env;
    testing::FakeIicBus bus;
    testing::FakeIicRegistration iic{bus};
    testing::CardlessCores cardless;
    const NuvraHandle ids[] = {Create(), Create()};
    GateTuner* tuners[] = {&Install(ids[0]), &Install(ids[1])};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Even t goes to the first adapter and odd t to the second, so four threads compete for
        // each.
        threads.emplace_back([&, t] {
            int hz = t;
            for (int i = 0; i < 200; ++i) {
                EXPECT_EQ(Send(ids[t % 2], NUVRA_CMD_SET_FREQUENCY, &hz), S_OK);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    for (GateTuner* tuner : tuners) {
        EXPECT_EQ(tuner->peak.load(), 1);
        // Four threads of 200 commands at 1000 steps make 800000, so no command was lost. The
        // counter is atomic and would add up even with overlaps; those show only in peak.
        EXPECT_EQ(tuner->work.load(), 4 * 200 * 1000);
    }
    // The tuner pointers may dangle from here on, so their counters are checked first.
    for (NuvraHandle id : ids) {
        NuvraParamBlock p{};
        EXPECT_EQ(DoCommand(id, NUVRA_CMD_DESTROY, &p), S_OK);
    }
}

}  // namespace
}  // namespace nuvra
