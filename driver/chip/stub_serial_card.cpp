// The serial byte port and the card reader are not built yet.
#include "driver/chip/chip_engines.h"
#include "driver/chip/stub_support.h"

namespace chip {
LONG SerialInit(ChipContext*) {
    return 0;
}
LONG HalSerialCommand(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* b) {
    return AnswerUnsupported(b);
}
void CardInterruptService(ChipContext*) {}
void CardDpc(ChipContext*, ULONG, ULONG) {}
}  // namespace chip
