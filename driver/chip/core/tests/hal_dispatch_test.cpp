/*
 * Drives the command dispatcher and its request table on a booted chip from the fixture, with time
 * moved by the test kernel's clock. A block enters a table slot when it is tracked or dispatched,
 * is aged and marked there, and leaves it when it is untracked or completed. The tests read the
 * outcome from the block's header and from ctx->requests, because a refused command also returns
 * kHalFinished and only the status tells the two apart. The table holds plain pointers, so a block
 * must have left it before the block goes out of scope. The tests of the synchronous submit swap
 * in a handler that never finishes, then complete the block late or not at all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "driver/chip/core/hal_commands.h"
#include "driver/chip/stream/stream_object.h"
#include "driver/chip/testing/chip_fixture.h"

namespace chip::testing {
namespace {

using namespace std::chrono_literals;

// Tests start from a booted chip; those that need another state clear ctx->booted or
// ctx->engineRunning themselves.
class DispatchTest : public ChipFixture {
  protected:
    void SetUp() override {
        ChipFixture::SetUp();
        Boot();
    }
};

struct TimeoutCase {
    ULONG requested;
    ULONG tracked;  // 0: untracked
};

// A tracked time-out is a multiple of 20: 21 becomes 40 and 999 becomes 1000. Zero counts as the
// smallest time-out, 20, while 1 to 9 and 0xFFFFFFFF mean no time-out at all, so raising a request
// from 0 to 1 switches tracking off.
TEST_F(DispatchTest, TimeoutsAreRoundedOrUntracked) {
    const TimeoutCase cases[] = {{0, 20}, {10, 20}, {20, 20},        {21, 40},        {999, 1000},
                                 {1, 0},  {9, 0},   {0xFFFFFFFF, 0}, {0xFFFFFFEA, 0}, {0xFFFFFFF0, 0}};
    for (const auto& c : cases) {
        TestBlock b(HAL_CMD_CANCEL, c.requested);
        ASSERT_EQ(HalRequestTrack(ctx, b.get()), 0);
        // The tracked column keeps a request of 0 out of this branch: it is below 10 too, but its
        // row expects 20.
        if ((c.tracked == 0 && c.requested <= 9) || c.requested == 0xFFFFFFFF) {
            EXPECT_EQ(b.header.slot, kSlotUntracked) << c.requested;
            EXPECT_EQ(b.header.remainingMs, -1) << c.requested;
        } else if (c.requested >= 0xFFFFFFEA) {
            // 0xFFFFFFEA is 4294967274 and becomes 4294967260; 0xFFFFFFF0 is 4294967280, already a
            // multiple of 20, and stays as it is. The tracked column is not used for these two
            // rows.
            EXPECT_EQ(b.header.timeoutMs, c.requested / 20 * 20) << c.requested;  // rounded down near the top
        } else {
            EXPECT_EQ(b.header.timeoutMs, c.tracked) << c.requested;
            EXPECT_EQ(b.header.remainingMs, static_cast<LONG>(c.tracked)) << c.requested;
            EXPECT_LT(b.header.slot, kRequestTableSlots) << c.requested;
        }
        HalRequestUntrack(ctx, b.get());
    }
}

TEST_F(DispatchTest, FullTableRefusesWithBusyAndKeepsEveryTrackedBlock) {
    // The table keeps the address of each block, so the blocks live on the heap: when the vector
    // grows it moves the pointers, not the blocks.
    std::vector<std::unique_ptr<TestBlock>> blocks;
    for (ULONG i = 0; i < kRequestTableSlots; ++i) {
        blocks.push_back(std::make_unique<TestBlock>(HAL_CMD_CANCEL, 1000));
        ASSERT_EQ(HalRequestTrack(ctx, blocks.back()->get()), 0);
    }
    TestBlock extra(HAL_CMD_GET_PORT_BASE, 1000);
    // The extra block asks for a time-out and so needs a slot. With none left, the dispatcher
    // finishes it as busy instead of running it untracked.
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, extra.get()), kHalFinished);
    EXPECT_EQ(extra.header.status, HAL_STATUS_BUSY);
    EXPECT_EQ(extra.header.slot, kSlotUntracked);
    // The refusal must not have pushed out or moved a block: slot i still points to block i, and
    // block i still names slot i.
    for (ULONG i = 0; i < kRequestTableSlots; ++i) {
        EXPECT_EQ(ctx->requests.slots[i], blocks[i]->get());
        EXPECT_EQ(blocks[i]->header.slot, i);
    }
    for (auto& b : blocks) {
        HalRequestUntrack(ctx, b->get());
    }
}

TEST_F(DispatchTest, AgingMarksATwentyMillisecondBlockOnTheSecondPass) {
    TestBlock b(HAL_CMD_CANCEL, 20);
    ASSERT_EQ(HalRequestTrack(ctx, b.get()), 0);
    KIRQL old;
    // The aging pass is called here with the request lock held, so the test takes the lock around
    // both passes.
    KeAcquireSpinLock(&ctx->requestLock, &old);
    HalRequestAge(ctx);
    EXPECT_EQ(b.header.abortReason, kAbortNone);
    // One pass takes 10 off the remaining time: 20 becomes 10, and the second pass brings it to 0
    // and marks the block.
    EXPECT_EQ(b.header.remainingMs, 10);
    HalRequestAge(ctx);
    KeReleaseSpinLock(&ctx->requestLock, old);
    EXPECT_EQ(b.header.abortReason, kAbortTimedOut);
    EXPECT_EQ(HalIsAborted(ctx, b.get()), -1);
    // A null block counts as not aborted, so a caller without a block can ask as well.
    EXPECT_EQ(HalIsAborted(ctx, nullptr), 0);
    HalRequestUntrack(ctx, b.get());
}

TEST_F(DispatchTest, WatchdogAgesTrackedBlocksOnTheClock) {
    TestBlock b(HAL_CMD_CANCEL, 100);
    ASSERT_EQ(HalRequestTrack(ctx, b.get()), 0);
    // A block of 100 needs ten passes of 10 each. Passes at 1000, 1015 and so on up to 1090 ms
    // make seven, which leaves 30; the tenth comes at about 1135 ms, inside the next 200 ms.
    k.RunFor(1100ms);  // first pass after 1000 ms, then every 15 ms
    EXPECT_EQ(b.header.abortReason, kAbortNone);
    k.RunFor(200ms);
    EXPECT_EQ(b.header.abortReason, kAbortTimedOut);
    HalRequestUntrack(ctx, b.get());
}

TEST_F(DispatchTest, RemovingTheHighestSlotLowersHighWaterByOne) {
    TestBlock a(HAL_CMD_CANCEL, 100), b(HAL_CMD_CANCEL, 100), c(HAL_CMD_CANCEL, 100);
    for (auto* x : {&a, &b, &c}) {
        ASSERT_EQ(HalRequestTrack(ctx, x->get()), 0);
    }
    // The blocks sit in slots 0, 1 and 2. Freeing the middle one leaves the mark at 2; freeing
    // slot 2 then lowers it to 1, although slot 1 is already empty.
    HalRequestUntrack(ctx, b.get());
    EXPECT_EQ(ctx->requests.highWater, 2u);
    HalRequestUntrack(ctx, c.get());
    EXPECT_EQ(ctx->requests.highWater, 1u);
    // Untracking sets the slot field back to 0, which is also a valid slot number. A slot of 0
    // therefore does not prove that a block is in the table.
    EXPECT_EQ(c.header.slot, 0u);
    HalRequestUntrack(ctx, a.get());
    EXPECT_EQ(ctx->requests.highWater, 1u);  // slot 0 was not the highest: no search downwards
}

TEST_F(DispatchTest, CancelMarksTheLowerBlockOfTheOwnerAndNeverItself) {
    // No mapping table stands behind these addresses; the test only needs two owner values that
    // differ.
    auto* owner = reinterpret_cast<HalMappingTable*>(0x1000);
    TestBlock first(HAL_CMD_CANCEL, 100), second(HAL_CMD_CANCEL, 100);
    first.header.owner = second.header.owner = HalOwnerHandle(ctx, owner);
    // The cancel block takes slot 0, below both of them.
    TestBlock cancel(HAL_CMD_CANCEL, 100);
    ASSERT_EQ(HalRequestTrack(ctx, cancel.get()), 0);
    HalRequestUntrack(ctx, cancel.get());
    ASSERT_EQ(HalRequestTrack(ctx, first.get()), 0);
    ASSERT_EQ(HalRequestTrack(ctx, second.get()), 0);
    EXPECT_EQ(HalDispatchCommand(ctx, 0, owner, cancel.get()), kHalFinished);
    EXPECT_EQ(cancel.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(cancel.header.abortReason, kAbortNone);
    // One cancel marks one block: both belong to the owner, and the one in the lower slot is
    // taken.
    EXPECT_EQ(first.header.abortReason, kAbortCancelled);
    EXPECT_EQ(second.header.abortReason, kAbortNone);

    TestBlock other(HAL_CMD_CANCEL, 100);
    // This owner has no other block in the table, so the cancel finds nothing to mark and ends as
    // failed instead of done.
    EXPECT_EQ(HalDispatchCommand(ctx, 0, reinterpret_cast<HalMappingTable*>(0x2000), other.get()),
              kHalFinished);
    EXPECT_EQ(other.header.status, HAL_STATUS_FAILED);
    HalRequestUntrack(ctx, first.get());
    HalRequestUntrack(ctx, second.get());
}

TEST_F(DispatchTest, RefusalsByStateCodeAndLength) {
    TestBlock unknown(300), reserved(257), caps(HAL_CMD_GET_CAPS);
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, unknown.get()), kHalFinished);
    EXPECT_EQ(unknown.header.status, HAL_STATUS_UNSUPPORTED);
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, reserved.get()), kHalFinished);
    EXPECT_EQ(reserved.header.status, HAL_STATUS_UNSUPPORTED);
    // The engine stays stopped for the commands that follow. Reading the capabilities needs it,
    // while the port base is still answered, and the short chip access gets as far as its length
    // check.
    ctx->engineRunning = 0;
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, caps.get()), kHalFinished);
    EXPECT_EQ(caps.header.status, HAL_STATUS_NOT_READY);

    TestBlock port(HAL_CMD_GET_PORT_BASE);
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, port.get()), kHalFinished);
    EXPECT_EQ(port.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(port.params[0], ctx->portStart);

    // Every command's handler sees at least its minimum length: code 0 needs 136 bytes.
    TestBlock shortAccess(HAL_CMD_CHIP_ACCESS, 0xFFFFFFFF, 132);
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, shortAccess.get()), kHalFinished);
    EXPECT_EQ(shortAccess.header.status, HAL_STATUS_BAD_PARAM);

    ctx->booted = 0;
    // The same command succeeded above with the engine stopped, but before boot even this one is
    // refused.
    TestBlock early(HAL_CMD_GET_PORT_BASE, 100);
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, early.get()), kHalFinished);
    EXPECT_EQ(early.header.status, HAL_STATUS_NOT_READY);
    EXPECT_EQ(early.header.slot, 0u);  // untracked again
}

// The engine check comes before the length check: a short stream block with the engine stopped is "not
// ready", as any stream block then is.
TEST_F(DispatchTest, AShortStreamBlockWithTheEngineStoppedIsNotReady) {
    ctx->engineRunning = 0;
    TestBlock shortRead(HAL_CMD_STREAM_READ, 0xFFFFFFFF, 124);
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, shortRead.get()), kHalFinished);
    EXPECT_EQ(shortRead.header.status, HAL_STATUS_NOT_READY);
    ctx->engineRunning = 1;
}

// A block shorter than its command's minimum is refused before the handler runs, so these numbers
// guard what a handler may read. When a command's parameters grow, its minimum has to grow with
// them.
TEST_F(DispatchTest, MinimumLengthsOfTheCatalogue) {
    const std::pair<ULONG, ULONG> expected[] = {{HAL_CMD_CHIP_ACCESS, 136},   {HAL_CMD_GET_CAPS, 136},
                                                {HAL_CMD_GET_PORT_BASE, 124}, {HAL_CMD_PORT_IO, 136},
                                                {HAL_CMD_I2C, 220},           {HAL_CMD_GPIO, 136},
                                                {HAL_CMD_CHIP_INFO, 172},     {HAL_CMD_BOOT_OPTIONS, 176}};
    for (auto [code, bytes] : expected) {
        auto info = HalCommandLookup(code);
        // Stops the test at a code the catalogue does not know, since the next line reads through
        // the result.
        ASSERT_TRUE(info) << code;
        EXPECT_EQ(info->minimumBytes, bytes) << info->name;
    }
    EXPECT_FALSE(HalCommandLookup(300));
}

// A handler-less completion path: a block the test finishes by hand.
struct Completion {
    static inline int calls = 0;
    // Starts as true so that a callback that never ran cannot pass for one that ran without the
    // lock.
    static inline bool lockHeld = true;
    static void Done(ChipContext* c, HalCommandBlock*, ULONG, ULONG) {
        ++calls;
        lockHeld = KeSpinLockHeld(&c->requestLock);
    }
};

TEST_F(DispatchTest, CompleteUntracksThenCallsBackWithoutTheTableLock) {
    TestBlock b(HAL_CMD_CANCEL, 100);
    b.header.completion = HalCallbackHandle(Completion::Done);
    ASSERT_EQ(HalRequestTrack(ctx, b.get()), 0);
    // Read before the completion, because untracking sets the header's slot back to 0.
    const ULONG slot = b.header.slot;
    // HalCompleteCommand takes no status, so the result has to be in the header before the call.
    b.header.status = HAL_STATUS_DONE;
    HalCompleteCommand(ctx, b.get());
    EXPECT_EQ(Completion::calls, 1);
    EXPECT_FALSE(Completion::lockHeld);
    EXPECT_EQ(ctx->requests.slots[slot], nullptr);
}

// A stand-in handler that leaves its block pending; the test finishes it by hand, or never.
LONG LeavePending(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock*) {
    return kHalPending;
}

// Turns the serial command into one that stays pending, so that a test decides when its block
// completes.
class SubmitSyncTest : public DispatchTest {
  protected:
    void SetUp() override {
        DispatchTest::SetUp();
        // Set after the base set-up, so the boot itself still runs with the normal handlers.
        HalSetHandlerOverride(HAL_CMD_SERIAL, LeavePending);
    }
    void TearDown() override {
        // The override is set without a chip context, so it is not tied to this fixture's chip and
        // has to be taken back for the tests that follow.
        HalSetHandlerOverride(HAL_CMD_SERIAL, nullptr);
        DispatchTest::TearDown();
    }
};

// A completion that never comes: the wait ends after the block's own time-out (one and a half times it, as
// the watchdog ages it) or, untracked, after the fixed bound, and the block is marked for its engine to end.
TEST_F(SubmitSyncTest, AWaitForACompletionThatNeverComesIsBounded) {
    const struct {
        ULONG timeoutMs;
        // A time-out of 100 takes ten passes of 10, which at 15 ms apart is 150 ms; the upper
        // limit leaves room for the waiter to notice.
        base::Duration atLeast, atMost;
    } cases[] = {{100, 150ms, 250ms}, {0xFFFFFFFF, std::chrono::milliseconds(kUntrackedWaitMs), 5100ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        TestBlock b(HAL_CMD_SERIAL, c.timeoutMs);
        const auto start = k.Clock().Now();
        // Wider than the longest wait allowed here, 5100 ms, so a correct wait ends well before
        // it. It is lifted again right after the call.
        k.BoundRunTime(10s);
        EXPECT_EQ(HalSubmitSync(ctx, b.get(), HalWait::Wait), STATUS_UNSUCCESSFUL);
        k.Exec().ClearHangBound();
        EXPECT_GE(k.Clock().Now() - start, c.atLeast);
        EXPECT_LE(k.Clock().Now() - start, c.atMost);
        EXPECT_EQ(b.header.status, HAL_STATUS_TIMED_OUT);
        EXPECT_EQ(HalIsAborted(ctx, b.get()), -1);
        // The block lives on this round's stack and nothing will complete it, so it must leave the
        // table here.
        HalRequestUntrack(ctx, b.get());
    }
}

// After a time-out the block stays with the table and its engine: dispatching it again is refused without
// tracking it twice, and the late completion lets go of it but leaves the time-out as its answer.
TEST_F(SubmitSyncTest, ABlockGivenUpOnStaysWithItsEngineUntilItsCompletion) {
    TestBlock b(HAL_CMD_SERIAL, 100);
    k.BoundRunTime(10s);
    EXPECT_EQ(HalSubmitSync(ctx, b.get(), HalWait::Wait), STATUS_UNSUCCESSFUL);
    k.Exec().ClearHangBound();
    // Counts over the whole table, so a block tracked twice would show as 2.
    const auto held = [&] { return std::count(std::begin(ctx->requests.slots), std::end(ctx->requests.slots), b.get()); };
    EXPECT_EQ(held(), 1);
    EXPECT_TRUE(HalEngineHolds(ctx, b.get()));

    // Acts like a caller that fills the block again too early: the fresh status alone must not get
    // it past the dispatcher.
    b.header.status = HAL_STATUS_PENDING;
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, b.get()), kHalFinished);
    EXPECT_EQ(b.header.status, HAL_STATUS_BUSY);
    EXPECT_EQ(held(), 1);

    // The refused dispatch wrote busy over the time-out, so it is put back to show that the late
    // completion keeps it.
    b.header.status = HAL_STATUS_TIMED_OUT;
    HalCompleteWithStatus(ctx, b.get(), HAL_STATUS_DONE);
    EXPECT_EQ(b.header.status, HAL_STATUS_TIMED_OUT);
    EXPECT_EQ(held(), 0);
    EXPECT_FALSE(HalEngineHolds(ctx, b.get()));
    // The time-out has to be cleared first, since a completion does not overwrite it. With the
    // status pending again, the last completion can set done.
    b.header.status = HAL_STATUS_PENDING;
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, b.get()), kHalPending) << "free to use again";
    HalCompleteWithStatus(ctx, b.get(), HAL_STATUS_DONE);
    EXPECT_EQ(b.header.status, HAL_STATUS_DONE);
}

// The finishing side sets the status before it lets go of the block: the caller gets the block back only once
// the request table no longer holds it.
TEST_F(SubmitSyncTest, TheCallerGetsTheBlockBackOnlyOnceTheTableHasLetGo) {
    TestBlock b(HAL_CMD_SERIAL, 1000);
    // Splits one completion into two steps, the status at 20 ms and the release at 40 ms. A waiter
    // that looked at the status alone would return at 20 ms, with the block still in the table.
    struct Finisher {
        ChipContext* ctx;
        HalCommandBlock* block;
        KTIMER statusTimer, completeTimer;
        KDPC statusDpc, completeDpc;
    } f{ctx, b.get(), {}, {}, {}, {}};
    KeInitializeTimer(&f.statusTimer);
    KeInitializeTimer(&f.completeTimer);
    KeInitializeDpc(
        &f.statusDpc,
        [](PKDPC, PVOID p, PVOID, PVOID) { static_cast<Finisher*>(p)->block->status = HAL_STATUS_DONE; }, &f);
    KeInitializeDpc(
        &f.completeDpc,
        [](PKDPC, PVOID p, PVOID, PVOID) {
            auto* fin = static_cast<Finisher*>(p);
            HalCompleteCommand(fin->ctx, fin->block);
        },
        &f);
    KeSetTimer(&f.statusTimer, RelativeMs(20), &f.statusDpc);
    KeSetTimer(&f.completeTimer, RelativeMs(40), &f.completeDpc);
    const auto start = k.Clock().Now();
    EXPECT_EQ(HalSubmitSync(ctx, b.get(), HalWait::Wait), STATUS_SUCCESS);
    EXPECT_GE(k.Clock().Now() - start, 40ms);
    for (HalCommandBlock* held : ctx->requests.slots) {
        EXPECT_NE(held, b.get());
    }
}

}  // namespace
// An untracked block given up on stays its engine's until the late completion: a stream's control send
// returns its failure only then, so the object's next operation cannot fill a block the engine still uses.
TEST_F(SubmitSyncTest, AnUntrackedBlockGivenUpOnIsTheEnginesUntilItsCompletion) {
    TestBlock b(HAL_CMD_SERIAL, 0xFFFFFFFF);
    // Plays an engine that answers one second after the fixed wait for untracked blocks has run
    // out.
    struct LateEngine {
        ChipContext* ctx;
        HalCommandBlock* block;
        KTIMER timer;
        KDPC dpc;
        bool heldBeforeCompletion = false;
    } engine{ctx, b.get(), {}, {}};
    KeInitializeTimer(&engine.timer);
    KeInitializeDpc(
        &engine.dpc,
        [](PKDPC, PVOID p, PVOID, PVOID) {
            auto* e = static_cast<LateEngine*>(p);
            // Has to be read before the next call, which ends the engine's hold.
            e->heldBeforeCompletion = HalEngineHolds(e->ctx, e->block);
            HalCompleteWithStatus(e->ctx, e->block, HAL_STATUS_DONE);
        },
        &engine);
    KeSetTimer(&engine.timer, RelativeMs(kUntrackedWaitMs + 1000), &engine.dpc);
    const auto start = k.Clock().Now();
    k.BoundRunTime(20s);
    EXPECT_FALSE(StreamSendWaited(ctx, b.get()));
    k.Exec().ClearHangBound();
    // The send gives up at kUntrackedWaitMs but may return only after the completion a second
    // later, so the elapsed time covers both.
    EXPECT_GE(k.Clock().Now() - start, std::chrono::milliseconds(kUntrackedWaitMs + 1000));
    EXPECT_TRUE(engine.heldBeforeCompletion);
    EXPECT_FALSE(HalEngineHolds(ctx, b.get()));
    EXPECT_EQ(b.header.status, HAL_STATUS_TIMED_OUT) << "the time-out stays the answer";
}

}  // namespace chip::testing
