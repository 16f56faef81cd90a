/*
 * Plays both ends of plug-and-play and power requests: the bus driver that completes them at the
 * bottom of a device stack, and the helpers that build a request, send it to the top and wait. The
 * status preset by SendPnpIrp or SendPowerIrp travels down with the request, and BusPnp or
 * BusPower either replaces it or completes with it unchanged. PhysicalDevice links a device object
 * to its C++ owner, with BusDriver's address serving as the type test. Registered interfaces sit
 * in one list under gInterfacesMutex, start disabled and are switched on by a later call.
 */
#include "platform/kernel/pnp.h"

#include <cstring>
#include <mutex>
#include <optional>

#include "platform/kernel/irp_internal.h"
#include "platform/kernel/lock_rank.h"

namespace kernel {
namespace {

// The status goes in before IoCompleteRequest because the request may be gone once it is
// completed. The return value therefore comes from the parameter and is not read back, and a
// caller with an Information value to report sets it beforehand.
NTSTATUS Complete(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS ConfigAccess(PhysicalDevice& device, PIRP irp, const IO_STACK_LOCATION& location) {
    const auto& p = location.Parameters.ReadWriteConfig;
    // A zero-length transfer may come without a buffer; a null buffer with a length is refused
    // before the handler sees it.
    if (p.WhichSpace != PCI_WHICHSPACE_CONFIG || (p.Length && !p.Buffer)) {
        irp->IoStatus.Information = 0;
        return Complete(irp, STATUS_INVALID_PARAMETER);
    }
    const ULONG moved = location.MinorFunction == IRP_MN_READ_CONFIG
                            ? device.Config().ReadConfig(p.Offset, p.Buffer, p.Length)
                            : device.Config().WriteConfig(p.Offset, p.Buffer, p.Length);
    irp->IoStatus.Information = moved;
    // A partial transfer counts as a failure, yet Information still tells how far it got: with
    // Length 8 and a handler that moves 4 bytes, the request completes with Information 4 and
    // STATUS_INVALID_PARAMETER.
    return Complete(irp, moved == p.Length ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
}

// Requests a bus driver succeeds for its child; the others keep the status they came with.
bool BusSucceeds(UCHAR minor) {
    switch (minor) {
        case IRP_MN_START_DEVICE:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_QUERY_PNP_DEVICE_STATE:
        case IRP_MN_DEVICE_USAGE_NOTIFICATION:
        case IRP_MN_SURPRISE_REMOVAL:
            return true;
        // IRP_MN_QUERY_DEVICE_RELATIONS, for one, lands here: sent by SendPnpIrp, it completes
        // with the preset STATUS_NOT_SUPPORTED unless a driver above changed the status on the way
        // down.
        default:
            return false;
    }
}

// Answers nothing for a property that is unset or whose stored size is not that of a ULONG, so
// text stored under a numeric property is normally passed over instead of misread.
std::optional<ULONG> UlongProperty(const PhysicalDevice& device, DEVICE_REGISTRY_PROPERTY property) {
    const std::vector<UCHAR>* bytes = device.Property(property);
    if (!bytes || bytes->size() != sizeof(ULONG)) {
        return std::nullopt;
    }
    ULONG value;
    std::memcpy(&value, bytes->data(), sizeof value);
    return value;
}

// A PCI function of this bus: D0 while the system works, D3 in every sleeping state (no D1, D2 or wake),
// not removable by surprise. Address and UI number only when the device's creator set them.
NTSTATUS AnswerCapabilities(const PhysicalDevice& physical, PIRP irp, const IO_STACK_LOCATION& location) {
    PDEVICE_CAPABILITIES caps = location.Parameters.DeviceCapabilities.Capabilities;
    // Size and Version are checked before the first write, so a structure shorter than this layout
    // is not written past its end.
    if (!caps || caps->Size < sizeof(DEVICE_CAPABILITIES) || caps->Version != 1) {
        return Complete(irp, STATUS_INVALID_PARAMETER);
    }
    caps->DeviceState[PowerSystemUnspecified] = PowerDeviceUnspecified;
    caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
    // Covers indexes 2 to 6, so hibernate and shutdown get D3 along with the three sleeping
    // states. With indexes 0 and 1 set above, the seven entries are complete.
    for (int s = PowerSystemSleeping1; s < PowerSystemMaximum; ++s) {
        caps->DeviceState[s] = PowerDeviceD3;
    }
    caps->SystemWake = PowerSystemUnspecified;
    caps->DeviceWake = PowerDeviceUnspecified;
    caps->SurpriseRemovalOK = 0;
    // Without a usable property the field keeps the value it arrived with, which lets a sender's
    // 0xFFFFFFFF preset mean "unknown".
    if (auto address = UlongProperty(physical, DevicePropertyAddress)) {
        caps->Address = *address;
    }
    if (auto number = UlongProperty(physical, DevicePropertyUINumber)) {
        caps->UINumber = *number;
    }
    return Complete(irp, STATUS_SUCCESS);
}

// Requests that need the device's own data go to a helper that completes them; the rest are
// settled by the minor code alone. Either way the request is completed exactly once, inside
// Complete.
NTSTATUS BusPnp(PDEVICE_OBJECT device, PIRP irp) {
    PhysicalDevice* physical = PhysicalDevice::From(device);
    const IO_STACK_LOCATION& location = *IoGetCurrentIrpStackLocation(irp);
    if (location.MinorFunction == IRP_MN_READ_CONFIG || location.MinorFunction == IRP_MN_WRITE_CONFIG) {
        return ConfigAccess(*physical, irp, location);
    }
    if (location.MinorFunction == IRP_MN_QUERY_CAPABILITIES) {
        return AnswerCapabilities(*physical, irp, location);
    }
    return Complete(irp, BusSucceeds(location.MinorFunction) ? STATUS_SUCCESS : irp->IoStatus.Status);
}

// Has its own test because power minor codes overlap the plug-and-play ones: 0x02 is
// IRP_MN_SET_POWER here but IRP_MN_REMOVE_DEVICE in BusSucceeds. IRP_MN_WAIT_WAKE keeps the status
// it came with.
NTSTATUS BusPower(PDEVICE_OBJECT, PIRP irp) {
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    const bool succeeds = minor == IRP_MN_SET_POWER || minor == IRP_MN_QUERY_POWER;
    return Complete(irp, succeeds ? STATUS_SUCCESS : irp->IoStatus.Status);
}

// One driver object serves the physical devices, built on first use. Its address is an identity
// that PhysicalDevice::From compares, so a copy of it would not be recognized.
DRIVER_OBJECT& BusDriver() {
    static DRIVER_OBJECT driver = [] {
        DRIVER_OBJECT d;
        d.MajorFunction[IRP_MJ_PNP] = BusPnp;
        d.MajorFunction[IRP_MJ_POWER] = BusPower;
        return d;
    }();
    return driver;
}

struct InterfaceEntry {
    DeviceInterface data;
    bool enabled = false;
};
// Guards gInterfaces, both the list and the enabled flags inside it.
RankedMutex gInterfacesMutex(lock_rank::kInterfaces, "device interfaces");
std::vector<InterfaceEntry> gInterfaces;
std::atomic<int> gPhysicalSerial{0};

// Hands out a terminated pool copy of the link. The output string is written after the last point
// of failure, so it is untouched on error.
NTSTATUS CopyLink(const std::wstring& link, PUNICODE_STRING out) {
    UNICODE_STRING source;
    source.Buffer = const_cast<wchar_t*>(link.c_str());
    source.Length = static_cast<USHORT>(link.size() * sizeof(wchar_t));
    source.MaximumLength = source.Length;
    // A UNICODE_STRING counts bytes in 16 bits, terminator included in MaximumLength. With a
    // two-byte wchar_t, 32766 characters need 65534 bytes and pass, while 32767 need 65536 and are
    // refused.
    if (link.size() * sizeof(wchar_t) + sizeof(wchar_t) > 0xFFFF) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* buffer = static_cast<wchar_t*>(
        ExAllocatePoolWithTag(NonPagedPool, (link.size() + 1) * sizeof(wchar_t), kRtlStringTag));
    if (!buffer) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::wmemcpy(buffer, link.c_str(), link.size() + 1);
    out->Buffer = buffer;
    out->Length = source.Length;
    out->MaximumLength = static_cast<USHORT>(source.Length + sizeof(wchar_t));
    return STATUS_SUCCESS;
}

// Turns each char into one wchar_t without decoding, which is right for ASCII text such as a
// formatted GUID.
std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

}  // namespace

// The handler is kept by pointer and must outlive the device. The device object points back to
// this instance through DeviceExtension, so neither may move, which fits the deleted copy
// operations.
PhysicalDevice::PhysicalDevice(PciConfigHandler& config) : config_(&config) {
    object_.DriverObject = &BusDriver();
    object_.DeviceExtension = this;
    object_.PciFunction = &config;
    object_.DeviceType = FILE_DEVICE_BUS_EXTENDER;
    // The serial keeps default names apart within the process: the first device becomes
    // PCI\Function0, the next PCI\Function1. Both registry paths and the default link are built
    // from this name.
    const std::wstring instance = L"PCI\\Function" + std::to_wstring(gPhysicalSerial++);
    deviceKey_ =
        L"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" + instance + L"\\Device Parameters";
    driverKey_ = L"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\" + instance;
    SetUlongProperty(DevicePropertyLegacyBusType, PCIBus);
    SetUlongProperty(DevicePropertyBusNumber, 0);
    SetStringProperty(DevicePropertyEnumeratorName, L"PCI");
    // Captures the name by value, so links from this default namer do not change when
    // SetRegistryKeys replaces the registry paths.
    namer_ = [instance](const GUID& category, const std::wstring& reference) {
        std::wstring link = L"\\??\\" + instance + L"#" + Widen(base::FormatGuid(category));
        return reference.empty() ? link : link + L"\\" + reference;
    };
}

// Drops the device's interfaces, enabled or not; an entry left behind would let EnabledInterfaces
// hand out a pointer to a destroyed device object.
PhysicalDevice::~PhysicalDevice() {
    std::lock_guard lock(gInterfacesMutex);
    std::erase_if(gInterfaces, [this](const InterfaceEntry& e) { return e.data.physicalDevice == &object_; });
}

// The constructor stores BusDriver's address and `this` together, so a matching driver pointer
// means the extension can be cast. Null and other drivers' devices answer null.
PhysicalDevice* PhysicalDevice::From(PDEVICE_OBJECT device) {
    return device && device->DriverObject == &BusDriver()
               ? static_cast<PhysicalDevice*>(device->DeviceExtension)
               : nullptr;
}

void PhysicalDevice::SetProperty(DEVICE_REGISTRY_PROPERTY property, std::vector<UCHAR> bytes) {
    properties_[property] = std::move(bytes);
}

void PhysicalDevice::SetStringProperty(DEVICE_REGISTRY_PROPERTY property, const std::wstring& text) {
    // One extra character makes room for the terminator, which c_str() supplies to the copy: "PCI"
    // is stored as four wchar_t.
    std::vector<UCHAR> bytes((text.size() + 1) * sizeof(wchar_t));
    std::memcpy(bytes.data(), text.c_str(), bytes.size());
    SetProperty(property, std::move(bytes));
}

void PhysicalDevice::SetUlongProperty(DEVICE_REGISTRY_PROPERTY property, ULONG value) {
    std::vector<UCHAR> bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    SetProperty(property, std::move(bytes));
}

// The pointer leads into the map, so a caller copies what it needs before the property is set
// again or the device is destroyed.
const std::vector<UCHAR>* PhysicalDevice::Property(DEVICE_REGISTRY_PROPERTY property) const {
    auto it = properties_.find(property);
    return it == properties_.end() ? nullptr : &it->second;
}

void PhysicalDevice::SetRegistryKeys(std::wstring deviceKey, std::wstring driverKey) {
    deviceKey_ = std::move(deviceKey);
    driverKey_ = std::move(driverKey);
}

std::wstring PhysicalDevice::InterfaceLink(const GUID& category, const std::wstring& reference) const {
    return namer_(category, reference);
}

// Returns copies, so the caller can work through them without the lock; a later state change does
// not show in them.
std::vector<DeviceInterface> EnabledInterfaces() {
    std::lock_guard lock(gInterfacesMutex);
    std::vector<DeviceInterface> out;
    for (const InterfaceEntry& e : gInterfaces) {
        if (e.enabled) {
            out.push_back(e.data);
        }
    }
    return out;
}

NTSTATUS SendPnpIrp(PDEVICE_OBJECT device, UCHAR minorFunction,
                    const std::function<void(IO_STACK_LOCATION&)>& prepare, ULONG_PTR* information) {
    // The reference keeps the top device alive while the request is under way and is given back
    // after the wait. StackSize is read from the top device so that each driver below it finds a
    // stack location.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
    IrpBlock& block = AllocateIrpBlock(top->StackSize);
    block.kernelOwned = true;
    block.irp.IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(&block.irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = minorFunction;
    if (prepare) {
        // Runs after the function codes are set and before the request is sent, so it just needs
        // to fill Parameters.
        prepare(*next);
    }
    const IO_STATUS_BLOCK result = SendAndWait(top, &block.irp);
    ObDereferenceObject(top);
    if (information) {
        *information = result.Information;
    }
    return result.Status;
}

NTSTATUS QueryCapabilities(PDEVICE_OBJECT device, DEVICE_CAPABILITIES& capabilities) {
    capabilities = DEVICE_CAPABILITIES{};
    capabilities.Size = sizeof(DEVICE_CAPABILITIES);
    capabilities.Version = 1;
    capabilities.Address = 0xFFFFFFFF;
    capabilities.UINumber = 0xFFFFFFFF;
    // Capturing by reference is sound because SendPnpIrp waits for completion before it returns;
    // the drivers write straight into the caller's structure.
    return SendPnpIrp(device, IRP_MN_QUERY_CAPABILITIES, [&](IO_STACK_LOCATION& location) {
        location.Parameters.DeviceCapabilities.Capabilities = &capabilities;
    });
}

// Passes the two lists as bare pointers, so they must stay valid until this call returns.
NTSTATUS SendStartDevice(PDEVICE_OBJECT device, PCM_RESOURCE_LIST raw, PCM_RESOURCE_LIST translated) {
    return SendPnpIrp(device, IRP_MN_START_DEVICE, [&](IO_STACK_LOCATION& location) {
        location.Parameters.StartDevice.AllocatedResources = raw;
        location.Parameters.StartDevice.AllocatedResourcesTranslated = translated;
    });
}

// The power counterpart of SendPnpIrp. `type` tells the drivers which member of the `state` union
// to read, so the two must agree.
NTSTATUS SendPowerIrp(PDEVICE_OBJECT device, UCHAR minorFunction, POWER_STATE_TYPE type, POWER_STATE state,
                      POWER_ACTION action) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
    IrpBlock& block = AllocateIrpBlock(top->StackSize);
    block.kernelOwned = true;
    block.irp.IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(&block.irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = minorFunction;
    next->Parameters.Power.Type = type;
    next->Parameters.Power.State = state;
    next->Parameters.Power.ShutdownType = action;
    const IO_STATUS_BLOCK result = SendAndWait(top, &block.irp);
    ObDereferenceObject(top);
    return result.Status;
}

}  // namespace kernel

// Power requests take the ordinary call path, with no separate queue; that is why
// PoStartNextPowerIrp has nothing to release.
NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
    return IoCallDriver(device, irp);
}

void PoStartNextPowerIrp(PIRP) {}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT, POWER_STATE_TYPE, POWER_STATE state) {
    return state;
}

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT device, DEVICE_REGISTRY_PROPERTY property, ULONG bufferLength,
                             PVOID propertyBuffer, PULONG resultLength) {
    kernel::PhysicalDevice* physical = kernel::PhysicalDevice::From(device);
    if (!physical) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const std::vector<UCHAR>* value = physical->Property(property);
    if (!value) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    const auto needed = static_cast<ULONG>(value->size());
    // The length is reported before the buffer is judged, so a caller can ask with length 0 first:
    // a ULONG property then gives 4 and STATUS_BUFFER_TOO_SMALL. The earlier error returns leave
    // it unwritten.
    if (resultLength) {
        *resultLength = needed;
    }
    if (bufferLength < needed || (needed && !propertyBuffer)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(propertyBuffer, value->data(), needed);
    return STATUS_SUCCESS;
}

// Device, category and reference string together identify an interface; a missing reference string
// counts as an empty one.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT physicalDevice, const GUID* interfaceClassGuid,
                                   PUNICODE_STRING referenceString, PUNICODE_STRING symbolicLinkName) {
    kernel::PhysicalDevice* physical = kernel::PhysicalDevice::From(physicalDevice);
    if (!physical) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!interfaceClassGuid || !symbolicLinkName) {
        return STATUS_INVALID_PARAMETER;
    }
    std::wstring reference;
    if (referenceString && referenceString->Buffer) {
        reference.assign(referenceString->Buffer, referenceString->Length / sizeof(wchar_t));
    }
    std::wstring link;
    {
        std::lock_guard lock(kernel::gInterfacesMutex);
        for (const kernel::InterfaceEntry& e : kernel::gInterfaces) {
            if (e.data.physicalDevice == physicalDevice && e.data.category == *interfaceClassGuid &&
                e.data.reference == reference) {
                link = e.data.link;
            }
        }
        if (link.empty()) {
            // The namer runs with gInterfacesMutex held, so it must not call functions that take
            // this lock, such as EnabledInterfaces. The new entry starts disabled and stays out of
            // that list until IoSetDeviceInterfaceState enables it.
            link = physical->InterfaceLink(*interfaceClassGuid, reference);
            kernel::gInterfaces.push_back({{physicalDevice, *interfaceClassGuid, reference, link}, false});
        }
    }
    // Copying happens after the lock is released, so the pool is not entered under it. If the copy
    // fails the entry remains, and the next attempt finds the same link.
    return kernel::CopyLink(link, symbolicLinkName);
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING symbolicLinkName, BOOLEAN enable) {
    if (!symbolicLinkName || !symbolicLinkName->Buffer) {
        return STATUS_INVALID_PARAMETER;
    }
    const std::wstring link(symbolicLinkName->Buffer, symbolicLinkName->Length / sizeof(wchar_t));
    std::lock_guard lock(kernel::gInterfacesMutex);
    for (kernel::InterfaceEntry& e : kernel::gInterfaces) {
        // The first exact match is the one switched, so a custom namer has to give each interface
        // its own link.
        if (e.data.link == link) {
            // BOOLEAN may hold any nonzero value, hence the comparison with FALSE before it meets
            // a bool.
            if (e.enabled == (enable != FALSE)) {
                return STATUS_OBJECT_NAME_EXISTS;
            }
            e.enabled = enable != FALSE;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}
