// DMA capture channels and stream index rings over the register-file card: allocation, configuration words,
// the ping-pong halves and their copies, freeing with work queued, the watchdog, and the index rings'
// entries, overflow and delivery. Data capture through the simulated card is in dma_channels_model_test.cpp.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/hal_commands.h"
#include "driver/chip/dma/dma_channels.h"
#include "driver/chip/dma/dma_engine.h"
#include "driver/chip/dma/dma_host_buffers.h"
#include "driver/chip/dma/dma_registers.h"
#include "driver/chip/dma/index_rings.h"
#include "driver/chip/testing/chip_fixture.h"

namespace chip::testing {
namespace {

using namespace std::chrono_literals;

// Completion order is recorded here. The vector is global because the completion is a plain
// function, and SetUp clears it for each test.
std::vector<HalCommandBlock*> gFinished;
void RecordFinished(ChipContext*, HalCommandBlock* b, ULONG, ULONG) {
    gFinished.push_back(b);
}

// Here registers are plain storage and no engine runs by itself: the tests play the chip by
// setting status bits and calling the interrupt and DPC steps, so each half and each copy ends
// exactly when a test says so.
class ChannelTest : public ChipFixture {
  protected:
    void SetUp() override {
        ChipFixture::SetUp();
        Boot();
        gFinished.clear();
    }
    void TearDown() override {
        // Every test thereby also checks that the driver released the host buffer handles of
        // finished, refused and dropped blocks alike.
        EXPECT_EQ(DmaHostBuffersInUse(ctx), 0u);
        ChipFixture::TearDown();
    }

    ULONG Alloc() {
        TestBlock b(HAL_CMD_DMA_CHANNEL_ALLOC);
        EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, b.get()), kHalFinished);
        // kDmaChannels, one past the last channel, stands for a failed allocation.
        return b.header.status == HAL_STATUS_DONE ? b.params[0] : kDmaChannels;
    }
    LONG Free(ULONG channel) {
        TestBlock b(HAL_CMD_DMA_CHANNEL_FREE);
        b.params[0] = channel;
        HalDispatchCommand(ctx, 0, nullptr, b.get());
        return b.header.status;
    }
    // The defaults give all-zero words, which the handler accepts and which ask for no extra slot.
    LONG Configure(ULONG channel, const std::array<ULONG, kDmaConfigWords>& config = {},
                   const std::array<ULONG, kDmaAddressWords>& address = {}) {
        HalDmaChannelConfigBlock b{};
        b.header.size = sizeof(b);
        b.header.command = HAL_CMD_DMA_CHANNEL_CONFIG;
        b.header.timeoutMs = 0xFFFFFFFF;
        b.channel = channel;
        std::copy(config.begin(), config.end(), b.config);
        std::copy(address.begin(), address.end(), b.address);
        HalDispatchCommand(ctx, 0, nullptr, &b.header);
        return b.header.status;
    }

    // A code-56 block with its own 4 KB buffer.
    struct QueuedBlock {
        TestBlock block{HAL_CMD_DMA_CHANNEL_QUEUE};
        std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(4096, 0xEE);
    };
    // Returns the dispatch result, not the block status: kHalPending when the block was queued,
    // kHalFinished when it was refused at once. The buffer has to outlive the block's completion.
    LONG Queue(QueuedBlock& q, ULONG channel, ULONG timeoutMs = 0xFFFFFFFF) {
        q.block.header.timeoutMs = timeoutMs;
        q.block.header.completion = HalCallbackHandle(RecordFinished);
        q.block.params[0] = channel;
        q.block.header.hostBuffer = DmaHostBufferAttach(ctx, q.buffer.data(), 4096);
        return HalDispatchCommand(ctx, 0, nullptr, q.block.get());
    }

