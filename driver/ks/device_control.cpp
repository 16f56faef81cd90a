#include "driver/ks/device_control.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "driver/chip/bus/gpio_block.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/hal_commands.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/ks/device_state.h"
#include "platform/base/debug_log.h"

namespace zq2avs {

// One user block on its way through the chip layer. The kernel copy comes first, so the completion callback
// finds the record from the block it is handed.
struct HalRequest {
    alignas(8) UCHAR block[kI2cBlockBytes];
    PIRP irp = nullptr;
    DeviceState* state = nullptr;
    UCHAR* user = nullptr;   // the caller's buffer, written only when the block is final
    ULONG blockBytes = 0;    // bytes copied in and back
    ULONG outputLength = 0;  // the caller's buffer length
    // Who completes the request: the dispatching thread until it hands the request over, then the callback.
    std::atomic<LONG> phase{0};
    // The owner's reference and, while it runs, the cancel routine's.
    std::atomic<LONG> refs{1};
    HalRequest* previous = nullptr;
    HalRequest* next = nullptr;
    bool linked = false;

    chip::HalCommandBlock* Header() { return reinterpret_cast<chip::HalCommandBlock*>(block); }
};

namespace {

enum Phase : LONG { kDispatching = 0, kHandedOver = 1, kFinishedEarly = 2 };

std::atomic<PDRIVER_DISPATCH> gSavedDeviceControl{nullptr};

ULONG InformationOf(ULONG outputLength) {
    // The system's own count; no caller reads it (callers read the block's status word).
    return outputLength >= 2 ? outputLength - 2 : 0;
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG outputLength) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = InformationOf(outputLength);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

ULONG ReadWord(const UCHAR* bytes, ULONG offset) {
    ULONG value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

void WriteWord(UCHAR* bytes, ULONG offset, ULONG value) {
    std::memcpy(bytes + offset, &value, sizeof value);
}

bool IsUntrackedTimeout(ULONG t) {
    return (t >= 1 && t <= 9) || t == 0xFFFFFFFFu;
}

void Link(HalRequest* r) {
    DeviceState* s = r->state;
    KIRQL old;
    KeAcquireSpinLock(&s->halRequestLock, &old);
    r->next = s->halRequests;
    if (s->halRequests) {
        s->halRequests->previous = r;
    }
    s->halRequests = r;
    r->linked = true;
    KeReleaseSpinLock(&s->halRequestLock, old);
}

void Unlink(HalRequest* r) {
    DeviceState* s = r->state;
    KIRQL old;
    KeAcquireSpinLock(&s->halRequestLock, &old);
    if (r->linked) {
        (r->previous ? r->previous->next : s->halRequests) = r->next;
        if (r->next) {
            r->next->previous = r->previous;
        }
        r->previous = r->next = nullptr;
        r->linked = false;
    }
    KeReleaseSpinLock(&s->halRequestLock, old);
}

void Release(HalRequest* r) {
    if (r->refs.fetch_sub(1) == 1) {
        chip::PoolDelete(r, kTagHalRequest);
    }
}

// Marks the block aborted while the request table still holds it; its engine then ends it.
void MarkAborted(HalRequest* r) {
    chip::ChipContext* c = r->state->chip;
    chip::HalCommandBlock* b = r->Header();
    if (!c) {
        return;
    }
    chip::SpinLockGuard lock(c->requestLock);
    if (b->slot < chip::kRequestTableSlots && c->requests.slots[b->slot] == b) {
        b->abortReason = chip::kAbortCancelled;
    }
}

// Marks the block and, for a GPIO wait, has the GPIO block end it now rather than at its next sweep.
void AbortNow(HalRequest* r) {
    MarkAborted(r);
    if (r->Header()->command == chip::HAL_CMD_GPIO && r->state->chip) {
        chip::GpioSweepWaiters(r->state->chip, nullptr);
    }
}

// Copies the final block back and completes the request; the record goes with the owner's reference.
void Finish(HalRequest* r, NTSTATUS status) {
    PIRP irp = r->irp;
    r->Header()->completion = 0;  // the driver's own callback is none of the caller's business
    std::memcpy(r->user, r->block, r->blockBytes);
    Unlink(r);
    if (!IoSetCancelRoutine(irp, nullptr)) {
        // No routine, or a cancel routine that was called: it has left the request once it gave the cancel
        // lock back.
        KIRQL irql;
        IoAcquireCancelSpinLock(&irql);
        IoReleaseCancelSpinLock(irql);
    }
    const ULONG outputLength = r->outputLength;
    Release(r);
    Complete(irp, status, outputLength);
}

void CancelRoutine(PDEVICE_OBJECT, PIRP irp) {
    auto* r = static_cast<HalRequest*>(irp->Tail.Overlay.DriverContext[0]);
    r->refs.fetch_add(1);
    IoReleaseCancelSpinLock(irp->CancelIrql);
    VEMBA_DEBUG("ks", "HAL request cancelled: command %u", r->Header()->command);
    AbortNow(r);
    Release(r);
}

void BlockDone(chip::ChipContext*, chip::HalCommandBlock* block, ULONG, ULONG) {
    auto* r = reinterpret_cast<HalRequest*>(block);
    LONG expected = kDispatching;
    if (r->phase.compare_exchange_strong(expected, kFinishedEarly)) {
        return;  // the dispatching thread has not let go yet: it completes the request
    }
    Finish(r, STATUS_SUCCESS);
}

// The length a command's block must have on this road, or 0 for a command user mode may not send.
ULONG AllowedBlockBytes(ULONG command) {
    switch (command) {
        case chip::HAL_CMD_I2C:
            return kI2cBlockBytes;
        case chip::HAL_CMD_GPIO:
            return kGpioBlockBytes;
        default:
            return 0;
    }
}

NTSTATUS RunUserBlock(DeviceState* state, PIRP irp, UCHAR* user, ULONG outputLength) {
    // The command word is read once: what was checked is what runs.
    const ULONG command = ReadWord(user, offsetof(chip::HalCommandBlock, command));
    const ULONG bytes = AllowedBlockBytes(command);
    if (bytes == 0) {
        VEMBA_DEBUG("ks", "HAL request: command %u is not for user mode", command);
        WriteWord(user, offsetof(chip::HalCommandBlock, status), chip::HAL_STATUS_UNSUPPORTED);
        return Complete(irp, STATUS_SUCCESS, outputLength);
    }
    if (outputLength < bytes) {
        return Complete(irp, STATUS_INVALID_PARAMETER, outputLength);
    }
    HalRequest* r = chip::PoolNew<HalRequest>(kTagHalRequest);
    if (!r) {
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, outputLength);
    }
    std::memcpy(r->block, user, bytes);
    chip::HalCommandBlock* b = r->Header();
    b->command = command;
    // A block from user mode never carries a callback of its own; the driver's ends the request.
    b->completion = chip::HalCallbackHandle(BlockDone);
    if (IsUntrackedTimeout(b->timeoutMs)) {
        b->timeoutMs = kUserBlockTimeoutMs;
    }
    r->irp = irp;
    r->state = state;
    r->user = user;
    r->blockBytes = bytes;
    r->outputLength = outputLength;
    irp->Tail.Overlay.DriverContext[0] = r;
    Link(r);

    ULONG token = 0;
    chip::HalLock(state->chip, &token);
    const LONG result = chip::HalDispatchCommandSized(state->chip, 0, nullptr, b, bytes);
    chip::HalUnlock(state->chip, &token);

    if (result != chip::kHalPending) {
        const NTSTATUS status = result == chip::kHalFinished ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
        Finish(r, status);
        return status;
    }
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, CancelRoutine);
    if (std::atomic_ref<BOOLEAN>(irp->Cancel).load() && IoSetCancelRoutine(irp, nullptr)) {
        AbortNow(r);  // cancelled before the routine was in place
    }
    LONG expected = kDispatching;
    if (!r->phase.compare_exchange_strong(expected, kHandedOver)) {
        Finish(r, STATUS_SUCCESS);  // the block finished while it was being handed over
    }
    return STATUS_PENDING;
}

}  // namespace

