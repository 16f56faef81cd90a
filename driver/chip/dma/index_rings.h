#pragma once
// Stream index rings: 16 rings through which the chip reports per-stream position, size and two 33-bit
// timestamp values. The interrupt step copies each event's source registers into an entry of the event's
// entry ring; the DPC hands entries to the ring owner's callback in order, one entry behind the newest (the
// next entry's size belongs to each frame), and acknowledges them to the chip.

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/dma_channel_state.h"

namespace chip {

// What a ring's owner sets up after taking it.
struct IndexRingSetup {
    ULONG selector = kIndexSelectFirstLow;
    std::array<ULONG, 2> target{};  // ring numbers 0-15
    IndexRingCallback callback = nullptr;
    ULONG_PTR ownerContext = 0;
    std::array<ULONG, kIndexRingHeaderWords> header{};
};

// Every ring free with empty indices.
void IndexRingsInit(ChipContext* context);
// The first free ring, or kIndexRingNone (16).
ULONG IndexRingAlloc(ChipContext* context);
// Returns a ring taken with IndexRingAlloc; anything else is ignored.
void IndexRingFree(ChipContext* context, ULONG ring);
// Sets the ring's owner, targets and header, empties it and enables it: 0, or -1 for a ring that is not
// allocated or a target outside 0-15.
LONG IndexRingConfigure(ChipContext* context, ULONG ring, const IndexRingSetup& setup);
// Events of a disabled ring are acknowledged and dropped.
void IndexRingEnable(ChipContext* context, ULONG ring, bool enable);

}  // namespace chip
