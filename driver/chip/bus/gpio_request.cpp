/*
 * Turns a caller's GpioRequest into a pool-allocated command block and sends it through the HAL
 * dispatcher. Most operations are submitted synchronously, and their outcome is copied back before
 * the call returns. A wait instead hands its block to the GPIO waiter list and carries the request
 * pointer inside it, so the completion callback can find the request again. The request must
 * therefore stay valid until its completion routine runs.
 */
#include "driver/chip/bus/gpio_request.h"

#include <cstring>
#include <memory>

#include "driver/chip/bus/gpio_block.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/hal_commands.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/core/kernel_mutex_guard.h"

namespace chip {

namespace {

// The request of a wait travels in the block's handler area, from byte 76.
constexpr std::size_t kRequestOffset = 76;
// With 8-byte pointers the request fills bytes 76 to 83, which must end before the time-out field.
static_assert(kRequestOffset + sizeof(GpioRequest*) <= offsetof(HalCommandBlock, timeoutMs));

struct PoolBlockDelete {
    void operator()(GpioCommandBlock* block) const { PoolDelete(block, kTagKelm); }
};
using PoolBlock = std::unique_ptr<GpioCommandBlock, PoolBlockDelete>;

bool KnownOperation(ULONG operation) {
    switch (operation) {
        case kGpioWritePins:
        case kGpioWriteLevels:
        case kGpioReadInputs:
        case kGpioWritePinsInverted:
        case kGpioWait:
        case kGpioRelease:
        case kGpioReadLevels:
            return true;
        default:
            return false;
    }
}

// Copied bytewise because offset 76 is not a multiple of 8, so a 64-bit pointer there may be
// misaligned.
void StoreRequest(GpioCommandBlock& b, GpioRequest* r) {
    std::memcpy(reinterpret_cast<UCHAR*>(&b.header) + kRequestOffset, &r, sizeof r);
}

GpioRequest* LoadRequest(HalCommandBlock* header) {
    GpioRequest* r = nullptr;
    std::memcpy(&r, reinterpret_cast<const UCHAR*>(header) + kRequestOffset, sizeof r);
    return r;
}

}  // namespace

LONG HalGpioRequest(ChipContext* c, GpioRequest* request) {
    if (!request) {
        return HAL_STATUS_FAILED;
    }
    GpioRequest& r = *request;
    if (!KnownOperation(r.operation) || (r.operation == kGpioWait && !r.completion)) {
        r.status = HAL_STATUS_BAD_PARAM;
        return HAL_STATUS_FAILED;
    }
    if (c->powerState != kPowerD0) {
        r.status = HAL_STATUS_NOT_READY;
        return HAL_STATUS_FAILED;
    }
    // Held only for this call: a pending wait does not keep it, so a later release request can get
    // in.
    KernelMutexGuard mutex(c->gpioMutex);
    if (!mutex.Held()) {
        return HAL_STATUS_FAILED;
    }
    // Declared after the mutex: a waited block is freed before the mutex is released.
    PoolBlock block(PoolNew<GpioCommandBlock>(kTagKelm));
    if (!block) {
        r.status = HAL_STATUS_NO_MEMORY;
        return HAL_STATUS_NO_MEMORY;
    }
    block->header.size = sizeof(GpioCommandBlock);
    block->header.command = HAL_CMD_GPIO;
    block->header.status = HAL_STATUS_PENDING;
    block->header.timeoutMs = 0xFFFFFFFF;
    block->operation = r.operation;
    block->mask = r.argument;
    block->result = r.value;
    block->value = r.thirdArgument;

    if (r.operation == kGpioWait) {
        block->header.completion = HalCallbackHandle(HalGpioAsyncDone);
        StoreRequest(*block, request);
        // Set before dispatch, since the completion may write the final status before dispatch
        // returns.
        r.status = HAL_STATUS_PENDING;
        // Pending: the block belongs to the waiter list now, and HalGpioAsyncDone frees it. The request may
        // already be completed on another processor, so nothing of it is touched after this.
        if (HalDispatchCommand(c, 0, nullptr, &block->header) == kHalPending) {
            (void)block.release();
            return HAL_STATUS_DONE;
        }
        // The wait was refused, so the block is still owned here and is freed on return.
        r.status = block->header.status;
        return HAL_STATUS_FAILED;
    }

    const NTSTATUS submitted = HalSubmitSync(c, &block->header, HalWait::Wait);
    r.status = block->header.status;
    // Only reads change the caller's value: inputs 0xA5 under mask 0x0F give 0x05.
    if (r.operation == kGpioReadInputs || r.operation == kGpioReadLevels) {
        r.value = block->result;
    }
    return NT_SUCCESS(submitted) && r.status == HAL_STATUS_DONE ? HAL_STATUS_DONE : HAL_STATUS_FAILED;
}

void HalGpioAsyncDone(ChipContext*, HalCommandBlock* header, ULONG, ULONG) {
    // Takes back the ownership given up at dispatch; the block is freed on every return path,
    // after the routine has run.
    PoolBlock block(reinterpret_cast<GpioCommandBlock*>(header));
    GpioRequest* r = LoadRequest(header);
    if (!r) {
        return;
    }
    r->status = block->header.status;
    r->argument = block->mask;
    // After an event this holds all bits collected, not just the masked ones: mask 0x3 with events
    // 0x6 gives 0x6.
    r->value = block->result;
    r->thirdArgument = block->value;
    if (r->completion) {
        r->completion(r);
    }
}

}  // namespace chip