    // The chip finishes the half of `channel`; the interrupt step and the DPC run.
    void HalfDone(ULONG channel) {
        // Done bits of channels 0 to 15 sit in the upper half of the register, above the
        // index-ring events; channel 2 uses bit 18. The helper does not work for channels from 16
        // on.
        card.Reg(dmareg::kRingAndLowDone) = 1u << (16 + channel);
        DmaChannelDoneIsr(ctx);
        // Cleared by hand, so that the next interrupt step does not find this event again.
        card.Reg(dmareg::kRingAndLowDone) = 0;
        DmaChannelDoneDpc(ctx);
    }
    // The descriptor engine finishes the copy it runs.
    void CopyDone() {
        card.Reg(dmareg::kIrqStatus) = dmareg::kIrqDone;
        DmaInterruptService(ctx);
        card.Reg(dmareg::kIrqStatus) = 0;
        // Gives the work that follows the interrupt time to run, so the block's completion has
        // been recorded when the helper returns.
        k.RunFor(1ms);
    }
    ULONG BufferOffset(ULONG channel) {
        return DmaChannelChipOffset(ctx, ctx->channels.table[channel].buffer);
    }
};

TEST_F(ChannelTest, AllocationHandsOutOnlyTheFirstSixteenPreferringUnmarkedOnes) {
    // Marking channel 0 moves it from first choice to last: the order becomes 1, 2 and so on to
    // 15, then 0.
    ctx->channels.table[0].preference = 1;
    EXPECT_EQ(Alloc(), 1u);
    std::vector<ULONG> got{1};
    for (int i = 0; i < 15; ++i) {
        got.push_back(Alloc());
    }
    EXPECT_EQ(got.back(), 0u) << "the marked channel comes last";
    EXPECT_EQ(Alloc(), kDmaChannels);
    // Dispatched directly, because Alloc turns each failure into the same value and hides the
    // status.
    TestBlock none(HAL_CMD_DMA_CHANNEL_ALLOC);
    HalDispatchCommand(ctx, 0, nullptr, none.get());
    EXPECT_EQ(none.header.status, HAL_STATUS_NONE_FREE);
    // Sixteen and not eighteen: the two refused allocations left the counter alone.
    EXPECT_EQ(ctx->requests.inFlight[kInFlightChannels], 16);
    // Every channel has its own 8 KB of chip memory.
    for (ULONG c = 0; c < 16; ++c) {
        EXPECT_NE(ctx->channels.table[c].buffer, 0u);
        if (c > 0) {
            EXPECT_NE(ctx->channels.table[c].buffer, ctx->channels.table[c - 1].buffer);
        }
    }
    for (ULONG c = 0; c < 16; ++c) {
        EXPECT_EQ(Free(c), HAL_STATUS_DONE);
    }
    EXPECT_EQ(ctx->requests.inFlight[kInFlightChannels], 0);
}

TEST_F(ChannelTest, AChannelWhoseBufferCannotBeTakenIsFreeAgain) {
    const PageMap saved = ctx->pageMap;
    ctx->pageMap.pages = 1;  // room for less than 8 KB
    // The channel is claimed before its memory is found to be missing, so the failure has to undo
    // both the claim and the in-flight count, as the next two checks require.
    EXPECT_EQ(DmaChannelAlloc(ctx), kDmaChannels);
    EXPECT_EQ(ctx->channels.table[0].free, 1u);
    EXPECT_EQ(ctx->requests.inFlight[kInFlightChannels], 0);
    ctx->pageMap = saved;
    // The same channel is handed out once memory is back, which shows that the failed attempt left
    // nothing behind.
    EXPECT_EQ(DmaChannelAlloc(ctx), 0u);
    DmaChannelFree(ctx, 0);
}

