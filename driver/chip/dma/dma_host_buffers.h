#pragma once
// Host buffers of DMA transfers travel in 32-bit words of command blocks (the header's hostBuffer word and
// the host-address parameters of the DMA commands), so they are handles: an index into a per-card table of
// MDLs with a generation, checked on every use.

#include <cstdint>
#include <span>

#include "driver/chip/core/chip_context.h"

namespace chip {

// Describes `length` bytes at `address` for DMA; answers the handle, or 0 when the buffer is empty or the
// table is full.
ULONG DmaHostBufferAttach(ChipContext* context, void* address, ULONG length);
// Ends a handle; a stale or unknown handle is ignored.
void DmaHostBufferRelease(ChipContext* context, ULONG handle);
// The bytes behind a handle, or an empty span for a stale or unknown one.
std::span<std::uint8_t> DmaHostBufferBytes(ChipContext* context, ULONG handle);
// Handles in use (tests look for leaks).
ULONG DmaHostBuffersInUse(ChipContext* context);

}  // namespace chip
