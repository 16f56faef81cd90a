#pragma once
// Per-card state of the GPIO block, kept inside the ChipContext.

namespace chip {

struct GpioState {};

}  // namespace chip
