/*
 * Exercises the slot table by calling the driver's functions directly, with a fake that records
 * which resources are taken and given back. A slot goes from SlotAlloc through SlotActivate to
 * SlotFree, and its handle must stop working once the record is freed or the table is set up
 * again. The first tests cover handles, the active list, the watchdog snapshot and the choice of a
 * slot whose buffers can be reused. The layout tests then compare what SlotLayout took with what
 * SlotResourcesRelease or SlotFree returned, and the last test completes a queued node.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <set>

#include "driver/chip/stream/host_pools.h"
#include "driver/chip/stream/slot_buffers.h"
#include "driver/chip/stream/slot_table.h"
#include "driver/chip/stream/stream_flags.h"
#include "driver/chip/stream/tests/slot_test_support.h"

namespace chip::testing {
namespace {

using Kind = FakeSlotResources::Kind;

// Helpers for tests that look at slots through their handles and the active list. Accepts leaves
// no lock behind, so it can be called repeatedly on the same slot.
class StreamSlotTest : public SlotFixture {
  protected:
    // An allocated and active slot, as a create leaves it once the firmware has accepted it.
    StreamSlot* ActiveSlot() {
        StreamSlot* s = SlotAlloc(ctx);
        EXPECT_NE(s, nullptr);
        if (s) {
            SlotActivate(ctx, s);
        }
        return s;
    }
    bool Accepts(StreamHandle h, SlotCheck check = SlotCheck::Active) {
        KIRQL old = 0;
        // On success the slot comes back locked and old holds the interrupt level to restore, so
        // SlotUnlock must follow. On refusal there is nothing to unlock.
        StreamSlot* s = SlotLockIfValid(ctx, h, &old, check);
        if (!s) {
            return false;
        }
        EXPECT_TRUE(KeSpinLockHeld(&s->lock)) << "a valid handle hands over the slot's lock";
        SlotUnlock(ctx, s, old);
        return true;
    }
    // Gives the indexes in list order, not sorted, so tests can tell whether a slot moved to the
    // tail.
    std::vector<ULONG> ActiveIndexes() {
        std::vector<ULONG> out;
        for (StreamSlot* s = ctx->slots.active.Front(); s; s = ActiveSlotList::Next(s)) {
            out.push_back(s->index);
        }
        return out;
    }
};

TEST_F(StreamSlotTest, TableInitRegistersTheStreamEventsAndFreesSlotsInIndexOrder) {
    const auto& events = resources.Events();
    // Fatal, because the lines below index the three entries.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], std::make_pair(12u, MipsEventHandler(OutputDoneEvent)));
    EXPECT_EQ(events[1], std::make_pair(14u, MipsEventHandler(SlotStatusEvent)));
    EXPECT_EQ(events[2], std::make_pair(15u, MipsEventHandler(InputDoneEvent)));

    std::set<StreamSlot*> handedOut;
    for (ULONG i = 0; i < kSlotCount; ++i) {
        StreamSlot* s = SlotAlloc(ctx);
        ASSERT_NE(s, nullptr) << i;
        EXPECT_EQ(s->index, i);
        EXPECT_EQ(s->signature, kSlotSignature);
        // An allocated slot has no state bits yet; kActive comes with SlotActivate.
        EXPECT_EQ(s->state, 0u);
        EXPECT_EQ(s->needsBuffers, 1u);
        EXPECT_TRUE(handedOut.insert(s).second) << "slot " << i << " handed out twice";
    }
    EXPECT_EQ(SlotAlloc(ctx), nullptr) << "a seventeenth slot";
    StreamCreateBlock block{};
    // Both ways of allocating report an exhausted table with null.
    EXPECT_EQ(SlotAllocForCreate(ctx, &block), nullptr);
}

TEST_F(StreamSlotTest, AFreedSlotIsReusedWithANewHandle) {
    // With every slot taken, the freed one is the only record SlotAlloc can return, which makes
    // the reuse certain.
    std::vector<StreamSlot*> all;
    for (ULONG i = 0; i < kSlotCount; ++i) {
        all.push_back(ActiveSlot());
    }
    // Taken before the free, since the handle has to be the one a client would still be holding.
    const StreamHandle old = SlotHandle(all[5]);
    SlotFree(ctx, all[5]);
    EXPECT_EQ(all[5]->signature, 0u);
    // The test never deactivates the slot itself, so SlotFree must also take it off the active
    // list.
    EXPECT_EQ(ActiveIndexes().size(), kSlotCount - 1);

    StreamSlot* again = SlotAlloc(ctx);
    ASSERT_EQ(again, all[5]);
    SlotActivate(ctx, again);
    // Same record and same index, so the difference has to come from the generation.
    EXPECT_NE(SlotHandle(again), old);
    EXPECT_FALSE(Accepts(old));
    EXPECT_TRUE(Accepts(SlotHandle(again)));
    EXPECT_EQ(SlotAlloc(ctx), nullptr);
}

TEST_F(StreamSlotTest, FreeingASlotTwiceDoesNotPutItOnTheFreeListTwice) {
    StreamSlot* s = SlotAlloc(ctx);
    SlotFree(ctx, s);
    // If this second free linked the record again, the loop below would receive the same slot
    // twice and the set insert would fail.
    SlotFree(ctx, s);
    std::set<StreamSlot*> handedOut;
    for (ULONG i = 0; i < kSlotCount; ++i) {
        StreamSlot* t = SlotAlloc(ctx);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(handedOut.insert(t).second) << "slot " << t->index << " handed out twice";
    }
    // The double free must not lengthen the list either: after kSlotCount slots it is empty.
    EXPECT_EQ(SlotAlloc(ctx), nullptr);
}

TEST_F(StreamSlotTest, HandlesThatAreStaleForgedOrOutOfRangeAreRefused) {
    StreamSlot* live = ActiveSlot();
    StreamSlot* freed = ActiveSlot();
    const StreamHandle good = SlotHandle(live);
    const StreamHandle stale = SlotHandle(freed);
    SlotFree(ctx, freed);
    // SlotFree puts a record at the head of the free list and SlotAlloc takes from there, so this
    // is the record freed just above. The stale handle therefore names an allocated slot by an
    // earlier generation.
    StreamSlot* waiting = SlotAlloc(ctx);  // allocated, create message still in flight

    // Each handle has one expected answer for the Active check and one for the Allocated check.
    // They differ only for the slot that is allocated but not yet active. The low four bits of a
    // handle carry the index and the next four the tag, which is what the masks below replace.
    struct Case {
        const char* what;
        StreamHandle handle;
        bool active;
        bool allocated;
    } cases[] = {
        {"live", good, true, true},
        {"zero", 0, false, false},
        {"slot index alone", live->index, false, false},
        {"tag without generation", kHandleTag | live->index, false, false},
        {"freed slot", stale, false, false},
        {"right slot, earlier generation", MakeStreamHandle(live->index, live->generation - 1), false, false},
        {"right slot, later generation", MakeStreamHandle(live->index, live->generation + 1), false, false},
        {"wrong tag", (good & ~0xF0u) | 0x30, false, false},
        {"another slot's index", (good & ~0xFu) | ((live->index + 3) & 0xF), false, false},
        {"all ones", 0xFFFFFFFF, false, false},
        {"host address bits", static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(live)), false, false},
        {"not yet active", SlotHandle(waiting), false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Accepts(c.handle, SlotCheck::Active), c.active) << c.what;
        EXPECT_EQ(Accepts(c.handle, SlotCheck::Allocated), c.allocated) << c.what;
        // A refused handle must not leave the lock held, and Accepts has already released it for
        // an accepted one.
        EXPECT_FALSE(KeSpinLockHeld(&live->lock)) << c.what;
    }

    // Closing and closed slots are refused by the command check but still found by the firmware's events.
    live->state |= slot_state::kClosing;
    EXPECT_FALSE(Accepts(good));
    EXPECT_TRUE(Accepts(good, SlotCheck::Allocated));
    live->state = (live->state & ~slot_state::kClosing) | slot_state::kClosed;
    EXPECT_FALSE(Accepts(good));
    // With both bits cleared the same handle works again, which shows that closing and closed do
    // not change the generation.
    live->state &= ~slot_state::kClosed;
    EXPECT_TRUE(Accepts(good));
}

TEST_F(StreamSlotTest, SettingTheTableUpAgainEndsEveryEarlierHandle) {
    StreamSlot* s = ActiveSlot();
    const StreamHandle before = SlotHandle(s);
    // Runs while the slot is still active. The old handle can only be refused afterwards if the
    // generation does not start over at the same value.
    SlotTableInit(ctx);
    StreamSlot* again = SlotAlloc(ctx);
    ASSERT_EQ(again, s);
    SlotActivate(ctx, again);
    EXPECT_FALSE(Accepts(before));
    EXPECT_TRUE(Accepts(SlotHandle(again)));
    // One entry shows that the second set-up emptied the active list before the slot was added
    // again.
    EXPECT_EQ(ActiveIndexes(), std::vector<ULONG>{0});
}

TEST_F(StreamSlotTest, ActiveListKeepsOrderAndEachSlotOnce) {
    StreamSlot* a = ActiveSlot();
    StreamSlot* b = ActiveSlot();
    StreamSlot* c = ActiveSlot();
    // Activating an active slot must neither add it twice nor move it to the tail.
    SlotActivate(ctx, b);
    EXPECT_EQ(ActiveIndexes(), (std::vector<ULONG>{a->index, b->index, c->index}));
    SlotDeactivate(ctx, b);
    // The second call finds b already off the list and must leave the neighbours' links alone.
    SlotDeactivate(ctx, b);
    EXPECT_EQ(ActiveIndexes(), (std::vector<ULONG>{a->index, c->index}));
    EXPECT_EQ(b->state & slot_state::kActive, 0u);
    // Coming back after a real removal, b joins at the tail, behind c.
    SlotActivate(ctx, b);
    EXPECT_EQ(ActiveIndexes(), (std::vector<ULONG>{a->index, c->index, b->index}));

    // The Locked forms serve a caller that holds the slot's lock.
    {
        SlotLockHold hold(ctx, c);
        SlotDeactivateLocked(ctx, c);
        SlotActivateLocked(ctx, c);
    }
    // The list was a, c, b; taking c out and adding it again puts it last.
    EXPECT_EQ(ActiveIndexes(), (std::vector<ULONG>{a->index, b->index, c->index}));
}

TEST_F(StreamSlotTest, WatchdogPassWorksOnASnapshotThatSurvivesSlotsClosingMeanwhile) {
    StreamSlot* a = ActiveSlot();
    StreamSlot* b = ActiveSlot();
    StreamSlot* c = ActiveSlot();
    SlotSnapshot snap;
    // Copies the handles of the active slots and marks a pass as running until SlotPollEnd.
    ASSERT_TRUE(SlotPollBegin(ctx, &snap));
    ASSERT_EQ(snap.count, 3u);

    // While the pass runs: a is closed and freed, c is taken off the list, b stays.
    SlotFree(ctx, a);
    SlotDeactivate(ctx, c);
    StreamSlot* reused = SlotAlloc(ctx);  // a's record comes back for another stream
    ASSERT_EQ(reused, a);
    SlotActivate(ctx, reused);

    SlotSnapshot second;
    EXPECT_FALSE(SlotPollBegin(ctx, &second)) << "passes must not overlap";

    std::vector<ULONG> visited;
    for (ULONG i = 0; i < snap.count; ++i) {
        KIRQL old;
        // Validated again for each entry, as the slot may have gone since the snapshot. Allocated
        // rather than Active is used, so the deactivated c is still visited.
        if (StreamSlot* s = SlotLockIfValid(ctx, snap.handles[i], &old, SlotCheck::Allocated)) {
            visited.push_back(s->index);
            SlotUnlock(ctx, s, old);
        }
    }
    SlotPollEnd(ctx);
    // The freed slot's old handle does not reach its new stream; the deactivated one is still allocated.
    EXPECT_EQ(visited, (std::vector<ULONG>{b->index, c->index}));
    EXPECT_EQ(ActiveIndexes(), (std::vector<ULONG>{b->index, reused->index}));
    // The pass can begin again only because SlotPollEnd ran. Its count of 2 covers b and the
    // reused record, with c left out.
    EXPECT_TRUE(SlotPollBegin(ctx, &second));
    EXPECT_EQ(second.count, 2u);
    SlotPollEnd(ctx);
}

TEST_F(StreamSlotTest, AllocForCreatePrefersASlotWhoseKeptSetsServeTheBlock) {
    using namespace create_flags;
    const ULONG flags = kVideo | kVideoMultiplexed;
    StreamCreateBlock block{};
    block.createFlags = flags;
    block.outputBufferSize = 0x10000;

    // Slot 0 ends with its channel-0 set kept (pool 0 full), slot 1 with a set of another size.
    StreamSlot* s0 = SlotAlloc(ctx);
    StreamSlot* s1 = SlotAlloc(ctx);
    // The match is made on the createFlags and buffer size left in a freed slot, so both slots get
    // the values the block will ask for.
    s0->createFlags = flags;
    s1->createFlags = flags;
    s0->bufferSize = s1->bufferSize = 0x10000;
    ASSERT_EQ(SlotBuffersAttach(ctx, s0, kStreamKindCreate), 0);
    // s1 matches in flags and bufferSize, but its actual set has 0x20000-byte buffers, so it must
    // not count as a match.
    ASSERT_TRUE(BufferSetAllocate(ctx, &s1->outputChannels[kOutputVideo].buffers, 4, 0x20000));
    // Created after the attach, so the pool is still full when the slots are freed and cannot take
    // their sets back.
    ASSERT_EQ(HostPoolCreate(ctx, 0, {8, 2, 0x10000}), 0);
    // s1 goes first so that s0, freed last, ends up at the head.
    SlotFree(ctx, s1);
    SlotFree(ctx, s0);  // free list: s0, s1, slots 2..15

    // Matching createFlags and buffer size: s0 again, its sets kept.
    StreamSlot* got = SlotAllocForCreate(ctx, &block);
    ASSERT_EQ(got, s0);
    // Zero tells SlotLayout to keep the sets instead of freeing them.
    EXPECT_EQ(got->needsBuffers, 0u);
    EXPECT_EQ(got->signature, kSlotSignature);
    // Returned to the free list with its set, so the next request has to pass over it.
    SlotFree(ctx, got);

    // Another size: the first free slot without channel-0 buffers (slot 2).
    block.outputBufferSize = 0x8000;
    got = SlotAllocForCreate(ctx, &block);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->index, 2u);
    EXPECT_EQ(got->needsBuffers, 1u);
}

TEST_F(StreamSlotTest, AllocForCreateTakesTheHeadWhenEveryFreeSlotHoldsOtherBuffers) {
    std::vector<StreamSlot*> all;
    for (ULONG i = 0; i < kSlotCount; ++i) {
        all.push_back(SlotAlloc(ctx));
        ASSERT_TRUE(BufferSetAllocate(ctx, &all.back()->outputChannels[kOutputVideo].buffers, 2, 0x20000));
    }
    ASSERT_EQ(HostPoolCreate(ctx, 0, {8, 2, 0x10000}), 0);  // full: every slot keeps its set
    // Freed from the last to the first, which leaves slot 0 at the head.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        SlotFree(ctx, *it);
    }
    StreamCreateBlock block{};
    block.createFlags = create_flags::kVideo | create_flags::kVideoMultiplexed;
    block.outputBufferSize = 0x10000;
    StreamSlot* got = SlotAllocForCreate(ctx, &block);
    ASSERT_NE(got, nullptr);
    // The slot still holds buffers of the wrong size; 1 makes the layout free them before new ones
    // are attached.
    EXPECT_EQ(got->needsBuffers, 1u);
    EXPECT_EQ(got->index, 0u);
}

TEST_F(StreamSlotTest, AKindCSlotWhoseSetsWentBackToThePoolsIsNotTakenAsReady) {
    using namespace create_flags;
    const ULONG flags = kVideo | kMainKindC;
    StreamSlot* s = SlotAlloc(ctx);
    s->createFlags = flags;
    ASSERT_EQ(SlotBuffersAttach(ctx, s, kStreamKindCreate), 0);
    SlotFree(ctx, s);  // pool 2 had room: the slot keeps nothing
    // Checks the setup: without an empty set the rest of the test would prove nothing.
    ASSERT_TRUE(s->outputChannels[kOutputVideo].buffers.Empty());

    StreamCreateBlock block{};
    block.createFlags = flags;
    block.outputBufferSize = 0x10000;
    // The slot's flags still match the block, so a choice made on flags alone would report it
    // ready.
    StreamSlot* got = SlotAllocForCreate(ctx, &block);
    ASSERT_EQ(got, s);
    EXPECT_EQ(got->needsBuffers, 1u) << "a stream laid out on empty sets would have no buffers";
}

// Layout and resources.

class SlotLayoutTest : public StreamSlotTest {
  protected:
    static constexpr ULONG kAllEndpoints = slot_state::kInput0 | slot_state::kInput1 | slot_state::kOutput0 |
                                           slot_state::kOutput1 | slot_state::kOutput2 | slot_state::kOutput3;

    // Every give-back matches one take, and nothing is given back twice.
    void ExpectEachGivenBackOnce(Kind kind) {
        // Sorted copies are compared because release need not follow the order of taking. A leak
        // makes given shorter and a double give-back makes it longer, so either breaks the
        // equality.
        auto taken = resources.Taken(kind);
        auto given = resources.Given(kind);
        std::sort(taken.begin(), taken.end());
        std::sort(given.begin(), given.end());
        EXPECT_EQ(given, taken) << "kind " << kind;
    }
};

TEST_F(SlotLayoutTest, LayoutTakesEveryEndpointsResourcesInOrderAndReleaseGivesEachBackOnce) {
    StreamSlot* s = SlotAlloc(ctx);
    // Endpoint bits are set by hand, in place of a create command, to choose what the layout has
    // to provide.
    s->state = slot_state::kMadeByCreate | kAllEndpoints;
    ASSERT_EQ(SlotLayout(ctx, s), 1);
    // One bit per resource held: six endpoints with three resources each make 18 bits, numbers 4
    // to 21, which is 0x3FFFF0.
    EXPECT_EQ(s->resources, 0x3FFFF0u);
    EXPECT_EQ(resources.Taken(Kind::kDma).size(), 6u);
    EXPECT_EQ(resources.Taken(Kind::kDma2).size(), 6u);
    // Channel 1, input 1, channel 0, input 0, channel 2, channel 3.
    EXPECT_EQ(resources.MessageBytes(), (std::vector<ULONG>{28, 40, 28, 40, 28, 28}));
    // Entry 0 belongs to channel 1 because that channel is laid out first, as the message order
    // above shows.
    EXPECT_EQ(s->outputChannels[kOutputAudio].dmaRequest,
              reinterpret_cast<DmaRequest*>(const_cast<void*>(resources.Taken(Kind::kDma)[0])));
    for (const auto& ch : s->outputChannels) {
        EXPECT_EQ(ch.freeChain.Count(), kDescriptorsPerChannel);
        EXPECT_TRUE(ch.ready.Empty());
        EXPECT_EQ(ch.bufferIndex, -1);
    }

    SlotResourcesRelease(ctx, s, nullptr);
    // The mask is what release goes by, so clearing it is what makes the second release below
    // harmless.
    EXPECT_EQ(s->resources, 0u);
    ExpectEachGivenBackOnce(Kind::kDma);
    ExpectEachGivenBackOnce(Kind::kDma2);
    ExpectEachGivenBackOnce(Kind::kMessage);
    // A second release finds nothing left.
    SlotResourcesRelease(ctx, s, nullptr);
    ExpectEachGivenBackOnce(Kind::kMessage);
    SlotFree(ctx, s);
}

TEST_F(SlotLayoutTest, ReleasingAHalfMadeLayoutGivesBackExactlyWhatWasTaken) {
    // Each stop point: the n-th allocation fails.
    for (int failAt = 0; failAt < 18; ++failAt) {
        SCOPED_TRACE(failAt);
        // Clears the record of the previous round; otherwise the comparison would include
        // resources from earlier stop points.
        resources.Reset();
        resources.FailAt(failAt);
        StreamSlot* s = SlotAlloc(ctx);
        s->state = slot_state::kMadeByCreate | kAllEndpoints;
        ASSERT_EQ(SlotLayout(ctx, s), 0);
        // A failed layout does not undo its own work. It leaves one bit set for each allocation
        // that succeeded, and the caller must release them.
        EXPECT_EQ(std::popcount(s->resources), failAt);
        SlotResourcesRelease(ctx, s, nullptr);
        EXPECT_EQ(s->resources, 0u);
        ExpectEachGivenBackOnce(Kind::kDma);
        ExpectEachGivenBackOnce(Kind::kDma2);
        ExpectEachGivenBackOnce(Kind::kMessage);
        SlotFree(ctx, s);
    }
}

TEST_F(SlotLayoutTest, ChannelThreesThreeResourcesAreEachReleasedOnce) {
    StreamSlot* s = SlotAlloc(ctx);
    s->state = slot_state::kMadeByCreate | slot_state::kOutput3;
    ASSERT_EQ(SlotLayout(ctx, s), 1);
    // The top three bits of the full mask, 0x380000, with no bit of another endpoint set.
    EXPECT_EQ(s->resources, (1u << 19) | (1u << 20) | (1u << 21));
    SlotFree(ctx, s);  // freeing gives back what a caller left behind
    EXPECT_EQ(resources.Given(Kind::kDma).size(), 1u);
    EXPECT_EQ(resources.Given(Kind::kDma2).size(), 1u);
    EXPECT_EQ(resources.Given(Kind::kMessage).size(), 1u);
    EXPECT_EQ(s->outputChannels[kOutputAux].message, nullptr);
}

TEST_F(SlotLayoutTest, ChannelZeroBorrowsChannelOnesUnitWithoutOwningIt) {
    StreamSlot* s = SlotAlloc(ctx);
    // Only channel 1 is in use, so channel 0 has no message unit of its own.
    s->state = slot_state::kMadeByCreate | slot_state::kOutput1;
    s->outputChannels[kOutputAudio].flags = channel_flags::Content(2);
    ASSERT_EQ(SlotLayout(ctx, s), 1);
    EXPECT_EQ(s->outputChannels[kOutputVideo].message, s->outputChannels[kOutputAudio].message);
    EXPECT_NE(s->outputChannels[kOutputVideo].message, nullptr);
    SlotResourcesRelease(ctx, s, nullptr);
    // Two channels pointed at the unit, yet it goes back once, because only channel 1 has a
    // resource bit for it.
    EXPECT_EQ(resources.Given(Kind::kMessage).size(), 1u);
    // The borrowed pointer has to be cleared as well, or channel 0 would keep a unit that was
    // already given back.
    EXPECT_EQ(s->outputChannels[kOutputVideo].message, nullptr);

    // With channel 0 in use it takes its own unit, which replaces the borrowed one.
    resources.Reset();
    s->state |= slot_state::kOutput0;
    ASSERT_EQ(SlotLayout(ctx, s), 1);
    EXPECT_NE(s->outputChannels[kOutputVideo].message, s->outputChannels[kOutputAudio].message);
    SlotResourcesRelease(ctx, s, nullptr);
    ExpectEachGivenBackOnce(Kind::kMessage);
    SlotFree(ctx, s);
}

TEST_F(SlotLayoutTest, IndexRingsAndThePassedUnitAreGivenBack) {
    StreamSlot* s = SlotAlloc(ctx);
    s->outputChannels[kOutputVideo].indexRing = 3;
    s->outputChannels[kOutputAudio].indexRing = 7;
    // Release looks at these bits, so the ring numbers set above count as owned only once the bits
    // are there.
    s->resources = kResourceIndexRing0 | kResourceIndexRing1;
    // Only the address matters to this test, which compares pointers and never reads a message
    // through it.
    MipsMessage* unit = reinterpret_cast<MipsMessage*>(&resources);
    s->createMessage = unit;
    // The same unit is both stored in createMessage and passed in, and must still be given back a
    // single time.
    SlotResourcesRelease(ctx, s, unit);
    EXPECT_EQ(resources.Given(Kind::kRing),
              (std::vector<const void*>{FakeSlotResources::Ring(3), FakeSlotResources::Ring(7)}));
    EXPECT_EQ(s->outputChannels[kOutputVideo].indexRing, kNoIndexRing);
    EXPECT_EQ(resources.Given(Kind::kMessage), std::vector<const void*>{unit});
    EXPECT_EQ(s->createMessage, nullptr);
    SlotFree(ctx, s);
}

TEST_F(SlotLayoutTest, LayoutOfASlotThatNeedsBuffersFreesItsOldSets) {
    StreamSlot* s = SlotAlloc(ctx);
    // Attached by hand to a fresh slot, whose needsBuffers is 1, to play the part of a set left
    // from an earlier stream.
    ASSERT_TRUE(BufferSetAllocate(ctx, &s->outputChannels[kOutputVideo].buffers, 4, 0x10000));
    s->inputPorts[kInputVideo].writeIndex = 3;
    s->outputChannels[kOutputVideo].consumed[2] = 100;
    // No endpoint bits are set, so the layout has no endpoint resources to take and succeeds with
    // the clean-up alone.
    ASSERT_EQ(SlotLayout(ctx, s), 1);
    EXPECT_TRUE(s->outputChannels[kOutputVideo].buffers.Empty());
    EXPECT_EQ(s->inputPorts[kInputVideo].writeIndex, 0u);
    EXPECT_EQ(s->outputChannels[kOutputVideo].consumed[2], 0u);
    // Back at the baseline count, so the old buffers were really freed and not just dropped from
    // the slot.
    EXPECT_EQ(buffers.Live(), baseline);

    // A slot that keeps its sets keeps them through the layout.
    ASSERT_TRUE(BufferSetAllocate(ctx, &s->outputChannels[kOutputVideo].buffers, 4, 0x10000));
    s->needsBuffers = 0;
    ASSERT_EQ(SlotLayout(ctx, s), 1);
    EXPECT_EQ(s->outputChannels[kOutputVideo].buffers.count, 4u);
    SlotFree(ctx, s);
}

// Queue nodes.

ULONG gCompletions = 0;
HalCommandBlock* gCompleted = nullptr;
// Counts calls and keeps the last block in globals, since the callback is a plain function without
// a pointer to the test.
void CountCompletion(ChipContext*, HalCommandBlock* block, ULONG, ULONG) {
    ++gCompletions;
    gCompleted = block;
}

TEST_F(StreamSlotTest, NodeCompletionFinishesTheBlockAndGivesTheNodeBack) {
    StreamSlot* s = ActiveSlot();
    StreamReadBlock read{};
    read.header.command = 20;
    read.header.timeoutMs = 5000;
    read.header.status = HAL_STATUS_PENDING;
    read.header.completion = HalCallbackHandle(CountCompletion);
    // Tracking has to come first: the check for slot 0 after the completion shows that the request
    // was untracked again.
    ASSERT_EQ(HalRequestTrack(ctx, &read.header), 0);

    SlotNode* node = nullptr;
    {
        // The node is taken and queued under the slot's lock, and the scope ends before
        // SlotNodeComplete is called.
        SlotLockHold hold(ctx, s);
        node = SlotNodeAlloc(s);
        ASSERT_NE(node, nullptr);
        node->block = &read.header;
        node->channel = &s->outputChannels[kOutputVideo];
        s->outputChannels[kOutputVideo].pending.PushBack(node);
    }
    // Reset here because the counter is global and keeps its value between tests.
    gCompletions = 0;
    // Completed while still queued: the node leaves the queue rather than leaving it dangling.
    SlotNodeComplete(ctx, node, HAL_STATUS_END_OF_STREAM);
    EXPECT_EQ(gCompletions, 1u);
    EXPECT_EQ(gCompleted, &read.header);
    EXPECT_EQ(read.header.status, HAL_STATUS_END_OF_STREAM);
    EXPECT_EQ(read.header.slot, 0u) << "untracked";
    EXPECT_TRUE(s->outputChannels[kOutputVideo].pending.Empty());
    EXPECT_FALSE(node->inUse);

    SlotLockHold hold(ctx, s);
    // All kSlotNodeCount allocations can succeed only if the completed node was returned; with one
    // node lost, the last of them would give null.
    for (ULONG i = 0; i < kSlotNodeCount; ++i) {
        ASSERT_NE(SlotNodeAlloc(s), nullptr) << i;
    }
    EXPECT_EQ(SlotNodeAlloc(s), nullptr) << "every node in use";
}

}  // namespace
}  // namespace chip::testing