TEST_F(ChannelTest, ConfigurationWordsLandInTheirFields) {
    const ULONG c = Alloc();
    std::array<ULONG, kDmaConfigWords> w{};
    // w0 w1 w2 w3    w4 w5 w6 w7    w8          w9 w10 w11 w12 w13 w14 w15 w16
    w = {1, 0x2A, 1, 0xC3, 1, 2, 5, 0x7E, 0xCAFEF00D, 1, 0, 1, 1, 0, 1, 3, 0x123456};
    EXPECT_EQ(Configure(c, w, {3, 0x1ABC, 0x0DEF, 1}), HAL_STATUS_DONE);
    EXPECT_EQ(card.Reg(dmareg::ChannelHalf(c)), BufferOffset(c));
    // The expected word is 0xC37E2DAF: w3 fills the top byte, w7 the byte below it, w6 starts at
    // bit 8 and w5 at bit 6, and the one-bit words fill the remaining places.
    EXPECT_EQ(card.Reg(dmareg::ChannelConfig(c)), 1u | 1u << 1 | 1u << 2 | 1u << 3 | 0u << 4 | 1u << 5 |
                                                      2u << 6 | 5u << 8 | 1u << 11 | 0u << 12 | 1u << 13 |
                                                      0x7Eu << 16 | 0xC3u << 24);
    // Gives 0x123456EA: w16 above bit 8, w15 in bits 6 and 7, w1 in the low six bits.
    EXPECT_EQ(card.Reg(dmareg::ChannelConfig2(c)), 0x2Au | 3u << 6 | 0x123456u << 8);
    // Setting w4 asks for an extra slot, and w8 is the value stored in it.
    const ULONG slot = ctx->channels.table[c].extraSlot;
    ASSERT_LT(slot, kDmaExtraSlots);
    EXPECT_EQ(card.Reg(dmareg::ExtraSlot(slot)), 0xCAFEF00Du);
    // The second address word takes bits 0-12, the first bits 13-15 and the third bits 16-28.
    // Because 0x1ABC and 0x0DEF differ, the split bit is set; the fourth word sets the option bit.
    // Together with the run bit this gives 0xEDEF7ABC.
    EXPECT_EQ(card.Reg(dmareg::ChannelControl(c)), 0x1ABCu | 3u << 13 | 0x0DEFu << 16 |
                                                       dmareg::kChannelSplit | dmareg::kChannelOption |
                                                       dmareg::kChannelRun);
    EXPECT_NE(card.Reg(dmareg::kLowDoneEnable) & (1u << (16 + c)), 0u);

    // Equal a1 and a2 and no option clear bits 29 and 30.
    EXPECT_EQ(Configure(c, {}, {0, 0x40, 0x40, 0}), HAL_STATUS_DONE);
    EXPECT_EQ(card.Reg(dmareg::ChannelControl(c)), 0x40u | 0x40u << 16 | dmareg::kChannelRun);
    EXPECT_EQ(Free(c), HAL_STATUS_DONE);
    EXPECT_EQ(ctx->channels.extraSlotInUse[slot], 0u) << "the extra slot goes back with the channel";
}

TEST_F(ChannelTest, ConfigurationRefusals) {
    const ULONG c = Alloc();
    // Each case breaks one rule. The values are the smallest that no longer fit: 2 for one bit, 64
    // for six, 0x100 for eight, 8 for three and 0x2000 for thirteen.
    struct Case {
        const char* what;
        ULONG channel;
        ULONG word;
        ULONG value;
        std::array<ULONG, 4> address;
        LONG status;
    } cases[] = {
        {"a channel above 48", 49, 0, 0, {}, HAL_STATUS_NONE_FREE},
        {"a channel that is not allocated", 5, 0, 0, {}, HAL_STATUS_NOT_ALLOCATED},
        {"a one-bit word of 2", c, 0, 2, {}, HAL_STATUS_BAD_PARAM},
        {"w3 above eight bits", c, 3, 0x100, {}, HAL_STATUS_BAD_PARAM},
        {"w1 above six bits", c, 1, 64, {}, HAL_STATUS_BAD_PARAM},
        {"a0 above three bits", c, 0, 0, {8, 0, 0, 0}, HAL_STATUS_BAD_PARAM},
        {"a2 above thirteen bits", c, 0, 0, {0, 0, 0x2000, 0}, HAL_STATUS_BAD_PARAM},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        std::array<ULONG, kDmaConfigWords> w{};
        w[t.word] = t.value;
        // A marker value in the control register reveals any write. The remainder keeps the
        // register index of channel 49 inside the bank.
        card.Reg(dmareg::ChannelControl(t.channel % kDmaChannels)) = 0x1234;
        EXPECT_EQ(Configure(t.channel, w, t.address), t.status);
        EXPECT_EQ(card.Reg(dmareg::ChannelControl(t.channel % kDmaChannels)), 0x1234u) << "nothing written";
    }
    // Eight extra slots, then none.
    std::vector<ULONG> channels{c};
    for (int i = 0; i < 8; ++i) {
        channels.push_back(Alloc());
    }
    std::array<ULONG, kDmaConfigWords> withSlot{};
    withSlot[4] = 1;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Configure(channels[i], withSlot), HAL_STATUS_DONE) << i;
    }
    EXPECT_EQ(Configure(channels[8], withSlot), HAL_STATUS_NO_EXTRA_SLOT);
    // Configuring again while all slots are taken must succeed, because the channel reuses the
    // slot it already holds.
    EXPECT_EQ(Configure(channels[0], withSlot), HAL_STATUS_DONE) << "a channel keeps its slot";
    for (ULONG ch : channels) {
        Free(ch);
    }
}

