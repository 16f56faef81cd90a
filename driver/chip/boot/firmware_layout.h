#pragma once
// The chip-memory layout of the firmware's areas: taken from the developer settings, then recomputed from
// the free region the firmware reports at boot. The region is the chip's word, so it is checked against the
// frame-buffer window before the driver writes anything there.

#include <optional>

#include "driver/chip/core/chip_settings.h"
#include "driver/chip/core/firmware_state.h"

namespace chip {

// The ten words as the settings set them. The last four keys do not say what they hold: MipsComListSize is
// the parameter area's offset, MipsComListOffset its size, DmaEnableInterrupt the ring's size and
// MipsHostComEnableInterrupt its offset.
ChipMemoryLayout ChipMemoryLayoutFromSettings(const ChipSettings& settings);
// Stores words 2-10 back into the settings words (MipsCodeOffset is the caller's and stays).
void ChipMemoryLayoutStore(const ChipMemoryLayout& layout, ChipSettings& settings);

// Words 2-10 recomputed for the region [offset, offset + size) that the firmware left to the host; the sizes
// stay as `configured` has them. nullopt when the region does not lie inside the first `windowBytes` of chip
// memory, is not word aligned, or cannot hold the descriptor lists, the parameter area and the ring at their
// worst-case lengths followed by the pool.
std::optional<ChipMemoryLayout> ChipMemoryLayoutFromRegion(const ChipMemoryLayout& configured, ULONG offset,
                                                           ULONG size, ULONGLONG windowBytes);

// True when [offset, offset + bytes) is word aligned and lies inside the card's frame-buffer window.
bool ChipWindowHolds(const ChipContext* context, ULONGLONG offset, ULONGLONG bytes);

}  // namespace chip
