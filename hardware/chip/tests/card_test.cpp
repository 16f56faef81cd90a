/*
 * Checks a simulated card from the outside: its resource list, PCI configuration space, port
 * range, frame buffer and registers. Each test creates the deterministic kernel before any card,
 * so the cards are destroyed while the kernel still exists. MappedCard supplies the mapped
 * windows, while ConfigAccess sends configuration requests to the device stack as a driver would.
 * Later tests set two cards side by side, try chip settings that must be refused, and check byte
 * lanes, alignment and read-only identity.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "hardware/chip/card.h"
#include "hardware/chip/tests/mapped_card.h"
#include "platform/kernel/testing/deterministic_kernel.h"
#include "platform/kernel/wdm.h"

namespace {

using hardware::BoardKind;
using hardware::Card;
using hardware::CardConfig;
using hardware::testing::MappedCard;
using namespace std::chrono_literals;

// A configuration request to the top of the device's stack, as the driver's PCI access builds it.
NTSTATUS ConfigAccess(PDEVICE_OBJECT device, bool write, void* buffer, ULONG offset, ULONG length) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb;
    LARGE_INTEGER at;
    at.QuadPart = offset;
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, device, buffer, length, &at, &done, &iosb);
    // The next stack location is the one the called driver will see, so the configuration fields
    // must be filled in there before IoCallDriver.
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MinorFunction = write ? IRP_MN_WRITE_CONFIG : IRP_MN_READ_CONFIG;
    stack->Parameters.ReadWriteConfig.WhichSpace = PCI_WHICHSPACE_CONFIG;
    stack->Parameters.ReadWriteConfig.Buffer = buffer;
    stack->Parameters.ReadWriteConfig.Offset = offset;
    stack->Parameters.ReadWriteConfig.Length = length;
    return IoCallDriver(IoGetAttachedDeviceReference(device), irp);
}

TEST(Card, HandsOutPortInterruptAndTwoMemoryWindows) {
    kernel::testing::DeterministicKernel k;
    Card card(BoardKind::FirstGeneration);
    const CM_PARTIAL_RESOURCE_LIST list = card.TranslatedResources();
    // The order is part of what is tested: ports, interrupt, register window, frame buffer. The
    // assertion stops the test before the entries below are read from a list of another length.
    ASSERT_EQ(list.Count, 4u);
    EXPECT_EQ(list.PartialDescriptors[0].Type, CmResourceTypePort);
    EXPECT_EQ(list.PartialDescriptors[0].u.Port.Start.QuadPart, card.PortBase());
    EXPECT_EQ(list.PartialDescriptors[1].Type, CmResourceTypeInterrupt);
    EXPECT_EQ(list.PartialDescriptors[1].u.Interrupt.Vector, hardware::kDefaultInterruptVector);
    EXPECT_EQ(list.PartialDescriptors[1].u.Interrupt.Level, DIRQL_BASE);
    EXPECT_EQ(list.PartialDescriptors[2].Type, CmResourceTypeMemory);
    EXPECT_EQ(list.PartialDescriptors[2].u.Memory.Length, 0x10000u);
    EXPECT_EQ(list.PartialDescriptors[3].Type, CmResourceTypeMemory);
    EXPECT_EQ(list.PartialDescriptors[3].u.Memory.Length, 32u << 20);

    {
        MappedCard m(card);
        ASSERT_NE(m.regs, nullptr);
        ASSERT_NE(m.fb, nullptr);
        EXPECT_EQ(m.Read(0x478), 40u);
        // The boot page map's range (offset 99312, 20878208 bytes with the default settings) lies inside.
        EXPECT_GE(m.fbLength, 99312u + 20878208u);
        // The range ends at 99312 + 20878208 = 20977520, so this is its last dword, at 20977516,
        // well inside the 33554432 bytes of the window.
        m.WriteFb(99312 + 20878208 - 4, 0x12345678);
        EXPECT_EQ(m.ReadFb(99312 + 20878208 - 4), 0x12345678u);
        // One mapping is for the registers and one for the frame buffer. The inner scope ends
        // both, which is why the count after it must be back to 0.
        EXPECT_EQ(kernel::LiveIoMappings(), 2);
    }
    EXPECT_EQ(kernel::LiveIoMappings(), 0);
}

TEST(Card, SecondGenerationShowsAOneMegabytePage) {
    kernel::testing::DeterministicKernel k;
    Card card(BoardKind::DualCx2584x);
    MappedCard m(card);
    // The first-generation board shows 32 MB here, so code that runs on both must go by the mapped
    // length.
    EXPECT_EQ(m.fbLength, 1u << 20);
    EXPECT_EQ(m.Read(0x478), 0x1000033u);
}

TEST(Card, PciIdentityThroughTheBusRequestForEveryBoard) {
    kernel::testing::DeterministicKernel k;
    for (const auto& board : hardware::kBoards) {
        // Adds the board's name to a failure message, since the same assertions run for each entry
        // of the table.
        SCOPED_TRACE(std::string(board.name));
        Card card(board.kind);
        std::uint32_t ids = 0, subsystem = 0;
        std::uint8_t revision = 0;
        ASSERT_EQ(ConfigAccess(card.PhysicalDeviceObject(), false, &ids, 0, 4), STATUS_SUCCESS);
        // Offset 44 is 0x2C, where a standard PCI header keeps the subsystem ids; the revision is
        // the single byte at offset 8.
        ASSERT_EQ(ConfigAccess(card.PhysicalDeviceObject(), false, &subsystem, 44, 4), STATUS_SUCCESS);
        ASSERT_EQ(ConfigAccess(card.PhysicalDeviceObject(), false, &revision, 8, 1), STATUS_SUCCESS);
        // Configuration space is little-endian, so the vendor id is the low half of the dword and
        // the device id the high half.
        EXPECT_EQ(ids, static_cast<std::uint32_t>(board.pci.device) << 16 | board.pci.vendor);
        EXPECT_EQ(subsystem,
                  static_cast<std::uint32_t>(board.pci.subsystem) << 16 | board.pci.subsystemVendor);
        EXPECT_EQ(revision, board.pci.revision);
        // The device id tells the generations apart like the chip identifier does.
        EXPECT_EQ(board.pci.device, board.chipId >= 64 ? 0x2020 : 0x2010);
        MappedCard m(card);
        EXPECT_EQ(m.Read(0x478), board.chipId);
    }
}

TEST(Card, PciConfigSpaceKeepsItsIdentityAndRefusesReadsPastItsEnd) {
    kernel::testing::DeterministicKernel k;
    Card card(BoardKind::PagedDecoderNoiseFilter);
    PDEVICE_OBJECT pdo = card.PhysicalDeviceObject();

    std::uint32_t junk = 0xFFFFFFFF;
    EXPECT_EQ(ConfigAccess(pdo, true, &junk, 0, 4), STATUS_SUCCESS);  // accepted, identity is read-only
    std::uint32_t ids = 0;
    ASSERT_EQ(ConfigAccess(pdo, false, &ids, 0, 4), STATUS_SUCCESS);
    EXPECT_EQ(ids, 0x2020u << 16 | hardware::kChipVendorId);

    std::uint16_t command = 0x0406;  // memory, bus master, interrupt disable
    EXPECT_EQ(ConfigAccess(pdo, true, &command, 4, 2), STATUS_SUCCESS);
    EXPECT_EQ(card.Pci().Command(), 0x0406);

    // BAR 0/1: the register window (64-bit memory BAR); BAR 4: the ports.
    std::uint32_t bars[5] = {};
    // Five dwords from 0x10 cover BAR 0 to BAR 4 in one 20-byte read.
    ASSERT_EQ(ConfigAccess(pdo, false, bars, 0x10, sizeof bars), STATUS_SUCCESS);
    // A 64-bit memory BAR takes two dwords, the high half second. Its low four bits are flags, not
    // address, and are masked off before the comparison.
    EXPECT_EQ((static_cast<std::uint64_t>(bars[1]) << 32 | (bars[0] & ~0xFu)), card.RegisterWindowAddress());
    EXPECT_EQ((static_cast<std::uint64_t>(bars[3]) << 32 | (bars[2] & ~0xFu)), card.FrameBufferAddress());
    // An I/O BAR has two flag bits at the bottom instead of four.
    EXPECT_EQ(bars[4] & ~0x3u, card.PortBase());

    std::uint32_t past = 0;
    // The read starts inside the space, but 254 + 4 = 258 runs past its 256 bytes.
    EXPECT_EQ(ConfigAccess(pdo, false, &past, 254, 4), STATUS_INVALID_PARAMETER);
}

TEST(Card, PortRangeIsByteStorageInsideItsBounds) {
    kernel::testing::DeterministicKernel k;
    Card card(BoardKind::FirstGeneration);
    MappedCard m(card);
    auto port = [&](ULONG offset) { return static_cast<std::uintptr_t>(m.portBase + offset); };
    // Stores 11 22 33 44 at offsets 4 to 7, low byte first, so byte 5 reads 0x22 and the two bytes
    // at 6 read 0x4433.
    WRITE_PORT_ULONG(reinterpret_cast<ULONG*>(port(4)), 0x44332211);
    EXPECT_EQ(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(port(5))), 0x22);
    EXPECT_EQ(READ_PORT_USHORT(reinterpret_cast<USHORT*>(port(6))), 0x4433);
    EXPECT_EQ(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(port(m.portLength - 1))), 0);
    // The last byte can be read by itself, as the line above shows, but two bytes from there cross
    // the end of the range.
    EXPECT_THROW(READ_PORT_USHORT(reinterpret_cast<USHORT*>(port(m.portLength - 1))), kernel::KernelFault);
}

TEST(Card, TwoCardsAreIndependent) {
    kernel::testing::DeterministicKernel k;
    CardConfig second = CardConfig::ForBoard(BoardKind::DualCx2584x);
    // Card a keeps the default vector, so the second card gets the next one.
    second.interruptVector = hardware::kDefaultInterruptVector + 1;
    Card a(BoardKind::FirstGeneration), b(second);
    MappedCard ma(a), mb(b);

    ma.Write(0x100, 0xAAAA);
    mb.Write(0x100, 0xBBBB);
    EXPECT_EQ(ma.Read(0x100), 0xAAAAu);
    EXPECT_EQ(mb.Read(0x100), 0xBBBBu);

    // Card b's frame buffer must still read zero at the same offset, which shows that the cards do
    // not share memory.
    ma.WriteFb(0x40, 1);
    EXPECT_EQ(mb.ReadFb(0x40), 0u);

    // A cause on one card moves only its own line.
    ma.Write(0x418, 0x80);
    mb.Write(0x418, 0x80);
    ma.Write(0x1098, 0x40);
    mb.Write(0x1098, 0x40);
    // Both cards were just set up alike in 0x418 and 0x1098, so this bit accounts for the
    // difference between their interrupt lines.
    a.Chip().Registers().SetBits(0x1094, 0x40);
    EXPECT_TRUE(a.InterruptAsserted());
    EXPECT_FALSE(b.InterruptAsserted());
    EXPECT_EQ(mb.Read(0x414), 0u);

    // A stopped counter on one card leaves the other running.
    a.Chip().SetCounterStopped(0xF8, true);
    const ULONG a0 = ma.Read(0xF8), b0 = mb.Read(0xF8);
    k.RunFor(1ms);
    EXPECT_EQ(ma.Read(0xF8), a0);
    // 1000 counts in 1 ms is one per microsecond. Unsigned subtraction keeps the difference right
    // even if the counter wraps between the reads.
    EXPECT_EQ(mb.Read(0xF8) - b0, 1000u);
}

TEST(Card, BadChipConfigurationsAreRefused) {
    kernel::testing::DeterministicKernel k;
    struct Row {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(CardConfig&);
    };
    // Each row spoils one setting of a board that otherwise builds. With pages of 1 MB, 129 MB is
    // one page over the limit of 128.
    const Row rows[] = {
        {"no DRAM", [](CardConfig& c) { c.chip.dramBytes = 0; }},
        {"part of a megabyte", [](CardConfig& c) { c.chip.dramBytes = (3u << 20) + 4096; }},
        {"more DRAM than 128 pages", [](CardConfig& c) { c.chip.dramBytes = 129u << 20; }},
        {"stopped chip clock", [](CardConfig& c) { c.chip.chipClockHz = 0; }},
        {"no ports", [](CardConfig& c) { c.chip.portBytes = 0; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CardConfig config = CardConfig::ForBoard(BoardKind::FirstGeneration);
        row.change(config);
        // The refusal must come from the constructor, so that no card with such settings ever
        // exists.
        EXPECT_THROW(Card card(config), std::invalid_argument);
    }
}

TEST(Card, RegisterAccessesAddressByteLanesAndMustBeAligned) {
    kernel::testing::DeterministicKernel k;
    Card card(BoardKind::FirstGeneration);
    MappedCard m(card);
    m.Write(0x200, 0x11223344);
    // Viewed as bytes so that the offsets added below count bytes.
    auto* bytes = reinterpret_cast<volatile UCHAR*>(m.regs);
    // Byte 1 of the word is bits 8-15, so 0x33 gives way to 0xAB and the other three bytes stay.
    WRITE_REGISTER_UCHAR(bytes + 0x201, 0xAB);
    EXPECT_EQ(m.Read(0x200), 0x1122AB44u);
    EXPECT_EQ(READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(bytes + 0x202)), 0x1122);
    EXPECT_THROW(READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(bytes + 0x201)),
                 kernel::KernelFault);
    // 0x202 served a two-byte read above, but it is not a multiple of four, so a four-byte read
    // faults.
    EXPECT_THROW(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(bytes + 0x202)), kernel::KernelFault);
}

TEST(Card, IdentityRegistersIgnoreWrites) {
    kernel::testing::DeterministicKernel k;
    CardConfig config = CardConfig::ForBoard(BoardKind::FirstGeneration);
    // This board normally reports 40, so reading 48 shows that the configured id is the one in
    // use.
    config.chip.chipId = 48;
    config.chip.revision = 7;
    Card card(config);
    MappedCard m(card);
    m.Write(0x478, 0);
    m.Write(0x47C, 0);  // the chip-information command writes 0 and then reads the revision
    EXPECT_EQ(m.Read(0x478), 48u);
    EXPECT_EQ(m.Read(0x47C), 7u);
}

}  // namespace
