#pragma once
// Per-card state of the DMA capture channels and the stream index rings, kept inside the ChipContext. The
// interrupt steps only set flags and fill ring entries; everything is a fixed record.

#include <array>

#include "driver/chip/core/hal_command_block.h"
#include "platform/kernel/wdm.h"

namespace chip {

struct ChipContext;
struct DmaRequest;

inline constexpr ULONG kDmaChannels = 49;
// Allocation hands out only the channels whose done bits live in 0x3F24.
inline constexpr ULONG kDmaAllocatableChannels = 16;
inline constexpr ULONG kDmaChannelBufferBytes = 8192;
inline constexpr ULONG kDmaChannelHalfBytes = 4096;
inline constexpr ULONG kDmaExtraSlots = 8;
inline constexpr ULONG kDmaNoExtraSlot = 8;
// Blocks one channel may hold queued.
inline constexpr ULONG kDmaChannelQueueDepth = 32;
inline constexpr ULONG kDmaConfigWords = 17;
inline constexpr ULONG kDmaAddressWords = 4;

struct DmaChannel {
    ULONG number = 0;
    ULONG free = 1;
    ULONG preference = 0;       // a free channel with this clear is chosen first
    ULONG_PTR buffer = 0;       // host address of the 8 KB chip-memory buffer (frame-buffer window)
    ULONG_PTR currentHalf = 0;  // the half the chip is filling now
    ULONG idle = 1;             // no copy of a half in progress
    // Pending blocks in arrival order.
    std::array<HalCommandBlock*, kDmaChannelQueueDepth> pending{};
    ULONG pendingCount = 0;
    ULONG extraSlot = kDmaNoExtraSlot;
    DmaRequest* copy = nullptr;
    // Halves the chip finished while nothing could take them.
    ULONG halvesDropped = 0;
    ULONG halvesCopied = 0;
};

inline constexpr ULONG kIndexRings = 16;
inline constexpr ULONG kIndexRingEntries = 512;
inline constexpr ULONG kIndexRingHeaderWords = 8;
inline constexpr ULONG kIndexRingNone = 16;

struct IndexRingEntry {
    ULONG position = 0;    // 0x3004 + 16 x source
    ULONG size = 0;        // 0x3E90 + 4 x source
    ULONG source = 0;      // the ring whose event produced the entry
    ULONG sequence = 0;    // sequence count of the count ring
    ULONGLONG value0 = 0;  // 33 bits: 0x3E00 + 4 x source, bit 32 from 0x3E80 bit 16 + source
    ULONGLONG value1 = 0;  // 33 bits: 0x3E40 + 4 x source, bit 32 from 0x3E80 bit source
};
static_assert(sizeof(IndexRingEntry) == 32);

// What the owner's callback gets for each delivered entry.
struct IndexRingFrame {
    ULONG ring = 0;
    ULONG index = 0;      // the entry delivered
    ULONG nextIndex = 0;  // the entry after it, already written
    ULONG source = 0;
    ULONG sequence = 0;
    ULONGLONG value0 = 0;
    ULONGLONG value1 = 0;
    ULONG size = 0;
    ULONG nextSize = 0;
    std::array<ULONG, 4> header{};
    ULONG_PTR ownerContext = 0;
};

using IndexRingCallback = void (*)(ChipContext* context, const IndexRingFrame* frame, ULONG reserved1,
                                   ULONG reserved2);

// Selector values: 1-3 entries and counts both in the first target ring; 4 entries in the second, counts in
// the first; anything else keeps the rings of the previous event of the same pass.
inline constexpr ULONG kIndexSelectFirstLow = 1;
inline constexpr ULONG kIndexSelectFirstHigh = 3;
inline constexpr ULONG kIndexSelectSplit = 4;

struct IndexRingResource {
    ULONG number = 0;
    ULONG free = 1;
    ULONG inUse = 0;
    ULONG extraSlot = kDmaNoExtraSlot;
};

struct IndexRingData {
    std::array<ULONG, kIndexRingHeaderWords> header{};
    std::array<IndexRingEntry, kIndexRingEntries> entries{};
    // The interrupt step writes entries and advances writeIndex; the DPC reads up to it.
    ULONG writeIndex = 0;
    ULONG readIndex = 0;
    ULONG deliveryIndex = 0;
    ULONG started = 0;
    ULONG enabled = 0;  // bit 0
    ULONG selector = 0;
    std::array<ULONG, 2> target{};
    ULONG sequenceCount = 0;
    ULONG overflows = 0;      // entries dropped because the target ring was full
    ULONG eventsIgnored = 0;  // events of a ring that was not enabled
    IndexRingCallback callback = nullptr;
    ULONG_PTR ownerContext = 0;
};

struct DmaChannelState {
    std::array<DmaChannel, kDmaChannels> table{};
    std::array<ULONG, kDmaExtraSlots> extraSlotInUse{};
    // Bit 0 set by the done interrupt step, cleared by the DPC.
    std::array<LONG, kDmaChannels> doneFlags{};

    std::array<IndexRingResource, kIndexRings> ringResources{};
    std::array<IndexRingData, kIndexRings> rings{};
    KSPIN_LOCK ringLock;
};

}  // namespace chip
