/*
 * Checks the binary layout of the stream command blocks and the tables that go with them: byte
 * offsets, block sizes, timeouts, buffer kinds and final statuses. The layout and table tests work
 * on zeroed blocks and plain function calls and need no card. The dispatch test boots the chip
 * fixture, because it sends a block for each stream code through HalDispatchCommand. Expected
 * values stand here as literals, so a moved field or an edited table row shows up as a mismatch
 * instead of changing both sides together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/chip/core/hal_commands.h"
#include "driver/chip/core/stream_blocks.h"
#include "driver/chip/stream/stream_flags.h"
#include "driver/chip/testing/chip_fixture.h"

namespace chip::testing {
namespace {

// Copies the four bytes out with memcpy, so a test sees what lies at a byte offset whatever the
// field there is called, and the offset need not be aligned. The offset plus 4 must stay within
// the block.
template <typename Block>
ULONG WordAt(const Block& b, std::size_t offset) {
    ULONG w;
    std::memcpy(&w, reinterpret_cast<const std::uint8_t*>(&b) + offset, 4);
    return w;
}

// Several of these values sit at offsets that are not multiples of 8 (164 = 20 * 8 + 4). A plain
// 64-bit member would be aligned up to 168 there and would push every later field along, so the
// value has to be stored as two 32-bit words.
TEST(StreamBlockLayoutTest, SixtyFourBitValuesSitLowWordFirstAtTheirFourByteOffsets) {
    StreamReadBlock read{};
    // The two halves differ, so swapped words cannot pass: 0x55667788 belongs at 164 and
    // 0x11223344 at 168.
    read.pts.Set(0x1122334455667788ull);
    read.pictureNumber.Set(0xA0000000B0000000ull);
    read.sideInfo192.Set(0x0000000100000002ull);
    EXPECT_EQ(WordAt(read, 164), 0x55667788u);
    EXPECT_EQ(WordAt(read, 168), 0x11223344u);
    EXPECT_EQ(WordAt(read, 208), 0xB0000000u);
    EXPECT_EQ(WordAt(read, 212), 0xA0000000u);
    EXPECT_EQ(WordAt(read, 192), 2u);
    EXPECT_EQ(WordAt(read, 196), 1u);
    // The word checks prove what Set stores; this one proves that Get joins the halves in the same
    // order.
    EXPECT_EQ(read.pts.Get(), 0x1122334455667788ull);

    StreamCreateBlock create{};
    create.initialTimestamp.Set(0x0000000200000001ull);
    EXPECT_EQ(WordAt(create, 180), 1u);
    EXPECT_EQ(WordAt(create, 184), 2u);
    StreamRoutedCreateBlock routed{};
    routed.initialTimestamp.Set(0x0000000400000003ull);
    EXPECT_EQ(WordAt(routed, 236), 3u);
    EXPECT_EQ(WordAt(routed, 240), 4u);
    StreamWriteBlock write{};
    write.timestamp2.Set(0x0000000600000005ull);
    EXPECT_EQ(WordAt(write, 136), 5u);
    EXPECT_EQ(WordAt(write, 140), 6u);
}

TEST(StreamBlockLayoutTest, RecordsAndUserDataEndWhereTheNextFieldBegins) {
    StreamCreateBlock create{};
    create.videoParams[34] = 0xAAAA;
    create.audioParams[0] = 0xBBBB;
    create.userData[127] = 0xCC;
    create.userDataLength = 0xDDDD;
    // Element 34 lies at 188 + 136 = 324 and ends at 328, which is where audioParams has to start.
    // One element more or less in the record would move the next check.
    EXPECT_EQ(WordAt(create, 188 + 34 * 4), 0xAAAAu);
    EXPECT_EQ(WordAt(create, 328), 0xBBBBu);
    // userData is a byte array, so it is read bytewise: index 127 at offset 639 puts its start at
    // 512, and the length word follows at 640 without padding.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&create)[639], 0xCC);
    EXPECT_EQ(WordAt(create, 640), 0xDDDDu);

    StreamUpdateBlock update{};
    update.audioParams2[34] = 0xEEEE;
    update.videoRateRecord[5] = 0xFFFF;
    EXPECT_EQ(WordAt(update, 636 + 34 * 4), 0xEEEEu);
    // Element 5 at 188 puts the start of the record at 188 - 20 = 168.
    EXPECT_EQ(WordAt(update, 188), 0xFFFFu);

    StreamCreateBlockA a{};
    a.audioOutputRecord[34] = 0x1234;
    EXPECT_EQ(WordAt(a, 544), 0x1234u);
    a.extra732 = 0x5678;
    EXPECT_EQ(WordAt(a, 732), 0x5678u);
}

// The block size is held in two places, StreamBlockBytes and the minimumBytes of the dispatcher's
// row, and the timeout in kStreamBlockUses. A changed block has to be changed in each of them, or
// this test fails.
TEST(StreamBlockLayoutTest, EveryStreamCodeNeedsItsWholeBlock) {
    const struct {
        ULONG code;
        ULONG bytes;
        ULONG timeoutMs;
    } expected[] = {{14, 136, 0},          {15, 736, 0},   {16, 1000, 0xFFFFFFFF}, {17, 124, 0xFFFFFFFF},
                    {18, 980, 0xFFFFFFFF}, {19, 152, 500}, {20, 224, 5000},        {58, 696, 0xFFFFFFFF}};
    for (const auto& e : expected) {
        EXPECT_EQ(StreamBlockBytes(e.code), e.bytes) << e.code;
        const auto row = HalCommandLookup(e.code);
        // Ends the test for a code without a row, since the next checks dereference the result.
        ASSERT_TRUE(row) << e.code;
        EXPECT_EQ(row->minimumBytes, e.bytes) << e.code;
        EXPECT_TRUE(row->needsEngine) << e.code;
        // Without this flag a code missing from kStreamBlockUses would have its timeout compared
        // with nothing and would pass.
        bool found = false;
        for (const auto& use : kStreamBlockUses) {
            if (use.code == e.code) {
                EXPECT_EQ(use.timeoutMs, e.timeoutMs) << e.code;
                found = true;
            }
        }
        EXPECT_TRUE(found) << e.code;
    }
    // A code that has no stream block yields 0 bytes, so 0 stands for "no such block" and not for
    // a block without a minimum.
    EXPECT_EQ(StreamBlockBytes(50), 0u);
    EXPECT_EQ(kStreamCaps, (std::array<ULONG, 4>{9611, 28138, 35840, 0x18C00}));
}

// The stream rows all have needsEngine set, so the card is booted first; the refusal in the test
// is then about the size and not about a chip that does not run.
class StreamBlockDispatchTest : public ChipFixture {
  protected:
    void SetUp() override {
        ChipFixture::SetUp();
        Boot();
    }
};

TEST_F(StreamBlockDispatchTest, AShortStreamBlockIsRefusedBeforeAnyHandlerWritesIntoIt) {
    for (const auto& use : kStreamBlockUses) {
        SCOPED_TRACE(use.block);
        // The memory has the full block size although the header claims less, so a handler that
        // wrote anyway would leave its mark on the 0x5A pattern instead of running past the
        // vector.
        std::vector<std::uint8_t> memory(use.bytes, 0x5A);
        auto* block = reinterpret_cast<HalCommandBlock*>(memory.data());
        std::memset(block, 0, sizeof(HalCommandBlock));
        block->command = use.code;
        // One byte short is the largest size that must still be refused: code 14 needs 136 bytes
        // and is given 135.
        block->size = use.bytes - 1;
        block->status = HAL_STATUS_PENDING;
        block->timeoutMs = 0xFFFFFFFF;
        // A refusal finishes inside the call, so the status can be read right away without waiting
        // for a completion.
        EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, block), kHalFinished);
        EXPECT_EQ(block->status, HAL_STATUS_BAD_PARAM);
        // Nothing past the header was touched (code 14 would write 120..135).
        for (std::size_t i = sizeof(HalCommandBlock); i < memory.size(); ++i) {
            ASSERT_EQ(memory[i], 0x5A) << "byte " << i;
        }
    }
}

// Buffer kinds and final statuses.

TEST(StreamFlagTablesTest, QueueBufferKindsFollowTheCreateOrRouteFlags) {
    // Order matters where several flags are set. For a plain main output 0x10 beats 0x80, so 0x90
    // gives 0x1 while 0x80 alone gives 0x4001. The same bit also differs by mode: 0x80 gives
    // 0x4001 for a plain stream but 0x201 for a routed one. For routed input 1, bits 24 and 27
    // each beat bit 25, and no bit at all still gives kind 0x1.
    const struct {
        StreamQueue queue;
        bool routed;
        ULONG flags;
        // Empty where the queue has no kind in that mode: the two inputs of a plain stream, and
        // VBI and aux of a routed one.
        std::optional<ULONG> kind;
    } cases[] = {
        {StreamQueue::MainOutput, false, 0x10 | 0x80, 0x1},
        {StreamQueue::MainOutput, false, 0x80, 0x4001},
        {StreamQueue::MainOutput, false, 0x40, 0x201},
        {StreamQueue::AudioOutput, false, 0xFFFFFFFF, 0x2},
        {StreamQueue::VbiOutput, false, 0, 0x800},
        {StreamQueue::AuxOutput, false, 0, 0x10000},
        {StreamQueue::Input1, false, 0xFFFFFFFF, std::nullopt},
        {StreamQueue::Input2, false, 0, std::nullopt},
        {StreamQueue::MainOutput, true, 0x40 | 0x10, 0x1},
        {StreamQueue::MainOutput, true, 0x40, 0x2001},
        {StreamQueue::MainOutput, true, 0x80, 0x201},
        {StreamQueue::AudioOutput, true, 0x1000 | 0x4000, 0x2},
        {StreamQueue::AudioOutput, true, 0x4000, 0x2002},
        {StreamQueue::AudioOutput, true, 0, 0x202},
        {StreamQueue::Input1, true, (1u << 24) | (1u << 25), 0x200},
        {StreamQueue::Input1, true, (1u << 27) | (1u << 25), 0x2000},
        {StreamQueue::Input1, true, 1u << 25, 0x4000},
        {StreamQueue::Input1, true, 0, 0x1},
        {StreamQueue::Input2, true, 1u << 10, 0x8000},
        {StreamQueue::Input2, true, 0, 0x2},
        {StreamQueue::VbiOutput, true, 0xFFFFFFFF, std::nullopt},
        {StreamQueue::AuxOutput, true, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StreamBufferKind(c.queue, c.routed, c.flags), c.kind)
            << "queue " << int(c.queue) << (c.routed ? " routed" : "") << " flags 0x" << std::hex << c.flags;
    }
}

TEST(StreamFlagTablesTest, FinalStatusOfEachCode) {
    // The final status depends on the code as well as on the handler's status: BUFFER_TOO_SMALL
    // becomes 37 for code 58 but the general failure 2 for code 18. PENDING means that the handler
    // left no more exact status, so it becomes 1 on success and 2 on failure. Code 14 reports 1
    // even when it failed, and code 50 is no stream code and comes out as unsupported.
    const struct {
        ULONG code;
        bool succeeded;
        LONG handlerStatus;
        LONG final;
    } cases[] = {
        {58, true, HAL_STATUS_PENDING, 1},        {58, false, HAL_STATUS_BUFFER_TOO_SMALL, 37},
        {58, false, HAL_STATUS_PENDING, 2},       {15, false, HAL_STATUS_NONE_FREE, 16},
        {16, false, HAL_STATUS_BAD_PARAM, 2},     {16, true, HAL_STATUS_PENDING, 1},
        {17, false, HAL_STATUS_STREAM_IN_USE, 2}, {18, false, HAL_STATUS_BUFFER_TOO_SMALL, 2},
        {19, false, HAL_STATUS_SHORT_DATA, 38},   {19, false, HAL_STATUS_PORT_DISABLED, 2},
        {19, true, HAL_STATUS_PENDING, 1},        {20, true, HAL_STATUS_PENDING, 1},
        {20, true, HAL_STATUS_END_OF_STREAM, 36}, {20, false, HAL_STATUS_BAD_BUFFER, 21},
        {20, false, HAL_STATUS_PENDING, 2},       {14, true, HAL_STATUS_PENDING, 1},
        {14, false, HAL_STATUS_PENDING, 1},       {50, true, HAL_STATUS_PENDING, HAL_STATUS_UNSUPPORTED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StreamFinalStatus(c.code, c.succeeded, c.handlerStatus), c.final)
            << "code " << c.code << (c.succeeded ? " succeeded" : " failed") << " with " << c.handlerStatus;
    }
}

}  // namespace
}  // namespace chip::testing