void InstallDeviceControlHook(PDRIVER_OBJECT driver) {
    gSavedDeviceControl.store(driver->MajorFunction[IRP_MJ_DEVICE_CONTROL]);
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControlHook;
}

NTSTATUS DeviceControlHook(PDEVICE_OBJECT deviceObject, PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = location->Parameters.DeviceIoControl.IoControlCode;
    const ULONG outputLength = location->Parameters.DeviceIoControl.OutputBufferLength;
    DeviceState* state = DeviceStateFromDevice(KsGetDeviceForDeviceObject(deviceObject));
    if (!state || !state->chip) {
        return Complete(irp, STATUS_UNSUCCESSFUL, code == IOCTL_HAL_COMMAND ? outputLength : 2);
    }
    if (code != IOCTL_HAL_COMMAND) {
        PDRIVER_DISPATCH saved = gSavedDeviceControl.load();
        return saved ? saved(deviceObject, irp) : Complete(irp, STATUS_UNSUCCESSFUL, 2);
    }
    if (!irp->MdlAddress) {
        return Complete(irp, STATUS_INVALID_PARAMETER, outputLength);
    }
    // Between a request for a low-power state and the return to D0 the card's buses are not there to use.
    if (KeReadStateEvent(&state->chip->powerGate) == 0) {
        return Complete(irp, STATUS_DEVICE_NOT_READY, outputLength);
    }
    auto* user = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
    if (!user) {
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, outputLength);
    }
    // The buffer is as long as both the request and its memory say.
    const ULONG length = std::min(outputLength, MmGetMdlByteCount(irp->MdlAddress));
    if (length < chip::kHalHeaderBytes) {
        return Complete(irp, STATUS_INVALID_PARAMETER, outputLength);
    }
    return RunUserBlock(state, irp, user, length);
}

