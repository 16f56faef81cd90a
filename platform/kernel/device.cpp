/*
 * Models device stacks and the IRPs that travel down them. A request is built with one stack
 * location, filled in further by its caller, then sent through IoCallDriver, which searches from
 * the given device downwards for a handler. Completion copies the result to the caller, signals
 * its event and frees the IRP, so nobody may use the IRP after that.
 */
#include "platform/kernel/device.h"

#include <memory>

#include "platform/kernel/irql.h"

// The buffer is used in place, so it must outlive the request. Minor function and config space are
// not set here; the caller sets them through IoGetNextIrpStackLocation before sending.
PIRP IoBuildSynchronousFsdRequest(ULONG majorFunction, PDEVICE_OBJECT, PVOID buffer, ULONG length,
                                  LARGE_INTEGER* startingOffset, PKEVENT event, PIO_STATUS_BLOCK iosb) {
    auto irp = std::make_unique<IRP>();
    irp->Stack.MajorFunction = static_cast<UCHAR>(majorFunction);
    // The answer the caller gets if no device in the stack handles the request.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->UserEvent = event;
    irp->UserIosb = iosb;
    irp->SystemBuffer = buffer;
    irp->Stack.Parameters.ReadWriteConfig.Buffer = buffer;
    irp->Stack.Parameters.ReadWriteConfig.Length = length;
    irp->Stack.Parameters.ReadWriteConfig.Offset =
        startingOffset ? static_cast<ULONG>(startingOffset->QuadPart) : 0;
    return irp.release();
}

PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) {
    return &irp->Stack;
}

// Takes ownership of the IRP. The status block is written before the event is set, so a woken
// waiter finds it filled.
void IoCompleteRequest(PIRP irp, char) {
    std::unique_ptr<IRP> owned(irp);
    if (irp->UserIosb) {
        *irp->UserIosb = irp->IoStatus;
    }
    if (irp->UserEvent) {
        KeSetEvent(irp->UserEvent, 0, FALSE);
    }
}

namespace {

NTSTATUS PciBusDispatch(PDEVICE_OBJECT pdo, PIRP irp) {
    auto& stack = irp->Stack;
    auto& p = stack.Parameters.ReadWriteConfig;
    if (stack.MajorFunction == IRP_MJ_PNP && p.WhichSpace == PCI_WHICHSPACE_CONFIG &&
        (stack.MinorFunction == IRP_MN_READ_CONFIG || stack.MinorFunction == IRP_MN_WRITE_CONFIG)) {
        ULONG moved = stack.MinorFunction == IRP_MN_READ_CONFIG
                          ? pdo->PciFunction->ReadConfig(p.Offset, p.Buffer, p.Length)
                          : pdo->PciFunction->WriteConfig(p.Offset, p.Buffer, p.Length);
        irp->IoStatus.Information = moved;
        // A short transfer fails: 2 bytes moved of 4 asked gives STATUS_INVALID_PARAMETER, with 2
        // still in Information.
        irp->IoStatus.Status = moved == p.Length ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    }
    // Saved first, because completion frees the IRP.
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, 0);
    return status;
}

}  // namespace

NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        kernel::BugCheck("IoCallDriver above DISPATCH_LEVEL");
    }
    for (PDEVICE_OBJECT d = device; d; d = d->LowerDevice) {
        if (d->PciFunction) {
            return PciBusDispatch(d, irp);
        }
        PDRIVER_DISPATCH dispatch =
            d->DriverObject ? d->DriverObject->MajorFunction[irp->Stack.MajorFunction] : nullptr;
        // PnP requests bypass driver dispatch tables and sink to the PCI function, if the stack
        // has one.
        if (dispatch && irp->Stack.MajorFunction != IRP_MJ_PNP) {
            return dispatch(d, irp);
        }
    }
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, 0);
    return status;
}

// Takes no reference despite its name, which matches the empty ObDereferenceObject.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device) {
    while (device->AttachedDevice) {
        device = device->AttachedDevice;
    }
    return device;
}

void ObDereferenceObject(PVOID) {}

// Attaches above the current top, not directly to target, and returns the device now beneath
// source.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(target);
    top->AttachedDevice = source;
    source->LowerDevice = top;
    return top;
}

// Target is the lower device of the pair; both links are cleared together.
void IoDetachDevice(PDEVICE_OBJECT target) {
    if (target->AttachedDevice) {
        target->AttachedDevice->LowerDevice = nullptr;
        target->AttachedDevice = nullptr;
    }
}

namespace kernel {

// Keeps only a pointer, so the config handler must outlive this device.
PhysicalDevice::PhysicalDevice(PciConfigHandler& config) {
    object_.PciFunction = &config;
}

}  // namespace kernel
