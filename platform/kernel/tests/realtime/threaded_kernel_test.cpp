// The kernel stand-in on real threads: the DPC and interrupt threads run beside the test's own threads.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/kernel/executive.h"
#include "platform/kernel/wdm.h"

namespace {

using namespace std::chrono_literals;

// Runs `body` on its own thread; a body that does not end in `bound` is a deadlock: the test fails and the
// process ends, since the stuck threads can never be joined.
void RunWithDeadline(const std::function<void()>& body, std::chrono::seconds bound) {
    std::packaged_task<void()> task(body);
    auto done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(bound) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: the body did not end within %lld s\n",
                     static_cast<long long>(bound.count()));
        std::_Exit(1);
    }
    runner.join();
    done.get();
}

class ThreadedKernel : public ::testing::Test {
  protected:
    ThreadedKernel() { kernel::Executive::Get().StartThreaded(); }
    ~ThreadedKernel() override { kernel::Executive::Get().Reset(); }
};

// A device whose interrupt cause the ISR clears; the line follows the cause.
struct Device {
    explicit Device(ULONG vector) : line(vector) {}
    kernel::InterruptSource line;
    std::atomic<bool> cause{false};
    std::atomic<bool> inside{false};  // an ISR or a synchronised routine is running
    std::atomic<int> overlaps{0};
    std::atomic<int> claims{0};
    std::atomic<bool> moreWork{false};  // the ISR raises the line again, as a device with work queued does

    void Enter() { overlaps += inside.exchange(true) ? 1 : 0; }
    void Leave() { inside.store(false); }
    void SetCause(bool on) {
        cause.store(on);
        line.Set(on);
    }
};

BOOLEAN DeviceIsr(PKINTERRUPT, PVOID context) {
    auto* d = static_cast<Device*>(context);
    d->Enter();
    const bool mine = d->cause.load();
    if (mine) {
        d->SetCause(false);
        ++d->claims;
        if (d->moreWork.load()) {
            d->SetCause(true);
        }
    }
    d->Leave();
    return mine ? TRUE : FALSE;
}

PKINTERRUPT Connect(Device& d, ULONG vector) {
    PKINTERRUPT obj = nullptr;
    EXPECT_EQ(IoConnectInterrupt(&obj, DeviceIsr, &d, nullptr, vector, DIRQL_BASE, DIRQL_BASE, LevelSensitive,
                                 TRUE, 1, FALSE),
              STATUS_SUCCESS);
    return obj;
}

TEST_F(ThreadedKernel, ConnectAndDisconnectBesideAnAssertedLineNeverDeadlock) {
    Device d(30);
    d.moreWork = true;
    std::atomic<bool> stop{false};
    std::thread device([&] {
        while (!stop.load()) {
            d.SetCause(true);
            std::this_thread::yield();
        }
    });
    RunWithDeadline(
        [&] {
            for (int i = 0; i < 2000; ++i) {
                IoDisconnectInterrupt(Connect(d, 30));
            }
        },
        120s);
    stop = true;
    device.join();
    d.moreWork = false;
    d.SetCause(false);
    EXPECT_EQ(d.overlaps.load(), 0);
}

// A synchronised routine that moves the line while the ISR waits for the interrupt's lock.
TEST_F(ThreadedKernel, SynchronizedRoutinesExcludeTheIsrAndMayMoveTheLine) {
    Device d(31);
    PKINTERRUPT obj = Connect(d, 31);
    RunWithDeadline(
        [&] {
            for (int i = 0; i < 2000; ++i) {
                KeSynchronizeExecution(
                    obj,
                    [](PVOID context) -> BOOLEAN {
                        auto* dev = static_cast<Device*>(context);
                        dev->Enter();
                        dev->SetCause(true);
                        for (int spin = 0; spin < 20; ++spin) {
                            std::this_thread::yield();  // room for the ISR to overlap, were it allowed to
                        }
                        dev->Leave();
                        return TRUE;
                    },
                    &d);
            }
            while (d.cause.load()) {
                std::this_thread::yield();
            }
        },
        120s);
    IoDisconnectInterrupt(obj);
    EXPECT_EQ(d.overlaps.load(), 0);
    EXPECT_GT(d.claims.load(), 0);
}

