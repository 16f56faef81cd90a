#pragma once
// Per-card state of memory, port and identification commands, kept inside the ChipContext.

namespace chip {

struct AccessState {};

}  // namespace chip
