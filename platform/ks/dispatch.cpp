/*
 * Routes the driver object's requests to the framework objects behind them. A create finds its
 * parent through the device's factories or, when the file has a related file, through that file's
 * filter; later requests find their object through the file. Create, close and control requests
 * are completed here with a status, while plug-and-play and power requests for a known device are
 * handed over to it whole. A stream request is completed as soon as its frame is queued or
 * refused, and the frame's sink hears the real end.
 */
#include "platform/ks/dispatch.h"

#include <cstring>

#include "platform/ks/device.h"
#include "platform/ks/factory.h"
#include "platform/ks/filter.h"
#include "platform/ks/pin.h"
#include "platform/ks/property.h"

namespace ks {

// The request is gone once IoCompleteRequest runs, so the answer comes from the parameter, and
// callers must not touch the irp after this call.
NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchCreate(PDEVICE_OBJECT deviceObject, PIRP irp) {
    Device* device = Device::FromDeviceObject(deviceObject);
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (!device || !file) {
        return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    // A related file means the open is relative to an open filter, so it makes a pin; an open
    // without one names a factory and makes a filter.
    if (PFILE_OBJECT related = file->RelatedFileObject) {
        FileTarget* parent = FileTarget::FromFile(related);
        if (!parent || parent->TargetType() != FileTarget::Type::Filter || !parent->ControlMutex()) {
            return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
        }
        return CompleteIrp(irp, Pin::Create(*static_cast<Filter*>(parent), irp));
    }
    FilterFactory* factory = device->FindFactory(file->FileName);
    if (!factory) {
        return CompleteIrp(irp, STATUS_OBJECT_NAME_NOT_FOUND);
    }
    const NTSTATUS s = Filter::Create(*factory, irp);
    // FindFactory returned a reference. The filter took its own in its constructor, so this one is
    // dropped whether or not the create succeeded.
    factory->Release();
    return CompleteIrp(irp, s);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT, PIRP irp) {
    FileTarget* target = FileTarget::FromIrp(irp);
    // A close cannot be refused: the status of CloseFile is dropped, and a file without a target
    // still completes with success.
    if (target) {
        target->CloseFile(irp);
    }
    return CompleteIrp(irp, STATUS_SUCCESS);
}

namespace {

// A frame for a pin: queued, or refused with its sink told; either way the request says the framework took
// it.
NTSTATUS DispatchStream(FileTarget& target, PIRP irp) {
    Frame* frame = FrameOfRequest(irp);
    if (!frame) {
        // Only the host's own frames stream; a request from user mode carries none.
        return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    const bool write =
        IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode == IOCTL_KS_WRITE_STREAM;
    NTSTATUS s;
    if (target.TargetType() != FileTarget::Type::Pin) {
        s = STATUS_INVALID_DEVICE_REQUEST;
        // The flight ends before the sink is called, because the sink may send the same frame
        // again at once.
        if (frame->BeginFlight()) {
            frame->EndFlight();
            frame->Sink().frameCompleted(*frame, s);
        }
    } else {
        s = static_cast<Pin&>(target).Stream().Accept(*frame, write);
    }
    // kFrameTaken keeps SendFrame from calling the sink a second time.
    return CompleteIrp(irp, s, kFrameTaken);
}

NTSTATUS DispatchReset(FileTarget& target, PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    const void* in = location->Parameters.DeviceIoControl.Type3InputBuffer;
    if (target.TargetType() != FileTarget::Type::Pin) {
        return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    if (!in || location->Parameters.DeviceIoControl.InputBufferLength < sizeof(ULONG)) {
        return CompleteIrp(irp, STATUS_INVALID_BUFFER_SIZE);
    }
    ULONG value;
    std::memcpy(&value, in, sizeof value);
    if (value != KSRESET_BEGIN && value != KSRESET_END) {
        return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
    }
    // A pin has no control mutex once its filter has closed, and then there is nothing left to
    // reset.
    PKMUTEX control = target.ControlMutex();
    if (!control) {
        return CompleteIrp(irp, STATUS_INVALID_DEVICE_STATE);
    }
    NTSTATUS s;
    {
        // The inner block releases the mutex before the request is completed.
        MutexHold hold(control);
        s = static_cast<Pin&>(target).Reset(static_cast<KSRESET>(value));
    }
    return CompleteIrp(irp, s);
}

}  // namespace

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT, PIRP irp) {
    FileTarget* target = FileTarget::FromIrp(irp);
    if (!target) {
        return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    switch (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_KS_PROPERTY: {
            const NTSTATUS s = DispatchProperty(*target, irp);
            // The property handlers leave their byte count in IoStatus.Information. It is passed
            // on because the default argument would overwrite it with 0.
            return CompleteIrp(irp, s, irp->IoStatus.Information);
        }
        case IOCTL_KS_READ_STREAM:
        case IOCTL_KS_WRITE_STREAM:
            return DispatchStream(*target, irp);
        case IOCTL_KS_RESET_STATE:
            return DispatchReset(*target, irp);
        default:
            return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT deviceObject, PIRP irp) {
    Device* device = Device::FromDeviceObject(deviceObject);
    if (!device) {
        return CompleteIrp(irp, STATUS_NO_SUCH_DEVICE);
    }
    return device->DispatchPnp(irp);
}

NTSTATUS DispatchPower(PDEVICE_OBJECT deviceObject, PIRP irp) {
    Device* device = Device::FromDeviceObject(deviceObject);
    if (!device) {
        // The power manager must be told it may send the next power request before this one is
        // completed.
        PoStartNextPowerIrp(irp);
        return CompleteIrp(irp, STATUS_NO_SUCH_DEVICE);
    }
    return device->DispatchPower(irp);
}

}  // namespace ks