// After IoDisconnectInterrupt returns its routine never runs again, even with the line still asserted.
TEST_F(ThreadedKernel, NoIsrRunsAfterDisconnectReturns) {
    Device d(32);
    std::atomic<bool> disconnected{false};
    std::atomic<int> late{0};
    struct Context {
        Device* device;
        std::atomic<bool>* disconnected;
        std::atomic<int>* late;
    } context{&d, &disconnected, &late};
    PKINTERRUPT obj = nullptr;
    ASSERT_EQ(IoConnectInterrupt(
                  &obj,
                  [](PKINTERRUPT, PVOID c) -> BOOLEAN {
                      auto* ctx = static_cast<Context*>(c);
                      *ctx->late += ctx->disconnected->load() ? 1 : 0;
                      return FALSE;  // never clears: the line stays asserted
                  },
                  &context, nullptr, 32, DIRQL_BASE, DIRQL_BASE, LevelSensitive, TRUE, 1, FALSE),
              STATUS_SUCCESS);
    d.SetCause(true);
    std::this_thread::sleep_for(5ms);
    RunWithDeadline([&] { IoDisconnectInterrupt(obj); }, 60s);
    disconnected = true;
    std::this_thread::sleep_for(5ms);
    d.SetCause(false);
    EXPECT_EQ(late.load(), 0);
}

// A register window whose handler notes any call that starts after its mapping is gone.
struct Window final : IoRangeHandler {
    std::atomic<bool> unmapped{false};
    std::atomic<int> lateCalls{0};
    std::atomic<int> calls{0};
    ULONG Read(ULONGLONG, int) override {
        lateCalls += unmapped.load() ? 1 : 0;
        ++calls;
        std::this_thread::yield();
        return 0x1234;
    }
    void Write(ULONGLONG, int, ULONG) override {}
};

TEST_F(ThreadedKernel, UnmapWaitsForRegisterAccessesUnderWay) {
    Window window;
    const ULONGLONG physical = kernel::AllocatePhysicalRange(0x1000);
    kernel::IoAttachment attachment = kernel::AttachMemoryRange(physical, 0x1000, window);
    PHYSICAL_ADDRESS address;
    address.QuadPart = static_cast<LONGLONG>(physical);
    auto* regs = static_cast<volatile ULONG*>(MmMapIoSpace(address, 0x1000, MmNonCached));
    ASSERT_NE(regs, nullptr);
    std::vector<std::thread> readers;
    std::atomic<int> refused{0};
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            try {
                for (;;) {
                    READ_REGISTER_ULONG(regs + 1);
                }
            } catch (const kernel::KernelFault&) {
                ++refused;  // the mapping went away: an access outside any mapping
            }
        });
    }
    while (window.calls.load() < 1000) {
        std::this_thread::yield();
    }
    MmUnmapIoSpace(const_cast<ULONG*>(regs), 0x1000);
    window.unmapped = true;
    for (auto& r : readers) {
        r.join();
    }
    EXPECT_EQ(refused.load(), 3);
    EXPECT_EQ(window.lateCalls.load(), 0);
}

