#pragma once
// Per-card state of stream objects, kept inside the ChipContext.

namespace chip {

struct StreamRegistryState {};

}  // namespace chip
