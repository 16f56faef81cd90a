// The DMA descriptor engines are not built yet.
#include "driver/chip/chip_engines.h"
#include "driver/chip/stub_support.h"

namespace chip {
LONG DmaSelfTest(ChipContext*) {
    return 0;
}
LONG DmaEngineInit(ChipContext*) {
    return 0;
}
void DmaBounceFree(ChipContext*) {}
void DmaInterruptService(ChipContext*) {}
void DmaDoneDpc(ChipContext*, ULONG) {}
void Dma2DoneDpc(ChipContext*, ULONG) {}
LONG HalDmaCommand(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* b) {
    return AnswerUnsupported(b);
}
}  // namespace chip
