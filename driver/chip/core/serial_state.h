#pragma once
// Per-card state of the serial byte port, kept inside the ChipContext.

#include "platform/base/types.h"

namespace chip {

struct SerialState {
    // Set by SerialInit on a second-generation chip once the port's lock is ready.
    ULONG initialised = 0;
    // 1 while a code-62 command owns the port: two commands never interleave their transfers.
    LONG busy = 0;
};

}  // namespace chip
