// Events to the client's callback: the notifier's flags, the monitor threads' rounds and periods on the
// virtual clock, each poll's states, the value-event source, the decoder-status reader, and stopping the
// threads while a report blocks or a poll waits for the card's I2C mutex.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "adapter/adapter_handles.h"
#include "adapter/command_entry.h"
#include "adapter/decoder_status.h"
#include "adapter/event_notifier.h"
#include "adapter/interface/nuvra_adapter_commands.h"
#include "adapter/signal_monitor.h"
#include "adapter/tests/cardless_core.h"
#include "adapter/tests/fake_iic_manager.h"
#include "adapter/tests/fake_transformer.h"
#include "hwaccess/mgr/interface/nuvra_adapter_entry.h"
#include "platform/base/clock_threads.h"
#include "platform/com/object_base.h"
#include "platform/com/testing/environment.h"
#include "platform/dshow/dshow.h"

namespace nuvra::testing {
namespace {

using namespace std::chrono_literals;

// Every event with its state and detail, and an optional action run inside OnEvent.
class Callback final : public INuvraCallback {
  public:
    struct Event {
        int key;
        int code;
        int state;
        void* detail;
    };
    HRESULT OnEvent(int key, int code, NuvraEventData* data) override {
        {
            std::lock_guard lock(mutex_);
            events_.push_back({key, code, data->state, data->detail});
        }
        if (inside) {
            inside(code);
        }
        return S_OK;
    }
    std::vector<Event> Of(int code) {
        std::lock_guard lock(mutex_);
        std::vector<Event> found;
        for (const Event& e : events_) {
            if (e.code == code) {
                found.push_back(e);
            }
        }
        return found;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    std::function<void(int code)> inside;

  private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

class FakeDecoder final : public DecoderStatusCommands {
  public:
    HRESULT GetDetectedStandard(int* standard) override {
        *standard = 0;
        return result;
    }
    HRESULT ReadStatus(std::uint8_t*) override { return result; }
    HRESULT GetLockState(int* l) override {
        if (SUCCEEDED(result) && l) {
            *l = locked;
        }
        return result;
    }
    HRESULT result = S_OK;
    int locked = 1;
};

constexpr int kDeviceKey = 7;

// A notifier and a monitor over one configuration, with readers the test sets.
class Monitors : public ::testing::Test {
  protected:
    Monitors() {
        NuvraCreateBlock block{};
        block.deviceKey = kDeviceKey;
        config.SetCreateBlock(block);
        MonitorSources sources;
        sources.decoder = &decoder;
        sources.limitReached = [this](int* reached) {
            *reached = limitReached;
            return limitResult;
        };
        sources.recordStatus = [this](void* record) {
            std::memset(record, 0x5A, kRecordStatusSize);
            return statusResult;
        };
        monitor.SetSources(sources);
        notifier.SetCallback(&callback);
    }
    ~Monitors() override { monitor.Stop(); }
    AdapterPartB* b() { return config.GetPartB(); }
    std::vector<int> StatesOf(int code) {
        std::vector<int> states;
        for (const Callback::Event& e : callback.Of(code)) {
            states.push_back(e.state);
        }
        return states;
    }

    com::testing::Environment env;
    base::VirtualClock clock;
    base::ScopedClockOverride onClock{clock};
    CAdapterConfig config;
    std::recursive_mutex adapterLock;
    Callback callback;
    FakeDecoder decoder;
    int limitReached = 0;
    HRESULT limitResult = S_OK;
    HRESULT statusResult = S_OK;
    CEventNotifier notifier{config.GetPartA(), config.GetPartB()};
    CSignalMonitor monitor{config.GetPartA(), config.GetPartB(), &notifier, &adapterLock};
};

TEST_F(Monitors, PeriodsAreRoundedToHundredsAndOnlyKnownFlagsTakeThem) {
    struct Case {
        int flag;
        int ms;
        HRESULT result;
        int stored;
    };
    const Case cases[] = {{1, 250, S_OK, 200},       {1, 30, S_OK, 100},
                          {4, 1999, S_OK, 1900},     {8, -1, S_OK, 0x7FFFFFFF / 100 * 100},
                          {32, 500, S_OK, 0},        {16, 900, S_OK, 0},
                          {3, 500, E_INVALIDARG, 0}, {2, 500, E_INVALIDARG, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        EXPECT_EQ(monitor.SetPeriod(c.flag, c.ms), c.result);
        int period = -1;
        EXPECT_EQ(monitor.GetPeriod(c.flag, &period), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(period, c.stored);
        }
    }
}

// A poll runs every (period / tick, rounded up) + 1 ticks: with the tick of 50 ms, every 150 ms for 100 ms
// and every 1050 ms for 1000 ms, the first one a period after the start.
TEST_F(Monitors, RoundsOnTheVirtualClockGiveExactCounts) {
    b()->monitorMask = 1 | 4 | 8;
    ASSERT_EQ(monitor.Start(), S_OK);
    base::RunFor(9975ms);
    EXPECT_EQ(callback.Of(NUVRA_EVT_VIDEO_LOCK).size(), 66u);  // 100 + 150 k <= 9975
    EXPECT_EQ(callback.Of(NUVRA_EVT_LIMIT).size(), 9u);        // 1000 + 1050 k <= 9975
    EXPECT_EQ(callback.Of(NUVRA_EVT_STATUS).size(), 9u);
    for (const Callback::Event& e : callback.Of(NUVRA_EVT_VIDEO_LOCK)) {
        EXPECT_EQ(e.key, kDeviceKey);
        EXPECT_EQ(e.state, -1) << "no video input selected";
    }

    // A new period counts from the next comparison.
    callback.Clear();
    ASSERT_EQ(monitor.SetPeriod(4, 100), S_OK);
    base::RunFor(10s);
    EXPECT_GE(callback.Of(NUVRA_EVT_LIMIT).size(), 66u);

    // Silenced three ways; the threads keep running.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        b()->monitorMask = way == 0 ? 0 : 13;
        notifier.SetNotify(way == 1 ? 0 : 1);
        notifier.SetCallback(way == 2 ? nullptr : &callback);
        base::RunFor(100ms);
        callback.Clear();
        base::RunFor(10s);
        EXPECT_TRUE(callback.Of(NUVRA_EVT_VIDEO_LOCK).empty());
        EXPECT_TRUE(callback.Of(NUVRA_EVT_LIMIT).empty());
        EXPECT_TRUE(monitor.Running());
    }
    EXPECT_EQ(monitor.Stop(), S_OK);
    EXPECT_FALSE(monitor.Running());
}

TEST_F(Monitors, EachPollsStates) {
    struct LockCase {
        int input;
        HRESULT read;
        int locked;
        int state;
    };
    const LockCase locks[] = {{0, S_OK, 1, -1}, {1, S_OK, 1, 1}, {3, S_OK, 0, 0}, {1, E_FAIL, 1, -1}};
    for (const LockCase& c : locks) {
        b()->videoInput = c.input;
        decoder.result = c.read;
        decoder.locked = c.locked;
        monitor.PollLock();
    }
    EXPECT_EQ(StatesOf(NUVRA_EVT_VIDEO_LOCK), (std::vector<int>{-1, 1, 0, -1}));

    struct LimitCase {
        HRESULT read;
        int reached;
    };
    for (const LimitCase& c : {LimitCase{S_OK, 1}, LimitCase{S_OK, 0}, LimitCase{E_FAIL, 1}}) {
        limitResult = c.read;
        limitReached = c.reached;
        monitor.PollLimit();
    }
    EXPECT_EQ(StatesOf(NUVRA_EVT_LIMIT), (std::vector<int>{0, -1, -1}));

    monitor.PollStatus();
    statusResult = E_FAIL;
    monitor.PollStatus();
    const std::vector<Callback::Event> status = callback.Of(NUVRA_EVT_STATUS);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].state, 0);
    EXPECT_NE(status[0].detail, nullptr) << "the record status";
    EXPECT_EQ(status[1].state, -1);
    EXPECT_EQ(status[1].detail, nullptr);
}

// While a transcode graph exists, event 8 carries its progress record with state 1 instead of the recording
// status; once it is gone, the recording status again.
TEST_F(Monitors, StatusCarriesTheTranscodeProgressWhileATranscodeGraphExists) {
    bool transcoding = true;
    MonitorSources sources;
    sources.recordStatus = [](void* record) {
        std::memset(record, 0x5A, kRecordStatusSize);
        return S_OK;
    };
    sources.transcodeProgress = [&](NuvraTranscodeProgress* record) {
        *record = {1, 0, 1500, 4200};
        return transcoding;
    };
    monitor.SetSources(sources);
    NuvraTranscodeProgress seen{};
    callback.inside = [&](int code) {
        const std::vector<Callback::Event> status = callback.Of(code);
        if (code == NUVRA_EVT_STATUS && status.back().state == 1) {
            std::memcpy(&seen, status.back().detail, sizeof seen);
        }
    };
    monitor.PollStatus();
    transcoding = false;
    monitor.PollStatus();
    EXPECT_EQ(StatesOf(NUVRA_EVT_STATUS), (std::vector<int>{1, 0}));
    EXPECT_EQ(seen.built, 1);
    EXPECT_EQ(seen.elapsedMs, 1500);
    EXPECT_EQ(seen.progress, 4200);
}

TEST_F(Monitors, GraphEventsCarryTheirRecordOrThreeInts) {
    GraphEventRecord record{};
    record.bytes[115] = 9;
    int lastByte = -1;
    int ints[3] = {};
    callback.inside = [&](int) {};
    ASSERT_EQ(notifier.RaiseGraphEvent(record), S_OK);
    ASSERT_EQ(notifier.RaiseGraphEvent3(1, 2, 3), S_OK);
    const auto events = callback.Of(NUVRA_EVT_GRAPH);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].state, 0);
    EXPECT_EQ(events[1].state, 1);
    // The details lived for the call only; what they held is checked inside it.
    callback.Clear();
    callback.inside = [&](int) {
        const auto e = callback.Of(NUVRA_EVT_GRAPH).back();
        if (e.state == 0) {
            lastByte = static_cast<GraphEventRecord*>(e.detail)->bytes[115];
        } else {
            std::memcpy(ints, e.detail, sizeof ints);
        }
    };
    notifier.RaiseGraphEvent(record);
    notifier.RaiseGraphEvent3(4, 5, 6);
    EXPECT_EQ(lastByte, 9);
    EXPECT_EQ(ints[0] + ints[1] + ints[2], 15);
}

