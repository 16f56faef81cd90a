#pragma once
// Per-card state of the two on-chip I2C masters, kept inside the ChipContext.

namespace chip {

struct I2cState {};

}  // namespace chip
