#pragma once
// DMA adapter, common buffers and MDLs. Host memory a device may reach has a 32-bit bus address in the
// DMA bus map; the simulated card's DMA engines read and write host memory only through that map.

#include <cstdint>
#include <span>

#include "platform/base/types.h"
#include "platform/kernel/device.h"

struct DMA_ADAPTER;
using PDMA_ADAPTER = DMA_ADAPTER*;

using PALLOCATE_COMMON_BUFFER = PVOID (*)(PDMA_ADAPTER adapter, ULONG length,
                                          PHYSICAL_ADDRESS* logicalAddress, BOOLEAN cacheEnabled);
using PFREE_COMMON_BUFFER = void (*)(PDMA_ADAPTER adapter, ULONG length, PHYSICAL_ADDRESS logicalAddress,
                                     PVOID virtualAddress, BOOLEAN cacheEnabled);
using PPUT_DMA_ADAPTER = void (*)(PDMA_ADAPTER adapter);

struct DMA_OPERATIONS {
    ULONG Size = sizeof(DMA_OPERATIONS);
    PPUT_DMA_ADAPTER PutDmaAdapter = nullptr;
    PALLOCATE_COMMON_BUFFER AllocateCommonBuffer = nullptr;
    PFREE_COMMON_BUFFER FreeCommonBuffer = nullptr;
};

struct DMA_ADAPTER {
    USHORT Version = 1;
    USHORT Size = sizeof(DMA_ADAPTER);
    DMA_OPERATIONS* DmaOperations = nullptr;
};

struct DEVICE_DESCRIPTION {
    ULONG Version = 0;
    BOOLEAN Master = TRUE;
    BOOLEAN ScatterGather = TRUE;
    BOOLEAN Dma32BitAddresses = TRUE;
    ULONG MaximumLength = 0;
};

// Grants the number of map registers set by kernel::SetMapRegisterGrant.
PDMA_ADAPTER IoGetDmaAdapter(PDEVICE_OBJECT physicalDevice, DEVICE_DESCRIPTION* description,
                             ULONG* numberOfMapRegisters);

struct MDL {
    PVOID StartVa = nullptr;  // page-aligned start
    ULONG ByteOffset = 0;
    ULONG ByteCount = 0;
    ULONG BusBase = 0;  // bus address of StartVa once built for DMA, else 0
    ULONG PageCount = 0;
};
using PMDL = MDL*;
using PFN_NUMBER = ULONG;

inline constexpr ULONG PAGE_SIZE = 4096;
inline constexpr ULONG PAGE_SHIFT = 12;

enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota,
                   PIRP irp);
void IoFreeMdl(PMDL mdl);
// Makes the buffer's pages reachable by the device (enters them into the bus map).
void MmBuildMdlForNonPagedPool(PMDL mdl);
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, MM_PAGE_PRIORITY priority);
PVOID MmGetMdlVirtualAddress(PMDL mdl);
ULONG MmGetMdlByteCount(PMDL mdl);
ULONG MmGetMdlByteOffset(PMDL mdl);
// Bus page number of page `index` of the MDL (bus address >> PAGE_SHIFT).
PFN_NUMBER MmGetMdlPfn(PMDL mdl, ULONG index);

namespace kernel {

inline constexpr ULONG kDefaultMapRegisters = 256;
// Map registers the next adapters grant (0 lets a driver meet a platform that grants none).
void SetMapRegisterGrant(ULONG count);
std::int64_t LiveAdapters();
std::int64_t LiveMdls();

// The host side of bus-master DMA.
class DmaBus {
  public:
    // Enters host memory into the bus map; answers its bus address (page-aligned host ranges keep their
    // in-page offset). Fails (0) when the 32-bit space is used up.
    static ULONG Map(void* host, std::size_t length);
    static void Unmap(ULONG busAddress);
    // Host memory behind [bus, bus + length), or empty when any byte is not mapped.
    static std::span<std::uint8_t> Translate(ULONG busAddress, std::size_t length);
    static bool Read(ULONG busAddress, void* out, std::size_t length);
    static bool Write(ULONG busAddress, const void* in, std::size_t length);
    static int LiveMappings();
    static void Reset();
};

}  // namespace kernel
