// Reports reach the client with the adapter's lock free: while OnEvent runs on a monitor thread, another
// thread of the client can take the adapter's lock, for every event the three polls fire.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "adapter/adapter_handles.h"
#include "adapter/command_entry.h"
#include "adapter/interface/nuvra_adapter_commands.h"
#include "adapter/tests/cardless_core.h"
#include "adapter/tests/fake_iic_manager.h"
#include "hwaccess/mgr/interface/nuvra_adapter_entry.h"
#include "platform/base/clock_threads.h"
#include "platform/com/testing/environment.h"

namespace nuvra::testing {
namespace {

using namespace std::chrono_literals;

HRESULT Send(NuvraHandle id, unsigned code, void* first = nullptr, void* second = nullptr) {
    NuvraParamBlock p{};
    p.p[0] = first;
    p.p[1] = second;
    return DoCommand(id, code, &p);
}

// Counts, per event code, the reports during which another thread found the adapter's lock free or held.
class LockProbe final : public INuvraCallback {
  public:
    explicit LockProbe(std::recursive_mutex* adapterLock) : lock_(adapterLock) {}
    HRESULT OnEvent(int, int code, NuvraEventData*) override {
        bool free = false;
        std::thread other([&] {
            free = lock_->try_lock();
            if (free) {
                lock_->unlock();
            }
        });
        other.join();
        (free ? freeCount : heldCount)[Index(code)]++;
        return S_OK;
    }
    static int Index(int code) { return code == NUVRA_EVT_VIDEO_LOCK ? 0 : code == NUVRA_EVT_LIMIT ? 1 : 2; }
    std::atomic<int> freeCount[3] = {};
    std::atomic<int> heldCount[3] = {};

  private:
    std::recursive_mutex* lock_;
};

TEST(MonitorReports, OnEventRunsWithTheAdaptersLockFree) {
    com::testing::Environment env;
    base::VirtualClock clock;
    base::ScopedClockOverride onClock{clock};
    FakeIicBus bus;
    FakeIicRegistration iic{bus};
    CardlessCores cardless;

    NuvraCreateBlock block{};
    block.deviceKey = 7;
    block.instanceNumber = 1;
    NuvraHandle id = 0;
    NuvraParamBlock create{};
    create.p[0] = &block;
    create.p[1] = &id;
    ASSERT_EQ(DoCommand(kNuvraNoAdapter, NUVRA_CMD_CREATE, &create), S_OK);
    std::recursive_mutex* adapterLock = nullptr;
    {
        AdapterHandles::Hold hold = AdapterHandles::Instance().Enter(id);
        adapterLock = &hold.get()->Lock();
        hold.get()->Config().GetPartB()->videoInput = 1;  // the lock poll reads the decoder
    }
    LockProbe probe(adapterLock);
    for (int flag : {1, 4, 8}) {
        int ms = 100;
        ASSERT_EQ(Send(id, NUVRA_CMD_SET_MONITOR_PERIOD, &flag, &ms), S_OK);
    }
    int mask = 1 | 4 | 8;
    ASSERT_EQ(Send(id, NUVRA_CMD_SET_MONITOR, &mask), S_OK);
    ASSERT_EQ(Send(id, NUVRA_CMD_SET_CALLBACK, &probe), S_OK);
    base::RunFor(1s);
    NuvraParamBlock none{};
    ASSERT_EQ(DoCommand(id, NUVRA_CMD_DESTROY, &none), S_OK);

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(probe.freeCount[i].load(), 0);
        EXPECT_EQ(probe.heldCount[i].load(), 0);
    }
}

}  // namespace
}  // namespace nuvra::testing
