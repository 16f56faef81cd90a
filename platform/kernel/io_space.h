#pragma once
// Physical memory ranges and port ranges of devices, reached only through the register and port accessors.
// A simulated device attaches a handler at a physical address; MmMapIoSpace gives a kernel address for it
// that READ_REGISTER_* and WRITE_REGISTER_* turn back into handler calls. The address is never dereferenced.

#include <cstdint>
#include <memory>

#include "platform/base/types.h"

// Access widths in bytes: 1, 2 or 4.
class IoRangeHandler {
  public:
    virtual ~IoRangeHandler() = default;
    virtual ULONG Read(ULONGLONG offset, int width) = 0;
    virtual void Write(ULONGLONG offset, int width, ULONG value) = 0;
    // Bulk word access; the default goes word by word.
    virtual void ReadBlock(ULONGLONG offset, ULONG* out, SIZE_T count);
    virtual void WriteBlock(ULONGLONG offset, const ULONG* in, SIZE_T count);
};

enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };

// Both at most at DISPATCH_LEVEL, the level the platform allows them at; above it a bug check.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T numberOfBytes, MEMORY_CACHING_TYPE cacheType);
void MmUnmapIoSpace(PVOID baseAddress, SIZE_T numberOfBytes);

UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg);
USHORT READ_REGISTER_USHORT(volatile USHORT* reg);
ULONG READ_REGISTER_ULONG(volatile ULONG* reg);
void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value);
void WRITE_REGISTER_USHORT(volatile USHORT* reg, USHORT value);
void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value);
void READ_REGISTER_BUFFER_ULONG(volatile ULONG* reg, ULONG* buffer, ULONG count);
void WRITE_REGISTER_BUFFER_ULONG(volatile ULONG* reg, const ULONG* buffer, ULONG count);

UCHAR READ_PORT_UCHAR(PUCHAR port);
USHORT READ_PORT_USHORT(USHORT* port);
ULONG READ_PORT_ULONG(ULONG* port);
void WRITE_PORT_UCHAR(PUCHAR port, UCHAR value);
void WRITE_PORT_USHORT(USHORT* port, USHORT value);
void WRITE_PORT_ULONG(ULONG* port, ULONG value);

namespace kernel {

// Keeps a handler attached to a physical or port range while it lives.
class IoAttachment {
  public:
    IoAttachment() = default;
    IoAttachment(IoAttachment&& other) noexcept : id_(other.id_) { other.id_ = 0; }
    IoAttachment& operator=(IoAttachment&& other) noexcept;
    ~IoAttachment();
    explicit IoAttachment(std::uint64_t id) : id_(id) {}

  private:
    std::uint64_t id_ = 0;
};

// Hands out non-overlapping physical addresses (as a PCI bus would assign BARs), aligned to the length.
ULONGLONG AllocatePhysicalRange(ULONGLONG length);
// Hands out port ranges in the 16-bit port space.
ULONG AllocatePortRange(ULONG length);
// With no device attached, starts handing out addresses from the beginning again (a fresh bus scan);
// false when devices are still attached.
bool RestartIoSpace();

IoAttachment AttachMemoryRange(ULONGLONG physicalBase, ULONGLONG length, IoRangeHandler& handler);
IoAttachment AttachPortRange(ULONG portBase, ULONG length, IoRangeHandler& handler);

// Live mappings made by MmMapIoSpace (tests check that teardown unmaps).
int LiveIoMappings();

}  // namespace kernel
