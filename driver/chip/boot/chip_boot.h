#pragma once
// Chip boot: from reset to a running firmware with every engine initialised, with retries.

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"

namespace chip {

// BootChip, ChipHalt, HalReboot and the clock-mode command are part of the core's contract (chip_engines.h).

// How long a boot waits for in-flight work to drain before it gives up.
inline constexpr ULONG kBootDrainWaitMs = 2000;

// Frame-buffer offsets and pattern of the memory test.
inline constexpr ULONG kMemoryTestOffset = 256;
inline constexpr ULONG kMemoryTestPattern = 0xBADF00DA;

// Boot-time selections by chip identifier.
ULONG BootRemapClockMode(ULONG chipId, ULONG configuredMode);
ULONG BootBoardFlag(ULONG chipId);

}  // namespace chip
