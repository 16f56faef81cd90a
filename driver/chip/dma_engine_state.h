#pragma once
// Per-card state of the two DMA descriptor engines, kept inside the ChipContext.

namespace chip {

struct DmaEngineState {};

}  // namespace chip
