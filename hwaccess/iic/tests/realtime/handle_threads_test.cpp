// One handle shared by client threads on real threads: its calls never overlap in the back-end, and a close
// from one thread while the others keep calling ends their calls with a refusal, never on freed memory.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "hwaccess/iic/tests/iic_fixture.h"
#include "hwaccess/iic/urd_access.h"
#include "platform/win32/ext.h"

namespace qniic::testing {
namespace {

// Counts the threads inside SetRegister at this moment. It is not reset between tests: each call
// adds one and takes it away again, so it is back at 0 once the callers are joined.
std::atomic<int> gInside{0};
std::atomic<int> gOverlaps{0};
std::atomic<int> gCalls{0};

BOOL Yes() {
    return TRUE;
}
BOOL SetDeviceIndex(int) {
    return TRUE;
}
// Holds the call open a little, so a second caller inside the back-end at the same time is seen.
BOOL SetRegister(int, int, void*, int) {
    if (gInside.fetch_add(1) != 0) {
        gOverlaps.fetch_add(1);
    }
    gCalls.fetch_add(1);
    for (int i = 0; i < 200; ++i) {
        std::this_thread::yield();
    }
    gInside.fetch_sub(1);
    return TRUE;
}
BOOL GetRegister(int, int, void*, void* value) {
    *static_cast<std::uint8_t*>(value) = 0;
    return TRUE;
}

// All five names have to be registered, because GetEntry refuses the library when one is missing;
// UrdGetReg is there for that although these tests only write. The module is registered once per
// process, while the two counters start from zero for each test.
void InstallLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        win32ext::RegisterVirtualModule(kI2cUrdLibrary,
                                        {{"UrdOpen", win32ext::AsProc(&Yes)},
                                         {"UrdClose", win32ext::AsProc(&Yes)},
                                         {"SetDeviceIndexI2C", win32ext::AsProc(&SetDeviceIndex)},
                                         {"UrdGetReg", win32ext::AsProc(&GetRegister)},
                                         {"UrdSetReg", win32ext::AsProc(&SetRegister)}});
    });
    gOverlaps = 0;
    gCalls = 0;
}

class HandleThreads : public ::testing::Test {
  protected:
    HandleThreads() { InstallLibrary(); }

    IicHandle OpenShared() {
        IicAccessSpec spec{IIC_BACKEND_I2CURD, 0, 0};
        IicHandle handle = 0;
        EXPECT_EQ(OpenHandle(MakeDesc("PCI\\VEN_1C5E&DEV_2020\\threads"), spec, &handle), S_OK);
        // OpenHandle writes to the spec as well: the achieved mask shows that the I2C library was
        // opened, so the calls below do reach SetRegister.
        EXPECT_EQ(spec.achievedMask, IIC_BACKEND_I2CURD);
        return handle;
    }

    com::testing::Environment env;  // on the real clock
};

// Each Send carries two bytes, and WriteBytes makes one UrdSetReg call per byte when the first try
// succeeds. 4 threads x 10 rounds x 2 bytes are therefore exactly 80 calls; fewer would mean lost
// writes, more would mean retries.
TEST_F(HandleThreads, CallsOnOneHandleNeverOverlap) {
    const IicHandle handle = OpenShared();
    constexpr int kThreads = 4;
    constexpr int kRounds = 10;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::uint8_t data[2] = {static_cast<std::uint8_t>(t), 0};
            for (int round = 0; round < kRounds; ++round) {
                if ((Transfer{0, 0x88, 0, 2, data}.Send(handle, IIC_CMD_URD_WRITE)) != S_OK) {
                    failed.fetch_add(1);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(gCalls.load(), kThreads * kRounds * 2);
    EXPECT_EQ(gOverlaps.load(), 0);
    EXPECT_EQ(CloseIic(handle), S_OK);
}

TEST_F(HandleThreads, ACloseAmongCallersEndsTheirCallsWithARefusal) {
    const IicHandle handle = OpenShared();
    constexpr int kThreads = 3;
    std::atomic<int> unexpected{0};
    std::atomic<int> refused{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // The callers wait here until all of them have been created, so they start calling at
            // about the same time.
            while (!go) {
                std::this_thread::yield();
            }
            std::uint8_t data[1] = {0};
            // Retried pauses 10 ms after each one-byte write, so 50 rounds keep a caller busy for
            // at least 500 ms and the close after about 20 ms falls among running calls.
            for (int round = 0; round < 50; ++round) {
                const HRESULT hr = Transfer{0, 0x88, 0, 1, data}.Send(handle, IIC_CMD_URD_WRITE);
                if (hr == E_INVALIDARG) {
                    refused.fetch_add(1);
                } else if (hr != S_OK) {
                    // E_FAIL, which the back-end gives when it is not open, lands here too: a late
                    // call has to be stopped at the handle.
                    unexpected.fetch_add(1);
                }
            }
        });
    }
    go = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the callers get going
    EXPECT_EQ(CloseIic(handle), S_OK);
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(gOverlaps.load(), 0);
    // The handle is already gone, so a second close is refused just as a late transfer is.
    EXPECT_EQ(CloseIic(handle), E_INVALIDARG);
    EXPECT_EQ(OpenHandleCount(), 0u);
}

}  // namespace
}  // namespace qniic::testing
