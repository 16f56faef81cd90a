#pragma once
// Per-card state of stream objects, kept inside the ChipContext: the registry of the card's StreamObjects.

#include "platform/base/types.h"
#include "platform/kernel/wdm.h"

namespace chip {

// Links of a StreamObject in the registry's circular list; the registry's head has the same shape.
struct StreamObjectLinks {
    StreamObjectLinks* next = nullptr;
    StreamObjectLinks* previous = nullptr;
};

struct StreamRegistryState {
    KSPIN_LOCK lock;
    // Circular list of StreamObjects; new objects go to the tail.
    StreamObjectLinks head;
    // Source of the per-object serial that read blocks carry in their header word 112.
    ULONG nextSerial = 0;
    ULONG ready = 0;
};

}  // namespace chip
