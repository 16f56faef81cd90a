// Stream index rings are not built yet: no ring is ever free.
#include "driver/chip/slot_resources.h"

namespace chip {
ULONG IndexRingAlloc(ChipContext*) {
    return 16;
}
void IndexRingFree(ChipContext*, ULONG) {}
}  // namespace chip
