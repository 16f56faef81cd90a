/*
 * Runs StreamPoll against a single active slot and checks which queued blocks it completes. Each
 * test queues read or write blocks by hand, sets the slot state, the pump marks or a block's abort
 * reason, then calls the poll pass directly, so no timer or firmware is needed. Completions report
 * into one shared tally keyed by block, and the tests compare that with each block's status, its
 * length and what is left in the queues.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/hal_commands.h"
#include "driver/chip/stream/slot_table.h"
#include "driver/chip/stream/tests/slot_test_support.h"

namespace chip::testing {
namespace {

// At file scope because the completion gets no fixture pointer. Indexing adds a zero entry for an
// absent block, which would upset later size checks, so tests use count() to show a block has not
// finished.
std::map<const HalCommandBlock*, int> gFinished;

void CountFinished(ChipContext*, HalCommandBlock* block, ULONG, ULONG) {
    ++gFinished[block];
}

class StreamPollTest : public SlotFixture {
  protected:
    void SetUp() override {
        SlotFixture::SetUp();
        gFinished.clear();
        slot = SlotAlloc(ctx);
        ASSERT_NE(slot, nullptr);
        // The pass skips an endpoint whose bit is clear, so without these two bits nothing queued
        // below would ever end.
        slot->state |= slot_state::kOutput0 | slot_state::kInput0;
        SlotActivate(ctx, slot);
    }

    // A read (or write) block queued on channel 0 (or port 0), as the data path leaves it.
    HalCommandBlock* Queue(bool write, LONG abortReason = kAbortNone) {
        // Allocated one by one because queue nodes and the tally keep raw block addresses, which
        // must stay put when the vector grows.
        auto& b = blocks.emplace_back(std::make_unique<Block>());
        // Taken through the read member for writes too, which relies on both block types starting
        // with the same header. Length() relies on it again when it casts back.
        HalCommandBlock* h = &b->read.header;
        h->command = write ? HAL_CMD_STREAM_WRITE : HAL_CMD_STREAM_READ;
        h->status = HAL_STATUS_PENDING;
        h->completion = HalCallbackHandle(CountFinished);
        h->slot = kSlotUntracked;
        h->abortReason = abortReason;
        if (write) {
            // Both lengths start nonzero so that a later zero shows the pass cleared it.
            b->write.length = 188;
        } else {
            b->read.length = 4096;
        }
        // Held until return, covering both the node's allocation and its linking. The tests then
        // call StreamPoll without holding it.
        SlotLockHold hold(ctx, slot);
        SlotNode* node = SlotNodeAlloc(slot);
        node->block = h;
        node->isWrite = write ? 1 : 0;
        if (write) {
            node->port = &slot->inputPorts[kInputVideo];
            node->port->pending.PushBack(node);
        } else {
            node->channel = &slot->outputChannels[kOutputVideo];
            node->channel->pending.PushBack(node);
        }
        return h;
    }
    ULONG Length(const HalCommandBlock* h) {
        return h->command == HAL_CMD_STREAM_WRITE ? reinterpret_cast<const StreamWriteBlock*>(h)->length
                                                  : reinterpret_cast<const StreamReadBlock*>(h)->length;
    }

    union Block {
        StreamReadBlock read;
        StreamWriteBlock write;
        Block() : read{} {}
    };
    StreamSlot* slot = nullptr;
    std::vector<std::unique_ptr<Block>> blocks;
};

TEST_F(StreamPollTest, AnAbortedSlotEndsEveryQueuedBlockWithStatus33ButTheOneInService) {
    HalCommandBlock* serving = Queue(false);
    HalCommandBlock* reads[] = {Queue(false), Queue(false)};
    HalCommandBlock* servingWrite = Queue(true);
    HalCommandBlock* writes[] = {Queue(true), Queue(true)};
    // A busy pump means the front node of its queue is in service, so the pass may only end the
    // nodes behind it.
    slot->outputChannels[kOutputVideo].pumpBusy = 1;
    slot->inputPorts[kInputVideo].pumpBusy = 1;

    StreamPoll(ctx, 15);
    EXPECT_TRUE(gFinished.empty()) << "nothing is due on a healthy slot";

    slot->state |= slot_state::kAborted;
    StreamPoll(ctx, 15);
    for (HalCommandBlock* h : {reads[0], reads[1], writes[0], writes[1]}) {
        EXPECT_EQ(gFinished[h], 1);
        EXPECT_EQ(h->status, HAL_STATUS_STREAM_ABORTED);
        EXPECT_EQ(Length(h), 0u);
    }
    EXPECT_EQ(gFinished.count(serving), 0u) << "the block with the firmware ends through its own completion";
    EXPECT_EQ(gFinished.count(servingWrite), 0u);
    EXPECT_EQ(Length(serving), 4096u);
    // Three blocks were queued on each side; two ended and the one in service stays linked.
    EXPECT_EQ(slot->outputChannels[kOutputVideo].pending.Count(), 1u);
    EXPECT_EQ(slot->inputPorts[kInputVideo].pending.Count(), 1u);

    // Nothing is ended twice.
    StreamPoll(ctx, 15);
    EXPECT_EQ(gFinished.size(), 4u);
    for (const auto& [block, times] : gFinished) {
        EXPECT_EQ(times, 1);
    }
}

TEST_F(StreamPollTest, TimedOutAndCancelledBlocksEndWithTheirReason) {
    HalCommandBlock* head = Queue(false, kAbortTimedOut);
    HalCommandBlock* kept = Queue(false);
    HalCommandBlock* timedOut = Queue(false, kAbortTimedOut);
    // Also at the front of its queue, but the port's pump is idle, so it ends in the first pass
    // while the read head has to wait.
    HalCommandBlock* cancelled = Queue(true, kAbortCancelled);
    slot->outputChannels[kOutputVideo].pumpBusy = 1;
    StreamPoll(ctx, 15);
    EXPECT_EQ(gFinished.count(head), 0u) << "in service";
    EXPECT_EQ(gFinished.count(kept), 0u);
    EXPECT_EQ(timedOut->status, HAL_STATUS_TIMED_OUT);
    EXPECT_EQ(cancelled->status, HAL_STATUS_WAIT_RELEASED);
    EXPECT_EQ(Length(cancelled), 0u);
    EXPECT_EQ(gFinished.size(), 2u);

    // Once the pump is idle the head is an ordinary queued block.
    slot->outputChannels[kOutputVideo].pumpBusy = 0;
    StreamPoll(ctx, 15);
    EXPECT_EQ(head->status, HAL_STATUS_TIMED_OUT);
    EXPECT_EQ(gFinished.count(kept), 0u);
}

// A completion the pass runs may let the slot move on (closed and taken by a new stream): the pass then
// leaves the slot alone, since its handle no longer names it.
TEST_F(StreamPollTest, APassStopsAtASlotThatMovedOnDuringACompletion) {
    // Static so that the lambda can reach the slot without a capture; a capturing lambda would not
    // convert to a plain function pointer.
    static StreamSlot* moving;
    moving = slot;
    HalCommandBlock* first = Queue(false, kAbortTimedOut);
    HalCommandBlock* second = Queue(false, kAbortTimedOut);
    first->completion = HalCallbackHandle([](ChipContext*, HalCommandBlock* block, ULONG, ULONG) {
        ++gFinished[block];
        // Imitates the slot being closed and reused while the pass is still walking its queue. The
        // second block is due for the same reason, so only the generation change can spare it.
        ++moving->generation;
    });
    StreamPoll(ctx, 15);
    EXPECT_EQ(gFinished[first], 1);
    EXPECT_EQ(gFinished.count(second), 0u) << "a block of the slot's next life is not the pass's to end";

    // With the old generation back the handle matches again, and the second block, still queued
    // with its reason, ends on the next pass.
    --slot->generation;
    StreamPoll(ctx, 15);
    EXPECT_EQ(gFinished[second], 1);
}

TEST_F(StreamPollTest, APassThatFindsAnotherRunningLeavesEverySlotAlone) {
    HalCommandBlock* timedOut = Queue(true, kAbortTimedOut);
    SlotSnapshot running;
    // Takes the busy mark as a running pass would, so the StreamPoll below must return without
    // touching the overdue write.
    ASSERT_TRUE(SlotPollBegin(ctx, &running));
    StreamPoll(ctx, 15);
    EXPECT_TRUE(gFinished.empty());
    SlotPollEnd(ctx);
    StreamPoll(ctx, 15);
    EXPECT_EQ(gFinished[timedOut], 1);
    SlotSnapshot next;
    // Succeeds only if the StreamPoll just before released the mark; this claim then needs its own
    // SlotPollEnd.
    EXPECT_TRUE(SlotPollBegin(ctx, &next)) << "the pass ended its busy mark";
    SlotPollEnd(ctx);
}

TEST_F(StreamPollTest, AWriteWaitingOnAnIdlePumpIsServed) {
    // No port buffers behind this slot: the data path serves the write by refusing it, once.
    HalCommandBlock* waiting = Queue(true);
    slot->state |= slot_state::kAborted;
    slot->inputPorts[kInputVideo].pumpBusy = 1;
    StreamPoll(ctx, 15);
    EXPECT_EQ(gFinished.count(waiting), 0u) << "in service";
    // Both marks are cleared so the next pass finds a healthy slot with an idle pump and must
    // start the write rather than abort it.
    slot->state &= ~slot_state::kAborted;
    slot->inputPorts[kInputVideo].pumpBusy = 0;
    StreamPoll(ctx, 15);
    EXPECT_EQ(gFinished[waiting], 1);
    EXPECT_NE(waiting->status, HAL_STATUS_PENDING);
    EXPECT_TRUE(slot->inputPorts[kInputVideo].pending.Empty());
    // A refused write must leave the pump idle, or the port would look in service with nothing
    // queued.
    EXPECT_EQ(slot->inputPorts[kInputVideo].pumpBusy, 0u);
}

TEST_F(StreamPollTest, EndpointsNotInUseAreNotTouched) {
    HalCommandBlock* write = Queue(true, kAbortTimedOut);
    slot->state &= ~slot_state::kInput0;
    StreamPoll(ctx, 15);
    EXPECT_TRUE(gFinished.empty());
    // Restoring the bit shows the write was skipped, not lost: it kept its place and its reason,
    // and ends once.
    slot->state |= slot_state::kInput0;
    StreamPoll(ctx, 15);
    EXPECT_EQ(gFinished[write], 1);
}

}  // namespace
}  // namespace chip::testing
