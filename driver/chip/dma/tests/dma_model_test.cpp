// The DMA descriptor engines against the simulated card: data moves both ways on both engines, byte-exact,
// through the HAL commands and the transfer builder; lost completions, chip faults, a key table that never
// answers and DMA causes without a source are survived.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/chip/core/hal_commands.h"
#include "driver/chip/dma/dma_commands.h"
#include "driver/chip/dma/dma_descriptors.h"
#include "driver/chip/dma/dma_engine.h"
#include "driver/chip/dma/dma_registers.h"
#include "driver/chip/dma/dma_transfer.h"
#include "driver/chip/dma/tests/dma_model_fixture.h"
#include "driver/chip/testing/chip_fixture.h"

namespace chip::testing {
namespace {

using namespace std::chrono_literals;

// Fills host buffers before a read, so a guard byte that no longer holds this value was written by
// the transfer.
constexpr std::uint8_t kCanary = 0xCD;

// A code 11/12/13/44/45/51/52 block.
HalDmaBlock DmaBlock(ULONG command, ULONG length, ULONG first, ULONG chipSide) {
    HalDmaBlock b{};
    b.header.size = sizeof(HalDmaBlock);
    b.header.command = command;
    b.header.status = HAL_STATUS_PENDING;
    b.header.timeoutMs = 0xFFFFFFFF;
    b.length = length;
    // For transfers with a host side this is a host-buffer handle. For chip copies and
    // port-to-chip commands it is the destination address in chip memory, and the chip field is
    // the source.
    b.first = first;
    b.chip = chipSide;
    return b;
}

// Holds the round trip that the first-engine tests share. The chip's memory is checked between the
// two directions, so an error in the write cannot be hidden by a matching error in the read.
class DmaModelTest : public DmaModelFixture {
  protected:
    // Moves `data` to the chip with `toChip` and back into a canary-filled buffer with `fromChip`.
    void RoundTrip(ULONG toChip, ULONG fromChip, const std::vector<std::uint8_t>& data, ULONG inPage,
                   ULONG chipOffset) {
        std::vector<std::uint8_t> source(inPage + data.size());
        std::copy(data.begin(), data.end(), source.begin() + inPage);
        const auto length = static_cast<ULONG>(data.size());
        // This handle is not placed in the block header, so it outlives the command and has to be
        // released by hand at the end.
        const ULONG in = DmaHostBufferAttach(ctx, source.data() + inPage, length);
        HalDmaBlock write = DmaBlock(toChip, length, in, chipOffset);
        ASSERT_EQ(Run(&write.header), kHalPending);
        ASSERT_EQ(write.header.status, HAL_STATUS_DONE);
        ASSERT_EQ(Dram(chipOffset, length), data) << "the chip holds exactly the bytes sent";

        // The 64 extra bytes and the inPage bytes in front are guards. A copy-out that starts
        // early or runs long changes a canary there.
        std::vector<std::uint8_t> back(inPage + length + 64, kCanary);
        const ULONG out = DmaHostBufferAttach(ctx, back.data() + inPage, length);
        HalDmaBlock read = DmaBlock(fromChip, length, out, chipOffset);
        read.header.hostBuffer = out;  // released with the block
        ASSERT_EQ(Run(&read.header), kHalPending);
        ASSERT_EQ(read.header.status, HAL_STATUS_DONE);
        EXPECT_EQ(read.header.hostBuffer, 0u);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin() + inPage));
        for (std::size_t i = 0; i < inPage; ++i) {
            ASSERT_EQ(back[i], kCanary) << "byte " << i << " before the buffer";
        }
        for (std::size_t i = inPage + length; i < back.size(); ++i) {
            ASSERT_EQ(back[i], kCanary) << "byte " << i << " after the buffer";
        }
        // The fixture's TearDown expects no handles in use, so leaving this one attached would
        // fail the test there.
        DmaHostBufferRelease(ctx, in);
    }
};