NTSTATUS OpenForRead(const wchar_t* path, HANDLE* h) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attrs;
    InitializeObjectAttributes(&attrs, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb;
    return ZwCreateFile(h, GENERIC_READ | SYNCHRONIZE, &attrs, &iosb, nullptr, 0, 0, FILE_OPEN,
                        FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

TEST_F(ThreadedKernel, ClosingAFileWhileOthersReadItIsSafe) {
    const auto root = std::filesystem::temp_directory_path() / ("vemba-rt-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "c");
    std::ofstream(root / "c" / "data.bin") << std::string(4096, 'v');
    kernel::SetSystemRoot(root);
    HANDLE h = nullptr;
    ASSERT_EQ(OpenForRead(L"\\??\\c:\\data.bin", &h), STATUS_SUCCESS);
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            char buf[512];
            IO_STATUS_BLOCK iosb;
            LARGE_INTEGER at{};
            while (ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, buf, sizeof buf, &at, nullptr) ==
                   STATUS_SUCCESS) {
                EXPECT_EQ(iosb.Information, sizeof buf);
                ++reads;
            }
        });
    }
    while (reads.load() < 300) {
        std::this_thread::yield();
    }
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
    for (auto& r : readers) {
        r.join();
    }
    EXPECT_EQ(kernel::OpenFileHandles(), 0);
    std::filesystem::remove_all(root);
}

// The threaded run loop asks the system clock for time: on a virtual clock a minute's bound passes in far
// less than a minute.
TEST_F(ThreadedKernel, RunUntilTakesItsTimeFromTheSystemClock) {
    base::VirtualClock clock;
    base::ScopedClockOverride use(clock);
    RunWithDeadline([] { EXPECT_FALSE(kernel::Executive::Get().RunUntil([] { return false; }, 60s)); }, 30s);
    EXPECT_GE(clock.Now(), 60s);
}

// A cancel racing the expiry: the cancel that answers TRUE stops the DPC, one that answers FALSE leaves it
// to run; either way the timer may be freed at once.
TEST_F(ThreadedKernel, ACancelEitherStopsTheExpiryOrLeavesItsDpcToRun) {
    std::atomic<int> ran{0};
    int expected = 0;
    KDPC dpc;
    KeInitializeDpc(
        &dpc, [](PKDPC, PVOID counter, PVOID, PVOID) { ++*static_cast<std::atomic<int>*>(counter); }, &ran);
    for (int i = 0; i < 2000; ++i) {
        auto timer = std::make_unique<KTIMER>();
        KeInitializeTimer(timer.get());
        KeSetTimer(timer.get(), LARGE_INTEGER{.QuadPart = -(i % 20)}, &dpc);
        for (int spin = 0; spin < (i % 7) * 200; ++spin) {
            std::atomic_signal_fence(std::memory_order_seq_cst);
        }
        const bool stopped = KeCancelTimer(timer.get()) != FALSE;
        timer.reset();
        if (!stopped) {
            ++expected;
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (ran.load() < expected && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            ASSERT_EQ(ran.load(), expected) << "iteration " << i << ": a cancel answered FALSE, no DPC ran";
        }
    }
    std::this_thread::sleep_for(20ms);  // any expiry a cancel failed to stop would have fallen due by now
    EXPECT_EQ(ran.load(), expected);
}

// A flush returns only after the routines queued before it have ended, including one already running.
TEST_F(ThreadedKernel, AFlushWaitsForQueuedAndRunningDpcs) {
    struct Slow {
        std::atomic<bool> started{false};
        std::atomic<int> ended{0};
    } slow;
    KDPC first, second;
    auto routine = [](PKDPC, PVOID context, PVOID, PVOID) {
        auto* s = static_cast<Slow*>(context);
        s->started = true;
        std::this_thread::sleep_for(20ms);
        ++s->ended;
    };
    KeInitializeDpc(&first, routine, &slow);
    KeInitializeDpc(&second, routine, &slow);
    KeInsertQueueDpc(&first, nullptr, nullptr);
    while (!slow.started) {
        std::this_thread::yield();
    }
    KeInsertQueueDpc(&second, nullptr, nullptr);
    RunWithDeadline([] { KeFlushQueuedDpcs(); }, 30s);
    EXPECT_EQ(slow.ended.load(), 2);
}

}  // namespace
