// The request pools of the two DMA descriptor engines are not built yet: no record is ever free.
#include "driver/chip/slot_resources.h"

namespace chip {
DmaRequest* DmaRequestAlloc(ChipContext*) {
    return nullptr;
}
void DmaRequestFree(ChipContext*, DmaRequest*) {}
DmaRequest* Dma2RequestAlloc(ChipContext*) {
    return nullptr;
}
void Dma2RequestFree(ChipContext*, DmaRequest*) {}
}  // namespace chip
