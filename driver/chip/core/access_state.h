#pragma once
// Per-card state of memory, port and identification commands, kept inside the ChipContext.

#include <array>

#include "platform/base/types.h"

namespace chip {

// One group of firmware boot options (code 260); the next firmware start hands a present group to the
// firmware's boot block.
struct BootOptionGroup {
    ULONG present = 0;
    std::array<ULONG, 6> words{};
};

// Both groups are cleared by every settings reload, so they survive a clock-mode reboot or a power change but
// not a reboot by code 57.
struct BootOptions {
    BootOptionGroup groupA;
    BootOptionGroup groupB;
};

struct AccessState {
    BootOptions bootOptions;
};

}  // namespace chip
