#include "platform/kernel/dma.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/kernel/irql.h"

namespace kernel {
namespace {

struct Region {
    std::uint8_t* host;
    std::size_t length;
};

std::shared_mutex gMutex;
std::map<ULONG, Region> gRegions;  // by bus base
std::uint64_t gNextBus = 0x0010'0000;

}  // namespace

ULONG DmaBus::Map(void* host, std::size_t length) {
    std::unique_lock lock(gMutex);
    auto addr = reinterpret_cast<std::uintptr_t>(host);
    std::size_t inPage = addr & (PAGE_SIZE - 1);
    std::uint64_t span = (inPage + length + PAGE_SIZE - 1) & ~std::uint64_t(PAGE_SIZE - 1);
    if (gNextBus + span + PAGE_SIZE > 0xFFFF'F000ull) {
        return 0;
    }
    auto base = static_cast<ULONG>(gNextBus);
    gNextBus += span + PAGE_SIZE;  // a guard page between regions catches overruns
    gRegions.emplace(base,
                     Region{reinterpret_cast<std::uint8_t*>(addr - inPage), static_cast<std::size_t>(span)});
    return base + static_cast<ULONG>(inPage);
}

void DmaBus::Unmap(ULONG busAddress) {
    std::unique_lock lock(gMutex);
    auto it = gRegions.upper_bound(busAddress);
    if (it == gRegions.begin()) {
        BugCheck("DmaBus::Unmap of an address that is not mapped");
    }
    --it;
    if (busAddress >= it->first + it->second.length) {
        BugCheck("DmaBus::Unmap of an address that is not mapped");
    }
    gRegions.erase(it);
}

std::span<std::uint8_t> DmaBus::Translate(ULONG busAddress, std::size_t length) {
    std::shared_lock lock(gMutex);
    auto it = gRegions.upper_bound(busAddress);
    if (it == gRegions.begin()) {
        return {};
    }
    --it;
    std::uint64_t offset = busAddress - it->first;
    if (offset + length > it->second.length) {
        return {};
    }
    return {it->second.host + offset, length};
}

bool DmaBus::Read(ULONG busAddress, void* out, std::size_t length) {
    auto s = Translate(busAddress, length);
    if (s.size() != length) {
        return false;
    }
    std::memcpy(out, s.data(), length);
    return true;
}

bool DmaBus::Write(ULONG busAddress, const void* in, std::size_t length) {
    auto s = Translate(busAddress, length);
    if (s.size() != length) {
        return false;
    }
    std::memcpy(s.data(), in, length);
    return true;
}

int DmaBus::LiveMappings() {
    std::shared_lock lock(gMutex);
    return static_cast<int>(gRegions.size());
}

void DmaBus::Reset() {
    std::unique_lock lock(gMutex);
    gRegions.clear();
    gNextBus = 0x0010'0000;
}

}  // namespace kernel

namespace {

PVOID AllocateCommonBuffer(PDMA_ADAPTER, ULONG length, PHYSICAL_ADDRESS* logicalAddress, BOOLEAN) {
    if (length == 0) {
        return nullptr;
    }
    std::size_t rounded = (static_cast<std::size_t>(length) + PAGE_SIZE - 1) & ~std::size_t(PAGE_SIZE - 1);
    void* p = std::aligned_alloc(PAGE_SIZE, rounded);
    if (!p) {
        return nullptr;
    }
    std::memset(p, 0, rounded);
    ULONG bus = kernel::DmaBus::Map(p, rounded);
    if (bus == 0) {
        std::free(p);
        return nullptr;
    }
    logicalAddress->QuadPart = bus;
    return p;
}

void FreeCommonBuffer(PDMA_ADAPTER, ULONG, PHYSICAL_ADDRESS logicalAddress, PVOID virtualAddress, BOOLEAN) {
    kernel::DmaBus::Unmap(static_cast<ULONG>(logicalAddress.QuadPart));
    std::free(virtualAddress);
}

struct AdapterObject {
    DMA_ADAPTER adapter;
    DMA_OPERATIONS operations;
};

std::atomic<ULONG> gMapRegisterGrant{kernel::kDefaultMapRegisters};
std::atomic<std::int64_t> gLiveAdapters{0};
std::atomic<std::int64_t> gLiveMdls{0};

void PutDmaAdapter(PDMA_ADAPTER adapter) {
    delete reinterpret_cast<AdapterObject*>(adapter);
    gLiveAdapters.fetch_sub(1);
}

}  // namespace

PDMA_ADAPTER IoGetDmaAdapter(PDEVICE_OBJECT, DEVICE_DESCRIPTION*, ULONG* numberOfMapRegisters) {
    auto* obj = new AdapterObject;
    obj->operations.PutDmaAdapter = PutDmaAdapter;
    obj->operations.AllocateCommonBuffer = AllocateCommonBuffer;
    obj->operations.FreeCommonBuffer = FreeCommonBuffer;
    obj->adapter.DmaOperations = &obj->operations;
    if (numberOfMapRegisters) {
        *numberOfMapRegisters = gMapRegisterGrant.load();
    }
    gLiveAdapters.fetch_add(1);
    return &obj->adapter;
}

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN, BOOLEAN, PIRP) {
    if (length == 0) {
        return nullptr;
    }
    auto* mdl = new MDL;
    gLiveMdls.fetch_add(1);
    auto addr = reinterpret_cast<std::uintptr_t>(virtualAddress);
    mdl->StartVa = reinterpret_cast<PVOID>(addr & ~std::uintptr_t(PAGE_SIZE - 1));
    mdl->ByteOffset = static_cast<ULONG>(addr & (PAGE_SIZE - 1));
    mdl->ByteCount = length;
    mdl->PageCount = (mdl->ByteOffset + length + PAGE_SIZE - 1) / PAGE_SIZE;
    return mdl;
}

void IoFreeMdl(PMDL mdl) {
    if (mdl->BusBase) {
        kernel::DmaBus::Unmap(mdl->BusBase);
    }
    delete mdl;
    gLiveMdls.fetch_sub(1);
}

void MmBuildMdlForNonPagedPool(PMDL mdl) {
    if (!mdl->BusBase) {
        mdl->BusBase =
            kernel::DmaBus::Map(mdl->StartVa, static_cast<std::size_t>(mdl->PageCount) * PAGE_SIZE);
    }
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, MM_PAGE_PRIORITY) {
    return static_cast<std::uint8_t*>(mdl->StartVa) + mdl->ByteOffset;
}
PVOID MmGetMdlVirtualAddress(PMDL mdl) {
    return MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
}
ULONG MmGetMdlByteCount(PMDL mdl) {
    return mdl->ByteCount;
}
ULONG MmGetMdlByteOffset(PMDL mdl) {
    return mdl->ByteOffset;
}

PFN_NUMBER MmGetMdlPfn(PMDL mdl, ULONG index) {
    if (!mdl->BusBase || index >= mdl->PageCount) {
        kernel::BugCheck("MmGetMdlPfn of a page the MDL does not describe");
    }
    return (mdl->BusBase >> PAGE_SHIFT) + index;
}

namespace kernel {

void SetMapRegisterGrant(ULONG count) {
    gMapRegisterGrant.store(count);
}

std::int64_t LiveAdapters() {
    return gLiveAdapters.load();
}

std::int64_t LiveMdls() {
    return gLiveMdls.load();
}

}  // namespace kernel
