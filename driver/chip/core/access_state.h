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

// The two identification words (image bytes 256 and 260) of the firmware image the last firmware start
// chose; reported by code 256.
struct FirmwareImageIdentity {
    ULONG chosen = 0;
    ULONG word256 = 0;
    ULONG word260 = 0;
};

struct AccessState {
    BootOptions bootOptions;
    FirmwareImageIdentity firmwareImage;
};

}  // namespace chip
