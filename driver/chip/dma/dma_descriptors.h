#pragma once
// Descriptor lists and immediate descriptors of the DMA engines: the page list over the bounce buffer, the
// list builders per kind and the immediate path. Callers hold the DMA lock.

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/dma_engine_state.h"

namespace chip {

// Kind bits of a descriptor's control word.
ULONG DmaKindBits(ULONG kind);
// True for kinds whose host side passes through the bounce buffer; `host` is then that side's address.
bool DmaHostSide(const DmaRequest& request, ULONG_PTR* host);
bool DmaHostIsSource(ULONG kind);
bool DmaKindOfEngine(ULONG kind, DmaEngineId engine);

// Builds the page list over the bounce buffer for `length` bytes at host address `host`: 0, or -1 with
// status 11 (too many pages, a mode other than 0-2, or a list already built).
LONG DmaBuildPageList(ChipContext* context, DmaRequest* request, ULONG_PTR host);
void DmaClearPageList(DmaRequest* request);

// Key slots: four entries below 64 and three from 64 per keyed record, side by side, so every index field of
// descriptor word 3 stays six bits wide and every entry stays inside the table.
inline constexpr ULONG kDmaKeySlotStride = 4;
inline constexpr ULONG kDmaKeyHighBase = 64;

// The key slot of an engine-2 record (its first key-table entry), or -1 when it has none. Every slot keeps
// its entries inside the six-bit index fields of descriptor word 3 and inside the table.
LONG DmaKeySlot(const DmaRequest* request);
// Word 3 of an engine-2 descriptor for key slot `slot` and flags `flags`.
ULONG Dma2KeyWord(ULONG slot, ULONG flags);

// Writes the request's descriptors into chip memory (or the immediate registers) and starts the engine.
// Answers the number of bytes described.
ULONG DmaBuildAndStart(ChipContext* context, DmaRequest* request, DmaEngineId engine);

}  // namespace chip
