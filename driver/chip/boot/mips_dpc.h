#pragma once
// The mailbox interrupt's DPC bookkeeping, shared by the ring and the event path: the interrupt side counts
// every DPC it queues, each DPC run lowers the count once, in step with the chip interrupt, so the stop path
// can wait for it to reach zero.

#include "driver/chip/core/chip_context.h"

namespace chip {

// Queues the DPC and counts it, only when it was not already waiting.
void MipsDpcQueue(ChipContext* context, DpcId dpc);
// Lowers the count at the end of a DPC queued by MipsDpcQueue.
void MipsDpcDone(ChipContext* context);

}  // namespace chip
