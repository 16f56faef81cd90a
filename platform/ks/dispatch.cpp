#include "platform/ks/dispatch.h"

#include "platform/ks/device.h"
#include "platform/ks/factory.h"
#include "platform/ks/filter.h"
#include "platform/ks/pin.h"
#include "platform/ks/property.h"

namespace ks {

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
    factory->Release();
    return CompleteIrp(irp, s);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT, PIRP irp) {
    FileTarget* target = FileTarget::FromIrp(irp);
    if (target) {
        target->CloseFile(irp);
    }
    return CompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT, PIRP irp) {
    FileTarget* target = FileTarget::FromIrp(irp);
    if (!target) {
        return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    switch (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_KS_PROPERTY: {
            const NTSTATUS s = DispatchProperty(*target, irp);
            return CompleteIrp(irp, s, irp->IoStatus.Information);
        }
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
        PoStartNextPowerIrp(irp);
        return CompleteIrp(irp, STATUS_NO_SUCH_DEVICE);
    }
    return device->DispatchPower(irp);
}

}  // namespace ks
