/*
 * Exercises DMA bus addressing through common buffers, MDLs and direct mappings. The tests obtain
 * a bus address, move or translate bytes through DmaBus as a device would, and compare the result
 * with the CPU's view of the same memory. They then release the range and check that the address
 * no longer resolves or that no mapping is left.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/kernel/testing/deterministic_kernel.h"
#include "platform/kernel/wdm.h"

namespace {

TEST(Dma, CommonBufferIsReachableByBusAddressUntilFreed) {
    kernel::testing::DeterministicKernel k;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(nullptr, nullptr, nullptr);
    PHYSICAL_ADDRESS bus;
    auto* p =
        static_cast<std::uint8_t*>(adapter->DmaOperations->AllocateCommonBuffer(adapter, 8192, &bus, FALSE));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(bus.QuadPart & 0xFFF, 0);
    // Staying below 4 GB is what lets the casts to ULONG below keep the whole address.
    EXPECT_LE(bus.QuadPart, 0xFFFFFFFFll);
    const char msg[] = "hello";
    // The text and its terminator are 6 bytes, so they fill offsets 4090 to 4095.
    ASSERT_TRUE(kernel::DmaBus::Write(static_cast<ULONG>(bus.QuadPart) + 4090, msg, sizeof msg));
    EXPECT_EQ(std::memcmp(p + 4090, msg, sizeof msg), 0);
    EXPECT_FALSE(kernel::DmaBus::Read(static_cast<ULONG>(bus.QuadPart) + 8190, p, 4));  // runs off the end
    adapter->DmaOperations->FreeCommonBuffer(adapter, 8192, bus, p, FALSE);
    EXPECT_TRUE(kernel::DmaBus::Translate(static_cast<ULONG>(bus.QuadPart), 1).empty());
    adapter->DmaOperations->PutDmaAdapter(adapter);
}

TEST(Dma, MdlPagesHaveConsecutiveBusPages) {
    kernel::testing::DeterministicKernel k;
    std::vector<std::uint8_t> buffer(3 * PAGE_SIZE);
    PMDL mdl = IoAllocateMdl(buffer.data() + 100, 2 * PAGE_SIZE, FALSE, FALSE, nullptr);
    MmBuildMdlForNonPagedPool(mdl);
    EXPECT_EQ(MmGetMdlByteCount(mdl), 2 * PAGE_SIZE);
    // The frame number gives the page's bus address; the byte offset has to be added because the
    // described buffer need not start on a page boundary.
    ULONG bus0 = (MmGetMdlPfn(mdl, 0) << PAGE_SHIFT) + MmGetMdlByteOffset(mdl);
    ASSERT_TRUE(kernel::DmaBus::Write(bus0, "x", 1));
    EXPECT_EQ(buffer[100], 'x');
    EXPECT_EQ(MmGetMdlPfn(mdl, 1), MmGetMdlPfn(mdl, 0) + 1);
    IoFreeMdl(mdl);
    EXPECT_EQ(kernel::DmaBus::LiveMappings(), 0);
}

// Freed bus ranges are handed out again: far more cycles than the 32-bit space holds side by side. A range
// just freed is not the next one handed out, so a stale address keeps failing.
TEST(Dma, BusAddressesOfUnmappedRangesAreReused) {
    kernel::testing::DeterministicKernel k;
    std::vector<std::uint8_t> buffer(64 * 1024);
    const ULONG first = kernel::DmaBus::Map(buffer.data(), buffer.size());
    ASSERT_NE(first, 0u);
    kernel::DmaBus::Unmap(first);
    const ULONG second = kernel::DmaBus::Map(buffer.data(), buffer.size());
    EXPECT_NE(second, first);
    EXPECT_TRUE(kernel::DmaBus::Translate(first, 1).empty());
    kernel::DmaBus::Unmap(second);
    // A million maps of 64 KB total about 65.5 GB, some fifteen times the 4 GB a ULONG can
    // address, so the loop passes only if freed ranges return.
    for (int cycle = 0; cycle < 1'000'000; ++cycle) {
        const ULONG bus = kernel::DmaBus::Map(buffer.data(), buffer.size());
        ASSERT_NE(bus, 0u) << "cycle " << cycle;
        kernel::DmaBus::Unmap(bus);
    }
    EXPECT_EQ(kernel::DmaBus::LiveMappings(), 0);
}

}  // namespace
