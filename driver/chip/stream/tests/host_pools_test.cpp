/*
 * Checks how buffer sets move between the numbered host pools and the stream slots. The first
 * tests create, take from and free pools directly; the plan test looks at the bare choice of pool,
 * count and size for a stream kind and its flags; the last group attaches sets to a slot and
 * follows them through SlotFree. Leaks show as a difference between the fixture's live buffer
 * count and its baseline, and Allow limits how many more buffers can be made, so that a failure
 * falls at a chosen point.
 */
#include <gtest/gtest.h>

#include "driver/chip/stream/host_pools.h"
#include "driver/chip/stream/slot_buffers.h"
#include "driver/chip/stream/stream_flags.h"
#include "driver/chip/stream/tests/slot_test_support.h"

namespace chip::testing {
namespace {

class HostPoolTest : public SlotFixture {
  protected:
    // Returns a reference into the live pool table, so a read after a take or a free sees the
    // record as it stands then, not a snapshot.
    const BufferSet& Record(ULONG pool, ULONG i) { return ctx->slots.pools[pool].records[i]; }
};

// buffersPerSet is what a set ends up with, not what was asked for: a request for 1 becomes 2 and
// one for 20 becomes 16. Multiplied by setsAfter it gives the allocations expected, which is zero
// for a refused row.
struct CreateCase {
    const char* what;
    ULONG pool;
    HostPoolSpec spec;
    LONG result;
    ULONG setsAfter;
    ULONG buffersPerSet;
};

TEST_F(HostPoolTest, CreateChecksItsDescriptionBeforeTakingAnything) {
    const CreateCase cases[] = {
        {"nothing asked", 0, {0, 4, 0x10000}, 0, 0, 0},
        {"buffer size 8191", 0, {1, 4, 8191}, 1, 0, 0},
        {"buffer size 8192", 0, {1, 4, 8192}, 0, 1, 4},
        {"nine sets for pool 0", 0, {9, 4, 0x10000}, 1, 0, 0},
        {"eight sets for pool 0", 0, {8, 2, 0x2000}, 0, 8, 2},
        {"five sets for pool 2", 2, {5, 6, 0x2000}, 1, 0, 0},
        {"four sets for pool 3", 3, {4, 4, 0x2000}, 0, 4, 4},
        {"pool 1 does not exist", 1, {1, 4, 0x10000}, 1, 0, 0},
        {"pool 5 does not exist", 5, {1, 4, 0x10000}, 1, 0, 0},
        {"pool 9 does not exist", 9, {1, 4, 0x10000}, 1, 0, 0},
        {"one buffer per set makes two", 7, {1, 1, 0x2000}, 0, 1, 2},
        {"twenty buffers per set make sixteen", 8, {1, 20, 0x2000}, 0, 1, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter is compared as a difference, so earlier rows do not matter. Eight sets of
        // two must add 16, while a refused request must add nothing, which shows that the checks
        // come before the first allocation.
        const long made = buffers.Made();
        EXPECT_EQ(HostPoolCreate(ctx, c.pool, c.spec), c.result);
        EXPECT_EQ(HostPoolSetCount(ctx, c.pool), c.setsAfter);
        EXPECT_EQ(buffers.Made() - made, long(c.setsAfter * c.buffersPerSet));
        // Rows that leave no set have no record to inspect, and their pool number may not be one
        // that Record can index.
        if (c.setsAfter) {
            EXPECT_EQ(Record(c.pool, 0).count, c.buffersPerSet);
            EXPECT_EQ(Record(c.pool, 0).size, c.spec.bufferBytes);
            EXPECT_EQ(buffers.SizeOf(Record(c.pool, 0).host[0]), c.spec.bufferBytes);
        }
        // Several rows share pool 0, so it is emptied after each row. Otherwise a set left by one
        // row could be counted against the next one that expects zero.
        HostPoolsFree(ctx);
    }
}

TEST_F(HostPoolTest, CreateThatRunsOutKeepsWholeSetsAndGivesThePartOneBack) {
    buffers.Allow(4 + 4 + 2);  // two whole sets and half of the third
    EXPECT_EQ(HostPoolCreate(ctx, 0, {3, 4, 0x10000}), 1);
    EXPECT_EQ(HostPoolSetCount(ctx, 0), 2u);
    EXPECT_TRUE(Record(0, 2).Empty());
    // Ten buffers were made and the two of the unfinished third set were returned, which leaves 2
    // * 4 above the baseline.
    EXPECT_EQ(buffers.Live() - baseline, 8);
}

TEST_F(HostPoolTest, CreatingAPoolAgainReplacesItsSetsWithoutLosingBuffers) {
    ASSERT_EQ(HostPoolCreate(ctx, 0, {2, 4, 0x10000}), 0);
    // The second create differs in both buffer count and size, so the checks below can tell new
    // sets from old ones.
    ASSERT_EQ(HostPoolCreate(ctx, 0, {2, 2, 0x8000}), 0);
    EXPECT_EQ(HostPoolSetCount(ctx, 0), 2u);
    EXPECT_EQ(Record(0, 0).size, 0x8000u);
    // Two sets of two buffers remain. Had the first create's eight buffers been dropped without
    // being freed, the difference would be 12.
    EXPECT_EQ(buffers.Live() - baseline, 4);
}

TEST_F(HostPoolTest, ChipInitCreatesPoolsFromItsFiveDescriptions) {
    // A description's position is also its pool number: entries 0, 2, 3 and 4 fill the pools of
    // the same number. Entry 1 carries a valid size and a non-zero count, so that sets would turn
    // up somewhere if it were used.
    const HostPoolSpec specs[kHostPoolSpecCount] = {
        {2, 4, 0x10000}, {7, 7, 0x7777}, {1, 6, 0x100000}, {3, 4, 0x8000}, {3, 4, 0x10000}};
    ASSERT_EQ(ChipInit(ctx, 0, specs), STATUS_SUCCESS);
    EXPECT_EQ(HostPoolSetCount(ctx, 0), 2u);
    EXPECT_EQ(HostPoolSetCount(ctx, 2), 1u);
    EXPECT_EQ(HostPoolSetCount(ctx, 3), 3u);
    EXPECT_EQ(HostPoolSetCount(ctx, 4), 6u);  // the fifth description's count doubled
    for (ULONG pool : {6u, 7u, 8u}) {
        EXPECT_EQ(HostPoolSetCount(ctx, pool), 0u) << pool;  // the second description is not used
    }
}

TEST_F(HostPoolTest, CreateFromSpecsStopsAtTheFirstFailureAndKeepsEarlierPools) {
    // Pool 4 may hold eight sets; five doubled is ten.
    const HostPoolSpec specs[kHostPoolSpecCount] = {
        {1, 4, 0x10000}, {}, {1, 6, 0x100000}, {1, 4, 0x8000}, {5, 4, 0x10000}};
    // Pool 4 is the last to be created, so its refusal comes after pools 0, 2 and 3 have their
    // sets. The error status does not undo them; the caller still has to free them.
    EXPECT_EQ(HostPoolsCreateFromSpecs(ctx, specs), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(HostPoolSetCount(ctx, 0), 1u);
    EXPECT_EQ(HostPoolSetCount(ctx, 2), 1u);
    EXPECT_EQ(HostPoolSetCount(ctx, 3), 1u);
    EXPECT_EQ(HostPoolSetCount(ctx, 4), 0u);

    // A count whose double does not fit a word is refused, not wrapped round to a small one.
    HostPoolsFree(ctx);
    // Doubled in 32 bits, 0x80000001 would wrap round to 2, a count that pool 4 accepts, so the
    // size of the count has to be checked before the doubling.
    const HostPoolSpec huge[kHostPoolSpecCount] = {{}, {}, {}, {}, {0x80000001u, 4, 0x10000}};
    EXPECT_EQ(HostPoolsCreateFromSpecs(ctx, huge), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(HostPoolSetCount(ctx, 4), 0u);
}

TEST_F(HostPoolTest, FreeingPoolsClearsTheirRecordsSoNoTakeHandsOutFreedBuffers) {
    ASSERT_EQ(HostPoolCreate(ctx, 6, {2, 4, 0x8000}), 0);
    // The pool held a set of exactly the size taken below. If the record kept its old contents,
    // the take would match it and return buffers that are already freed.
    HostPoolsFree(ctx);
    EXPECT_EQ(buffers.Live(), baseline);
    EXPECT_EQ(HostPoolSetCount(ctx, 6), 0u);
    BufferSet taken;
    ASSERT_EQ(HostPoolTake(ctx, &taken, 4, 6, 0x8000), 0);
    for (ULONG i = 0; i < taken.count; ++i) {
        EXPECT_EQ(buffers.SizeOf(taken.host[i]), 0x8000u) << "buffer " << i << " is not live";
    }
    BufferSetFree(ctx, &taken);
}

TEST_F(HostPoolTest, TakeUsesTheFirstRecordLargeEnoughAndElseMakesANewSet) {
    ASSERT_EQ(HostPoolCreate(ctx, 0, {1, 4, 0x8000}), 0);
    ASSERT_EQ(HostPoolCreate(ctx, 7, {1, 2, 0x20000}), 0);
    // Put the two sets side by side in one pool: 0x8000 first, then 0x20000.
    BufferSet large = std::exchange(ctx->slots.pools[7].records[0], BufferSet{});
    ctx->slots.pools[0].records[1] = large;

    BufferSet taken;
    // Record 0 holds 0x8000 bytes per buffer and is passed over; record 1 holds 0x20000 and is
    // taken. Size alone decides the match: the set has two buffers although four were asked for,
    // and the caller must go by the count it gets back.
    ASSERT_EQ(HostPoolTake(ctx, &taken, 4, 0, 0x10000), 0);
    EXPECT_EQ(taken.size, 0x20000u);
    EXPECT_EQ(taken.count, 2u);
    // Taking a set empties its record, so the set now belongs to the caller.
    EXPECT_TRUE(Record(0, 1).Empty());
    EXPECT_EQ(Record(0, 0).size, 0x8000u);

    // Nothing large enough left: a new set of the minimum size.
    BufferSet fresh;
    const long made = buffers.Made();
    // The same request again finds nothing but the 0x8000 set, so the asked count and size now
    // apply to a newly made set.
    ASSERT_EQ(HostPoolTake(ctx, &fresh, 4, 0, 0x10000), 0);
    EXPECT_EQ(fresh.size, 0x10000u);
    EXPECT_EQ(fresh.count, 4u);
    EXPECT_EQ(buffers.Made() - made, 4);

    // Neither set is in a pool any longer, so freeing the pools would not reach them.
    BufferSetFree(ctx, &taken);
    BufferSetFree(ctx, &fresh);
}

TEST_F(HostPoolTest, TakeThatCannotMakeASetGivesBackWhatItMade) {
    // Three of the four buffers are made before the fourth fails. All three must be returned, and
    // the caller's set must be left empty with no stale pointer in it.
    buffers.Allow(3);
    BufferSet set;
    EXPECT_EQ(HostPoolTake(ctx, &set, 4, 6, 0x8000), 1);
    EXPECT_TRUE(set.Empty());
    EXPECT_EQ(set.host[0], nullptr);
    EXPECT_EQ(buffers.Live(), baseline);
}

// Attach and release plans.

struct PlanCase {
    const char* what;
    ULONG kind;
    ULONG flags;
    // Per set (input 0, input 1, output 0, output 1, output 2, output 3): pool taken from, or -1 cleared,
    // -2 left alone.
    std::array<int, kSlotSetCount> pool;
    // Counts and minimum sizes are zero for sets that are cleared or left alone.
    std::array<ULONG, kSlotSetCount> count;
    std::array<ULONG, kSlotSetCount> minimum;
};

TEST(SlotBufferPlanTest, EachKindAndFlagSetTakesTheSetsOfItsPlan) {
    using namespace create_flags;
    // C stands for a step that clears a set, K for a set that the plan has no step for. The two
    // differ for a slot that already holds buffers.
    constexpr int C = -1;
    constexpr int K = -2;
    const PlanCase cases[] = {
        {"code 15 takes nothing", kStreamKindCreateA, 0xFFFFFFFF, {K, K, K, K, K, K}, {}, {}},
        {"encoder, multiplexed video and elementary audio",
         kStreamKindCreate,
         kVideo | kVideoMultiplexed | kAudio | kAudioElementary,
         {C, C, 0, 6, C, C},
         {0, 0, 4, 4, 0, 0},
         {0, 0, 0x10000, 0x8000, 0, 0}},
        {"encoder, kind C both sides and VBI",
         kStreamKindCreate,
         kVideo | kMainKindC | kAudioKindC | kVbiOutput,
         {C, C, 2, 3, 7, C},
         {0, 0, 6, 4, 4, 0},
         {0, 0, 0x100000, 0x8000, 0x8000, 0}},
        {"encoder, audio kind C only: no main output set",
         kStreamKindCreate,
         kAudio | kAudioKindC,
         {C, C, C, 3, C, C},
         {0, 0, 0, 4, 0, 0},
         {0, 0, 0, 0x8000, 0, 0}},
        {"encoder, video present but no output kind", kStreamKindCreate, kVideo, {C, C, C, C, C, C}, {}, {}},
        {"encoder, video kind B; audio elementary is not the second bit under kind C",
         kStreamKindCreate,
         kVideo | kVideoKindB | kMainKindC | kAudioElementary,
         {C, C, 2, C, C, C},
         {0, 0, 6, 0, 0, 0},
         {0, 0, 0x100000, 0, 0, 0}},
        {"routed, video and audio with audio input",
         kStreamKindRouted,
         route_flags::kVideo | route_flags::kAudio | route_flags::kAudioInput | route_flags::kAudioElementary,
         {4, 8, 4, 8, C, C},
         {4, 4, 4, 4, 0, 0},
         {0x10000, 0x8000, 0x10000, 0x8000, 0, 0}},
        {"routed, audio without its input bit",
         kStreamKindRouted,
         route_flags::kAudio | route_flags::kAudioElementary,
         {C, C, C, 8, C, C},
         {0, 0, 0, 4, 0, 0},
         {0, 0, 0, 0x8000, 0, 0}},
        {"routed, raw video input of 720 pixels",
         kStreamKindRouted,
         route_flags::kVideo | route_flags::kRawVideoInput,
         {4, C, 4, C, C, C},
         {4, 0, 4, 0, 0, 0},
         {88 * 1024, 0, 0x10000, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto plan = SlotBufferPlanFor(c.kind, c.flags, 65536, 720);
        ASSERT_TRUE(plan);
        std::array<int, kSlotSetCount> pool;
        // Filling with K first lets a set without a step show up as left alone instead of as pool
        // 0.
        pool.fill(K);
        std::array<ULONG, kSlotSetCount> count{};
        std::array<ULONG, kSlotSetCount> minimum{};
        for (ULONG i = 0; i < plan->stepCount; ++i) {
            const auto& s = plan->steps[i];
            const auto id = static_cast<ULONG>(s.set);
            // The result is stored by set number, so the order of the steps is not checked here; a
            // second step for the same set would overwrite the first.
            pool[id] = s.action == SetAction::Take ? int(s.pool) : C;
            count[id] = s.count;
            minimum[id] = s.minimumBytes;
        }
        EXPECT_EQ(pool, c.pool);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(minimum, c.minimum);
    }
    EXPECT_FALSE(SlotBufferPlanFor(8, 0, 65536, 720));
    // Raw input with no width, or a buffer size that holds no group of four lines, gives no plan.
    EXPECT_FALSE(
        SlotBufferPlanFor(kStreamKindRouted, route_flags::kVideo | route_flags::kRawVideoInput, 65536, 0));
    // 2000 / 720 gives 2 whole lines, fewer than the group of four that a plan needs.
    EXPECT_FALSE(
        SlotBufferPlanFor(kStreamKindRouted, route_flags::kVideo | route_flags::kRawVideoInput, 2000, 720));
    // The stride is the width rounded up to a power of two: 720 gives 1024, not 768, and 257 gives
    // 512. No 32-bit power of two is large enough for 0xFFFFFFFF, and zero reports that.
    EXPECT_EQ(RawInputStride(720), 1024u);
    EXPECT_EQ(RawInputStride(256), 256u);
    EXPECT_EQ(RawInputStride(257), 512u);
    EXPECT_EQ(RawInputStride(0xFFFFFFFF), 0u);
}

class SlotBuffersTest : public HostPoolTest {
  protected:
    // Gives the slot the same buffer size and raw width that the plan test passes in, so the sizes
    // worked out there hold here too. The caller ends the slot with SlotFree, which is also the
    // step that returns its sets to the pools.
    StreamSlot* Slot(ULONG flags, ULONG state = 0) {
        StreamSlot* s = SlotAlloc(ctx);
        EXPECT_NE(s, nullptr);
        s->createFlags = flags;
        s->state = state;
        s->bufferSize = 65536;
        s->rawWidth = 720;
        return s;
    }
};

TEST_F(SlotBuffersTest, AttachTakesFromThePoolsAndReleaseGivesBack) {
    using namespace create_flags;
    ASSERT_EQ(HostPoolCreate(ctx, 0, {1, 4, 0x10000}), 0);
    ASSERT_EQ(HostPoolCreate(ctx, 7, {1, 4, 0x8000}), 0);
    StreamSlot* s = Slot(kVideo | kVideoMultiplexed | kVbiOutput | kAuxOutput);
    const long made = buffers.Made();
    ASSERT_EQ(SlotBuffersAttach(ctx, s, kStreamKindCreate), 0);
    EXPECT_EQ(buffers.Made(), made);  // both sets came from the pools
    EXPECT_EQ(HostPoolSetCount(ctx, 0), 0u);
    EXPECT_EQ(HostPoolSetCount(ctx, 7), 0u);
    EXPECT_EQ(s->outputChannels[kOutputVideo].buffers.count, 4u);
    EXPECT_EQ(s->outputChannels[kOutputVbi].buffers.size, 0x8000u);
    // Attach changes the slot's create flags as well as its buffer sets: the aux bit asked for
    // above is dropped.
    EXPECT_EQ(s->createFlags & kAuxOutput, 0u) << "channel 3 is never announced";

    SlotFree(ctx, s);
    EXPECT_EQ(HostPoolSetCount(ctx, 0), 1u);
    EXPECT_EQ(HostPoolSetCount(ctx, 7), 1u);
    // The slot record can still be read after SlotFree, and its set must be empty because pool 0
    // now owns those buffers.
    EXPECT_TRUE(s->outputChannels[kOutputVideo].buffers.Empty());
}

TEST_F(SlotBuffersTest, AttachThatFailsLeavesTakenSetsWithTheSlotUntilItIsFreed) {
    using namespace create_flags;
    StreamSlot* s = Slot(kVideo | kVideoMultiplexed | kAudio | kAudioElementary);
    buffers.Allow(4 + 1);  // channel 0's set, not channel 1's
    EXPECT_EQ(SlotBuffersAttach(ctx, s, kStreamKindCreate), 1);
    EXPECT_EQ(s->outputChannels[kOutputVideo].buffers.count, 4u);
    EXPECT_TRUE(s->outputChannels[kOutputAudio].buffers.Empty());
    buffers.Allow(-1);
    SlotFree(ctx, s);
    // Pool 0 was empty at the attach, so this set was newly made; on release it joins the pool all
    // the same.
    EXPECT_EQ(HostPoolSetCount(ctx, 0), 1u);
    // Unknown kinds and raw input without a width fail at once.
    StreamSlot* other = Slot(route_flags::kVideo | route_flags::kRawVideoInput);
    other->rawWidth = 0;
    EXPECT_EQ(SlotBuffersAttach(ctx, other, kStreamKindRouted), 1);
    EXPECT_EQ(SlotBuffersAttach(ctx, other, 8), 1);
    SlotFree(ctx, other);
}

TEST_F(SlotBuffersTest, ReleaseChoosesPoolsByContentAndKeepsSetsWhosePoolIsFull) {
    using namespace create_flags;
    StreamSlot* s = Slot(kVideo | kMainKindC | kAudio | kAudioKindC | kVbiOutput);
    ASSERT_EQ(SlotBuffersAttach(ctx, s, kStreamKindCreate), 0);
    // Release goes by a channel's content, not by the pool its set came from. Channel 1's set was
    // planned from pool 3, but with content 1 it ends in pool 6.
    s->outputChannels[kOutputVideo].flags = channel_flags::Content(3);
    s->outputChannels[kOutputAudio].flags = channel_flags::Content(1);
    // Pool 7 is full: channel 2's set must stay in the slot.
    for (auto& r : ctx->slots.pools[7].records) {
        ASSERT_TRUE(BufferSetAllocate(ctx, &r, 2, 0x2000));
    }
    SlotFree(ctx, s);
    EXPECT_EQ(HostPoolSetCount(ctx, 2), 1u);  // content 3: the kind-C pool
    EXPECT_EQ(HostPoolSetCount(ctx, 6), 1u);  // not content 3: pool 6
    EXPECT_EQ(HostPoolSetCount(ctx, 3), 0u);
    // A set that finds no free record is neither freed nor dropped; the slot goes on holding all
    // four buffers.
    EXPECT_EQ(s->outputChannels[kOutputVbi].buffers.count, 4u);
}

TEST_F(SlotBuffersTest, ReleaseWithPoolZeroFullLeavesChannelZerosSetInTheSlot) {
    using namespace create_flags;
    StreamSlot* s = Slot(kVideo | kVideoElementary);
    ASSERT_EQ(SlotBuffersAttach(ctx, s, kStreamKindCreate), 0);
    // The pool is filled after the attach. Done before it, the attach would take one of these sets
    // and so leave a record free for the release.
    ASSERT_EQ(HostPoolCreate(ctx, 0, {8, 2, 0x10000}), 0);
    const BufferSet kept = s->outputChannels[kOutputVideo].buffers;
    SlotFree(ctx, s);
    EXPECT_EQ(s->outputChannels[kOutputVideo].buffers.host, kept.host);
    EXPECT_EQ(s->outputChannels[kOutputVideo].buffers.count, 4u);
}

TEST_F(SlotBuffersTest, RoutedAttachSizesRawInputBuffersFromTheOutputBufferSize) {
    StreamSlot* s = Slot(route_flags::kVideo | route_flags::kRawVideoInput);
    ASSERT_EQ(SlotBuffersAttach(ctx, s, kStreamKindRouted), 0);
    EXPECT_EQ(s->inputPorts[kInputVideo].buffers.size, 88u * 1024u);  // 65536 / 720 = 91 -> 88 lines
    EXPECT_EQ(s->outputChannels[kOutputVideo].buffers.size, 0x10000u);
    SlotFree(ctx, s);
    // Both sets were planned from pool 4, yet they part on release.
    EXPECT_EQ(HostPoolSetCount(ctx, 4), 1u);  // input 0's set; channel 0's went to pool 0
    EXPECT_EQ(HostPoolSetCount(ctx, 0), 1u);
}

TEST_F(SlotBuffersTest, CommonBuffersOfEverySetAreFreedAndTheSetsLeftEmpty) {
    StreamSlot* s = Slot(0);
    for (ULONG id = 0; id < kSlotSetCount; ++id) {
        // The sets are put in by hand, past any plan, so that all six positions hold buffers at
        // once, inputs as well as outputs.
        ASSERT_TRUE(BufferSetAllocate(ctx, &SlotSet(s, static_cast<SlotSetId>(id)), 2, 0x2000));
    }
    // This frees the buffers themselves instead of moving them to pools, so the live count must
    // fall back to the baseline. The SlotFree at the end then finds empty sets.
    SlotCommonBuffersFree(ctx, s);
    EXPECT_EQ(buffers.Live(), baseline);
    for (ULONG id = 0; id < kSlotSetCount; ++id) {
        const BufferSet& set = SlotSet(s, static_cast<SlotSetId>(id));
        EXPECT_TRUE(set.Empty()) << id;
        EXPECT_EQ(set.host[0], nullptr) << id;
    }
    SlotFree(ctx, s);
}

}  // namespace
}  // namespace chip::testing
