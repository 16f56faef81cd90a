#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/hal_commands.h"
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

    // A power change that B refuses stops B's watchdog only: a third card's keeps running.
    FakeCard cardC;
    ChipContext* c = nullptr;
    auto rc = cardC.Resources();
    ASSERT_EQ(ChipContextCreate(cardC.Fdo(), &rc, adapter, &c), STATUS_SUCCESS);
    ASSERT_EQ(ChipInit(c, 0, nullptr), STATUS_SUCCESS);
    k.RunFor(1100ms);
    InterlockedIncrement(&b->requests.inFlight[kInFlightDma]);
    EXPECT_EQ(ChipSetPowerState(b, kPowerD3, kPowerD0, 0), STATUS_UNSUCCESSFUL);
    const ULONG ticksB = b->requests.tickCount;
    const ULONG ticksC = c->requests.tickCount;
    k.RunFor(150ms);
    EXPECT_EQ(b->requests.tickCount, ticksB);
    EXPECT_GE(c->requests.tickCount - ticksC, 9u);
    InterlockedDecrement(&b->requests.inFlight[kInFlightDma]);
    ChipContextDestroy(c);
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

// A resource list that lacks a descriptor: the context is still whole (every DPC, timer and lock set up), and
// what the card cannot run without is refused where it is needed, with a status that says so.
CM_PARTIAL_RESOURCE_LIST Without(CM_PARTIAL_RESOURCE_LIST list, ULONG type, ULONG minLength = 0) {
    CM_PARTIAL_RESOURCE_LIST kept = list;
    kept.Count = 0;
    for (ULONG i = 0; i < list.Count; ++i) {
        const auto& d = list.PartialDescriptors[i];
        if (d.Type == type && (type != CmResourceTypeMemory || d.u.Memory.Length >= minLength)) {
            continue;
        }
        kept.PartialDescriptors[kept.Count++] = d;
    }
    return kept;
}

class ContextResourcesTest : public ::testing::Test {
  protected:
    ~ContextResourcesTest() override {
        if (ctx) {
            ChipContextDestroy(ctx);
        }
        adapter->DmaOperations->PutDmaAdapter(adapter);
        EXPECT_EQ(kernel::PoolLiveCount(kTagKelm), 0);
    }
    kernel::testing::DeterministicKernel k;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(nullptr, nullptr, nullptr);
    FakeCard card;
    ChipContext* ctx = nullptr;
};

TEST_F(ContextResourcesTest, WithoutAnInterruptTheTimersRunAndTheConnectionIsRefused) {
    const auto list = Without(card.Resources(), CmResourceTypeInterrupt);
    ASSERT_EQ(ChipContextCreate(card.Fdo(), &list, adapter, &ctx), STATUS_SUCCESS);
    ASSERT_EQ(ChipInit(ctx, 0, nullptr), STATUS_SUCCESS);
    k.RunFor(1100ms);  // the watchdog's first passes
    EXPECT_GE(ctx->requests.tickCount, 5u);
    EXPECT_EQ(
        ChipConnectInterrupt(
            ctx, [](PKINTERRUPT, PVOID c) { return ChipInterruptService(static_cast<ChipContext*>(c)); },
            ctx),
        STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_EQ(ChipInterruptObject(ctx), nullptr);
}

TEST_F(ContextResourcesTest, WithoutAFrameBufferTheBootIsRefusedBeforeItTouchesTheChip) {
    const auto list = Without(card.Resources(), CmResourceTypeMemory, 65537);
    ASSERT_EQ(ChipContextCreate(card.Fdo(), &list, adapter, &ctx), STATUS_SUCCESS);
    EXPECT_EQ(ctx->frameBuffer, nullptr);
    card.Reg(0x000) = 0x1234;
    EXPECT_EQ(ChipInit(ctx, 0, nullptr), STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_EQ(ctx->booted, 0u);
    EXPECT_EQ(card.Reg(0x000), 0x1234u);  // no bring-up, no halt
    TestBlock port(HAL_CMD_GET_PORT_BASE);
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, port.get()), kHalFinished);
    EXPECT_EQ(port.header.status, HAL_STATUS_NOT_READY);
    k.RunFor(2s);  // the timers were never started, and nothing else runs
}

