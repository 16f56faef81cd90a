#include "driver/chip/dma/dma_transfer.h"

#include "driver/chip/core/hal_commands.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/core/kernel_mutex_guard.h"
#include "driver/chip/dma/dma_commands.h"
#include "driver/chip/dma/dma_host_buffers.h"

namespace chip {

namespace {

// Completion of the embedded block: the engine is done with it.
void TransferBlockDone(ChipContext* c, HalCommandBlock*, ULONG, ULONG) {
    InterlockedExchange(&c->dma.transferBlockBusy, 0);
}

}  // namespace

LONG HalDmaTransfer(ChipContext* c, void* hostBuffer, ULONG chipAddress, ULONG length, ULONG direction) {
    if (direction != kDmaTransferToChip && direction != kDmaTransferFromChip) {
        return HAL_STATUS_FAILED;
    }
    if (c->powerState != kPowerD0) {
        return HAL_STATUS_NOT_READY;
    }
    KernelMutexGuard mutex(c->dmaTransferMutex, RelativeMs(kDmaTransferMutexWaitMs));
    // A block the engine still holds (its waiter gave up on it) is not reused until the engine lets go.
    if (!mutex.Held() || InterlockedCompareExchange(&c->dma.transferBlockBusy, 1, 0) != 0) {
        return HAL_STATUS_FAILED;
    }
    const ULONG handle = DmaHostBufferAttach(c, hostBuffer, length);

    auto& t = c->dma.transferBlock;
    t = {};
    HalCommandBlock& b = t.header;
    b.size = sizeof(t);
    b.command = direction == kDmaTransferToChip ? HAL_CMD_DMA_TO_CHIP : HAL_CMD_DMA_FROM_CHIP;
    b.completion = HalCallbackHandle(TransferBlockDone);
    b.status = HAL_STATUS_PENDING;
    b.timeoutMs = 0xFFFFFFFF;
    t.params[0] = length;
    t.params[1] = handle;
    t.params[2] = chipAddress;
    static_assert(sizeof(t) == sizeof(HalDmaBlock));

    HalSubmitSync(c, &b, HalWait::Wait);
    if (b.handlerArea[kDmaAreaAccepted] == 0) {
        // Finished by the handler itself: no completion will come.
        InterlockedExchange(&c->dma.transferBlockBusy, 0);
    }
    const LONG status = b.status;
    DmaHostBufferRelease(c, handle);
    return status;
}

}  // namespace chip
