#pragma once
// Per-card state of host pools and stream slots, kept inside the ChipContext.

namespace chip {

struct SlotTableState {};

}  // namespace chip
