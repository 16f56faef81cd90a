/*
 * Wraps the kernel services the chip layer needs: page selection for the frame-buffer window, DPCs
 * and timers, a coarse clock with busy-waiting, DMA common buffers, port access and PCI
 * configuration reads and writes. Most helpers take their kernel objects from the chip context and
 * keep no state of their own. Two results are stored there: the current frame-buffer page and the
 * PCI identity, which is read through synchronous PnP requests.
 */
#include "driver/chip/core/chip_os.h"

#include "driver/chip/core/chip_registers.h"

namespace chip {

void ChipSelectFbPage(ChipContext* context, ULONG page) {
    const ULONG value = ChipRead(context, reg::kFbPageSelect);
    // Only bits 8-14 change. Page 5 becomes 0x500; page 0x85 loses its top bit and also selects 5,
    // matching the page recorded below.
    ChipWrite(context, reg::kFbPageSelect, (value & ~reg::kFbPageMask) | ((page << 8) & reg::kFbPageMask));
    // Read back, so the switch has reached the chip before chip memory is touched.
    (void)ChipRead(context, reg::kFbPageSelect);
    context->frameBufferPage = page & 0x7F;
}

void ChipQueueDpc(ChipContext* context, DpcId dpc) {
    if (!KeInsertQueueDpc(&context->dpcs[dpc], nullptr, nullptr)) {
        KeInsertQueueDpc(&context->dpcs[dpc], nullptr, nullptr);
    }
}

void ChipTimerArm(ChipContext* context, TimerId timer, DpcId dpc, ULONG milliseconds) {
    KeSetTimer(&context->timers[timer], RelativeMs(milliseconds), &context->dpcs[dpc]);
}

void ChipTimerCancel(ChipContext* context, TimerId timer, DpcId dpc) {
    // The timer goes first: in the other order it could expire after the removal and queue the DPC
    // again. A DPC that is already running is not waited for.
    KeCancelTimer(&context->timers[timer]);
    KeRemoveQueueDpc(&context->dpcs[dpc]);
}

ULONGLONG HalTick() {
    return KeQueryInterruptTime() / 100000;
}

void HalDelayTicks(ChipContext*, ULONG count) {
    const ULONGLONG start = HalTick();
    // The wait starts somewhere inside a tick, so one extra tick is needed for the full time:
    // count 1 lasts between 10 and 20 ms, and count 0 still waits for the next tick.
    while (HalTick() - start < ULONGLONG(count) + 1) {
        KeStallExecutionProcessor(1000);
    }
}

PVOID ChipCommonBufferAlloc(ChipContext* context, ULONG length, ULONG* busAddress) {
    PHYSICAL_ADDRESS logical{};
    PVOID p = context->dmaAdapter->DmaOperations->AllocateCommonBuffer(context->dmaAdapter, length, &logical,
                                                                       FALSE);
    *busAddress = p ? static_cast<ULONG>(logical.QuadPart) : 0;
    return p;
}

void ChipCommonBufferFree(ChipContext* context, ULONG length, ULONG busAddress, PVOID host) {
    PHYSICAL_ADDRESS logical{};
    logical.QuadPart = busAddress;
    context->dmaAdapter->DmaOperations->FreeCommonBuffer(context->dmaAdapter, length, logical, host, FALSE);
}

namespace {
template <typename T>
T* PortAddress(ChipContext* context, ULONG offset) {
    return reinterpret_cast<T*>(static_cast<ULONG_PTR>(context->portStart + offset));
}
}  // namespace

ULONG ChipPortRead(ChipContext* context, ULONG offset, int width) {
    switch (width) {
        case 1:
            return READ_PORT_UCHAR(PortAddress<UCHAR>(context, offset));
        case 2:
            return READ_PORT_USHORT(PortAddress<USHORT>(context, offset));
        default:
            return READ_PORT_ULONG(PortAddress<ULONG>(context, offset));
    }
}

void ChipPortWrite(ChipContext* context, ULONG offset, int width, ULONG value) {
    switch (width) {
        case 1:
            WRITE_PORT_UCHAR(PortAddress<UCHAR>(context, offset), static_cast<UCHAR>(value));
            break;
        case 2:
            WRITE_PORT_USHORT(PortAddress<USHORT>(context, offset), static_cast<USHORT>(value));
            break;
        default:
            WRITE_PORT_ULONG(PortAddress<ULONG>(context, offset), value);
            break;
    }
}

// Must run at PASSIVE_LEVEL, as PnP requests require. The I/O manager frees the IRP on completion,
// so it is not touched after the call.
NTSTATUS PciConfigAccess(PDEVICE_OBJECT device, bool write, PVOID buffer, ULONG offset, ULONG length) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &done, &iosb);
    if (!irp) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // PnP requests must start with this status; it comes back unchanged when no driver in the
    // stack handles the request.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_PNP;
    stack->MinorFunction = write ? IRP_MN_WRITE_CONFIG : IRP_MN_READ_CONFIG;
    stack->Parameters.ReadWriteConfig = {PCI_WHICHSPACE_CONFIG, buffer, offset, length};
    NTSTATUS status = IoCallDriver(top, irp);
    if (status == STATUS_PENDING) {
        // The event and status block live on this stack frame, so the function may not return
        // before the request completes.
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    ObDereferenceObject(top);
    return status;
}

NTSTATUS ChipReadPciIds(ChipContext* context) {
    // A nonzero subsystem marks the identity as already read; a card reporting 0 there is read
    // again on each call.
    if (context->pciIds.subsystem != 0) {
        return 1;
    }
    ULONG ids = 0;
    ULONG subsystem = 0;
    UCHAR revision = 0;
    NTSTATUS s = PciConfigAccess(context->functionalDevice, false, &ids, 0, 4);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    s = PciConfigAccess(context->functionalDevice, false, &subsystem, 44, 4);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    s = PciConfigAccess(context->functionalDevice, false, &revision, 8, 1);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    // Stored only after all three reads succeed, so a failure leaves the context unchanged. The
    // low half is the vendor: 0x56781234 gives vendor 0x1234 and device 0x5678.
    context->pciIds.vendor = static_cast<USHORT>(ids);
    context->pciIds.device = static_cast<USHORT>(ids >> 16);
    context->pciIds.subsystemVendor = static_cast<USHORT>(subsystem);
    context->pciIds.subsystem = static_cast<USHORT>(subsystem >> 16);
    context->pciIds.revision = revision;
    return 1;
}

}  // namespace chip
