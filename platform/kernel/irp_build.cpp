/*
 * Builds request packets for the kernel and sends some of them. Each builder takes an IrpBlock,
 * fills the next stack location, which IoCallDriver makes the top device's own, and attaches
 * buffers as the control code or the device's flags ask. The block records what it owns and where
 * output goes back, for use at completion. A request whose buffers cannot be set up is never sent:
 * SendDeviceControl also reports that through its callback, while the Io builders discard the
 * block and return null.
 */
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/kernel/dma.h"
#include "platform/kernel/driver_object.h"
#include "platform/kernel/executive.h"
#include "platform/kernel/irp_internal.h"
#include "platform/kernel/lock_rank.h"

namespace kernel {
namespace {

// How long a kernel-built request may stay pending before the waiting sender gives up on it.
constexpr base::Duration kSendBound = std::chrono::seconds(600);

// The ownership flag is set only once the allocation has succeeded, so the block never claims a
// buffer it lacks.
void* AllocateSystemBuffer(IrpBlock& block, ULONG length) {
    void* buffer = ExAllocatePoolWithTag(NonPagedPool, length, kIrpBufferTag);
    if (buffer) {
        block.irp.AssociatedIrp.SystemBuffer = buffer;
        block.ownsSystemBuffer = true;
    }
    return buffer;
}

// The MDL is made without an IRP argument, so it has to be linked to the packet by hand; the flag
// then marks it as the block's to free.
bool AttachMdl(IrpBlock& block, void* buffer, ULONG length) {
    PMDL mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, nullptr);
    if (!mdl) {
        return false;
    }
    block.irp.MdlAddress = mdl;
    block.ownsMdl = true;
    return true;
}

struct SendState {
    RankedMutex mutex{lock_rank::kIrpRequest, "request wait"};
    std::condition_variable_any done;
    bool finished = false;
    IO_STATUS_BLOCK result;
};

}  // namespace

NTSTATUS SetUpControlBuffers(IrpBlock& block, ULONG code, const void* in, ULONG inLength, void* out,
                             ULONG outLength) {
    if ((inLength && !in) || (outLength && !out)) {
        return STATUS_INVALID_PARAMETER;
    }
    IRP& irp = block.irp;
    irp.UserBuffer = out;
    switch (METHOD_FROM_CTL_CODE(code)) {
        case METHOD_BUFFERED: {
            // One buffer serves both directions, so it takes the larger length: 4 bytes in and 16
            // out allocate 16, copy 4, zero the other 12 and set a copy-back length of 16.
            const ULONG length = std::max(inLength, outLength);
            if (length == 0) {
                return STATUS_SUCCESS;
            }
            auto* buffer = static_cast<std::uint8_t*>(AllocateSystemBuffer(block, length));
            if (!buffer) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            if (inLength) {
                std::memcpy(buffer, in, inLength);
            }
            std::memset(buffer + inLength, 0, length - inLength);  // no stale pool bytes reach the sender
            block.copyBackTo = outLength ? out : nullptr;
            block.copyBackLength = outLength;
            return STATUS_SUCCESS;
        }
        case METHOD_IN_DIRECT:
        case METHOD_OUT_DIRECT:
            if (inLength) {
                void* buffer = AllocateSystemBuffer(block, inLength);
                if (!buffer) {
                    return STATUS_INSUFFICIENT_RESOURCES;
                }
                std::memcpy(buffer, in, inLength);
            }
            if (outLength && !AttachMdl(block, out, outLength)) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            return STATUS_SUCCESS;
        default:
            // Of the four values two bits can hold, only METHOD_NEITHER is left: the driver gets
            // the sender's raw pointers, input here and output in UserBuffer. This must run before
            // IoCallDriver, while the next location is still the target's.
            IoGetNextIrpStackLocation(&irp)->Parameters.DeviceIoControl.Type3InputBuffer =
                const_cast<void*>(in);
            return STATUS_SUCCESS;
    }
}

IO_STATUS_BLOCK SendAndWait(PDEVICE_OBJECT device, PIRP irp) {
    // The callback holds its own reference to the state, so a completion that arrives after the
    // timeout still writes to live memory.
    auto state = std::make_shared<SendState>();
    irp->Block->onComplete = [state](const IO_STATUS_BLOCK& result) {
        std::lock_guard lock(state->mutex);
        state->result = result;
        state->finished = true;
        state->done.notify_all();
    };
    IoCallDriver(device, irp);
    auto finished = [&] {
        std::lock_guard lock(state->mutex);
        return state->finished;
    };
    // The driver may have completed the request inside IoCallDriver, and then no wait is needed.
    // The packet may be freed by now, so only the shared state is read.
    bool ok = finished();
    if (!ok && Executive::Get().Mode() == RunMode::Deterministic) {
        ok = Executive::Get().RunUntil(finished, kSendBound);
    } else if (!ok) {
        std::unique_lock lock(state->mutex);
        // The predicate is tested with the mutex already held, so it reads the flag directly;
        // calling the finished lambda here would lock the mutex twice.
        ok = state->done.wait_for(lock, kSendBound, [&] { return state->finished; });
    }
    if (!ok) {
        return IO_STATUS_BLOCK{STATUS_IO_TIMEOUT, 0};
    }
    std::lock_guard lock(state->mutex);
    return state->result;
}

