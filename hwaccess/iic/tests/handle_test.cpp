// Handles and the command entry with no device behind them: values from the table, null, stale and closed
// handles, the open and handle mutexes on the virtual clock, and a close that meets a waiting caller.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "hwaccess/iic/tests/iic_fixture.h"
#include "hwaccess/iicmgr/interface/iic_entry.h"
#include "platform/base/clock_threads.h"

namespace qniic::testing {
namespace {

// Runs the library with no back-end behind it. Each test must close what it opens, because
// TearDown counts the handles still open.
class IicHandles : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_EQ(OpenHandleCount(), 0u); }

    IicHandle OpenNone(int deviceKey = 0) {
        const IicDeviceDesc desc = MakeDesc("PCI\\VEN_1C5E&DEV_2020\\none", deviceKey);
        // A requested mask of 0 asks for no back-end, and the open still succeeds. The achieved
        // mask starts at -1 so that the 0 checked below must have been written by the open.
        IicAccessSpec spec{0, -1, 0};
        IicHandle handle = 0;
        EXPECT_EQ(OpenHandle(desc, spec, &handle), S_OK);
        EXPECT_EQ(spec.achievedMask, 0);
        return handle;
    }

    // The handle mutex's name for a handle this thread opened with MakeDesc(..., deviceKey).
    static std::string LocalMutexName(int deviceKey = 0) {
        char name[100];
        // The caller number packs the low 16 bits of the process id above the low 16 bits of the
        // thread id: process 1 and thread 2 give 65538, printed as 00065538. It must therefore be
        // computed on the thread that opened the handle.
        const std::uint32_t caller = (GetCurrentProcessId() << 16) | (GetCurrentThreadId() & 0xFFFF);
        // The fixed 01_02_00 tail repeats MakeDesc's rowIndex 1, rowInstance 2 and subIndex 0, and
        // has to follow them if they change.
        std::snprintf(name, sizeof name, "qnIIC_Mutex_Local_%08u_%02d_01_02_00", caller, deviceKey);
        return name;
    }

    com::testing::Environment env;
    // Waits for the library's mutexes run on virtual time.
    base::VirtualClock clock;
    // Declared after the clock, so the override ends before the clock it refers to is destroyed.
    base::ScopedClockOverride useClock{clock};
};

// Holds a named mutex on a clock thread until told to let go.
class MutexHolder {
  public:
    // A separate thread is needed because a Win32 mutex lets its owning thread acquire it again,
    // so a holder on the test's own thread would block nothing there. The constructor waits up to
    // a second for the mutex to be taken.
    explicit MutexHolder(std::string name)
        : release_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          thread_("holder", [this, name = std::move(name)] {
              HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
              // The zero timeout makes this a probe as well: held() stays false when another
              // thread owns the mutex.
              held_ = WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0;
              WaitForSingleObject(release_, INFINITE);
              if (whileHeld_) {
                  whileHeld_();
              }
              ReleaseMutex(mutex);
              CloseHandle(mutex);
          }) {
        base::RunUntil([this] { return held_.load(); }, std::chrono::seconds(1));
    }
    ~MutexHolder() {
        Release();
        CloseHandle(release_);
    }
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;

    bool held() const { return held_; }
    // `whileHeld` runs on the holder's thread before it lets go.
    void Release(std::function<void()> whileHeld = nullptr) {
        if (!released_) {
            released_ = true;
            // Stored before the event is set, and read by the holder's thread only after its wait
            // on that event, so it needs no lock.
            whileHeld_ = std::move(whileHeld);
            SetEvent(release_);
            // After the join the mutex has been let go, so the caller can rely on it being free of
            // this holder.
            thread_.Join();
        }
    }

  private:
    HANDLE release_;
    std::atomic<bool> held_{false};
    bool released_ = false;
    std::function<void()> whileHeld_;
    // Declared last: the thread starts during construction and uses the members above, which must
    // exist by then.
    base::ClockThread thread_;
};

