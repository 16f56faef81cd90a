#pragma once
// Chip boot: from reset to a running firmware with every engine initialised, with retries.

#include "driver/chip/chip_context.h"
#include "driver/chip/chip_engines.h"

namespace chip {

// 0 on success; -1 or the failing engine's result on failure.
LONG BootChip(ChipContext* context);
// Puts the chip back into reset; 0.
LONG ChipHalt(ChipContext* context);

// Result of a boot that could not start because work stayed in flight.
inline constexpr LONG kBootBusy = -2;
// How long a boot waits for in-flight work to drain before it gives up.
inline constexpr ULONG kBootDrainWaitMs = 2000;

// Code 57: reload the settings and boot again; 0 on success.
LONG HalReboot(ChipContext* context);
// Code 59: set (parameter 1 = 0) or read (1) the clock mode.
LONG HalClockModeCommand(ChipContext* context, ULONG reserved, HalMappingTable* owner,
                         HalCommandBlock* block);

// Frame-buffer offsets and pattern of the memory test.
inline constexpr ULONG kMemoryTestOffset = 256;
inline constexpr ULONG kMemoryTestPattern = 0xBADF00DA;

// Boot-time selections by chip identifier.
ULONG BootRemapClockMode(ULONG chipId, ULONG configuredMode);
ULONG BootBoardFlag(ULONG chipId);

}  // namespace chip