void HalRequestsAbortAll(DeviceState* state) {
    // Marked under the list lock with a reference each, ended by the engine after the lock is given back.
    constexpr ULONG kBatch = 64;
    HalRequest* taken[kBatch];
    ULONG count = 0;
    KIRQL old;
    KeAcquireSpinLock(&state->halRequestLock, &old);
    for (HalRequest* r = state->halRequests; r && count < kBatch; r = r->next) {
        r->refs.fetch_add(1);
        taken[count++] = r;
    }
    KeReleaseSpinLock(&state->halRequestLock, old);
    for (ULONG i = 0; i < count; ++i) {
        MarkAborted(taken[i]);
    }
    // The GPIO block ends its marked waiters at once rather than at its next sweep.
    chip::GpioSweepWaiters(state->chip, nullptr);
    for (ULONG i = 0; i < count; ++i) {
        Release(taken[i]);
    }
}

void HalRequestsFinishOrphans(DeviceState* state) {
    for (;;) {
        HalRequest* r = nullptr;
        KIRQL old;
        KeAcquireSpinLock(&state->halRequestLock, &old);
        r = state->halRequests;
        KeReleaseSpinLock(&state->halRequestLock, old);
        if (!r) {
            return;
        }
        // The chip is gone: no engine will end this block any more.
        VEMBA_DEBUG("ks", "HAL request ended with the device: command %u", r->Header()->command);
        r->Header()->status = chip::HAL_STATUS_FAILED;
        r->phase.store(kFinishedEarly);
        Finish(r, STATUS_CANCELLED);
    }
}

ULONG HalRequestsPending(DeviceState* state) {
    ULONG count = 0;
    KIRQL old;
    KeAcquireSpinLock(&state->halRequestLock, &old);
    for (HalRequest* r = state->halRequests; r; r = r->next) {
        ++count;
    }
    KeReleaseSpinLock(&state->halRequestLock, old);
    return count;
}

}  // namespace zq2avs
