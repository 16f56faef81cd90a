/*
 * Keeps a fixed table of host buffers, each described by an MDL and named by a handle that packs
 * slot index and generation. Attach fills the first free slot, and release and byte access find it
 * again through the same handle check. A non-null MDL marks a slot as taken, and the table is read
 * and changed under hostBufferLock.
 */
#include "driver/chip/dma/dma_host_buffers.h"
#include "driver/chip/core/chip_os.h"

namespace chip {

namespace {

constexpr ULONG kIndexBits = 16;
constexpr ULONG kIndexMask = (1u << kIndexBits) - 1;
static_assert(kDmaHostBuffers < kIndexMask);

ULONG HandleOf(ULONG index, USHORT generation) {
    // The index is stored plus one, so the low half of an issued handle is nonzero: index 4 with
    // generation 3 gives 0x00030005.
    return (ULONG(generation) << kIndexBits) | (index + 1);
}

// The slot of a live handle, or null.
DmaHostBufferSlot* SlotOf(ChipContext* c, ULONG handle) {
    const ULONG index = (handle & kIndexMask) - 1;
    if ((handle & kIndexMask) == 0 || index >= kDmaHostBuffers) {
        return nullptr;
    }
    DmaHostBufferSlot& slot = c->dma.hostBuffers[index];
    // A reused slot carries a newer generation, so a handle from its earlier use is refused.
    if (!slot.mdl || slot.generation != handle >> kIndexBits) {
        return nullptr;
    }
    return &slot;
}

}  // namespace

ULONG DmaHostBufferAttach(ChipContext* c, void* address, ULONG length) {
    if (!address || length == 0) {
        return 0;
    }
    PMDL mdl = IoAllocateMdl(address, length, FALSE, FALSE, nullptr);
    if (!mdl) {
        return 0;
    }
    {
        SpinLockGuard lock(c->dma.hostBufferLock);
        for (ULONG i = 0; i < kDmaHostBuffers; ++i) {
            DmaHostBufferSlot& slot = c->dma.hostBuffers[i];
            if (!slot.mdl) {
                slot.mdl = mdl;
                // Generation 0 never names a live slot, so a zero handle is never valid.
                slot.generation = static_cast<USHORT>(slot.generation + 1 == 0 ? 1 : slot.generation + 1);
                return HandleOf(i, slot.generation);
            }
        }
    }
    // Every slot was taken, so the MDL has no owner and is freed here.
    IoFreeMdl(mdl);
    return 0;
}

void DmaHostBufferRelease(ChipContext* c, ULONG handle) {
    PMDL mdl = nullptr;
    {
        SpinLockGuard lock(c->dma.hostBufferLock);
        if (DmaHostBufferSlot* slot = SlotOf(c, handle)) {
            mdl = slot->mdl;
            // The generation stays, so the next attach moves on from it; a repeated release finds
            // no MDL and does nothing.
            slot->mdl = nullptr;
        }
    }
    if (mdl) {
        IoFreeMdl(mdl);
    }
}

std::span<std::uint8_t> DmaHostBufferBytes(ChipContext* c, ULONG handle) {
    SpinLockGuard lock(c->dma.hostBufferLock);
    DmaHostBufferSlot* slot = SlotOf(c, handle);
    if (!slot) {
        return {};
    }
    auto* bytes = static_cast<std::uint8_t*>(MmGetSystemAddressForMdlSafe(slot->mdl, NormalPagePriority));
    return {bytes, MmGetMdlByteCount(slot->mdl)};
}

ULONG DmaHostBuffersInUse(ChipContext* c) {
    SpinLockGuard lock(c->dma.hostBufferLock);
    ULONG n = 0;
    for (const auto& slot : c->dma.hostBuffers) {
        n += slot.mdl ? 1 : 0;
    }
    return n;
}

}  // namespace chip
