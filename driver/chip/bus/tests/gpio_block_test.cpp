// The GPIO block against the simulated card: every operation of code 61, waiters with their events,
// releases, time-outs and cancels, the bound on waiters, and the interrupt side's pending-DPC count.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "driver/chip/bus/tests/peripheral_fixture.h"
#include "driver/chip/core/hal_commands.h"

namespace chip::testing {
namespace {

using namespace std::chrono_literals;

// A code-61 block that records how it completed, and whether it was still on the waiter list then.
struct Waiter {
    // Must stay the first member: Done gets only the address of the header and casts it back to
    // the Waiter.
    GpioCommandBlock block{};
    ChipContext* ctx = nullptr;
    int completions = 0;
    LONG status = 0;
    ULONG result = 0;
    bool wasListed = false;

    // Samples the status, the result and the waiter list at the moment of completion, because a
    // check made after the dispatch returns could not tell whether the block was unlinked before
    // or after its callback ran. Entries past waiterCount are not looked at.
    static void Done(ChipContext* c, HalCommandBlock* header, ULONG, ULONG) {
        auto* w = reinterpret_cast<Waiter*>(header);
        ++w->completions;
        w->status = header->status;
        w->result = w->block.result;
        const GpioState& g = c->gpio;
        w->wasListed = std::any_of(g.waiters.begin(), g.waiters.begin() + g.waiterCount,
                                   [&](const GpioWaiter& e) { return e.block == header; });
    }
};
static_assert(offsetof(Waiter, block) == 0);

class GpioBlockTest : public PeripheralFixture {
  protected:
    // Reads the count before the base class takes the context down, so each test here also has to
    // leave no GPIO DPC pending.
    void TearDown() override {
        EXPECT_EQ(ctx->interruptPending[kPendingGpio], 0) << "pending-DPC count left over";
        PeripheralFixture::TearDown();
    }

