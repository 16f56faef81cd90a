#pragma once
// The kernel request builder of the DMA engine: one synchronous transfer between a host buffer and chip
// memory, for board modules and debug property handlers that do not build command blocks themselves.

#include "driver/chip/core/chip_context.h"

namespace chip {

enum DmaTransferDirection : ULONG { kDmaTransferToChip = 1, kDmaTransferFromChip = 2 };

// Moves `length` bytes between `hostBuffer` and chip offset `chipAddress`. Answers the block's final status
// (1 done); 2 for another direction, when the transfer block is busy or its mutex is not free at once at
// DISPATCH_LEVEL; 30 when the chip is not in the working power state.
LONG HalDmaTransfer(ChipContext* context, void* hostBuffer, ULONG chipAddress, ULONG length, ULONG direction);

// How long a caller below DISPATCH_LEVEL waits for the transfer mutex.
inline constexpr ULONG kDmaTransferMutexWaitMs = 5000;

}  // namespace chip