// The caller may rewrite its block while the handler runs: the words written to the chip are the words checked.
TEST_F(ChannelTest, ConfigurationWritesTheWordsItChecked) {
    const ULONG c = Alloc();
    HalDmaChannelConfigBlock b{};
    b.header.size = sizeof(b);
    b.header.command = HAL_CMD_DMA_CHANNEL_CONFIG;
    b.header.timeoutMs = 0xFFFFFFFF;
    b.channel = c;
    b.address[1] = 0x40;
    b.address[2] = 0x40;
    // The hook changes the block at each register write, with values that are too wide for their
    // fields: 0x1FF for eight bits, 0xFF for six and 0xF for three. A handler that read the block
    // again after its first write would put them into the registers checked below.
    card.OnRegisterWrite([&](ULONGLONG) {
        b.config[3] = 0x1FF;
        b.config[1] = 0xFF;
        b.address[0] = 0xF;
    });
    HalDispatchCommand(ctx, 0, nullptr, &b.header);
    // The hook refers to the local block and would also run for the register writes of the free,
    // so it is removed first.
    card.OnRegisterWrite(nullptr);
    EXPECT_EQ(b.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(card.Reg(dmareg::ChannelConfig(c)), 0u);
    EXPECT_EQ(card.Reg(dmareg::ChannelConfig2(c)), 0u);
    EXPECT_EQ(card.Reg(dmareg::ChannelControl(c)), 0x40u | 0x40u << 16 | dmareg::kChannelRun);
    EXPECT_EQ(Free(c), HAL_STATUS_DONE);
}

TEST_F(ChannelTest, EachFinishedHalfIsCopiedIntoTheNextQueuedBlock) {
    const ULONG c = Alloc();
    ASSERT_EQ(Configure(c), HAL_STATUS_DONE);
    // Block a must receive the first half and block b the second; both are queued before a half
    // finishes.
    QueuedBlock a, b;
    EXPECT_EQ(Queue(a, c), kHalPending);
    EXPECT_EQ(Queue(b, c), kHalPending);
    EXPECT_EQ(a.block.header.status, HAL_STATUS_PENDING);

    // The interrupt step points the chip at the other half and restarts it before the copy is
    // done, so capture goes on while the finished half is read.
    HalfDone(c);
    EXPECT_EQ(card.Reg(dmareg::ChannelHalf(c)), BufferOffset(c) + 4096)
        << "the chip moves on to the other half";
    EXPECT_NE(card.Reg(dmareg::ChannelControl(c)) & dmareg::kChannelRun, 0u) << "and runs again";
    // The copy's descriptor is read back from the list in chip memory: the source address at
    // offset 0 and the control word at offset 8, whose bit 24 marks a source in chip memory.
    const ULONG list = ctx->settings.DmaDescriptListOffset;
    EXPECT_EQ(card.Fb().Read(list, 4), BufferOffset(c)) << "the copy reads the half the chip finished";
    EXPECT_EQ(card.Fb().Read(list + 8, 4) & 0x01000000u, 0x01000000u) << "from chip memory";
    CopyDone();
    ASSERT_EQ(gFinished.size(), 1u);
    EXPECT_EQ(gFinished[0], a.block.get());
    EXPECT_EQ(a.block.header.status, HAL_STATUS_DONE);
    // No data moves on this card, so the zeros come from the driver's own bounce buffer and
    // replace the 0xEE fill.
    EXPECT_EQ(a.buffer, std::vector<std::uint8_t>(4096, 0)) << "the bounce buffer's bytes arrived";

    HalfDone(c);
    // The halves alternate: after the second one the chip is back at the start of the buffer,
    // while the copy reads from 4096 bytes further on.
    EXPECT_EQ(card.Reg(dmareg::ChannelHalf(c)), BufferOffset(c));
    EXPECT_EQ(card.Fb().Read(list, 4), BufferOffset(c) + 4096);
    // The chip finishes the next half while that copy still runs: it fills the same half again.
    HalfDone(c);
    // The address does not advance this time, because the other half is still being copied and
    // would be overwritten. The price is the half just captured, which is counted as dropped.
    EXPECT_EQ(card.Reg(dmareg::ChannelHalf(c)), BufferOffset(c));
    EXPECT_EQ(ctx->channels.table[c].halvesDropped, 1u);
    CopyDone();
    // The dropped half used up no block: b is completed by the copy that was already running.
    EXPECT_EQ(gFinished.size(), 2u);
    EXPECT_EQ(b.block.header.status, HAL_STATUS_DONE);

    HalfDone(c);  // nothing queued: the half is dropped
    EXPECT_EQ(ctx->channels.table[c].halvesDropped, 2u);
    EXPECT_EQ(Free(c), HAL_STATUS_DONE);
}

TEST_F(ChannelTest, QueueRefusals) {
    const ULONG c = Alloc();
    QueuedBlock q;
    EXPECT_EQ(Queue(q, 49), kHalFinished);
    EXPECT_EQ(q.block.header.status, HAL_STATUS_NONE_FREE);
    // A refused block gives up its buffer handle as well, so the caller has nothing left to
    // release.
    EXPECT_EQ(q.block.header.hostBuffer, 0u);
    // Queueing on a channel that is not allocated reports it as closed, whereas configuring or
    // freeing such a channel reports it as not allocated.
    EXPECT_EQ(Queue(q, 7), kHalFinished);
    EXPECT_EQ(q.block.header.status, HAL_STATUS_CHANNEL_CLOSED);

    // The block's hostBuffer stays 0, which means no buffer was attached.
    TestBlock noBuffer(HAL_CMD_DMA_CHANNEL_QUEUE);
    noBuffer.params[0] = c;
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, noBuffer.get()), kHalFinished);
    EXPECT_EQ(noBuffer.header.status, HAL_STATUS_BAD_PARAM);
    // One byte less than a half; a block has to hold a whole half of 4096 bytes.
    std::vector<std::uint8_t> small(4095);
    TestBlock shortBuffer(HAL_CMD_DMA_CHANNEL_QUEUE);
    shortBuffer.params[0] = c;
    shortBuffer.header.hostBuffer = DmaHostBufferAttach(ctx, small.data(), 4095);
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, shortBuffer.get()), kHalFinished);
    EXPECT_EQ(shortBuffer.header.status, HAL_STATUS_BAD_LENGTH);

    std::vector<std::unique_ptr<QueuedBlock>> many;
    for (ULONG i = 0; i < kDmaChannelQueueDepth; ++i) {
        many.push_back(std::make_unique<QueuedBlock>());
        ASSERT_EQ(Queue(*many.back(), c), kHalPending);
    }
    // The queue takes exactly kDmaChannelQueueDepth blocks, and the next one is refused without
    // disturbing them.
    QueuedBlock over;
    EXPECT_EQ(Queue(over, c), kHalFinished);
    EXPECT_EQ(over.block.header.status, HAL_STATUS_QUEUE_FULL);
    EXPECT_EQ(Free(c), HAL_STATUS_DONE);
    // The refused blocks carried the same completion but do not appear here: a block that dispatch
    // answers with kHalFinished gets no callback, so its caller must look at the status itself.
    EXPECT_EQ(gFinished.size(), kDmaChannelQueueDepth);
    for (auto& m : many) {
        EXPECT_EQ(m->block.header.status, HAL_STATUS_CHANNEL_CLOSED);
    }
}

