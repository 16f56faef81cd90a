// Message units and event registration of the MIPS ring are not built yet: no unit is ever free.
#include "driver/chip/slot_resources.h"

namespace chip {
MipsMessage* MipsMessageAlloc(ChipContext*, ULONG) {
    return nullptr;
}
void MipsMessageFree(ChipContext*, MipsMessage*) {}
LONG MipsEventRegister(ChipContext*, MipsEventHandler, ULONG index) {
    return index < 16 ? 0 : -1;
}
}  // namespace chip
