// The GPIO block is not built yet.
#include "driver/chip/chip_engines.h"
#include "driver/chip/stub_support.h"

namespace chip {
LONG GpioInit(ChipContext*) {
    return 0;
}
void GpioInterruptService(ChipContext*) {}
void GpioDpc(ChipContext*) {}
LONG HalGpioCommand(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* b) {
    return AnswerUnsupported(b);
}
}  // namespace chip
