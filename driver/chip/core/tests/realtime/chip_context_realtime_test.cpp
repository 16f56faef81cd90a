// The chip context on real threads: the bring-up's delays block instead of spinning, and the 64-bit chip
// clock read against an update under way on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/resource.h>

#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/testing/fake_card.h"
#include "platform/kernel/executive.h"

namespace chip::testing {
namespace {

using namespace std::chrono_literals;

// The chip's bring-up waits on the clock where the caller may block, instead of spinning for its delays: the
// booting thread gives the processor up (it blocks) during them.
TEST(BringUpOnRealThreads, DelaysAtPassiveLevelSleep) {
    kernel::Executive::Get().StartThreaded();
    PDMA_ADAPTER adapter = IoGetDmaAdapter(nullptr, nullptr, nullptr);
    {
        FakeCard card;
        ChipContext* ctx = nullptr;
        auto r = card.Resources();
        ASSERT_EQ(ChipContextCreate(card.Fdo(), &r, adapter, &ctx), STATUS_SUCCESS);
        ctx->chipId = 40;
        ctx->activeClockMode = 6;
        ctx->settings.DoDriverChipInit = 1;
        rusage before{}, after{};
        getrusage(RUSAGE_THREAD, &before);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(BootScriptRun(ctx), 0);
        const auto wall = std::chrono::steady_clock::now() - start;
        getrusage(RUSAGE_THREAD, &after);
        // A thread that blocks is switched out voluntarily; one that spins (yielding or not) never is.
        const long blocked = after.ru_nvcsw - before.ru_nvcsw;
        RecordProperty("wall_ms", static_cast<int>(wall / std::chrono::milliseconds(1)));
        RecordProperty("voluntary_switches", static_cast<int>(blocked));
        EXPECT_GE(wall, 100ms);  // the script's delays
        EXPECT_GE(blocked, 10);
        ChipContextDestroy(ctx);
    }
    adapter->DmaOperations->PutDmaAdapter(adapter);
    kernel::Executive::Get().Reset();
}

// The 64-bit chip clock read on one thread while the watchdog, on another, holds the request-table lock
// halfway through an update (wrap counted, counter not yet stored): the reading waits for the update and is
// whole, never 2^32 counts off.
TEST(ChipClockOnRealThreads, AReadingWaitsForAnUpdateUnderWay) {
    kernel::Executive::Get().StartThreaded();
    PDMA_ADAPTER adapter = IoGetDmaAdapter(nullptr, nullptr, nullptr);
    {
        FakeCard card;
        ChipContext* ctx = nullptr;
        auto r = card.Resources();
        ASSERT_EQ(ChipContextCreate(card.Fdo(), &r, adapter, &ctx), STATUS_SUCCESS);
        card.Reg(0x6130) = 0xFFFFFF00u;
        ChipClockUpdate(ctx);

        KIRQL old;
        KeAcquireSpinLock(&ctx->requestLock, &old);
        ++ctx->clockWraps;  // the update's first half
        std::atomic<bool> read{false};
        ULONGLONG reading = 0;
        std::thread reader([&] {
            reading = ChipClockRead64(ctx);
            read = true;
        });
        const auto until = std::chrono::steady_clock::now() + 50ms;
        while (!read && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        const bool readMidUpdate = read;
        ctx->clockLast = 0x100;  // the second half
        KeReleaseSpinLock(&ctx->requestLock, old);
        reader.join();
        EXPECT_FALSE(readMidUpdate);
        EXPECT_EQ(reading, (1ull << 32) + 0x100);
        ChipContextDestroy(ctx);
    }
    adapter->DmaOperations->PutDmaAdapter(adapter);
    kernel::Executive::Get().Reset();
}

}  // namespace
}  // namespace chip::testing