TEST_F(DmaModelTest, EngineOneMovesDataBothWays) {
    // The pairs vary how a buffer falls on 4096-byte pages. Counted from a page boundary, 4097
    // bytes at 0x800 split into 2048 and 2049, while 8199 bytes at 0xFFF split into 1, 4096, 4096
    // and 6, which touches four pages.
    const struct {
        ULONG length;
        ULONG inPage;
    } cases[] = {{1, 0}, {100, 3}, {4096, 0}, {4097, 0x800}, {8192 + 7, 0xFFF}, {130 * 4096, 0x10}};
    ULONG seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.length << " bytes at in-page offset " << c.inPage);
        RoundTrip(HAL_CMD_DMA_TO_CHIP, HAL_CMD_DMA_FROM_CHIP, TestPattern(c.length, seed++), c.inPage,
                  0x200000);
    }
    // Every round trip has waited for both of its commands, so no request may still be counted as
    // active.
    EXPECT_EQ(DmaActiveRequests(ctx), 0);
}

TEST_F(DmaModelTest, ImmediateDescriptorsMoveOnePage) {
    // One short length and one of exactly 4096 bytes, the full page. The length also serves as the
    // pattern seed, so the second pass cannot succeed on bytes left in chip memory by the first.
    for (ULONG length : {17u, 4096u}) {
        SCOPED_TRACE(length);
        RoundTrip(HAL_CMD_DMA_TO_CHIP_IMMEDIATE, HAL_CMD_DMA_FROM_CHIP_IMMEDIATE, TestPattern(length, length),
                  0x123, 0x300000);
    }
    // Two lengths in two directions make four. The fifth comes from the self test that SetUp runs
    // on the same engine model.
    EXPECT_EQ(Engine().Stats().immediates, 4u + 1u) << "four transfers and the self test";
}

