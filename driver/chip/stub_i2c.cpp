// The on-chip I2C masters are not built yet.
#include "driver/chip/chip_engines.h"
#include "driver/chip/stub_support.h"

namespace chip {
LONG I2cMasterInit(ChipContext*) {
    return 0;
}
void I2cMasterPollIrq(ChipContext*) {}
void I2cMasterComplete(ChipContext*, ULONG, ULONG) {}
LONG HalI2cCommand(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* b) {
    return AnswerUnsupported(b);
}
}  // namespace chip