// The transformer gets the value source only while the mask holds 32, and a value it raises is event 32.
TEST_F(Monitors, ValueEventsOnlyWhileTheMaskHoldsThirtyTwo) {
    auto transformer = com::MakeObject<FakeTransformer>();
    EXPECT_EQ(monitor.SetMask(32), S_OK) << "no transformer: ignored";
    b()->videoTransformer = transformer.get();
    ASSERT_EQ(monitor.SetMask(1 | 32), S_OK);
    ASSERT_NE(transformer->source, nullptr);
    transformer->source->RaiseValue(77);
    const auto values = callback.Of(NUVRA_EVT_VALUE);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].state, 0);
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(values[0].detail), 77);
    ASSERT_EQ(monitor.SetMask(1), S_OK);
    EXPECT_EQ(transformer->source, nullptr);
    int mask = 0;
    EXPECT_EQ(monitor.GetMask(&mask), S_OK);
    EXPECT_EQ(mask, 1);
    b()->videoTransformer = nullptr;
}

// A client that stops the monitor from inside a report on a monitor thread: the others end, its own thread
// is let go and ends on its own after the monitor is gone.
TEST_F(Monitors, StopFromInsideAReportOnAMonitorThread) {
    auto own =
        std::make_unique<CSignalMonitor>(config.GetPartA(), config.GetPartB(), &notifier, &adapterLock);
    b()->monitorMask = 1;
    std::atomic<bool> stopped{false};
    callback.inside = [&](int code) {
        if (code == NUVRA_EVT_VIDEO_LOCK && !stopped.exchange(true)) {
            own.reset();
        }
    };
    ASSERT_EQ(own->Start(), S_OK);
    ASSERT_TRUE(base::RunUntil([&] { return stopped.load(); }, 5s));
    base::RunFor(1s);
    EXPECT_EQ(callback.Of(NUVRA_EVT_VIDEO_LOCK).size(), 1u);
    callback.inside = nullptr;
}

