#pragma once
// Descriptor lists and immediate descriptors of the DMA engines: the page list over the bounce buffer, the
// list builders per kind and the immediate path. Callers hold the DMA lock.

#include "driver/chip/chip_context.h"
#include "driver/chip/dma_engine_state.h"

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

// Word 3 of an engine-2 descriptor for key slot `slot` and flags `flags`.
ULONG Dma2KeyWord(ULONG slot, ULONG flags);

// Writes the request's descriptors into chip memory (or the immediate registers) and starts the engine.
// Answers the number of bytes described.
ULONG DmaBuildAndStart(ChipContext* context, DmaRequest* request, DmaEngineId engine);

}  // namespace chip
