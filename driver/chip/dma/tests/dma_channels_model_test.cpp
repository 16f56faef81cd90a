// DMA capture channels and index rings against the simulated card: captured halves arrive in the queued
// blocks byte-exact and in order, and index-ring records reach their owner with their 33-bit values.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/chip/core/hal_commands.h"
#include "driver/chip/dma/dma_channels.h"
#include "driver/chip/dma/dma_engine.h"
#include "driver/chip/dma/index_rings.h"
#include "driver/chip/dma/tests/dma_model_fixture.h"
#include "driver/chip/testing/chip_fixture.h"

namespace chip::testing {
namespace {

using namespace std::chrono_literals;

// Runs commands against the simulated card, which produces its own halves and interrupts; the
// tests advance time and compare the bytes with the model's pattern.
class ChannelModelTest : public DmaModelFixture {
  protected:
    struct QueuedBlock {
        TestBlock block{HAL_CMD_DMA_CHANNEL_QUEUE};
        // The fill value makes a buffer that no copy reached differ from one that was written.
        std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(4096, 0xEE);
    };

    ULONG Alloc() {
        TestBlock b(HAL_CMD_DMA_CHANNEL_ALLOC);
        Run(b.get());
        EXPECT_EQ(b.header.status, HAL_STATUS_DONE);
        return b.params[0];
    }
    LONG Configure(ULONG channel) {
        HalDmaChannelConfigBlock b{};
        b.header.size = sizeof(b);
        b.header.command = HAL_CMD_DMA_CHANNEL_CONFIG;
        b.header.timeoutMs = 0xFFFFFFFF;
        b.channel = channel;
        // Equal second and third address words leave the channel's split bit clear.
        b.address[1] = b.address[2] = 0x100;
        Run(&b.header);
        return b.header.status;
    }
    LONG Free(ULONG channel) {
        TestBlock b(HAL_CMD_DMA_CHANNEL_FREE);
        b.params[0] = channel;
        Run(b.get());
        return b.header.status;
    }
    void Queue(QueuedBlock& q, ULONG channel, ULONG timeoutMs = 0xFFFFFFFF) {
        q.block.header.timeoutMs = timeoutMs;
        q.block.params[0] = channel;
        // Each call attaches a new handle. The driver ends it with the block, which the first test
        // checks by reading hostBuffer as 0 afterwards.
        q.block.header.hostBuffer = DmaHostBufferAttach(ctx, q.buffer.data(), 4096);
        ASSERT_EQ(HalDispatchCommand(ctx, 0, nullptr, q.block.get()), kHalPending);
    }
    // The expected bytes depend on both the channel and the running half number, so a swapped
    // channel, a lost half or a wrong order shows up as a mismatch.
    static std::vector<std::uint8_t> Half(ULONG channel, ULONG half) {
        std::vector<std::uint8_t> v(4096);
        hardware::DmaChannelModel::Pattern(channel, half, v);
        return v;
    }
};

TEST_F(ChannelModelTest, CapturedHalvesArriveInTheQueuedBlocksInOrder) {
    const ULONG a = Alloc();
    const ULONG b = Alloc();
    ASSERT_NE(a, b);
    std::vector<std::unique_ptr<QueuedBlock>> qa, qb;
    // All blocks are queued before either channel is configured, so the first half already finds a
    // block waiting and half i belongs to block i.
    for (int i = 0; i < 6; ++i) {
        qa.push_back(std::make_unique<QueuedBlock>());
        Queue(*qa.back(), a);
        qb.push_back(std::make_unique<QueuedBlock>());
        Queue(*qb.back(), b);
    }
    ASSERT_EQ(Configure(a), HAL_STATUS_DONE);
    ASSERT_EQ(Configure(b), HAL_STATUS_DONE);
    // Waits for the last block of the second channel; the loop below then checks every block of
    // both channels.
    ASSERT_TRUE(k.RunUntil([&] { return qb.back()->block.header.status != HAL_STATUS_PENDING; }, 100ms));
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(qa[i]->block.header.status, HAL_STATUS_DONE);
        EXPECT_EQ(qa[i]->buffer, Half(a, i)) << "half " << i << " of channel " << a;
        EXPECT_EQ(qb[i]->buffer, Half(b, i));
        EXPECT_EQ(qa[i]->block.header.hostBuffer, 0u);
    }
    // The chip wrote both halves of each channel's own buffer, one after the other.
    EXPECT_EQ(Channels().Stats(a).halves, Channels().Stats(b).halves);
    const ULONG start = DmaChannelChipOffset(ctx, ctx->channels.table[a].buffer);
    // The buffer start holds the even-numbered halves. After 8 halves the last one there is number
    // 6 (8 - 2), after 7 it is also number 6 (7 - 1).
    EXPECT_EQ(Dram(start, 4096),
              Half(a, Channels().Stats(a).halves % 2 == 0 ? Channels().Stats(a).halves - 2
                                                          : Channels().Stats(a).halves - 1));
    // With nothing queued the halves go unclaimed; freeing stops the channel.
    k.RunFor(5ms);
    EXPECT_GT(ctx->channels.table[a].halvesDropped, 0u);
    EXPECT_EQ(Free(a), HAL_STATUS_DONE);
    EXPECT_EQ(Free(b), HAL_STATUS_DONE);
    const ULONG halves = Channels().Stats(a).halves;
    // More time passes after the free; an unchanged count proves that the chip really stopped and
    // is not just being ignored.
    k.RunFor(5ms);
    EXPECT_EQ(Channels().Stats(a).halves, halves);
    EXPECT_EQ(ctx->requests.inFlight[kInFlightChannels], 0);
    EXPECT_EQ(DmaActiveRequests(ctx), 0);
}

TEST_F(ChannelModelTest, AStalledChannelsBlocksEndByTheirTimeOutOrByTheFree) {
    // The time-out of a queued block depends on the driver's timers, so they have to run before
    // the wait below.
    HalTimersStart(ctx);
    const ULONG c = Alloc();
    // Stalled before it is configured, so no half can finish and complete a block first.
    Channels().SetStalled(c, true);
    ASSERT_EQ(Configure(c), HAL_STATUS_DONE);
    QueuedBlock timed, open;
    Queue(timed, c, 200);
    Queue(open, c);
    ASSERT_TRUE(k.RunUntil([&] { return timed.block.header.status != HAL_STATUS_PENDING; }, 3s));
    EXPECT_EQ(timed.block.header.status, HAL_STATUS_TIMED_OUT);
    // The block without a time limit must survive the time-out of its neighbour; the free is what
    // ends it.
    EXPECT_EQ(open.block.header.status, HAL_STATUS_PENDING);
    EXPECT_EQ(Free(c), HAL_STATUS_DONE);
    EXPECT_EQ(open.block.header.status, HAL_STATUS_CHANNEL_CLOSED);
    HalTimersStop(ctx);
}

TEST_F(ChannelModelTest, ConfiguringAChannelThatIsNotAllocatedIsRefused) {
    EXPECT_EQ(Configure(4), HAL_STATUS_NOT_ALLOCATED);
    // The control register is read directly, since a refusal status alone would not show that the
    // hardware was left untouched.
    EXPECT_EQ(ChipRead(ctx, 0x2140 + 4 * 4), 0u) << "the channel was not started";
    k.RunFor(5ms);
    EXPECT_EQ(Channels().Stats(4).halves, 0u);
}

std::vector<IndexRingFrame> gRingFrames;
void KeepFrame(ChipContext*, const IndexRingFrame* f, ULONG, ULONG) {
    // The frame is a local variable of IndexRingDpc, so it has to be copied before the callback
    // returns.
    gRingFrames.push_back(*f);
}

TEST_F(ChannelModelTest, IndexRingRecordsReachTheirOwner) {
    // The vector is global and outlives a test, so old frames are removed first.
    gRingFrames.clear();
    const ULONG ring = IndexRingAlloc(ctx);
    ASSERT_EQ(ring, 0u);
    IndexRingSetup setup;
    // With the default selector the first target receives both the count and the entries.
    setup.target = {ring, ring};
    setup.callback = KeepFrame;
    setup.header = {7, 8, 9, 10};
    ASSERT_EQ(IndexRingConfigure(ctx, ring, setup), 0);
    constexpr ULONG kRecords = 12;
    for (ULONG i = 0; i < kRecords; ++i) {
        // Bit 32 of value 0 alternates while that of value 1 stays set, so mixing up the two high
        // bits would be noticed. Record 1 carries 0x1FFFF0001 as value 0.
        Rings().Post(ring, {.position = 0x4000 + i,
                            .size = 188 * (i + 1),
                            .value0 = (ULONGLONG(i & 1) << 32) | (0xFFFF0000u + i),
                            .value1 = 0x1'0000'0000ull + i});
        // Each record is taken before the next is posted, so that no event replaces the source
        // registers of an earlier one.
        ASSERT_TRUE(k.RunUntil([&] { return Rings().PendingEvents() == 0; }, 1ms)) << i;
    }
    k.RunFor(1ms);
    // One entry behind the newest, from entry 1 on.
    ASSERT_EQ(gRingFrames.size(), kRecords - 2);
    for (ULONG n = 0; n < gRingFrames.size(); ++n) {
        const IndexRingFrame& f = gRingFrames[n];
        const ULONG i = n + 1;
        EXPECT_EQ(f.index, i);
        EXPECT_EQ(f.source, ring);
        EXPECT_EQ(f.sequence, i);
        EXPECT_EQ(f.size, 188 * (i + 1));
        EXPECT_EQ(f.nextSize, 188 * (i + 2));
        EXPECT_EQ(f.value0, (ULONGLONG(i & 1) << 32) | (0xFFFF0000u + i));
        EXPECT_EQ(f.value1, 0x1'0000'0000ull + i);
        EXPECT_EQ(f.header[3], 10u);
    }
    const auto acks = Rings().Acks();
    ASSERT_EQ(acks.size(), kRecords - 2);
    for (ULONG n = 0; n < acks.size(); ++n) {
        EXPECT_EQ(acks[n].ring, ring);
        // Acknowledgements trail the frames by one: frame n carries entry n + 1, while the
        // position written back is that of entry n.
        EXPECT_EQ(acks[n].value, 0x4000 + n) << "the entry at the read index";
    }
    IndexRingFree(ctx, ring);
    EXPECT_EQ(ctx->requests.inFlight[kInFlightChannels], 0);
}

}  // namespace
}  // namespace chip::testing