TEST(DecoderFormat, NibblesMapToStandardIndices) {
    const int expected[16] = {256, 0, 1, 2, 3, 8, 9, 19, 10, 256, 256, 256, 11, 256, 256, 256};
    for (int nibble = 0; nibble < 16; ++nibble) {
        EXPECT_EQ(CDecoderStatus::StandardOfFormat(nibble), expected[nibble]) << nibble;
    }
}

// Adapters made through the entry, without a card, on the fake I2C manager.
class MonitorEntry : public ::testing::Test {
  protected:
    NuvraHandle Create() {
        NuvraCreateBlock block{};
        block.deviceKey = kDeviceKey;
        block.instanceNumber = 1;
        NuvraHandle id = 0;
        NuvraParamBlock p{};
        p.p[0] = &block;
        p.p[1] = &id;
        EXPECT_EQ(DoCommand(kNuvraNoAdapter, NUVRA_CMD_CREATE, &p), S_OK);
        return id;
    }
    static HRESULT Send(NuvraHandle id, unsigned code, void* first = nullptr, void* second = nullptr) {
        NuvraParamBlock p{};
        p.p[0] = first;
        p.p[1] = second;
        return DoCommand(id, code, &p);
    }
    static HRESULT Destroy(NuvraHandle id) {
        NuvraParamBlock p{};
        return DoCommand(id, NUVRA_CMD_DESTROY, &p);
    }
    static CNuvraAdapter& Adapter(NuvraHandle id) {
        AdapterHandles::Hold hold = AdapterHandles::Instance().Enter(id);
        return *hold.get();
    }

