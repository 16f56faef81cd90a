#pragma once
// The command entries of the stream slot codes (15 to 20 and 58): take or check the slot, run the slot
// handler, and set the final status each code reports.

#include "driver/chip/chip_engines.h"

namespace chip {

LONG SlotCommandCreate(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);
LONG SlotCommandCreateA(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);
LONG SlotCommandCreateRouted(ChipContext* context, ULONG reserved, HalMappingTable* owner,
                             HalCommandBlock* block);
LONG SlotCommandClose(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);
LONG SlotCommandUpdate(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);
LONG SlotCommandWrite(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);
LONG SlotCommandRead(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);

}  // namespace chip