    // The tests use a timeoutMs of 0xFFFFFFFF for a block without a time limit. No completion is
    // set; Wait adds one for blocks that stay pending.
    GpioCommandBlock Block(ULONG operation, ULONG mask, ULONG value = 0) {
        GpioCommandBlock b{};
        b.header.size = sizeof b;
        b.header.command = HAL_CMD_GPIO;
        b.header.status = HAL_STATUS_PENDING;
        b.header.timeoutMs = 0xFFFFFFFF;
        b.operation = operation;
        b.mask = mask;
        b.value = value;
        return b;
    }
    // The return value says only whether the dispatcher finished with the block or kept it. The
    // outcome of the operation is in header.status, so a refused block also returns kHalFinished.
    LONG Run(GpioCommandBlock& b, HalMappingTable* owner = nullptr) {
        return HalDispatchCommand(ctx, 0, owner, &b.header);
    }
    // The waiter list keeps the address of the block, so the Waiter lives on the heap and must
    // outlive its wait. Returning the unique_ptr moves the ownership but not the object. Each test
    // therefore ends its waits before the Waiter goes out of scope.
    std::unique_ptr<Waiter> Wait(ULONG mask, ULONG timeoutMs = 0xFFFFFFFF, HalMappingTable* owner = nullptr) {
        auto w = std::make_unique<Waiter>();
        w->block = Block(kGpioWait, mask);
        w->block.header.timeoutMs = timeoutMs;
        w->block.header.completion = HalCallbackHandle(Waiter::Done);
        w->ctx = ctx;
        EXPECT_EQ(Run(w->block, owner), kHalPending);
        return w;
    }
};

// The expected value is (before & ~mask) | (value & mask): 0x0F0F with mask 0xFF and value 0xA5
// keeps 0x0F00 and gives 0x0FA5. For the inverted operation the value is complemented first, so
// value 0x1 under mask 0x3 gives 0x2.
struct WriteCase {
    const char* name;
    ULONG operation;
    ULONG reg;
    ULONG before;
    ULONG mask;
    ULONG value;
    ULONG after;
};

TEST_F(GpioBlockTest, WritesChangeOnlyTheMaskedBitsOfTheirRegister) {
    const WriteCase cases[] = {
        {"op 2 clears bit 4 of the levels", kGpioWriteLevels, 0x1088, 0xFFFFFFFF, 0x10, 0, 0xFFFFFFEF},
        {"op 2 sets bits under the mask only", kGpioWriteLevels, 0x1088, 0, 0xE0000000, 0xFFFFFFFF,
         0xE0000000},
        {"op 1 writes the pin register", kGpioWritePins, 0x108C, 0x0F0F, 0xFF, 0xA5, 0x0FA5},
        {"op 4 writes the inverted value", kGpioWritePinsInverted, 0x108C, 0x1, 0x3, 0x1, 0x2},
    };
    for (const auto& c : cases) {
        ChipWrite(ctx, c.reg, c.before);
        auto b = Block(c.operation, c.mask, c.value);
        EXPECT_EQ(Run(b), kHalFinished) << c.name;
        EXPECT_EQ(b.header.status, HAL_STATUS_DONE) << c.name;
        EXPECT_EQ(ChipRead(ctx, c.reg), c.after) << c.name;
    }
    // The second case left 0xE0000000 in the level register and the later cases write only 0x108C,
    // so the model must still show that value.
    EXPECT_EQ(gpio->Levels(), 0xE0000000u);
}

TEST_F(GpioBlockTest, ReadsAnswerTheMaskedBits) {
    gpio->SetInputs(0x0000A5A5);
    auto inputs = Block(kGpioReadInputs, 0xFF00);
    EXPECT_EQ(Run(inputs), kHalFinished);
    EXPECT_EQ(inputs.header.status, HAL_STATUS_DONE);
    // 0xA5A5 & 0xFF00 is 0xA500: the bits stay in their positions and are not shifted down to bit
    // 0.
    EXPECT_EQ(inputs.result, 0xA500u);
    ChipWrite(ctx, 0x1088, 0x12345678);
    auto levels = Block(kGpioReadLevels, 0x1 << 4);
    EXPECT_EQ(Run(levels), kHalFinished);
    EXPECT_EQ(levels.result, 0x10u);
    ChipWrite(ctx, 0x1094, 0x1F);  // the input change latched events nobody waits for
}

TEST_F(GpioBlockTest, UnknownOperationsAnswerStatus3) {
    // 0 and 0xFFFFFFFF are the ends of the range. An unknown operation is finished at once, never
    // left pending.
    for (ULONG op : {0u, 7u, 47u, 49u, 0xFFFFFFFFu}) {
        auto b = Block(op, 1, 1);
        EXPECT_EQ(Run(b), kHalFinished) << op;
        EXPECT_EQ(b.header.status, HAL_STATUS_UNSUPPORTED) << op;
    }
}

TEST_F(GpioBlockTest, AWaitStaysPendingOnTheListAndEnablesItsEvents) {
    auto w = Wait(0x4);
    EXPECT_EQ(w->block.header.status, HAL_STATUS_PENDING);
    EXPECT_EQ(GpioWaiterCount(ctx), 1u);
    // The register also holds the enable bits of the I2C masters, so only the five event bits are
    // compared.
    EXPECT_EQ(ChipRead(ctx, 0x1098) & 0x1F, 0x4u);
    // Initialising the two engines leaves this bit clear; the first wait is what sets it.
    EXPECT_NE(ChipRead(ctx, 0x418) & 0x80, 0u);
    EXPECT_EQ(w->completions, 0);
    auto release = Block(kGpioRelease, 0x4);
    Run(release);
    EXPECT_EQ(w->completions, 1);
}

TEST_F(GpioBlockTest, AnEventEndsEveryWaiterOnItsBitOnceThroughTheInterruptRoutine) {
    ConnectInterrupt();
    auto a = Wait(0x4);
    auto b = Wait(0x4);
    auto other = Wait(0x8);
    // One event has to end both waiters on bit 2, while the waiter on 0x8 stays listed.
    gpio->SetInputs(0x4);  // pin 2 changes
    k.RunFor(1ms);
    for (auto* w : {a.get(), b.get()}) {
        EXPECT_EQ(w->completions, 1);
        EXPECT_EQ(w->status, HAL_STATUS_DONE);
        EXPECT_EQ(w->result, 0x4u);
        EXPECT_FALSE(w->wasListed) << "completed while still on the waiter list";
    }
    EXPECT_EQ(other->completions, 0);
    EXPECT_EQ(GpioWaiterCount(ctx), 1u);
    EXPECT_FALSE(card->InterruptAsserted());
    // Going from 0x4 to 0xC keeps pin 2 high, so only bit 3 changes. The first waiter's count must
    // then still be 1.
    gpio->SetInputs(0xC);  // pin 3 changes
    k.RunFor(1ms);
    EXPECT_EQ(other->completions, 1);
    EXPECT_EQ(other->result, 0x8u);
    EXPECT_EQ(a->completions, 1);
}

TEST_F(GpioBlockTest, AReleaseEndsTheWaitersSharingABitWithStatus9AndLeavesTheOthers) {
    auto onBit2 = Wait(0x4);
    // One shared bit is enough: 0xC & 0x4 is not zero, so this wait ends although bit 3 was not
    // released. Its result is the shared part, 0x4, and not its whole mask.
    auto onBits2And3 = Wait(0xC);
    auto onBit0 = Wait(0x1);
    auto release = Block(kGpioRelease, 0x4);
    EXPECT_EQ(Run(release), kHalFinished);
    EXPECT_EQ(release.header.status, HAL_STATUS_DONE);
    for (auto* w : {onBit2.get(), onBits2And3.get()}) {
        EXPECT_EQ(w->completions, 1);
        EXPECT_EQ(w->status, HAL_STATUS_WAIT_RELEASED);
        EXPECT_EQ(w->result, 0x4u);
        EXPECT_FALSE(w->wasListed);
    }
    EXPECT_EQ(onBit0->completions, 0);
    EXPECT_EQ(onBit0->block.header.status, HAL_STATUS_PENDING);
    auto rest = Block(kGpioRelease, 0x1);
    Run(rest);
    EXPECT_EQ(onBit0->completions, 1);
}

TEST_F(GpioBlockTest, WaitersAreBoundedSoTheRequestTableCannotFill) {
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (ULONG i = 0; i < kGpioMaxWaiters; ++i) {
        // The finite time-out puts each block in the request table as well as on the waiter list,
        // so the test can count both.
        waiters.push_back(Wait(0x1, 60000));
    }
    auto refused = Block(kGpioWait, 0x1);
    refused.header.timeoutMs = 60000;
    EXPECT_EQ(Run(refused), kHalFinished);
    EXPECT_EQ(refused.header.status, HAL_STATUS_QUEUE_FULL);
    const auto tracked = std::count_if(ctx->requests.slots.begin(), ctx->requests.slots.end(),
                                       [](auto* s) { return s != nullptr; });
    // The refused block had a time-out too, so an equal count shows that the refusal left no slot
    // taken.
    EXPECT_EQ(tracked, static_cast<long>(kGpioMaxWaiters));
    auto release = Block(kGpioRelease, 0x1);
    Run(release);
    for (auto& w : waiters) {
        EXPECT_EQ(w->completions, 1);
        EXPECT_EQ(w->block.header.slot, 0u);  // out of the table
    }
    EXPECT_EQ(GpioWaiterCount(ctx), 0u);
}

TEST_F(GpioBlockTest, AWaitOnNoEventOrOnOtherPeripheralBitsIsRefused) {
    // 0x20 and 0x100 lie outside the five event bits, and 0x80 is the done bit of I2C bus 1.
    // 0xFFFFFFFF also contains valid event bits: a single foreign bit refuses the whole mask.
    for (ULONG mask : {0u, 0x20u, 0x80u, 0x100u, 0xFFFFFFFFu}) {
        auto b = Block(kGpioWait, mask);
        EXPECT_EQ(Run(b), kHalFinished) << mask;
        EXPECT_EQ(b.header.status, HAL_STATUS_BAD_PARAM) << mask;
    }
    // The bits of 0x3000C0 were enabled by the I2C set-up. Any other bit would be an enable left
    // behind by a refused wait.
    EXPECT_EQ(ChipRead(ctx, 0x1098) & ~0x3000C0u, 0u);
    EXPECT_EQ(GpioWaiterCount(ctx), 0u);
}

TEST_F(GpioBlockTest, ATimedOutWaiterLeavesTheListAndEndsWithStatus6) {
    HalTimersStart(ctx);  // the watchdog ages tracked blocks; the housekeeping pass sweeps the waiters
    auto w = Wait(0x2, 100);
    auto untimed = Wait(0x2);
    // Runs far past the 100 ms limit, because the wait is ended by periodic passes and not by a
    // timer of its own. The second waiter has the same mask, so only the time-out tells the two
    // apart.
    k.RunFor(12s);
    EXPECT_EQ(w->completions, 1);
    EXPECT_EQ(w->status, HAL_STATUS_TIMED_OUT);
    EXPECT_FALSE(w->wasListed);
    EXPECT_EQ(untimed->completions, 0);
    EXPECT_EQ(GpioWaiterCount(ctx), 1u);
    auto release = Block(kGpioRelease, 0x2);
    Run(release);
    EXPECT_EQ(untimed->completions, 1);
}

TEST_F(GpioBlockTest, ACancelledWaiterEndsWithStatus6AtTheNextGpioCommand) {
    auto* owner = reinterpret_cast<HalMappingTable*>(0x1000);  // only compared, never used
    // The wait and the cancel carry the same owner value, which ties the cancel to this block.
    auto w = Wait(0x10, 60000, owner);
    TestBlock cancel(HAL_CMD_CANCEL, 60000);
    EXPECT_EQ(HalDispatchCommand(ctx, 0, owner, cancel.get()), kHalFinished);
    EXPECT_EQ(cancel.header.status, HAL_STATUS_DONE);
    // Mask 0x1 shares no bit with the wait's 0x10, so the release itself cannot end it. Ending
    // with status 6 instead of 9 shows that the command also swept out the cancelled block.
    auto unrelated = Block(kGpioRelease, 0x1);
    Run(unrelated);
    EXPECT_EQ(w->completions, 1);
    EXPECT_EQ(w->status, HAL_STATUS_TIMED_OUT);
    EXPECT_FALSE(w->wasListed);
    HalOwnerRelease(ctx, owner);
}

TEST_F(GpioBlockTest, SeveralInterruptsBeforeOneDpcKeepThePendingCountExact) {
    ConnectInterrupt();
    auto w = Wait(0x1);
    auto w2 = Wait(0x2);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);  // the DPC cannot run yet; the interrupt routine can
    gpio->RaiseEvents(0x1);
    // Runs the interrupt routine alone. It queues the DPC and counts it once; the second interrupt
    // finds the DPC still queued and must not count it again, or the count would stay at 1 after
    // the single run.
    k.Exec().RunPending();
    EXPECT_EQ(ctx->interruptPending[kPendingGpio], 1);
    gpio->RaiseEvents(0x2);
    k.Exec().RunPending();
    EXPECT_EQ(ctx->interruptPending[kPendingGpio], 1);  // one DPC run will take both
    EXPECT_EQ(w->completions, 0);
    KeLowerIrql(old);
    k.Exec().RunPending();
    EXPECT_EQ(ctx->interruptPending[kPendingGpio], 0);
    EXPECT_EQ(w->completions, 1);
    // The DPC takes the events of both interrupts together, 0x1 | 0x2, and the result reports them
    // all, even though this waiter asked only for 0x1.
    EXPECT_EQ(w->result, 0x3u);
    EXPECT_EQ(w2->completions, 1);
    // A power change waits for the count: with it exact, the wait ends.
    gpio->RaiseEvents(0x4);
    k.RunFor(1ms);
    EXPECT_EQ(ctx->interruptPending[kPendingGpio], 0);
}

TEST_F(GpioBlockTest, WaitersLeftAtABootFailInsteadOfWaitingForever) {
    auto w = Wait(0x1);
    // SetUp already initialised the block once; this second call stands for a new boot with a
    // waiter still listed.
    EXPECT_EQ(GpioInit(ctx), 0);
    EXPECT_EQ(w->completions, 1);
    EXPECT_EQ(w->status, HAL_STATUS_FAILED);
    EXPECT_FALSE(w->wasListed);
    EXPECT_EQ(GpioWaiterCount(ctx), 0u);
}

}  // namespace
}  // namespace chip::testing
