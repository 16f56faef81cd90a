/*
 * Exercises the large memory window of a simulated card against the chip memory behind it: paging,
 * the end of the DRAM, byte order and injected failures. Each test builds a deterministic kernel,
 * then a card, then the mapping helper, so the mapping is released while the card still exists.
 * Values go in through the window and are checked either through the window again or directly in
 * chip memory, which separates a wrong address from a mistake that cancels itself out on the way
 * back.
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
using hardware::CardConfig;
using hardware::testing::MappedCard;

constexpr ULONG kPage = 1u << 20;

TEST(FrameBuffer, SecondGenerationPagesThroughBits8To14Of0x43C) {
    kernel::testing::DeterministicKernel k;
    Card card(BoardKind::DualCx2584x);
    MappedCard m(card);
    m.Write(0x43C, 0x00020001);  // bit 17 (the bring-up's) and bit 0: storage, page 0

    m.SelectPage(3);
    EXPECT_EQ(m.Read(0x43C), 0x00020301u) << "only bits 8-14 change";
    m.WriteFb(0x1234, 0xCAFEF00D);
    EXPECT_EQ(m.ReadFb(0x1234), 0xCAFEF00Du);

    m.SelectPage(2);
    EXPECT_EQ(m.Read(0x43C), 0x00020201u);
    EXPECT_EQ(m.ReadFb(0x1234), 0u) << "page 3's word is not visible through page 2";

    m.SelectPage(3);
    EXPECT_EQ(m.ReadFb(0x1234), 0xCAFEF00Du);
    // A window access lands at page * 1 MB + offset, here 3 * 0x100000 + 0x1234 = 0x301234, which
    // the direct read confirms.
    EXPECT_EQ(card.Chip().Memory().ReadWord(3 * kPage + 0x1234), 0xCAFEF00Du);

    // Page bits outside 8-14 do not select: bit 15 is storage.
    m.Write(0x43C, 0x00008300);
    // In 0x8300 bits 8 and 9 give page 3 and bit 15 is set besides. Were bit 15 part of the page
    // number, the word would not be found here.
    EXPECT_EQ(m.ReadFb(0x1234), 0xCAFEF00Du);
}

TEST(FrameBuffer, PagesPastTheDramReadAllOnesAndDropWrites) {
    kernel::testing::DeterministicKernel k;
    CardConfig config = CardConfig::ForBoard(BoardKind::DualPagedDecoder);
    // 16 MB is sixteen pages, so page 15 is the last one with memory and page 16 the first
    // without.
    config.chip.dramBytes = 16u << 20;
    Card card(config);
    MappedCard m(card);
    m.SelectPage(15);
    m.WriteFb(kPage - 4, 0x11111111);
    EXPECT_EQ(m.ReadFb(kPage - 4), 0x11111111u);
    m.SelectPage(16);
    m.WriteFb(0, 0x22222222);
    EXPECT_EQ(m.ReadFb(0), 0xFFFFFFFFu);
    m.SelectPage(0);
    // Page 16 offset 0 is address 0x1000000, which would wrap to 0 if addresses were taken modulo
    // the DRAM size.
    EXPECT_EQ(m.ReadFb(0), 0u) << "no aliasing onto page 0";
}

TEST(FrameBuffer, FirstGenerationIsOneLinearWindowWhatever0x43CHolds) {
    kernel::testing::DeterministicKernel k;
    Card card(BoardKind::FirstGeneration);
    MappedCard m(card);
    m.SelectPage(5);
    // The offset already names the sixth megabyte. If the page number 5 were added too, the word
    // would land at 10 MB + 8.
    m.WriteFb(5 * kPage + 8, 0xA5A5A5A5);
    EXPECT_EQ(card.Chip().Memory().ReadWord(5 * kPage + 8), 0xA5A5A5A5u);
    m.SelectPage(0);
    EXPECT_EQ(m.ReadFb(5 * kPage + 8), 0xA5A5A5A5u);
}

TEST(FrameBuffer, BytesAndBlocksAreLittleEndianChipMemory) {
    kernel::testing::DeterministicKernel k;
    Card card(BoardKind::FirstGeneration);
    MappedCard m(card);
    for (int i = 0; i < 8; ++i) {
        WRITE_REGISTER_UCHAR(m.fb + 0x100 + i, static_cast<UCHAR>(0x10 + i));
    }
    EXPECT_EQ(m.ReadFb(0x100), 0x13121110u);
    // Bytes 0x106 and 0x107 hold 0x16 and 0x17, and the lower address is the low half.
    EXPECT_EQ(READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(m.fb + 0x106)), 0x1716);

    std::vector<ULONG> out(2);
    READ_REGISTER_BUFFER_ULONG(reinterpret_cast<volatile ULONG*>(m.fb + 0x100), out.data(), 2);
    EXPECT_EQ(out, (std::vector<ULONG>{0x13121110, 0x17161514}));
    const ULONG in[2] = {0x01020304, 0x05060708};
    WRITE_REGISTER_BUFFER_ULONG(reinterpret_cast<volatile ULONG*>(m.fb + 0x200), in, 2);
    std::uint8_t bytes[8];
    card.Chip().Memory().Read(0x200, bytes);
    EXPECT_EQ(bytes[0], 0x04);
    EXPECT_EQ(bytes[7], 0x05);
}

TEST(FrameBuffer, AWordThatReadsBackWrongFailsAMemoryTestEveryTime) {
    kernel::testing::DeterministicKernel k;
    Card card(BoardKind::FirstGeneration);
    MappedCard m(card);
    // The mask is XORed into reads of the word at 264, the third one tested: 0xBADF00DA + 8 =
    // 0xBADF00E2 reads as 0xBADF01E2.
    card.Chip().Memory().SetReadFault(264, 0x00000100);
    // The boot's pattern: 0xBADF00DA + k at offset 256 + k.
    int mismatches = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        for (ULONG k8 = 0; k8 < 32; k8 += 4) {
            m.WriteFb(256 + k8, 0xBADF00DA + k8);
        }
        for (ULONG k8 = 0; k8 < 32; k8 += 4) {
            if (m.ReadFb(256 + k8) != 0xBADF00DA + k8) {
                EXPECT_EQ(k8, 8u);
                ++mismatches;
                // Stopping at the first mismatch makes the count one per attempt, so 3 means that
                // rewriting the word never cured it.
                break;
            }
        }
    }
    EXPECT_EQ(mismatches, 3);
    // A byte read inside the faulty word shows the flipped bit in its lane only.
    EXPECT_EQ(READ_REGISTER_UCHAR(m.fb + 265), static_cast<UCHAR>(((0xBADF00DA + 8) >> 8) ^ 0x01));
    card.Chip().Memory().SetReadFault(264, 0);
    // No rewrite is needed after the mask is cleared: the fault changed what was read, not what
    // was stored.
    EXPECT_EQ(m.ReadFb(264), 0xBADF00DA + 8);
}

TEST(FrameBuffer, UnavailableMemoryReadsAllOnesAndKeepsItsContents) {
    kernel::testing::DeterministicKernel k;
    Card card(BoardKind::FirstGeneration);
    MappedCard m(card);
    m.WriteFb(0, 0x1234);
    card.Chip().Memory().SetAvailable(false);
    // This write is dropped, which is why 0x1234 comes back once the memory is available again.
    m.WriteFb(0, 0x5678);
    EXPECT_EQ(m.ReadFb(0), 0xFFFFFFFFu);
    card.Chip().Memory().SetAvailable(true);
    EXPECT_EQ(m.ReadFb(0), 0x1234u);
}

}  // namespace
