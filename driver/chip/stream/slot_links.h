#pragma once
// Chaining between stream slots: an input port fed by another slot's output, or an output channel that feeds
// another slot. The other slot counts the link (a linkCount of its matching channel or port, and its
// refCount), so it cannot close while chained to. Links are given back when the chaining slot closes, or
// when its create fails.

#include "driver/chip/stream/slot_table.h"

namespace chip {

// Chains input port `port` of `slot` to the slot `feeder` names: 0, or HAL_STATUS_BAD_STREAM when that handle
// is not an active slot.
LONG SlotLinkInput(ChipContext* context, StreamSlot* slot, ULONG port, StreamHandle feeder);
// Chains output channel `channel` to the slot `target` names, which must have `requiredFlag` in its create
// flags (0: none required): 0, or HAL_STATUS_BAD_STREAM.
LONG SlotLinkOutput(ChipContext* context, StreamSlot* slot, ULONG channel, StreamHandle target,
                    ULONG requiredFlag);
// Gives back every link `slot` holds, each once. Called without the slot's lock.
void SlotLinksRelease(ChipContext* context, StreamSlot* slot);

}  // namespace chip
