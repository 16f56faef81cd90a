// DMA channels and index rings are not built yet.
#include "driver/chip/chip_engines.h"
#include "driver/chip/stub_support.h"

namespace chip {
// The empty entries keep no channel or ring state, so they may be called in any order and any
// number of times.
void DmaChannelsInit(ChipContext*) {}
void DmaChannelWatchdog(ChipContext*) {}
void IndexRingIsr(ChipContext*) {}
void IndexRingDpc(ChipContext*) {}
void DmaChannelDoneIsr(ChipContext*) {}
void DmaChannelDoneDpc(ChipContext*) {}
// Reserves no channel and changes only the block's status.
LONG HalDmaChannelAlloc(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* b) {
    return AnswerUnsupported(b);
}
LONG HalDmaChannelFree(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* b) {
    return AnswerUnsupported(b);
}
LONG HalDmaChannelConfig(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* b) {
    return AnswerUnsupported(b);
}
// Nothing is queued, so no later completion follows; the block is already finished on return.
LONG HalDmaChannelQueue(ChipContext*, ULONG, HalMappingTable*, HalCommandBlock* b) {
    return AnswerUnsupported(b);
}
}  // namespace chip
