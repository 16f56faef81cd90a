// Firmware download and message ring are not built yet: the start succeeds with nothing downloaded.
#include "driver/chip/chip_context.h"
#include "driver/chip/chip_engines.h"

namespace chip {
LONG FirmwareStart(ChipContext* c, const char*, const char*, ULONG, ULONG, ULONG) {
    c->engineRunning = 1;
    return 0;
}
void MipsEventHandlersClear(ChipContext*) {}
void FirmwareSettingsReset(ChipContext*) {}
void MipsInterruptService(ChipContext*) {}
void MipsMsgDoneDpc(ChipContext*, ULONG) {}
void MipsEventDpc(ChipContext*) {}
}  // namespace chip