TEST_F(ChannelTest, FreeingEndsQueuedBlocksButNotACopyInProgress) {
    // Freeing a channel number outside the range reports success, unlike freeing a valid channel
    // that is not allocated.
    EXPECT_EQ(Free(49), HAL_STATUS_DONE) << "above 48 changes nothing";
    EXPECT_EQ(Free(3), HAL_STATUS_NOT_ALLOCATED);
    const ULONG c = Alloc();
    ASSERT_EQ(Configure(c), HAL_STATUS_DONE);
    QueuedBlock q[3];
    for (auto& b : q) {
        ASSERT_EQ(Queue(b, c), kHalPending);
    }
    HalfDone(c);  // the first block's copy starts
    // The refusal uses the same status as for an unallocated channel, so a caller cannot tell from
    // it that the channel is merely busy and has to be freed again later.
    EXPECT_EQ(Free(c), HAL_STATUS_NOT_ALLOCATED);
    EXPECT_EQ(ctx->channels.table[c].free, 0u) << "a channel with a copy in progress stays allocated";
    CopyDone();
    // The first block ends normally, because the refused free did not cancel the running copy.
    EXPECT_EQ(q[0].block.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(Free(c), HAL_STATUS_DONE);
    EXPECT_EQ(q[1].block.header.status, HAL_STATUS_CHANNEL_CLOSED);
    EXPECT_EQ(q[2].block.header.status, HAL_STATUS_CHANNEL_CLOSED);
    EXPECT_EQ(gFinished.size(), 3u);
    // After the real free the run bit and the channel's interrupt enable are both off, so no
    // further half is reported for it.
    EXPECT_EQ(card.Reg(dmareg::ChannelControl(c)) & dmareg::kChannelRun, 0u);
    EXPECT_EQ(card.Reg(dmareg::kLowDoneEnable) & (1u << (16 + c)), 0u);
}

TEST_F(ChannelTest, TheWatchdogEndsQueuedBlocksWhoseOwnersGaveUp) {
    const ULONG c = Alloc();
    ASSERT_EQ(Configure(c), HAL_STATUS_DONE);
    // The block with the time limit sits between two without one, so ending it means taking it out
    // of the middle of the queue.
    QueuedBlock first, waiting, patient;
    ASSERT_EQ(Queue(first, c), kHalPending);
    ASSERT_EQ(Queue(waiting, c, 100), kHalPending);
    ASSERT_EQ(Queue(patient, c), kHalPending);
    // No half finishes; the watchdog ages the tracked block and ends it.
    k.RunFor(1300ms);
    EXPECT_EQ(waiting.block.header.status, HAL_STATUS_TIMED_OUT);
    EXPECT_EQ(first.block.header.status, HAL_STATUS_PENDING);
    EXPECT_EQ(patient.block.header.status, HAL_STATUS_PENDING);
    // The first and the last block remain queued, and the half below goes to the first.
    EXPECT_EQ(ctx->channels.table[c].pendingCount, 2u);

    // The block being copied belongs to the engine until its copy ends, even when its owner gives up.
    HalfDone(c);
    // Set by hand to stand for an owner that gives up during the copy; the watchdog is then called
    // directly, without waiting for its timer.
    first.block.header.abortReason = kAbortCancelled;
    DmaChannelWatchdog(ctx);
    EXPECT_EQ(first.block.header.status, HAL_STATUS_PENDING);
    CopyDone();
    // The end of the copy finishes the block, but as timed out, and its buffer still holds the
    // 0xEE fill.
    EXPECT_EQ(first.block.header.status, HAL_STATUS_TIMED_OUT);
    EXPECT_EQ(first.buffer, std::vector<std::uint8_t>(4096, 0xEE))
        << "nothing is copied into a dropped block";
    EXPECT_EQ(Free(c), HAL_STATUS_DONE);
    EXPECT_EQ(patient.block.header.status, HAL_STATUS_CHANNEL_CLOSED);
}

std::vector<IndexRingFrame> gFrames;
// The frame is gone once the callback returns, so a copy is kept.
void RecordFrame(ChipContext*, const IndexRingFrame* f, ULONG, ULONG) {
    gFrames.push_back(*f);
}

// Calls the interrupt step and the DPC separately, so entries can be inspected before they are
// delivered and several events can pile up ahead of one DPC.
class IndexRingTest : public ChipFixture {
  protected:
    void SetUp() override {
        ChipFixture::SetUp();
        Boot();
        gFrames.clear();
    }
    // One event of source `s` with the given record in its registers.
    void Event(ULONG s, ULONG position, ULONG size, ULONGLONG v0, ULONGLONG v1) {
        card.Reg(dmareg::RingPosition(s)) = position;
        card.Reg(dmareg::RingSize(s)) = size;
        card.Reg(dmareg::RingValue0(s)) = static_cast<ULONG>(v0);
        card.Reg(dmareg::RingValue1(s)) = static_cast<ULONG>(v1);
        // The register of high bits is shared by all sources, so just the two bits of this one are
        // replaced: bit 16 + s for value 0 and bit s for value 1. For source 1 these are bits 17
        // and 1.
        ULONG high = card.Reg(dmareg::kRingHighBits) & ~((1u << (16 + s)) | (1u << s));
        high |= ((v0 >> 32) & 1) << (16 + s) | ((v1 >> 32) & 1) << s;
        card.Reg(dmareg::kRingHighBits) = high;
        card.Reg(dmareg::kRingAndLowDone) = 1u << s;
        IndexRingIsr(ctx);
        // The interrupt step acknowledges by writing the bit back, which this card simply stores,
        // so it has to be cleared here.
        card.Reg(dmareg::kRingAndLowDone) = 0;
    }
    IndexRingData& Ring(ULONG r) { return ctx->channels.rings[r]; }
};

TEST_F(IndexRingTest, AllocFreeAndConfigure) {
    std::vector<ULONG> rings;
    for (int i = 0; i < 16; ++i) {
        rings.push_back(IndexRingAlloc(ctx));
        EXPECT_EQ(rings.back(), ULONG(i));
    }
    EXPECT_EQ(IndexRingAlloc(ctx), kIndexRingNone);
    EXPECT_EQ(ctx->requests.inFlight[kInFlightChannels], 16);
    IndexRingFree(ctx, 3);
    // Three free calls lower the counter by one: the second finds the ring free already, and 16 is
    // outside the range.
    IndexRingFree(ctx, 3);  // twice changes nothing
    IndexRingFree(ctx, 16);
    EXPECT_EQ(ctx->requests.inFlight[kInFlightChannels], 15);
    IndexRingSetup setup;
    // The second target is out of range; it is refused even though the default selector would not
    // use it.
    setup.target = {2, 16};
    EXPECT_EQ(IndexRingConfigure(ctx, 2, setup), -1) << "a target outside the rings";
    setup.target = {2, 2};
    EXPECT_EQ(IndexRingConfigure(ctx, 3, setup), -1) << "a ring that is free";
    EXPECT_EQ(IndexRingConfigure(ctx, 2, setup), 0);
    // The lowest free ring is handed out, and 3 is the one returned above.
    EXPECT_EQ(IndexRingAlloc(ctx), 3u);
    for (ULONG r = 0; r < 16; ++r) {
        IndexRingFree(ctx, r);
    }
    EXPECT_EQ(ctx->requests.inFlight[kInFlightChannels], 0);
}

TEST_F(IndexRingTest, EntriesCarryTheSourceRegistersAnd33BitValues) {
    ASSERT_EQ(IndexRingAlloc(ctx), 0u);
    ASSERT_EQ(IndexRingAlloc(ctx), 1u);
    ASSERT_EQ(IndexRingAlloc(ctx), 2u);
    IndexRingSetup own;
    // A selector in the range that uses the first target for both the count and the entries.
    own.selector = 2;
    own.target = {0, 0};
    ASSERT_EQ(IndexRingConfigure(ctx, 0, own), 0);
    IndexRingSetup split;
    split.selector = kIndexSelectSplit;
    split.target = {0, 2};  // counts in ring 0, entries in ring 2
    // Ring 2 is allocated but not configured and still receives entries: what counts is whether
    // the source ring is enabled, not the target.
    ASSERT_EQ(IndexRingConfigure(ctx, 1, split), 0);

    // Value 0 has its high bit set in the first event and value 1 in the second, so swapped high
    // bits would show.
    Event(0, 0x100, 188, 0x1'2345'6789ull, 0x0'0000'0001ull);
    Event(1, 0x200, 376, 0x0'FFFF'FFFFull, 0x1'0000'0000ull);
    ASSERT_EQ(Ring(0).writeIndex, 1u);
    ASSERT_EQ(Ring(2).writeIndex, 1u);
    const IndexRingEntry& e0 = Ring(0).entries[0];
    EXPECT_EQ(e0.position, 0x100u);
    EXPECT_EQ(e0.size, 188u);
    EXPECT_EQ(e0.source, 0u);
    EXPECT_EQ(e0.sequence, 0u);
    EXPECT_EQ(e0.value0, 0x1'2345'6789ull);
    EXPECT_EQ(e0.value1, 1ull);
    const IndexRingEntry& e2 = Ring(2).entries[0];
    EXPECT_EQ(e2.source, 1u);
    // Event 0 took number 0 from ring 0 and event 1 took number 1 from the same count, although
    // its entry lies in ring 2.
    EXPECT_EQ(e2.sequence, 1u) << "the count ring's sequence goes on";
    EXPECT_EQ(e2.value0, 0xFFFF'FFFFull);
    EXPECT_EQ(e2.value1, 0x1'0000'0000ull);
    EXPECT_EQ(Ring(0).sequenceCount, 2u);

    // Events of a ring that is not enabled are acknowledged and dropped.
    Event(2, 0x300, 1, 0, 0);
    EXPECT_EQ(Ring(2).writeIndex, 1u);
    EXPECT_EQ(Ring(2).eventsIgnored, 1u);
}

TEST_F(IndexRingTest, AFullRingCountsAnOverflowAndDropsTheRecord) {
    ASSERT_EQ(IndexRingAlloc(ctx), 0u);
    IndexRingSetup setup;
    ASSERT_EQ(IndexRingConfigure(ctx, 0, setup), 0);
    // The indices are set directly, which spares the test from filling the ring event by event.
    Ring(0).writeIndex = 9;
    Ring(0).readIndex = 10;  // write one behind read: full
    Event(0, 0x55, 1, 0, 0);
    EXPECT_EQ(Ring(0).overflows, 1u);
    EXPECT_EQ(Ring(0).writeIndex, 9u);
    // The record must not be stored either: entry 9 is the slot that stays unused, and its
    // position is unchanged.
    EXPECT_NE(Ring(0).entries[9].position, 0x55u);
    // The same condition across the wrap: the successor of 511 is 0, which is the read index.
    Ring(0).writeIndex = 511;
    Ring(0).readIndex = 0;
    Event(0, 0x56, 1, 0, 0);
    EXPECT_EQ(Ring(0).overflows, 2u);
}

TEST_F(IndexRingTest, DeliveryStartsWithFourWaitingAndRunsOneEntryBehind) {
    ASSERT_EQ(IndexRingAlloc(ctx), 0u);
    IndexRingSetup setup;
    setup.callback = RecordFrame;
    setup.ownerContext = 0x1234;
    setup.header = {10, 11, 12, 13, 14, 15, 16, 17};
    ASSERT_EQ(IndexRingConfigure(ctx, 0, setup), 0);
    // Three entries are below the threshold of four, so the first DPC delivers nothing.
    for (ULONG i = 0; i < 3; ++i) {
        Event(0, 0x1000 + i, 100 + i, i, i);
    }
    IndexRingDpc(ctx);
    EXPECT_TRUE(gFrames.empty());
    Event(0, 0x1003, 103, 3, 3);
    IndexRingDpc(ctx);
    // Entries 1 and 2 go: each needs its successor written.
    ASSERT_EQ(gFrames.size(), 2u);
    EXPECT_EQ(gFrames[0].index, 1u);
    EXPECT_EQ(gFrames[0].nextIndex, 2u);
    EXPECT_EQ(gFrames[0].size, 101u);
    EXPECT_EQ(gFrames[0].nextSize, 102u);
    EXPECT_EQ(gFrames[0].sequence, 1u);
    EXPECT_EQ(gFrames[0].value0, 1u);
    // Eight header words were configured, but a frame carries the first four.
    EXPECT_EQ((gFrames[0].header), (std::array<ULONG, 4>{10, 11, 12, 13}));
    EXPECT_EQ(gFrames[0].ownerContext, 0x1234u);
    EXPECT_EQ(gFrames[1].index, 2u);
    // Each delivery acknowledges the entry at the read index to the chip.
    EXPECT_EQ(card.Reg(dmareg::RingAck(0)), 0x1001u);
    EXPECT_EQ(Ring(0).readIndex, 2u);
    // Several events before one DPC are all delivered.
    for (ULONG i = 4; i < 9; ++i) {
        Event(0, 0x1000 + i, 100 + i, i, i);
    }
    IndexRingDpc(ctx);
    // Entries up to 8 are now written, so 3 to 7 follow in one DPC and make seven frames in all.
    // The threshold does not apply again once delivery has started.
    ASSERT_EQ(gFrames.size(), 7u);
    for (ULONG i = 0; i < gFrames.size(); ++i) {
        EXPECT_EQ(gFrames[i].index, i + 1);
    }
    // The last frame carried entry 7, so the last acknowledgement is the position of entry 6.
    EXPECT_EQ(card.Reg(dmareg::RingAck(0)), 0x1006u);
}

}  // namespace
}  // namespace chip::testing
