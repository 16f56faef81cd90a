#pragma once
// MIPS firmware download and start: the image (embedded, or a file for the developer load), the patch table
// of second-generation chips, the boot block, the start pulse and the boot handshake, the memory layout from
// the region the firmware reports, and the message ring over it. FirmwareStart itself is declared in
// chip_engines.h.

#include <span>

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"

namespace chip {

// Start kinds: which cores are released and whether the answer wait and boot handshake run.
enum FirmwareStartKind : ULONG {
    kStartNoCores = 0,           // nothing released; ring from the settings layout
    kStartCore0 = 1,             // handshake, ring
    kStartCore1 = 2,             // handshake, ring (the boot's kind)
    kStartBothCores = 3,         // handshake, ring
    kStartWithoutHandshake = 4,  // both cores released; no handshake, no ring
};

// Bounds of each handshake wait: 100 ticks, and one second in all.
inline constexpr ULONG kFirmwareWaitTicks = 100;
inline constexpr ULONG kFirmwareWaitMs = 1000;

// Chooses the embedded image for the chip, keeps it in the context and copies it into chip memory from
// `codeOffset` (second generation: from the page the caller selected, 1 MB per page; `codeOffset` must be 0
// there). 0, or -1 when the image does not fit the window or the embedded data is damaged.
LONG FirmwareImageCopy(ChipContext* context, ULONG codeOffset);
// Copies a file into chip memory from `codeOffset` in 1024-byte chunks; -1 when it cannot be opened or is
// longer than the window (second generation: the first 1 MB page) leaves room for.
LONG FirmwareFileLoad(ChipContext* context, const char* path, ULONG codeOffset, ULONG* length);
// Second generation: applies the patch table of the image in page 1 (`imageBytes` long) to page 0; -1 when
// the table runs past the image or a target lies outside the first 1 MB. Leaves page 0 selected.
LONG FirmwarePatchApply(ChipContext* context, ULONG imageBytes);

}  // namespace chip