TEST_F(IicHandles, ValuesComeFromTheTableAndRetiredOnesAreRefused) {
    std::set<IicHandle> seen;
    IicHandle last = 0;
    for (int i = 0; i < 3; ++i) {
        const IicHandle handle = OpenNone();
        EXPECT_NE(handle, 0u);
        EXPECT_NE(handle, kIicNoHandle);
        EXPECT_TRUE(seen.insert(handle).second) << "a closed handle's value came back";
        EXPECT_EQ(CloseIic(handle), S_OK);
        last = handle;
    }
    std::uint8_t buffer[4];
    // The refused values are zero, a handle already closed, that handle with one bit changed, an
    // arbitrary number, and the value that stands for no handle.
    for (const IicHandle stale : {IicHandle{0}, last, last ^ 0x400u, IicHandle{0x12345678}, kIicNoHandle}) {
        SCOPED_TRACE(stale);
        EXPECT_EQ(CloseIic(stale), E_INVALIDARG);
        EXPECT_EQ((Transfer{0, 0x88, 0, 3, buffer}.Send(stale, IIC_CMD_READ)), E_INVALIDARG);
        // On an open handle code 7220 answers E_FAIL, so E_INVALIDARG here shows that the handle
        // is judged before the code.
        EXPECT_EQ(DoCommand(stale, 7220, nullptr), E_INVALIDARG);
    }
}

TEST_F(IicHandles, AHandleWithoutBackEndsFailsEveryTransfer) {
    const IicHandle handle = OpenNone();
    std::uint8_t flags = 1;
    std::uint16_t word = 0x88;
    std::int32_t length = 1;
    std::uint8_t bytes[4] = {};
    // Nine slots are filled, enough for the longest command shape, so that the failures come from
    // the missing back-ends and not from an empty slot.
    NuvraParamBlock params{};
    params.p[0] = &flags;
    params.p[1] = &word;
    params.p[2] = &word;
    params.p[3] = &length;
    params.p[4] = bytes;
    params.p[5] = &word;
    params.p[6] = &word;
    params.p[7] = &length;
    params.p[8] = bytes;
    for (unsigned code = IIC_CMD_KS_READ; code <= IIC_CMD_GPIO_WRITE; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(DoCommand(handle, code, &params), E_FAIL);
    }
    EXPECT_EQ(CloseIic(handle), S_OK);
}

TEST_F(IicHandles, AnUnknownCodeFailsAndLetsGoOfTheHandle) {
    const IicHandle handle = OpenNone();
    NuvraParamBlock params{};
    EXPECT_EQ(DoCommand(handle, 7220, &params), E_FAIL);
    EXPECT_EQ(DoCommand(handle, 7100, &params), E_FAIL);
    // Another thread tries for the handle's mutex without waiting, and gets it only if the failed
    // commands released it.
    MutexHolder other(LocalMutexName());
    EXPECT_TRUE(other.held()) << "the handle's mutex was kept";
    other.Release();
    EXPECT_EQ(CloseIic(handle), S_OK);
}

TEST_F(IicHandles, OneThreadOpensADescriptorOnceTwoThreadsBothOpen) {
    const IicHandle first = OpenNone();
    // The instance id differs from the first handle's, but the key and row numbers are the same,
    // and that is enough for the second open on this thread to be refused.
    const IicDeviceDesc desc = MakeDesc("x");
    IicAccessSpec spec{0, 0, 0};
    IicHandle second = 0;
    EXPECT_EQ(OpenHandle(desc, spec, &second), E_FAIL);
    EXPECT_EQ(second, 0u);
    // The failed open let go of the open mutex.
    MutexHolder check(kIicGlobalMutexName);
    EXPECT_TRUE(check.held());
    check.Release();

    HRESULT otherThread = E_UNEXPECTED;
    IicHandle fromThread = 0;
    base::ClockThread thread("opener", [&] {
        IicAccessSpec threadSpec{0, 0, 0};
        otherThread = OpenHandle(desc, threadSpec, &fromThread);
    });
    thread.Join();
    EXPECT_EQ(otherThread, S_OK);
    EXPECT_NE(fromThread, first);
    // Closed from this thread although another one opened it: a close is not bound to the opening
    // thread.
    EXPECT_EQ(CloseIic(fromThread), S_OK);
    EXPECT_EQ(CloseIic(first), S_OK);
}