    com::testing::Environment env;
    base::VirtualClock clock;
    base::ScopedClockOverride onClock{clock};
    FakeIicBus bus;
    FakeIicRegistration iic{bus};
    CardlessCores cardless;
    Callback callback;
};

TEST_F(MonitorEntry, DecoderStatusLockAndDetectedStandardThroughCommands) {
    const NuvraHandle id = Create();
    std::uint8_t bytes[4] = {9, 9, 9, 9};
    int value = -1;
    EXPECT_EQ(Send(id, NUVRA_CMD_GET_DECODER_STATUS, &value, bytes), S_OK);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(bytes[0], bus.decoder[0]);
    EXPECT_EQ(bytes[2], bus.decoder[2]);
    EXPECT_EQ(bytes[3], 0);
    EXPECT_EQ(Send(id, NUVRA_CMD_GET_DECODER_STATUS, nullptr, bytes), E_INVALIDARG);
    EXPECT_EQ(Send(id, NUVRA_CMD_GET_SIGNAL_STATE), S_OK) << "null p[0]: nothing written";
    for (std::uint8_t third : {std::uint8_t{0x20}, std::uint8_t{0x00}}) {
        bus.decoder[2] = third;
        EXPECT_EQ(Send(id, NUVRA_CMD_GET_SIGNAL_STATE, &value), S_OK);
        EXPECT_EQ(value, third != 0 ? 1 : 0);
    }
    for (std::uint8_t nibble : {std::uint8_t{4}, std::uint8_t{9}}) {
        bus.decoder[1] = static_cast<std::uint8_t>(0x30 | nibble);
        EXPECT_EQ(Send(id, NUVRA_CMD_GET_DETECTED_STANDARD, &value), S_OK);
        EXPECT_EQ(value, nibble == 4 ? 3 : 256);
    }
    bus.failTransfer = 1;
    value = -5;
    EXPECT_EQ(Send(id, NUVRA_CMD_GET_DETECTED_STANDARD, &value), E_FAIL);
    EXPECT_EQ(value, -5);
    EXPECT_EQ(Destroy(id), S_OK);
}