// Covers the commands whose source is chip memory or a fixed port. The port hands out a running
// counter, so a word that is lost, repeated or read out of order shifts the values that follow.
TEST_F(DmaModelTest, ChipCopiesAndFixedPorts) {
    const auto data = TestPattern(10000, 7);
    ASSERT_TRUE(card->Chip().Memory().Write(0x400000, data));
    // The destination is 0x500123, so the copy is also checked at an address that is not word
    // aligned.
    HalDmaBlock copy = DmaBlock(HAL_CMD_DMA_CHIP_COPY, 10000, 0x500123, 0x400000);
    ASSERT_EQ(Run(&copy.header), kHalPending);
    EXPECT_EQ(copy.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(Dram(0x500123, 10000), data);

    std::uint32_t next = 1000;
    // The port calls this for each word it delivers and keeps a reference to next, so next has to
    // outlive the transfers that read the port.
    Engine().SetPortSource(0x600000, [&next] { return next++; });
    HalDmaBlock fromPort = DmaBlock(HAL_CMD_DMA_PORT_TO_CHIP, 8192, 0x610000, 0x600000);
    ASSERT_EQ(Run(&fromPort.header), kHalPending);
    const auto chip = Dram(0x610000, 8192);
    // 8192 bytes are 2048 words, so chip memory must hold 1000 to 3047.
    for (ULONG w = 0; w < 2048; ++w) {
        std::uint32_t v;
        std::memcpy(&v, &chip[4 * w], 4);
        ASSERT_EQ(v, 1000 + w) << "word " << w;
    }
    std::vector<std::uint32_t> host(1500, 0);
    const ULONG handle = DmaHostBufferAttach(ctx, host.data(), 6000);
    HalDmaBlock toHost = DmaBlock(HAL_CMD_DMA_FROM_CHIP_ALT, 6000, handle, 0x600000);
    toHost.header.hostBuffer = handle;
    ASSERT_EQ(Run(&toHost.header), kHalPending);
    EXPECT_EQ(toHost.header.status, HAL_STATUS_DONE);
    for (ULONG w = 0; w < 1500; ++w) {
        // The counter runs on from the previous command: the first host word is 3048 and the last,
        // with w at 1499, is 4547.
        ASSERT_EQ(host[w], 1000 + 2048 + w) << "word " << w;
    }
}

// Adds a builder for second-engine blocks, which carry their own key entries and a cipher mode.
// The handle goes into the header, so it is released with the block and these tests do not release
// it themselves.
class DmaKeyedTest : public DmaModelTest {
  protected:
    std::unique_ptr<HalDma2Block> KeyedBlock(ULONG command, ULONG length, ULONG chip, ULONG handle,
                                             ULONG cipher) {
        auto b = std::make_unique<HalDma2Block>();
        b->header.size = sizeof(HalDma2Block);
        b->header.command = command;
        b->header.status = HAL_STATUS_PENDING;
        b->header.timeoutMs = 0xFFFFFFFF;
        b->header.hostBuffer = handle;
        b->length = length;
        b->chip = chip;
        b->cipherMode = cipher;
        // The direction is given a second time beside the command code and has to agree with it: 1
        // towards the chip, 0 from it.
        b->directionSelect = command == HAL_CMD_DMA2_TO_CHIP ? 1 : 0;
        for (ULONG i = 0; i < 4; ++i) {
            // Every entry gets different values, so a key stored at the wrong index is noticed.
            // Index 0 holds 0x11111111 and 0xA0B0C0D0, index 3 holds 0x44444444 and 0xA0B0C0D3.
            b->fields.keys[i] = {0x11111111u * (i + 1), 0xA0B0C0D0u + i};
        }
        for (ULONG i = 0; i < 3; ++i) {
            b->fields.moreKeys[i] = {0x01020304u << i, 0xFFFF0000u - i};
        }
        return b;
    }
};

// The length of 12343 bytes is three pages and a 55-byte tail, so the cipher is also checked
// across page boundaries and on a partial last page.
TEST_F(DmaKeyedTest, SecondEngineCiphersThroughTheBounceBufferBothWays) {
    const ULONG length = 3 * 4096 + 55;
    const auto data = TestPattern(length, 46);
    std::vector<std::uint8_t> source = data;
    auto write = KeyedBlock(HAL_CMD_DMA2_TO_CHIP, length, 0x700000,
                            DmaHostBufferAttach(ctx, source.data(), length), 2);
    ASSERT_EQ(Run(&write->header), kHalPending);
    ASSERT_EQ(write->header.status, HAL_STATUS_DONE);
    EXPECT_EQ(write->header.hostBuffer, 0u);
    EXPECT_EQ(source, data) << "the caller's buffer is only read";

    // The first free keyed record is 0: its slot is entries 0-3 and 64-66.
    for (ULONG i = 0; i < 4; ++i) {
        EXPECT_EQ(Engine().Key(i).first, write->fields.keys[i].first) << i;
        EXPECT_EQ(Engine().Key(i).second, write->fields.keys[i].second) << i;
    }
    for (ULONG i = 0; i < 3; ++i) {
        EXPECT_EQ(Engine().Key(64 + i).first, write->fields.moreKeys[i].first) << i;
    }
    // Slot 0 with no flags selects the keys checked above, so the model returns the stream the
    // write should have used.
    const auto stream = Engine().KeystreamOf(Dma2KeyWord(0, 0));
    const auto chip = Dram(0x700000, length);
    for (ULONG i = 0; i < length; ++i) {
        // The stream repeats from its start when the data is longer. Because it is combined by
        // XOR, applying it again on the way back restores the plain bytes.
        ASSERT_EQ(chip[i], data[i] ^ stream[i % stream.size()]) << "byte " << i;
    }

    std::vector<std::uint8_t> back(length + 32, kCanary);
    auto read = KeyedBlock(HAL_CMD_DMA2_FROM_CHIP, length, 0x700000,
                           DmaHostBufferAttach(ctx, back.data(), length), 2);
    ASSERT_EQ(Run(&read->header), kHalPending);
    ASSERT_EQ(read->header.status, HAL_STATUS_DONE);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()))
        << "the data comes out of the bounce buffer";
    EXPECT_EQ(back[length], kCanary);
    // One for the write and one for the read.
    EXPECT_EQ(Engine().Stats().ciphered, 2u);

    // Without the cipher the bytes pass as they are.
    std::vector<std::uint8_t> plain = TestPattern(5000, 47);
    auto clear =
        KeyedBlock(HAL_CMD_DMA2_TO_CHIP, 5000, 0x710000, DmaHostBufferAttach(ctx, plain.data(), 5000), 0);
    ASSERT_EQ(Run(&clear->header), kHalPending);
    EXPECT_EQ(Dram(0x710000, 5000), plain);
}