NTSTATUS SendDeviceControl(PFILE_OBJECT file, ULONG code, const void* in, ULONG inLength, void* out,
                           ULONG outLength, KPROCESSOR_MODE requestorMode, Privilege privileged,
                           IoCompletionCallback onComplete) {
    PDEVICE_OBJECT top = IoGetRelatedDeviceObject(file);
    IrpBlock& block = AllocateIrpBlock(top->StackSize);
    PIRP irp = &block.irp;
    block.kernelOwned = true;
    block.privilege = privileged;
    irp->RequestorMode = requestorMode;
    irp->Tail.Overlay.OriginalFileObject = file;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    next->FileObject = file;
    next->Parameters.DeviceIoControl.OutputBufferLength = outLength;
    next->Parameters.DeviceIoControl.InputBufferLength = inLength;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    if (NTSTATUS s = SetUpControlBuffers(block, code, in, inLength, out, outLength); !NT_SUCCESS(s)) {
        irp->IoStatus.Status = s;
        block.copyBackTo = nullptr;
        block.onComplete = std::move(onComplete);
        FinishUnsent(block);
        return s;
    }
    // The reference is taken only after the buffers are in place, so the failure path above has
    // none to give back.
    ObReferenceObject(file);
    block.referencedFile = file;
    block.onComplete = std::move(onComplete);
    // The packet and its block may already be freed when this call returns, so nothing may touch
    // them afterwards.
    return IoCallDriver(top, irp);
}

}  // namespace kernel

PIRP IoBuildSynchronousFsdRequest(ULONG majorFunction, PDEVICE_OBJECT device, PVOID buffer, ULONG length,
                                  LARGE_INTEGER* startingOffset, PKEVENT event, PIO_STATUS_BLOCK iosb) {
    kernel::IrpBlock& block = kernel::AllocateIrpBlock(device ? device->StackSize : 1);
    PIRP irp = &block.irp;
    block.kernelOwned = true;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->UserEvent = event;
    irp->UserIosb = iosb;
    irp->UserBuffer = buffer;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = static_cast<UCHAR>(majorFunction);
    if (majorFunction != IRP_MJ_READ && majorFunction != IRP_MJ_WRITE) {
        return irp;
    }
    // Read and Write have the same members in the same order, so these assignments serve both.
    next->Parameters.Read.Length = length;
    next->Parameters.Read.ByteOffset.QuadPart = startingOffset ? startingOffset->QuadPart : 0;
    const ULONG flags = device ? device->Flags : 0;
    bool ok = true;
    // Buffered I/O wins when both flags are set; with neither, the driver has only UserBuffer. A
    // write is copied in now, a read is copied back on completion.
    if (length && (flags & DO_BUFFERED_IO)) {
        void* system = kernel::AllocateSystemBuffer(block, length);
        ok = system != nullptr;
        if (ok && majorFunction == IRP_MJ_WRITE) {
            std::memcpy(system, buffer, length);
        } else if (ok) {
            block.copyBackTo = buffer;
            block.copyBackLength = length;
        }
    } else if (length && (flags & DO_DIRECT_IO)) {
        ok = kernel::AttachMdl(block, buffer, length);
    }
    if (!ok) {
        kernel::DiscardUnsent(block);
        return nullptr;
    }
    return irp;
}

PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT device, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK iosb) {
    kernel::IrpBlock& block = kernel::AllocateIrpBlock(device->StackSize);
    PIRP irp = &block.irp;
    block.kernelOwned = true;
    irp->UserEvent = event;
    irp->UserIosb = iosb;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
    next->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    if (!NT_SUCCESS(kernel::SetUpControlBuffers(block, ioControlCode, inputBuffer, inputBufferLength,
                                                outputBuffer, outputBufferLength))) {
        // Null stands for both a missing buffer with a nonzero length and a failed allocation;
        // event and iosb get no report.
        kernel::DiscardUnsent(block);
        return nullptr;
    }
    return irp;
}
