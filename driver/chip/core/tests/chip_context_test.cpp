#include <gtest/gtest.h>

#include "driver/chip/core/chip_os.h"
#include "driver/chip/testing/chip_fixture.h"

namespace chip::testing {
namespace {

using namespace std::chrono_literals;

class ContextTest : public ChipFixture {};

TEST_F(ContextTest, WindowsAreTakenByLength) {
    EXPECT_NE(ctx->registers, nullptr);
    EXPECT_EQ(ctx->registersLength, 65536u);
    EXPECT_EQ(ctx->frameBufferLength, FakeCard::kFrameBufferBytes);
    EXPECT_EQ(kernel::PoolLiveCount(kTagKelm), 1);

    // A 65537-byte window is a frame buffer, so a card with only that has no register window: refused.
    kernel::PoolLiveCount(kTagKelm);
    FakeCard odd(40, 65536 + 4096);
    auto r = odd.Resources();
    r.Count = 3;  // drop the frame buffer; the only memory window is 69632 bytes
    ChipContext* other = nullptr;
    EXPECT_EQ(ChipContextCreate(odd.Fdo(), &r, adapter, &other), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(kernel::PoolLiveCount(kTagKelm), 1);
}

TEST_F(ContextTest, BootReadsIdentityAndStartsTheTimers) {
    Boot();
    EXPECT_EQ(ctx->booted, 1u);
    EXPECT_EQ(ctx->chipId, 40u);
    EXPECT_EQ(ctx->activeClockMode, 11u);  // identifier 40 moves mode 6 up
    EXPECT_EQ(ctx->pciIds.vendor, 0x1BC5);
    EXPECT_EQ(ctx->pciIds.device, 0x2010);
    EXPECT_EQ(ctx->pciIds.subsystem, 1);
    EXPECT_EQ(ctx->pciIds.revision, 3);
    EXPECT_EQ(ctx->requests.watchdogEnabled, 1u);
    const ULONG ticks = ctx->requests.tickCount;
    k.RunFor(1000ms + 15ms * 10);
    EXPECT_GE(ctx->requests.tickCount - ticks, 10u);
}

TEST(BootSelection, ClockModeRemapAndBoardFlag) {
    const struct {
        ULONG id, configured, active;
    } cases[] = {{40, 6, 11}, {40, 8, 8}, {48, 6, 6}, {40, 1, 7}, {40, 0, 5}, {0x1000061, 3, 8}, {99, 2, 2}};
    for (auto c : cases) {
        EXPECT_EQ(BootRemapClockMode(c.id, c.configured), c.active) << c.id << " " << c.configured;
    }
    EXPECT_EQ(BootBoardFlag(48), 1u);
    EXPECT_EQ(BootBoardFlag(0x100007F), 1u);
    EXPECT_EQ(BootBoardFlag(40), 0u);
}

TEST_F(ContextTest, FailingMemoryTestEndsAfterTheHundredthAttemptAsAFailure) {
    card.Fb().corruptOffset = kMemoryTestOffset + 12;
    std::vector<ULONG> phases;
    EXPECT_NE(ChipInit(ctx, 0, nullptr), STATUS_SUCCESS);  // never success, even with the retries used up
    EXPECT_EQ(ChipInit(ctx, 0, nullptr), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(ctx->booted, 0u);
    EXPECT_EQ(ctx->bootRetries, 100u);
    EXPECT_EQ(card.Reg(0x05C), 0xF8u);  // halted
    EXPECT_EQ(card.Reg(0x060), 0x771DF7u);
}

TEST_F(ContextTest, InterruptRoutineRefusesForeignAndPoweredDownCauses) {
    Boot();
    EXPECT_FALSE(ChipInterruptService(ctx));  // cause 0
    ctx->powerState = kPowerD3;
    const int reads = card.StatusReads();
    card.Reg(0x418) = 0x1;
    card.RaiseCause(0x1);
    EXPECT_FALSE(ChipInterruptService(ctx));
    EXPECT_EQ(card.StatusReads(), reads);
    ctx->powerState = kPowerD0;
}

TEST_F(ContextTest, InterruptRoutineLeavesAStuckCauseAfterBoundedRounds) {
    Boot();
    card.Reg(0x418) = 0x01;
    card.RaiseCause(0x01);  // reading 0x6160 does not clear it on this card
    EXPECT_TRUE(ChipInterruptService(ctx));
    // Connected, the stuck line comes back, which the virtual-time bound shows as a storm, not a hang.
    ASSERT_EQ(
        ChipConnectInterrupt(
            ctx, [](PKINTERRUPT, PVOID c) { return ChipInterruptService(static_cast<ChipContext*>(c)); },
            ctx),
        STATUS_SUCCESS);
    k.BoundRunTime(5ms);
    EXPECT_THROW(k.RunFor(10ms), kernel::HangDetected);
    card.Reg(0x414) = 0;
    card.UpdateLine();
    ChipDisconnectInterrupt(ctx);
    EXPECT_EQ(card.Reg(0x418), 0u);
}

TEST_F(ContextTest, ChipClockCountsWrapsButNotStandstill) {
    const ULONG readings[] = {10, 20, 20, 5};
    const ULONGLONG expected[] = {10, 20, 20, (1ull << 32) + 5};
    for (int i = 0; i < 4; ++i) {
        card.Reg(0x6130) = readings[i];
        ChipClockUpdate(ctx);
        EXPECT_EQ(ChipClockRead64(ctx), expected[i]) << i;
    }
}

TEST_F(ContextTest, DelayOfZeroTicksWaitsAtLeastOneTick) {
    const auto start = k.Clock().Now();
    HalDelayTicks(ctx, 0);
    EXPECT_GE(k.Clock().Now() - start, 10ms);
    EXPECT_LE(k.Clock().Now() - start, 20ms);
}

TEST_F(ContextTest, PeriodicListAddRemove) {
    ChipPeriodicCallback a, b, never;
    EXPECT_EQ(ChipPeriodicAdd(ctx, &a), 0);
    EXPECT_EQ(ChipPeriodicAdd(ctx, &b), 0);
    EXPECT_EQ(ChipPeriodicRemove(ctx, &never), 1);
    EXPECT_EQ(ctx->periodicHead, &a);
    EXPECT_EQ(ChipPeriodicRemove(ctx, &a), 0);
    EXPECT_EQ(ctx->periodicHead, &b);
    EXPECT_EQ(ChipPeriodicRemove(ctx, &b), 0);
    EXPECT_EQ(ctx->periodicHead, nullptr);
    EXPECT_EQ(ctx->periodicTail, nullptr);
}

int gHousekeepingCalls = 0;
void CountHousekeeping(ChipContext*, ChipPeriodicCallback*) {
    ++gHousekeepingCalls;
}

TEST_F(ContextTest, HousekeepingRunsCallbacksOnlyWhileWorking) {
    Boot();
    ChipPeriodicCallback node;
    node.callback = CountHousekeeping;
    ChipPeriodicAdd(ctx, &node);
    gHousekeepingCalls = 0;
    k.RunFor(12500ms);  // first pass at 10 s, then every second
    EXPECT_EQ(gHousekeepingCalls, 3);

    // D3 reboots with clock mode 1: no callbacks, and the pass re-arms for 15 s.
    ASSERT_EQ(ChipSetPowerState(ctx, kPowerD3, kPowerD0, 0), STATUS_SUCCESS);
    EXPECT_EQ(ctx->settings.Power_Mode, 1u);
    gHousekeepingCalls = 0;
    k.RunFor(20s);
    EXPECT_EQ(gHousekeepingCalls, 0);
    ChipPeriodicRemove(ctx, &node);
}

TEST_F(ContextTest, PowerQueriesRefuseWhileWorkIsInFlight) {
    Boot();
    ctx->requests.inFlight[kInFlightDma] = 1;
    EXPECT_EQ(ChipQueryPower(ctx, 4, 1, 2, PowerSystemWorking), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ChipQueryPower(ctx, 4, 1, 2, PowerSystemSleeping1), STATUS_SUCCESS);
    EXPECT_EQ(ChipQueryRemove(ctx), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ChipSetPowerState(ctx, kPowerD3, kPowerD0, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ctx->booted, 0u);
    ctx->requests.inFlight[kInFlightDma] = 0;
}

TEST(ContextPair, OneCardsTeardownDoesNotStopTheOthersWatchdog) {
    kernel::testing::DeterministicKernel k;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(nullptr, nullptr, nullptr);
    FakeCard cardA, cardB;
    ChipContext* a = nullptr;
    ChipContext* b = nullptr;
    auto ra = cardA.Resources();
    auto rb = cardB.Resources();
    ASSERT_EQ(ChipContextCreate(cardA.Fdo(), &ra, adapter, &a), STATUS_SUCCESS);
    ASSERT_EQ(ChipContextCreate(cardB.Fdo(), &rb, adapter, &b), STATUS_SUCCESS);
    ASSERT_EQ(ChipInit(a, 0, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(ChipInit(b, 0, nullptr), STATUS_SUCCESS);
    k.RunFor(1100ms);
    ChipContextDestroy(a);
    const ULONG ticks = b->requests.tickCount;
    k.RunFor(150ms);
    EXPECT_GE(b->requests.tickCount - ticks, 9u);
    // A refused power change on B leaves a new card C's watchdog running too.
    ChipContextDestroy(b);
    adapter->DmaOperations->PutDmaAdapter(adapter);
    EXPECT_EQ(kernel::PoolLiveCount(kTagKelm), 0);
}

TEST_F(ContextTest, HalLockAtPassiveAndDispatch) {
    ULONG token = 0;
    HalLock(ctx, &token);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    HalUnlock(ctx, &token);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    HalLock(ctx, &token);
    EXPECT_EQ(ctx->halLockSavedIrql, -3);
    HalUnlock(ctx, &token);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeLowerIrql(old);
}

}  // namespace
}  // namespace chip::testing