// The key table is written before the engine starts, so a stuck table has to end the command
// inside the dispatch call. The request count and the host handle must then be given back as after
// a normal completion.
TEST_F(DmaKeyedTest, AKeyTableThatNeverAnswersFailsTheCommandInBoundedTime) {
    Engine().SetKeyTableStuck(true);
    std::vector<std::uint8_t> source(64);
    auto write =
        KeyedBlock(HAL_CMD_DMA2_TO_CHIP, 64, 0x700000, DmaHostBufferAttach(ctx, source.data(), 64), 2);
    k.BoundRunTime(100ms);
    // Dispatched directly because the handler finishes the block itself and there is nothing to
    // wait for. Run would hide nothing here but is meant for pending commands.
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, &write->header), kHalFinished);
    EXPECT_EQ(write->header.status, HAL_STATUS_DMA_FAULT);
    EXPECT_EQ(write->header.hostBuffer, 0u);
    EXPECT_EQ(DmaActiveRequests(ctx), 0);
    EXPECT_EQ(DmaEngineInit(ctx), -1) << "the init's key-table clear is bounded as well";
    Engine().SetKeyTableStuck(false);
    // Shows that the earlier failure leaves nothing behind that stops a later init.
    EXPECT_EQ(DmaEngineInit(ctx), 0);
}

TEST_F(DmaModelTest, AChipFaultEndsTheCommandWithStatusTwelve) {
    std::vector<std::uint8_t> host(256, kCanary);
    const ULONG handle = DmaHostBufferAttach(ctx, host.data(), 256);
    HalDmaBlock read = DmaBlock(HAL_CMD_DMA_FROM_CHIP, 256, handle, 0x7FFFFF80);  // past the DRAM
    read.header.hostBuffer = handle;
    // The bad address does not stop the command from being accepted. The fault arrives later,
    // through the completion path.
    ASSERT_EQ(Run(&read.header), kHalPending);
    EXPECT_EQ(read.header.status, HAL_STATUS_DMA_FAULT);
    EXPECT_EQ(host, std::vector<std::uint8_t>(256, kCanary)) << "nothing is copied out after a fault";
    EXPECT_EQ(Engine().Stats().faults, 1u);
    // The driver's own count has to agree with the model's, so the fault was seen once and charged
    // to the first engine.
    EXPECT_EQ(ctx->dma.engine1.faults, 1u);
}

