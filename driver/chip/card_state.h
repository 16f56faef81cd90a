#pragma once
// Per-card state of the smart-card reader, kept inside the ChipContext.

namespace chip {

struct CardReaderState {};

}  // namespace chip
