/*
 * Builds the set of back-ends that mask selects for one device. Each helper creates one back-end
 * and gives null if it cannot be used, so a failure leaves its slot empty and the others still get
 * their try. Callers must therefore test a slot before using it. The two KS back-ends differ from
 * the rest: they are given the same control interface, found beforehand, and depend on mode as
 * well.
 */
#include "hwaccess/iic/backend_factory.h"

#include <cstring>
#include <string>

#include "hwaccess/iic/combus_access.h"
#include "hwaccess/iic/iic_handle.h"
#include "hwaccess/iic/ioctl_access.h"
#include "hwaccess/iic/ks_access.h"
#include "hwaccess/iic/urd_access.h"

namespace qniic {
namespace {

// The field may be full with no terminator, so the read stops at N; a full field gives all N
// characters.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The outside back-ends address the device by index only when the row asks the driver for it.
int OutsideDeviceIndex(const IicDeviceDesc& desc) {
    return desc.queryDriver ? desc.instanceNumber : 0;
}

// Serves both driver kinds; kind is what tells the two back-ends apart.
std::unique_ptr<CIicAccess> OpenUrd(UrdKind kind, const IicDeviceDesc& desc) {
    auto backend = std::make_unique<CIicUrdAccess>(kind);
    if (FAILED(backend->Open(OutsideDeviceIndex(desc)))) {
        return nullptr;
    }
    return backend;
}

std::unique_ptr<CIicAccess> OpenComBus(const IicDeviceDesc& desc) {
    auto backend = std::make_unique<CIicComBusAccess>();
    if (FAILED(backend->Open(OutsideDeviceIndex(desc)))) {
        return nullptr;
    }
    return backend;
}

// The KS back-ends stay only when they hold the filter's control interface.
template <typename Backend>
std::unique_ptr<CIicAccess> OnControl(const com::ComPtr<IKsControl>& control) {
    auto backend = std::make_unique<Backend>(control);
    if (!backend->HoldsControl()) {
        return nullptr;
    }
    return backend;
}

// Unlike the URD and COM bus back-ends, this one gets the instance number whatever queryDriver
// says, together with the instance id.
std::unique_ptr<CIicAccess> OpenIoctl(const IicDeviceDesc& desc) {
    auto backend = std::make_unique<CIicIoctlAccess>(FieldText(desc.instanceId), desc.instanceNumber);
    if (FAILED(backend->Open())) {
        return nullptr;
    }
    return backend;
}

}  // namespace

BackendSet OpenRequestedBackends(const IicDeviceDesc& desc, std::int32_t mask, std::int32_t mode) {
    // The slots start null, so a bit not set in mask looks the same as a failed open.
    BackendSet set;
    com::ComPtr<IKsControl> control;
    // Only the KS back-ends use the filter; looking it up for others would open a filter instance for
    // nothing.
    const bool ksAsked = (mask & (IIC_BACKEND_KSPROP | IIC_BACKEND_KSREG)) != 0;
    if (ksAsked && desc.countByFriendlyName && desc.captureFilterName[0] != '\0') {
        control = FindCaptureFilterControl(desc);
    }
    // Mode limits just the KS back-ends: with mode 0, a mask asking for KSPROP and PCIURD still
    // tries PCIURD.
    const bool ksAllowed = control && (mode == 1 || mode == 2);
    if ((mask & IIC_BACKEND_KSPROP) && ksAllowed) {
        set[BackendIndex(IIC_BACKEND_KSPROP)] = OnControl<CIicKsPropAccess>(control);
    }
    if ((mask & IIC_BACKEND_KSREG) && ksAllowed) {
        set[BackendIndex(IIC_BACKEND_KSREG)] = OnControl<CIicKsRegAccess>(control);
    }
    if (mask & IIC_BACKEND_PCIURD) {
        set[BackendIndex(IIC_BACKEND_PCIURD)] = OpenUrd(UrdKind::Pci, desc);
    }
    if (mask & IIC_BACKEND_I2CURD) {
        set[BackendIndex(IIC_BACKEND_I2CURD)] = OpenUrd(UrdKind::I2c, desc);
    }
    if (mask & IIC_BACKEND_COMBUS) {
        set[BackendIndex(IIC_BACKEND_COMBUS)] = OpenComBus(desc);
    }
    if (mask & IIC_BACKEND_IOCTL) {
        set[BackendIndex(IIC_BACKEND_IOCTL)] = OpenIoctl(desc);
    }
    return set;
}

}  // namespace qniic
