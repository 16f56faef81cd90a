// Host pools and stream slots are not built yet.
#include "driver/chip/chip_engines.h"

namespace chip {
NTSTATUS HostPoolsCreateFromSpecs(ChipContext*, const HostPoolSpec*) {
    return STATUS_SUCCESS;
}
void SlotTableInit(ChipContext*) {}
void SlotTableCommonBuffersFree(ChipContext*) {}
void HostPoolsFree(ChipContext*) {}
}  // namespace chip
