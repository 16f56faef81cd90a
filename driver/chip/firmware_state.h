#pragma once
// Per-card state of firmware download, message ring and events, kept inside the ChipContext.

namespace chip {

struct MipsState {};

}  // namespace chip
