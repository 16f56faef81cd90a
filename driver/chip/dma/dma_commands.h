#pragma once
// The HAL commands of the DMA descriptor engines (codes 11, 12, 13, 44, 45, 46, 47, 51 and 52) and the
// completion adapters that finish their blocks.
//
// Host buffers travel as handles of the card's host-buffer table (dma_host_buffers.h): codes 11, 12, 44, 51
// and 52 carry it in parameter 1, codes 46 and 47 in the header's hostBuffer word. A block's hostBuffer
// handle is released when the block finishes (codes 13 and 45 have none).

#include <cstddef>

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/dma_engine_state.h"

namespace chip {

// Codes 11, 12, 13, 44, 45, 51, 52.
struct HalDmaBlock {
    HalCommandBlock header;
    ULONG length;  // 120
    ULONG first;   // 124: host-buffer handle, or the destination chip offset (13, 45)
    ULONG chip;    // 128: chip offset or port
};
static_assert(sizeof(HalDmaBlock) == 132);
static_assert(offsetof(HalDmaBlock, length) == 120);
static_assert(offsetof(HalDmaBlock, chip) == 128);

// Codes 46 and 47: the host side is the header's hostBuffer.
struct HalDma2Block {
    HalCommandBlock header;
    ULONG length;            // 120
    ULONG unused;            // 124
    ULONG chip;              // 128
    Dma2BlockFields fields;  // 132
    ULONG cipherMode;        // 272
    ULONG directionSelect;   // 276
};
static_assert(sizeof(HalDma2Block) == 280);
static_assert(offsetof(HalDma2Block, fields) == 132);
static_assert(offsetof(HalDma2Block, cipherMode) == 272);
static_assert(offsetof(HalDma2Block, directionSelect) == 276);

// Handler-area words (word n is byte 68 + 4n) the DMA handlers keep: copies of the first parameters for the
// dispatcher's bookkeeping, and whether the engine took the block.
inline constexpr ULONG kDmaAreaHost = 5;       // byte 88: parameter 1
inline constexpr ULONG kDmaAreaLength = 6;     // byte 92: parameter 0
inline constexpr ULONG kDmaAreaDirection = 7;  // byte 96: 1 towards the chip, 2 from it
inline constexpr ULONG kDmaAreaAccepted = 8;   // byte 100: 1 once the block is the engine's to finish

// Completion adapters (DmaRequestCallback): copy the request's status into its block, release the block's
// host buffer, return the request to its pool and finish the block.
void HalDmaCommandDone(ChipContext* context, DmaRequest* request, ULONG reserved1, ULONG reserved2);
void HalDma2CommandDone(ChipContext* context, DmaRequest* request, ULONG reserved1, ULONG reserved2);

}  // namespace chip
