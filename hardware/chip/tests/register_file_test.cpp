/*
 * Tests the register file under the chip's window: plain storage, status bits cleared by writing
 * ones, host-writable masks, hooks, injected faults and the write record. Host accesses go through
 * the mapped window, while the tests set up and inspect the model through the register file
 * directly. A host write is recorded first of all, even if it is then dropped; otherwise the masks
 * and clearing rules decide what is stored and the write hooks learn of it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hardware/chip/card.h"
#include "hardware/chip/tests/mapped_card.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace {

using hardware::BoardKind;
using hardware::Card;
using hardware::RegisterSpec;
using hardware::RegisterWrite;
using hardware::RegisterWriteEntry;
using hardware::testing::MappedCard;
using namespace std::chrono_literals;

class RegisterFileTest : public ::testing::Test {
  protected:
    kernel::testing::DeterministicKernel k;
    Card card{BoardKind::FirstGeneration};
    MappedCard m{card};
    // The model's side of the registers, not to be confused with m.regs, the host's mapping of
    // them. It is bound to the card above and must stay declared after it.
    hardware::RegisterFile& regs = card.Chip().Registers();
};

TEST_F(RegisterFileTest, UnclaimedWordsAreStorage) {
    for (ULONG offset : {0x004u, 0x3004u, 0xFFFCu}) {
        // Mixing the offset into the value gives each word different contents. 0xFFFC is the last
        // word of the 64 KB window.
        m.Write(offset, 0xDEADBEEF ^ offset);
        EXPECT_EQ(m.Read(offset), 0xDEADBEEF ^ offset);
    }
}

TEST_F(RegisterFileTest, StatusRegistersClearTheBitsWrittenAsOne) {
    struct Row {
        ULONG offset;
        ULONG status;  // the bits the chip raises there
    };
    for (const Row row : {Row{0x1094, 0x003000C5}, Row{0x0C50, 0x0000000D}, Row{0x30E0, 0x80000007}}) {
        SCOPED_TRACE(row.offset);
        // The bits have to be raised from the model's side, since a host write can only clear
        // them.
        regs.Poke(row.offset, row.status);
        m.Write(row.offset, 0);
        EXPECT_EQ(m.Read(row.offset), row.status) << "writing 0 changes nothing";
        // ANDing a value with its negation isolates the lowest set bit: 0x003000C5 gives 1, and
        // clearing that leaves 0x003000C4.
        const ULONG one = row.status & (0u - row.status);  // lowest bit raised
        m.Write(row.offset, one);
        EXPECT_EQ(m.Read(row.offset), row.status & ~one);
        m.Write(row.offset, m.Read(row.offset));  // the usual acknowledge: write back what was read
        EXPECT_EQ(m.Read(row.offset), 0u);
    }
}

TEST_F(RegisterFileTest, InputBitsKeepTheModelsValueAndHooksSeeEveryWrite) {
    regs.Define(0x2000, RegisterSpec{.hostWritable = 0x0000FFFF});
    // Poke is not bound by the writable mask, which is how the upper half gets its value.
    regs.Poke(0x2000, 0xABCD0000);
    std::vector<RegisterWrite> seen;
    std::vector<int> order;
    regs.AddWriteHook(0x2000, [&](const RegisterWrite& w) {
        seen.push_back(w);
        order.push_back(1);
    });
    // This form claims a range. At 0x2000 it runs after the single-register hook because it was
    // added later.
    regs.AddWriteHook(0x2000, 0x2004, [&](const RegisterWrite&) { order.push_back(2); });

    m.Write(0x2000, 0x12345678);
    // The upper half keeps 0xABCD and the lower half takes 0x5678, yet the hook is still shown the
    // full value written.
    EXPECT_EQ(m.Read(0x2000), 0xABCD5678u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].offset, 0x2000u);
    EXPECT_EQ(seen[0].value, 0x12345678u);
    EXPECT_EQ(seen[0].lanes, 0xFFFFFFFFu);
    EXPECT_EQ(seen[0].before, 0xABCD0000u);
    EXPECT_EQ(seen[0].after, 0xABCD5678u);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    // A byte write reaches the hook in its lane only.
    WRITE_REGISTER_UCHAR(reinterpret_cast<volatile UCHAR*>(m.regs) + 0x2001, 0x99);
    ASSERT_EQ(seen.size(), 2u);
    // The byte at 0x2001 belongs to bits 8-15, so 0x99 arrives as 0x9900 with lane mask 0xFF00,
    // and 0x5678 becomes 0x9978.
    EXPECT_EQ(seen[1].value, 0x9900u);
    EXPECT_EQ(seen[1].lanes, 0xFF00u);
    EXPECT_EQ(m.Read(0x2000), 0xABCD9978u);
}

TEST_F(RegisterFileTest, ReadHooksComputeTheValueRead) {
    int reads = 0;
    regs.SetReadHook(0x2100, 0x210C, [&](std::uint32_t offset, std::uint32_t stored) {
        ++reads;
        // Offset 0x2108 in the upper half and the stored 5 in the lower give 0x21080005.
        return offset << 16 | stored;
    });
    m.Write(0x2108, 5);
    EXPECT_EQ(m.Read(0x2108), 0x21080005u);
    EXPECT_EQ(regs.Peek(0x2108), 5u);  // the model sees what is stored
    // The count stays at 1 because Peek does not go through the read hook.
    EXPECT_EQ(reads, 1);
}

TEST_F(RegisterFileTest, FaultsFlipReadsAndDropWrites) {
    m.Write(0x2200, 0xF0);
    // The mask is XORed into the value read, so 0xF0 reads as 0xF1 and clearing the mask brings
    // 0xF0 back.
    regs.SetReadFault(0x2200, 0x1);
    EXPECT_EQ(m.Read(0x2200), 0xF1u);
    regs.SetReadFault(0x2200, 0);
    EXPECT_EQ(m.Read(0x2200), 0xF0u);

    int doorbells = 0;
    regs.AddWriteHook(0x2204, [&](const RegisterWrite&) { ++doorbells; });
    // An ignored write neither stores its value nor runs the hooks.
    regs.SetWritesIgnored(0x2204, true);
    regs.RecordWrites(true);
    m.Write(0x2204, 7);
    EXPECT_EQ(m.Read(0x2204), 0u);
    EXPECT_EQ(doorbells, 0);
    EXPECT_EQ(regs.WriteRecord().size(), 1u) << "the driver's write is still recorded";
    regs.SetWritesIgnored(0x2204, false);
    m.Write(0x2204, 7);
    EXPECT_EQ(m.Read(0x2204), 7u);
    EXPECT_EQ(doorbells, 1);
}

TEST_F(RegisterFileTest, WriteRecordKeepsOffsetValueAndClockTime) {
    m.Write(0x300, 1);  // before recording: not kept
    regs.RecordWrites(true);
    const auto t0 = k.Clock().Now();
    m.Write(0x304, 2);
    k.RunFor(10ms);
    m.Write(0x478, 3);  // ignored by the chip, still what the driver wrote
    WRITE_REGISTER_USHORT(
        reinterpret_cast<volatile USHORT*>(reinterpret_cast<volatile UCHAR*>(m.regs) + 0x30A), 4);
    // Fields are word offset, value in its lanes, width in bytes and time. The 16-bit write of 4
    // at 0x30A is filed under word 0x308 as 4 << 16 = 0x40000.
    const std::vector<RegisterWriteEntry> expected = {
        {0x304, 2, 4, t0},
        {0x478, 3, 4, t0 + 10ms},
        {0x308, 0x40000, 2, t0 + 10ms},
    };
    EXPECT_EQ(regs.WriteRecord(), expected);
    // Equal to the line above because WriteRecord leaves the entries in place; taking them is what
    // empties the record.
    EXPECT_EQ(regs.TakeWriteRecord(), expected);
    EXPECT_TRUE(regs.WriteRecord().empty());
    regs.RecordWrites(false);
    m.Write(0x30C, 5);
    EXPECT_TRUE(regs.WriteRecord().empty());
}

TEST_F(RegisterFileTest, ClaimsOutsideTheWindowAreRefused) {
    EXPECT_THROW(regs.Define(0x10000, RegisterSpec{}), std::out_of_range);
    // 0x2002 lies inside the window but not on a word boundary, and is refused with the same
    // exception as 0x10000, the first offset past the end.
    EXPECT_THROW(regs.AddWriteHook(0x2002, [](const RegisterWrite&) {}), std::out_of_range);
    EXPECT_THROW(regs.Peek(0x10000), std::out_of_range);
}

TEST_F(RegisterFileTest, AHookMayClaimMoreRegistersWhileItRuns) {
    int late = 0;
    regs.AddWriteHook(0x2300, [&](const RegisterWrite&) {
        // Adds many hooks to the very register whose hooks are being run, so the walk over them
        // must survive the list growing beneath it.
        for (int i = 0; i < 64; ++i) {
            regs.AddWriteHook(0x2300, [&](const RegisterWrite&) { ++late; });
        }
    });
    m.Write(0x2300, 1);
    EXPECT_EQ(late, 64) << "hooks added during the write run after the adding hook";
}

}  // namespace