// Event 1 from the card's decoder through the adapter's own threads: -1 until an input is selected, then the
// lock bit.
TEST_F(MonitorEntry, LockEventsFollowTheDecodersLockBit) {
    const NuvraHandle id = Create();
    ASSERT_EQ(Send(id, NUVRA_CMD_SET_CALLBACK, &callback), S_OK);
    base::RunFor(500ms);
    Adapter(id).Config().GetPartB()->videoInput = 1;
    bus.decoder[2] = 0x20;
    base::RunFor(500ms);
    bus.decoder[2] = 0x00;
    base::RunFor(500ms);
    const auto events = callback.Of(NUVRA_EVT_VIDEO_LOCK);
    ASSERT_GE(events.size(), 9u);
    EXPECT_EQ(events.front().state, -1);
    EXPECT_EQ(events[events.size() / 2].state, 1);
    EXPECT_EQ(events.back().state, 0);
    EXPECT_EQ(Destroy(id), S_OK);
}

// 5102 while a report blocks for 2 s and then sends a command: the destroy waits for the thread without
// holding the adapter's lock, and the late command is refused rather than stuck.
TEST_F(MonitorEntry, DestroyWhileAReportBlocksAndSendsACommand) {
    const NuvraHandle id = Create();
    std::atomic<bool> inside{false};
    std::atomic<HRESULT> late{S_OK};
    callback.inside = [&](int code) {
        if (code != NUVRA_EVT_VIDEO_LOCK || inside.exchange(true)) {
            return;
        }
        base::ClockSleepFor(2s, "blocking report");
        int mask = 0;
        late = Send(id, NUVRA_CMD_GET_MONITOR, &mask);
    };
    ASSERT_EQ(Send(id, NUVRA_CMD_SET_CALLBACK, &callback), S_OK);
    ASSERT_TRUE(base::RunUntil([&] { return inside.load(); }, 5s));
    EXPECT_EQ(Destroy(id), S_OK);
    EXPECT_TRUE(FAILED(late.load()));
    callback.inside = nullptr;
}

// 5102 while the lock poll waits for the card's I2C mutex that another holder keeps: the wait gives up on
// the stop, well before its 3 s.
TEST_F(MonitorEntry, DestroyWhileAPollWaitsForTheCardsI2cMutex) {
    const NuvraHandle id = Create();
    ASSERT_EQ(Send(id, NUVRA_CMD_SET_CALLBACK, &callback), S_OK);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, Adapter(id).Owners().iicAccess->MutexName());
    ASSERT_NE(mutex, nullptr);
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    base::ClockThread other("other holder", [&] {
        WaitForSingleObject(mutex, INFINITE);
        held = true;
        std::mutex m;
        std::unique_lock lock(m);
        while (!release.load()) {
            base::ClockWait(lock, base::kForever, "held");
        }
        ReleaseMutex(mutex);
    });
    ASSERT_TRUE(base::RunUntil([&] { return held.load(); }, 1s));
    Adapter(id).Config().GetPartB()->videoInput = 1;
    base::RunFor(300ms);  // the lock poll is waiting now
    const base::Duration before = base::SystemClock().Now();
    EXPECT_EQ(Destroy(id), S_OK);
    EXPECT_LT(base::SystemClock().Now() - before, 1s);
    release = true;
    base::ClockNotify();
    other.Join();
    CloseHandle(mutex);
}

}  // namespace
}  // namespace nuvra::testing
