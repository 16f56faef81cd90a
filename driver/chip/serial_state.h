#pragma once
// Per-card state of the serial byte port, kept inside the ChipContext.

namespace chip {

struct SerialState {};

}  // namespace chip