TEST_F(DmaModelTest, ALostCompletionFailsThatRequestAndTheNextOneArrives) {
    const auto first = TestPattern(6000, 1);
    const auto second = TestPattern(6000, 2);
    const ULONG a = DmaHostBufferAttach(ctx, const_cast<std::uint8_t*>(first.data()), 6000);
    const ULONG b = DmaHostBufferAttach(ctx, const_cast<std::uint8_t*>(second.data()), 6000);
    HalDmaBlock lost = DmaBlock(HAL_CMD_DMA_TO_CHIP, 6000, a, 0x100000);
    HalDmaBlock next = DmaBlock(HAL_CMD_DMA_TO_CHIP, 6000, b, 0x110000);
    // Set before either dispatch, so the completion that goes missing belongs to the first
    // request.
    Engine().LoseCompletions(1);
    ASSERT_EQ(HalDispatchCommand(ctx, 0, nullptr, &lost.header), kHalPending);
    ASSERT_EQ(HalDispatchCommand(ctx, 0, nullptr, &next.header), kHalPending);
    // After 200 ms neither block may be final: the first has not timed out yet, and the second
    // waits behind it. The second can only finish once the time-out has freed the engine.
    k.RunFor(200ms);
    EXPECT_EQ(lost.header.status, HAL_STATUS_PENDING);
    EXPECT_EQ(next.header.status, HAL_STATUS_PENDING);
    ASSERT_TRUE(k.RunUntil([&] { return next.header.status != HAL_STATUS_PENDING; }, 1s));
    EXPECT_EQ(lost.header.status, HAL_STATUS_TIMED_OUT);
    EXPECT_EQ(next.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(Dram(0x110000, 6000), second);
    EXPECT_EQ(Engine().Stats().dropped, 1u) << "the engine was reset before the next request";
    EXPECT_EQ(DmaActiveRequests(ctx), 0);
    DmaHostBufferRelease(ctx, a);
    DmaHostBufferRelease(ctx, b);
}

TEST_F(DmaModelTest, DmaCausesWithoutASourceNeverStormTheInterrupt) {
    auto& regs = card->Chip().Registers();
    k.BoundRunTime(5s);
    // A latched cause, then a status bit no engine claims.
    card->Chip().Interrupts().Raise(0x100);
    k.RunFor(1ms);
    EXPECT_FALSE(card->InterruptAsserted());
    regs.SetBits(dmareg::kIrqEnable, 0x10);
    regs.SetBits(dmareg::kIrqStatus, 0x10);
    k.RunFor(1ms);
    EXPECT_FALSE(card->InterruptAsserted());
    // One for the raised cause and one for the status bit. Both could be cleared, so neither led
    // to masking.
    EXPECT_EQ(ctx->dma.spuriousCauses, 2u);
    EXPECT_EQ(ctx->dma.maskedCauses, 0u);

    // A status the driver cannot clear: the cause is masked rather than serviced forever.
    regs.SetWritesIgnored(dmareg::kIrqStatus, true);
    regs.SetBits(dmareg::kIrqStatus, dmareg::kIrqDone);
    k.RunFor(1ms);
    EXPECT_FALSE(card->InterruptAsserted());
    EXPECT_EQ(ctx->dma.maskedCauses, 1u);
    regs.SetWritesIgnored(dmareg::kIrqStatus, false);

    // The next request's completion goes unseen, so it times out; its recovery sets the engine up again.
    const auto data = TestPattern(300, 3);
    const ULONG h = DmaHostBufferAttach(ctx, const_cast<std::uint8_t*>(data.data()), 300);
    HalDmaBlock masked = DmaBlock(HAL_CMD_DMA_TO_CHIP, 300, h, 0x100000);
    ASSERT_EQ(Run(&masked.header), kHalPending);
    EXPECT_EQ(masked.header.status, HAL_STATUS_TIMED_OUT);
    HalDmaBlock after = DmaBlock(HAL_CMD_DMA_TO_CHIP, 300, h, 0x120000);
    // The 10 ms bound is far below a time-out, so this passes only if the completion interrupt
    // works again.
    ASSERT_EQ(Run(&after.header, 10ms), kHalPending);
    EXPECT_EQ(after.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(Dram(0x120000, 300), data);
    DmaHostBufferRelease(ctx, h);
}

TEST_F(DmaModelTest, SelfTestFindsAnEngineInErrorOrBusy) {
    // SetUp also runs the self test before the interrupt is connected, so the same state is
    // restored here.
    ChipDisconnectInterrupt(ctx);
    // Each fault is set alone, so either one has to be enough to fail the test.
    Engine().SetSelfTestFault(true, false);
    EXPECT_EQ(DmaSelfTest(ctx), -1);
    Engine().SetSelfTestFault(false, true);
    EXPECT_EQ(DmaSelfTest(ctx), -1);
    Engine().SetSelfTestFault(false, false);
    EXPECT_EQ(DmaSelfTest(ctx), 0);
    EXPECT_EQ(ChipRead(ctx, dmareg::kBlockControl) & dmareg::kEngineReset, dmareg::kEngineReset)
        << "held in reset until the init";
    EXPECT_EQ(DmaEngineInit(ctx), 0);
}

// HalDmaTransfer waits by itself, so its return value is already the final status and the data can
// be compared at once.
TEST_F(DmaModelTest, TheTransferBuilderMovesDataBothWays) {
    auto data = TestPattern(3000, 9);
    EXPECT_EQ(HalDmaTransfer(ctx, data.data(), 0x180000, 3000, kDmaTransferToChip), HAL_STATUS_DONE);
    EXPECT_EQ(Dram(0x180000, 3000), data);
    std::vector<std::uint8_t> back(3000);
    EXPECT_EQ(HalDmaTransfer(ctx, back.data(), 0x180000, 3000, kDmaTransferFromChip), HAL_STATUS_DONE);
    EXPECT_EQ(back, data);
    EXPECT_EQ(ctx->dma.transferBlockBusy, 0);

    // A transfer whose completion is lost ends with the engine's time-out, and the block is free again.
    Engine().LoseCompletions(1);
    EXPECT_EQ(HalDmaTransfer(ctx, back.data(), 0x180000, 3000, kDmaTransferFromChip), HAL_STATUS_TIMED_OUT);
    EXPECT_EQ(ctx->dma.transferBlockBusy, 0);
    // A block still marked busy would make this call return HAL_STATUS_FAILED, so success proves
    // that it can be claimed again.
    EXPECT_EQ(HalDmaTransfer(ctx, back.data(), 0x180000, 3000, kDmaTransferFromChip), HAL_STATUS_DONE);
}

// A second-generation chip shows chip memory one megabyte at a time; the list is written on its page and the
// page shown before is put back.
class DmaSecondGenerationTest : public DmaModelFixture {
  protected:
    DmaSecondGenerationTest() : DmaModelFixture(hardware::BoardKind::DualCx2584x) {}
};

TEST_F(DmaSecondGenerationTest, ListOnAnotherPageOfChipMemory) {
    ASSERT_GE(ctx->chipId, 64u);
    // With one-megabyte pages this offset lies on page 1, 0x400 bytes in.
    ctx->settings.DmaDescriptListOffset = 0x100400;
    ASSERT_EQ(DmaEngineInit(ctx), 0);
    // Page 3 differs from the list's page, so a driver that failed to put the old page back would
    // be caught below.
    ChipSelectFbPage(ctx, 3);
    const auto data = TestPattern(9000, 5);
    const ULONG h = DmaHostBufferAttach(ctx, const_cast<std::uint8_t*>(data.data()), 9000);
    HalDmaBlock write = DmaBlock(HAL_CMD_DMA_TO_CHIP, 9000, h, 0x280000);
    ASSERT_EQ(Run(&write.header), kHalPending);
    EXPECT_EQ(write.header.status, HAL_STATUS_DONE);
    EXPECT_EQ(Dram(0x280000, 9000), data);
    EXPECT_EQ(ctx->frameBufferPage, 3u);
    // The page number is also read back from the chip, at bits 8 to 14, because the context's copy
    // alone would not prove that the register was restored.
    EXPECT_EQ((ChipRead(ctx, 0x43C) >> 8) & 0x7F, 3u);
    // The engine is given the list's full address in chip memory, not its offset within the
    // visible page.
    EXPECT_EQ(ChipRead(ctx, dmareg::kKick), 0x100400u);
    std::vector<std::uint8_t> first(16);
    ASSERT_TRUE(card->Chip().Memory().Read(0x100400, first));
    ULONG destination = 0;
    // The second word of the first descriptor is its destination address.
    std::memcpy(&destination, &first[4], 4);
    EXPECT_EQ(destination, 0x280000u) << "the list lies in chip memory at its offset";
    DmaHostBufferRelease(ctx, h);
}

}  // namespace
}  // namespace chip::testing
