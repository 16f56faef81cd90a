/*
 * Checks that register, port and PCI configuration accesses arrive at the handler behind them with
 * the right offset and length. Memory and port tests attach a recording handler to an allocated
 * range and access it through the driver-side routines. The configuration test sends a bus request
 * down a device stack and waits for nothing, since it completes within the call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "platform/kernel/testing/deterministic_kernel.h"
#include "platform/kernel/wdm.h"

namespace {

// Keeps words by byte offset from the start of the attached range and ignores the access width. An
// offset not yet written reads as 0.
struct Recorder : IoRangeHandler {
    std::map<ULONGLONG, ULONG> words;
    ULONG Read(ULONGLONG offset, int) override { return words[offset]; }
    void Write(ULONGLONG offset, int, ULONG value) override { words[offset] = value; }
};

TEST(IoSpace, MappedRegistersReachTheHandlerAndStopAtTheEnd) {
    kernel::testing::DeterministicKernel k;
    Recorder dev;
    ULONGLONG base = kernel::AllocatePhysicalRange(0x10000);
    auto attach = kernel::AttachMemoryRange(base, 0x10000, dev);
    PHYSICAL_ADDRESS pa;
    // The mapping starts 0x1000 into the range, while the handler counts from the range's start:
    // regs + 1 is 4 bytes on and arrives as 0x1004.
    pa.QuadPart = static_cast<LONGLONG>(base + 0x1000);
    auto* regs = static_cast<volatile ULONG*>(MmMapIoSpace(pa, 0x2000, MmNonCached));
    ASSERT_NE(regs, nullptr);
    WRITE_REGISTER_ULONG(regs + 1, 0xABCD);
    EXPECT_EQ(dev.words[0x1004], 0xABCDu);
    EXPECT_EQ(READ_REGISTER_ULONG(regs + 1), 0xABCDu);
    // Pointer steps are 4 bytes, so 0x800 of them equal the mapping's 0x2000 bytes.
    EXPECT_THROW(READ_REGISTER_ULONG(regs + 0x800), kernel::KernelFault);  // one past the mapping
    ULONG buf[3] = {1, 2, 3};
    // The block starts at offset 0x1010, which puts its third word at 0x1018.
    WRITE_REGISTER_BUFFER_ULONG(regs + 4, buf, 3);
    EXPECT_EQ(dev.words[0x1018], 3u);
    MmUnmapIoSpace(const_cast<ULONG*>(regs), 0x2000);
    EXPECT_EQ(kernel::LiveIoMappings(), 0);
    // 0xF000 plus 0x2000 ends at 0x11000, beyond the 0x10000 attached.
    pa.QuadPart = static_cast<LONGLONG>(base + 0xF000);
    EXPECT_EQ(MmMapIoSpace(pa, 0x2000, MmNonCached), nullptr);  // runs past the device's range
}

TEST(IoSpace, PortsAndPciConfigThroughTheBusRequest) {
    kernel::testing::DeterministicKernel k;
    Recorder ports;
    ULONG portBase = kernel::AllocatePortRange(0x100);
    auto attach = kernel::AttachPortRange(portBase, 0x100, ports);
    // Port routines take the port number in the form of a pointer; it is not memory to
    // dereference.
    WRITE_PORT_ULONG(reinterpret_cast<ULONG*>(static_cast<std::uintptr_t>(portBase + 8)), 77);
    EXPECT_EQ(ports.words[8], 77u);
    EXPECT_THROW(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(static_cast<std::uintptr_t>(portBase + 0x100))),
                 kernel::KernelFault);

    struct Config : PciConfigHandler {
        // Read as a little-endian ULONG, the first four bytes give 0x56781234.
        UCHAR bytes[256] = {0x34, 0x12, 0x78, 0x56};
        ULONG ReadConfig(ULONG off, void* buf, ULONG len) override {
            if (off + len > 256) {
                return 0;
            }
            std::memcpy(buf, bytes + off, len);
            return len;
        }
        ULONG WriteConfig(ULONG off, const void* buf, ULONG len) override {
            std::memcpy(bytes + off, buf, len);
            return len;
        }
    } config;
    kernel::PhysicalDevice pdo(config);
    DEVICE_OBJECT fdo;
    IoAttachDeviceToDeviceStack(&fdo, pdo.Object());
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb;
    ULONG ids = 0;
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, &fdo, nullptr, 0, nullptr, &done, &iosb);
    auto* stack = IoGetNextIrpStackLocation(irp);
    // The builder knows nothing of configuration reads, so the minor function, target buffer,
    // offset 0 and length 4 are filled in by hand before the request is sent.
    stack->MinorFunction = IRP_MN_READ_CONFIG;
    stack->Parameters.ReadWriteConfig = {PCI_WHICHSPACE_CONFIG, &ids, 0, 4};
    EXPECT_EQ(IoCallDriver(IoGetAttachedDeviceReference(&fdo), irp), STATUS_SUCCESS);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(ids, 0x56781234u);
    EXPECT_EQ(KeReadStateEvent(&done), 1);
}

}  // namespace