// Codes 57 and 59 reboot the chip, which takes seconds of delays: never at a raised level (the IOCTL road
// runs them under HalLock), where they are refused at once and the chip runs on. Reading the clock mode is
// fine.
TEST_F(ContextTest, RebootAndClockModeChangeAreRefusedAtDispatchLevel) {
    Boot();
    const ULONG mode = ctx->settings.Power_Mode;
    ULONG token = 0;
    HalLock(ctx, &token);
    k.BoundRunTime(1ms);  // a busy wait of any length would pass it
    TestBlock reboot(HAL_CMD_REBOOT);
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, reboot.get()), kHalFinished);
    EXPECT_EQ(reboot.header.status, HAL_STATUS_UNSUPPORTED);
    TestBlock set(HAL_CMD_CLOCK_MODE);
    set.params[0] = 3;
    set.params[1] = 0;
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, set.get()), kHalFinished);
    EXPECT_EQ(set.header.status, HAL_STATUS_UNSUPPORTED);
    TestBlock read(HAL_CMD_CLOCK_MODE);
    read.params[1] = 1;
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, read.get()), kHalFinished);
    EXPECT_EQ(read.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(read.params[0], ctx->activeClockMode);
    k.Exec().ClearHangBound();
    HalUnlock(ctx, &token);
    EXPECT_EQ(ctx->booted, 1u);
    EXPECT_EQ(ctx->settings.Power_Mode, mode);

    // At PASSIVE_LEVEL the same commands boot.
    TestBlock again(HAL_CMD_REBOOT);
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, again.get()), kHalFinished);
    EXPECT_EQ(again.header.status, HAL_STATUS_DONE);
    TestBlock set3(HAL_CMD_CLOCK_MODE);
    set3.params[0] = 8;
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, set3.get()), kHalFinished);
    EXPECT_EQ(set3.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(ctx->activeClockMode, 8u);
}

// The boot checks the layout words of the settings file against chip memory: a word that points outside it is
// ignored (its default stands) and the boot goes on with the rest of the file.
TEST_F(ContextTest, ALayoutWordOutsideChipMemoryIsIgnoredAtBoot) {
    const auto dir = k.Root() / "c" / "vemba";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "vemba2drv.cfg") << "MipsCodeOffset=0x1FF0000\nPower_Mode=8\n";
    Boot();
    EXPECT_EQ(ctx->settings.MipsCodeOffset, 0u);
    EXPECT_EQ(ctx->activeClockMode, 8u);
}

// Teardown cancels the timers before it takes the DPCs off the queue: an engine timer that falls due while
// the DPCs are removed must leave none of them queued on the freed context.
TEST(ContextTeardown, ATimerFallingDueDuringTeardownLeavesNoDpcQueued) {
    kernel::testing::DeterministicKernel k;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(nullptr, nullptr, nullptr);
    FakeCard card;
    ChipContext* ctx = nullptr;
    auto r = card.Resources();
    ASSERT_EQ(ChipContextCreate(card.Fdo(), &r, adapter, &ctx), STATUS_SUCCESS);
    const std::pair<TimerId, DpcId> engineTimers[] = {
        {kTimerDma1, kDpcDmaTimeout},  {kTimerDma2, kDpcDma2Timeout}, {kTimerMipsMsg, kDpcMipsMsgTimeout},
        {kTimerI2c0, kDpcI2cTimeout0}, {kTimerI2c1, kDpcI2cTimeout1}, {kTimerCardSlot0, kDpcCardSlot0}};
    for (auto [timer, dpc] : engineTimers) {
        ChipTimerArm(ctx, timer, dpc, 10);
    }
    std::vector<PKDPC> dpcs;
    for (auto& dpc : ctx->dpcs) {
        dpcs.push_back(&dpc);
    }
    // The timers fall due as the last DPC is taken off the queue.
    PKDPC last = dpcs.back();
    k.Exec().SetDpcRemovalHook([&](PKDPC dpc) {
        if (dpc == last) {
            k.Clock().Advance(20ms);
        }
    });
    ChipContextDestroy(ctx);
    k.Exec().SetDpcRemovalHook(nullptr);
    int leftQueued = 0;
    for (PKDPC dpc : dpcs) {
        leftQueued += k.Exec().RemoveDpc(dpc) ? 1 : 0;  // compares addresses only: the context is gone
    }
    EXPECT_EQ(leftQueued, 0);
    adapter->DmaOperations->PutDmaAdapter(adapter);
}

}  // namespace
}  // namespace chip::testing
