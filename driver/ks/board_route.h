#pragma once
// Bus routing of the dual CX2584x boards: GPIO pins 11, 13, 14 and 15 (mask 0xE800 of the output levels)
// switch I2C bus 0 to one decoder or one tuner. A route takes HalLock, saves the levels it found and drives
// its pin; its release (TunerRouteRelease) writes the saved levels back and lets HalLock go, once. The saved
// levels live in the ChipContext, so two cards never restore each other's.

#include "platform/kernel/wdm.h"

namespace chip {
struct ChipContext;
}

namespace zq2avs {

inline constexpr ULONG kBoardRouteMask = 0xE800;
inline constexpr ULONG kRouteDecoder0 = 0x4000;
inline constexpr ULONG kRouteDecoder1 = 0x8000;
inline constexpr ULONG kRouteTuner0 = 0x0800;
inline constexpr ULONG kRouteTuner1 = 0x2000;

// HalLock, then the levels saved and `levels` driven under the mask. 1, or 0 with HalLock released.
ULONG BoardRouteTake(chip::ChipContext* chip, ULONG levels);

// One GPIO request from non-paged pool: operation, mask and value; `read` receives the answer of a read.
// 1 when the chip layer answered 1; 0 for no memory or a failed request; `noMemory` tells the two apart.
ULONG BoardGpio(chip::ChipContext* chip, ULONG operation, ULONG mask, ULONG value, ULONG* read = nullptr,
                bool* noMemory = nullptr);

}  // namespace zq2avs
