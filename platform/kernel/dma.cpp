/*
 * Keeps a map from 32-bit bus addresses to host memory and builds the driver-facing DMA calls on
 * it. Common buffers and MDLs enter their pages through DmaBus::Map and leave through
 * DmaBus::Unmap, while device reads and writes resolve a bus address with Translate. The region
 * map, the free ranges and the search cursor change together under one ranked mutex, held shared
 * for lookups. An MDL has to be built before its page numbers are asked for, and freeing it also
 * drops its mapping.
 */
#include "platform/kernel/dma.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "platform/kernel/irql.h"
#include "platform/kernel/lock_rank.h"

namespace kernel {
namespace {

struct Region {
    // Start of the first host page, not of the caller's buffer; `length` is the page-rounded span
    // without the guard page.
    std::uint8_t* host;
    std::size_t length;
};

// The bus space handed out, from just above the low megabyte to below the top page.
constexpr std::uint64_t kBusBegin = 0x0010'0000;
// Every extent ends at or below this, so bus addresses fit a ULONG. Address 0 lies below
// kBusBegin, which lets Map use it for failure.
constexpr std::uint64_t kBusEnd = 0xFFFF'F000;

kernel::RankedSharedMutex gMutex(kernel::lock_rank::kDmaBus, "DMA bus map");
std::map<ULONG, Region> gRegions;                                                // by bus base
// Free ranges never touch each other, because GiveBack joins neighbours; otherwise a request that
// fits only across two of them would fail.
std::map<std::uint64_t, std::uint64_t> gFree{{kBusBegin, kBusEnd - kBusBegin}};  // base -> length

// Every region is followed by an unmapped guard page that catches overruns; it is handed out and given back
// with the region.
std::uint64_t Extent(std::uint64_t span) {
    // Map and Unmap both use this sum, so what is given back equals what was taken: one page of
    // 4096 bytes costs 8192 bytes of bus space.
    return span + PAGE_SIZE;
}

// Just past the last extent taken. GiveBack leaves it alone, which is what delays the reuse of a
// freed range.
std::uint64_t gCursor = kBusBegin;

// Takes `extent` bytes at `start` out of the free range `it` when they fit there.
std::optional<std::uint64_t> TakeAt(std::map<std::uint64_t, std::uint64_t>::iterator it, std::uint64_t start,
                                    std::uint64_t extent) {
    const std::uint64_t base = it->first;
    const std::uint64_t end = base + it->second;
    // `start` must lie within [base, end], or this unsigned difference wraps.
    if (end - start < extent) {
        return std::nullopt;
    }
    // The pieces on either side go back as ranges of their own: taking 0x2000 at 0x105000 out of
    // [0x100000, 0x110000) leaves [0x100000, 0x105000) and [0x107000, 0x110000).
    gFree.erase(it);
    if (start > base) {
        gFree.emplace(base, start - base);
    }
    if (end > start + extent) {
        gFree.emplace(start + extent, end - start - extent);
    }
    gCursor = start + extent;
    return start;
}

// Next fit: a freed range is reused once the addresses above it are used up, so a device still holding a
// stale bus address keeps failing for as long as the space allows instead of hitting the next buffer.
std::optional<std::uint64_t> TakeFree(std::uint64_t extent) {
    // The first range that starts above the cursor, so only the one before it can contain the
    // cursor.
    auto it = gFree.upper_bound(gCursor);
    if (it != gFree.begin()) {
        auto holding = std::prev(it);
        if (holding->first + holding->second > gCursor) {
            if (auto base = TakeAt(holding, gCursor, extent)) {
                return base;
            }
        }
    }
    // A failed TakeAt changes nothing, so `it` is still valid here.
    for (; it != gFree.end(); ++it) {
        if (auto base = TakeAt(it, it->first, extent)) {
            return base;
        }
    }
    // Wraps round to the lowest range. The range around the cursor is tried again, now from its
    // own start.
    for (it = gFree.begin(); it != gFree.end(); ++it) {
        if (auto base = TakeAt(it, it->first, extent)) {
            return base;
        }
    }
    return std::nullopt;
}

// Gives a range back, joined with its free neighbours.
void GiveBack(std::uint64_t base, std::uint64_t extent) {
    auto next = gFree.lower_bound(base);
    // The upper neighbour is absorbed first, so that the step below can grow `previous` over all
    // three when the hole closes on both sides.
    if (next != gFree.end() && base + extent == next->first) {
        extent += next->second;
        next = gFree.erase(next);
    }
    if (next != gFree.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second == base) {
            previous->second += extent;
            return;
        }
    }
    gFree.emplace(base, extent);
}

}  // namespace

ULONG DmaBus::Map(void* host, std::size_t length) {
    std::unique_lock lock(gMutex);
    auto addr = reinterpret_cast<std::uintptr_t>(host);
    std::size_t inPage = addr & (PAGE_SIZE - 1);
    // Whole pages are mapped. A buffer at page offset 0xE00 with length 0x400 gives (0xE00 + 0x400
    // + 0xFFF) & ~0xFFF = 0x2000, two pages.
    std::uint64_t span = (inPage + length + PAGE_SIZE - 1) & ~std::uint64_t(PAGE_SIZE - 1);
    const std::optional<std::uint64_t> base = TakeFree(Extent(span));
    if (!base) {
        return 0;
    }
    gRegions.emplace(static_cast<ULONG>(*base),
                     Region{reinterpret_cast<std::uint8_t*>(addr - inPage), static_cast<std::size_t>(span)});
    return static_cast<ULONG>(*base) + static_cast<ULONG>(inPage);
}

void DmaBus::Unmap(ULONG busAddress) {
    std::unique_lock lock(gMutex);
    // Map may have returned an address inside the first page, so the region is looked up as the
    // last one whose base is not above the address.
    auto it = gRegions.upper_bound(busAddress);
    if (it == gRegions.begin()) {
        BugCheck("DmaBus::Unmap of an address that is not mapped");
    }
    --it;
    if (busAddress >= it->first + it->second.length) {
        BugCheck("DmaBus::Unmap of an address that is not mapped");
    }
    GiveBack(it->first, Extent(it->second.length));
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
    // The range must lie in one region as a whole; running into the guard page yields nothing
    // rather than a shortened span.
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
    // Drops the bookkeeping only; the host memory behind the regions is left to its owners.
    gRegions.clear();
    gFree = {{kBusBegin, kBusEnd - kBusBegin}};
    gCursor = kBusBegin;
}

}  // namespace kernel

namespace {

PVOID AllocateCommonBuffer(PDMA_ADAPTER, ULONG length, PHYSICAL_ADDRESS* logicalAddress, BOOLEAN) {
    if (length == 0) {
        return nullptr;
    }
    // aligned_alloc wants a multiple of the alignment: 5000 bytes become 8192.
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
    // Unmapped first, so that no bus address leads to memory already freed.
    kernel::DmaBus::Unmap(static_cast<ULONG>(logicalAddress.QuadPart));
    std::free(virtualAddress);
}

struct AdapterObject {
    // Has to stay the first member: PutDmaAdapter casts the adapter pointer back to the whole
    // object.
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
    // Counts the pages touched: 4096 bytes starting 16 bytes into a page give (16 + 4096 + 4095) /
    // 4096 = 2.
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
    // Building twice keeps the first mapping. If the bus space is used up, BusBase stays 0 and
    // MmGetMdlPfn bug checks.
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
    // The pages of an MDL are contiguous on the bus: BusBase 0x102000 and index 1 give 0x102 + 1 =
    // 0x103.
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
