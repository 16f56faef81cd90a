#pragma once
// The DMA capture channels: 49 channels that write captured data into chip memory in 4096-byte halves of an
// 8 KB ping-pong buffer. Each finished half is copied by the descriptor engine into the next block queued on
// its channel (code 56); the chip goes on filling the other half meanwhile. HAL commands 53-56 allocate,
// free, configure and queue; the 15 ms watchdog ends queued blocks whose owners gave up.
//
// Queued blocks carry their 4096-byte host buffer as a host-buffer handle in the header's hostBuffer word
// (dma_host_buffers.h); it is released when the block finishes.

#include <cstddef>

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/dma_channel_state.h"

namespace chip {

// Codes 53, 54 and 56.
struct HalDmaChannelBlock {
    HalCommandBlock header;
    ULONG channel;  // 120
};
static_assert(sizeof(HalDmaChannelBlock) == 124);

// Code 55.
struct HalDmaChannelConfigBlock {
    HalCommandBlock header;
    ULONG channel;                    // 120
    ULONG config[kDmaConfigWords];    // 124
    ULONG address[kDmaAddressWords];  // 192: a0, a1, a2, a3
};
static_assert(sizeof(HalDmaChannelConfigBlock) == 208);
static_assert(offsetof(HalDmaChannelConfigBlock, config) == 124);
static_assert(offsetof(HalDmaChannelConfigBlock, address) == 192);

// Every channel free and idle with nothing queued (DmaChannelsInit runs it after the index rings).
void DmaChannelTableInit(ChipContext* context);

// A channel number, or kDmaChannels when none is free or its buffer cannot be taken.
ULONG DmaChannelAlloc(ChipContext* context);
// 1 (also for a channel above 48), or -1 when the channel is not allocated or a copy is in progress.
LONG DmaChannelFree(ChipContext* context, ULONG channel);
// 0, or -1 with `*status`: 16 bad channel, 20 not allocated, 4 a word that does not fit its field, 18 no
// extra slot.
LONG DmaChannelConfigure(ChipContext* context, ULONG channel, const ULONG* config, const ULONG* address,
                         LONG* status);
// Queues a code-56 block: 2 pending, or -1 with its status set (16, 19, 4, 10, 7).
LONG DmaChannelQueue(ChipContext* context, HalCommandBlock* block);
// Run bit of a channel; -1 above 48.
LONG DmaChannelStart(ChipContext* context, ULONG channel);
LONG DmaChannelStop(ChipContext* context, ULONG channel);
void DmaChannelIrqEnable(ChipContext* context, ULONG channel);
void DmaChannelIrqDisable(ChipContext* context, ULONG channel);

// Chip offset of a host address in the frame-buffer window.
ULONG DmaChannelChipOffset(const ChipContext* context, ULONG_PTR address);

}  // namespace chip
