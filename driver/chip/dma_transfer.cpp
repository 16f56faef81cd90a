/*
 * Runs one synchronous DMA transfer between a host buffer and chip memory through the ordinary HAL
 * command path. Callers share a single command block in the context, guarded twice: the mutex is
 * held for the length of the call, while transferBlockBusy stays set until the engine has finished
 * with the block, which may be later. The flag is cleared by the completion callback, or by the
 * call itself when the handler never accepted the request.
 */
#include "driver/chip/dma_transfer.h"

#include "driver/chip/dma_commands.h"
#include "driver/chip/dma_host_buffers.h"
#include "driver/chip/hal_commands.h"
#include "driver/chip/hal_dispatch.h"

namespace chip {

namespace {

// Completion of the embedded block: the engine is done with it.
void TransferBlockDone(ChipContext* c, HalCommandBlock*, ULONG, ULONG) {
    InterlockedExchange(&c->dma.transferBlockBusy, 0);
}

class TransferMutex {
  public:
    explicit TransferMutex(ChipContext* c) : c_(c) {
        // At DISPATCH_LEVEL a thread may not block, so the zero timeout only tries the mutex.
        LARGE_INTEGER timeout =
            KeGetCurrentIrql() >= DISPATCH_LEVEL ? LARGE_INTEGER{} : RelativeMs(kDmaTransferMutexWaitMs);
        held_ = KeWaitForSingleObject(&c_->dmaTransferMutex, Executive, KernelMode, FALSE, &timeout) ==
                STATUS_SUCCESS;
    }
    ~TransferMutex() {
        if (held_) {
            KeReleaseMutex(&c_->dmaTransferMutex, FALSE);
        }
    }
    TransferMutex(const TransferMutex&) = delete;
    TransferMutex& operator=(const TransferMutex&) = delete;
    bool Held() const { return held_; }

  private:
    ChipContext* c_;
    bool held_ = false;
};

}  // namespace

LONG HalDmaTransfer(ChipContext* c, void* hostBuffer, ULONG chipAddress, ULONG length, ULONG direction) {
    if (direction != kDmaTransferToChip && direction != kDmaTransferFromChip) {
        return HAL_STATUS_FAILED;
    }
    if (c->powerState != kPowerD0) {
        return HAL_STATUS_NOT_READY;
    }
    TransferMutex mutex(c);
    // A block the engine still holds (its waiter gave up on it) is not reused until the engine lets go.
    if (!mutex.Held() || InterlockedCompareExchange(&c->dma.transferBlockBusy, 1, 0) != 0) {
        return HAL_STATUS_FAILED;
    }
    const ULONG handle = DmaHostBufferAttach(c, hostBuffer, length);

    auto& t = c->dma.transferBlock;
    // Clearing also resets handlerArea, so the accepted test below cannot see the previous
    // transfer's value.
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
    // Read while the mutex is held, since the next caller overwrites the block.
    const LONG status = b.status;
    DmaHostBufferRelease(c, handle);
    return status;
}

}  // namespace chip