TEST_F(IicHandles, OpenNeedsItsThreeSlots) {
    const IicDeviceDesc desc = MakeDesc("x");
    IicAccessSpec spec{0, 0, 0};
    IicHandle handle = 0;
    // One slot at a time is cleared while the other two stay valid, so each pointer is shown to be
    // required by itself.
    for (int missing = 0; missing < 3; ++missing) {
        NuvraParamBlock params{};
        params.p[0] = const_cast<IicDeviceDesc*>(&desc);
        params.p[1] = &spec;
        params.p[2] = &handle;
        params.p[missing] = nullptr;
        EXPECT_EQ(DoCommand(kIicNoHandle, IIC_CMD_OPEN, &params), E_POINTER) << missing;
    }
    EXPECT_EQ(DoCommand(kIicNoHandle, IIC_CMD_OPEN, nullptr), E_POINTER);
}

TEST_F(IicHandles, MutexesNotObtainedInTwentySecondsAnswerTheTimeOutAndTouchNothing) {
    const IicHandle handle = OpenNone();
    {
        MutexHolder holder(LocalMutexName());
        ASSERT_TRUE(holder.held());
        // The elapsed time is measured on the virtual clock, so the exact 20000 ms can be checked
        // without really waiting.
        const base::Duration start = clock.Now();
        std::uint8_t buffer[4];
        EXPECT_EQ((Transfer{0, 0x88, 0, 3, buffer}.Send(handle, IIC_CMD_READ)),
                  HRESULT_FROM_WIN32(WAIT_TIMEOUT));
        EXPECT_EQ(clock.Now() - start, std::chrono::milliseconds(20000));
        EXPECT_EQ(CloseIic(handle), HRESULT_FROM_WIN32(WAIT_TIMEOUT));
        EXPECT_EQ(OpenHandleCount(), 1u) << "a close without the mutex deleted the handle";
    }
    {
        MutexHolder holder(kIicGlobalMutexName);
        ASSERT_TRUE(holder.held());
        const base::Duration start = clock.Now();
        // Device key 7 differs from the open handle's key 0, so this open cannot fail as a repeat
        // of it; only the held mutex stands in its way.
        const IicDeviceDesc desc = MakeDesc("y", 7);
        IicAccessSpec spec{0, -1, 0};
        IicHandle opened = 0;
        EXPECT_EQ(OpenHandle(desc, spec, &opened), HRESULT_FROM_WIN32(WAIT_TIMEOUT));
        EXPECT_EQ(clock.Now() - start, std::chrono::milliseconds(20000));
        EXPECT_EQ(opened, 0u);
        // The -1 put in above is still there, so the open gave up before writing its results.
        EXPECT_EQ(spec.achievedMask, -1);
        EXPECT_EQ(OpenHandleCount(), 1u);
    }
    EXPECT_EQ(CloseIic(handle), S_OK);
}

TEST_F(IicHandles, ACloseWhileAnotherCallerWaitsLeavesThatCallerARefusal) {
    const IicHandle handle = OpenNone();
    MutexHolder holder(LocalMutexName());
    ASSERT_TRUE(holder.held());
    std::atomic<HRESULT> waited{E_UNEXPECTED};
    std::atomic<bool> returned{false};
    base::ClockThread waiter("waiter", [&] {
        std::uint8_t buffer[4];
        waited = Transfer{0, 0x88, 0, 3, buffer}.Send(handle, IIC_CMD_READ);
        returned = true;
    });
    // Gives the waiter time to reach the mutex. Were it not yet waiting, the close would simply
    // come first and the race would go untested.
    base::RunFor(std::chrono::milliseconds(100));
    ASSERT_FALSE(returned) << "the caller did not wait for the handle";
    // The holder owns the handle's mutex, so its close goes ahead while the other caller still waits.
    HRESULT closed = E_UNEXPECTED;
    holder.Release([&] { closed = CloseIic(handle); });
    waiter.Join();
    EXPECT_EQ(closed, S_OK);
    // The waiter gets the mutex only after the handle is gone, so the library must look the handle
    // up again after its wait instead of using what it found before.
    EXPECT_EQ(waited.load(), E_INVALIDARG);
    EXPECT_EQ(OpenHandleCount(), 0u);
}

}  // namespace
}  // namespace qniic::testing
