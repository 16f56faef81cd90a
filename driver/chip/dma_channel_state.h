#pragma once
// Per-card state of DMA channels and index rings, kept inside the ChipContext.

namespace chip {

struct DmaChannelState {};

}  // namespace chip
