#pragma once
// Plug and play, power and the PCI bus driver. A kernel::PhysicalDevice is the device object that the bus
// driver creates for a PCI function: it answers configuration reads and writes from the function's
// PciConfigHandler at any time (also before the device is started), succeeds the other plug-and-play and
// power requests that reach it, carries the properties and registry key names its creator set, and names
// the device interfaces registered on it.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/base/guid.h"
#include "platform/kernel/driver_object.h"
#include "platform/kernel/resources.h"

// The configuration space of a PCI function, provided by the simulated card.
class PciConfigHandler {
  public:
    virtual ~PciConfigHandler() = default;
    // Answers the number of bytes moved.
    virtual ULONG ReadConfig(ULONG offset, void* buffer, ULONG length) = 0;
    virtual ULONG WriteConfig(ULONG offset, const void* buffer, ULONG length) = 0;
};

// Plug-and-play minor functions.
inline constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
inline constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
inline constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
inline constexpr UCHAR IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
inline constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
inline constexpr UCHAR IRP_MN_QUERY_STOP_DEVICE = 0x05;
inline constexpr UCHAR IRP_MN_CANCEL_STOP_DEVICE = 0x06;
inline constexpr UCHAR IRP_MN_QUERY_DEVICE_RELATIONS = 0x07;
inline constexpr UCHAR IRP_MN_QUERY_INTERFACE = 0x08;
inline constexpr UCHAR IRP_MN_QUERY_CAPABILITIES = 0x09;
inline constexpr UCHAR IRP_MN_QUERY_RESOURCES = 0x0A;
inline constexpr UCHAR IRP_MN_QUERY_RESOURCE_REQUIREMENTS = 0x0B;
inline constexpr UCHAR IRP_MN_QUERY_DEVICE_TEXT = 0x0C;
inline constexpr UCHAR IRP_MN_FILTER_RESOURCE_REQUIREMENTS = 0x0D;
inline constexpr UCHAR IRP_MN_READ_CONFIG = 0x0F;
inline constexpr UCHAR IRP_MN_WRITE_CONFIG = 0x10;
inline constexpr UCHAR IRP_MN_EJECT = 0x11;
inline constexpr UCHAR IRP_MN_SET_LOCK = 0x12;
inline constexpr UCHAR IRP_MN_QUERY_ID = 0x13;
inline constexpr UCHAR IRP_MN_QUERY_PNP_DEVICE_STATE = 0x14;
inline constexpr UCHAR IRP_MN_QUERY_BUS_INFORMATION = 0x15;
inline constexpr UCHAR IRP_MN_DEVICE_USAGE_NOTIFICATION = 0x16;
inline constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;

// Power minor functions.
inline constexpr UCHAR IRP_MN_WAIT_WAKE = 0x00;
inline constexpr UCHAR IRP_MN_POWER_SEQUENCE = 0x01;
inline constexpr UCHAR IRP_MN_SET_POWER = 0x02;
inline constexpr UCHAR IRP_MN_QUERY_POWER = 0x03;

inline constexpr ULONG PCI_WHICHSPACE_CONFIG = 0;
inline constexpr ULONG PCI_WHICHSPACE_ROM = 0x52696350;

NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp);
void PoStartNextPowerIrp(PIRP irp);
POWER_STATE PoSetPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE state);

enum DEVICE_REGISTRY_PROPERTY {
    DevicePropertyDeviceDescription = 0,
    DevicePropertyHardwareID = 1,
    DevicePropertyCompatibleIDs = 2,
    DevicePropertyBootConfiguration = 3,
    DevicePropertyBootConfigurationTranslated = 4,
    DevicePropertyClassName = 5,
    DevicePropertyClassGuid = 6,
    DevicePropertyDriverKeyName = 7,
    DevicePropertyManufacturer = 8,
    DevicePropertyFriendlyName = 9,
    DevicePropertyLocationInformation = 10,
    DevicePropertyPhysicalDeviceObjectName = 11,
    DevicePropertyBusTypeGuid = 12,
    DevicePropertyLegacyBusType = 13,
    DevicePropertyBusNumber = 14,
    DevicePropertyEnumeratorName = 15,
    DevicePropertyAddress = 16,
    DevicePropertyUINumber = 17,
    DevicePropertyInstallState = 18,
    DevicePropertyRemovalPolicy = 19
};

// Copies a property of a physical device. A short buffer gets STATUS_BUFFER_TOO_SMALL with the length
// needed; a property nobody set STATUS_OBJECT_NAME_NOT_FOUND; a device that is not a physical device
// STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT device, DEVICE_REGISTRY_PROPERTY property, ULONG bufferLength,
                             PVOID propertyBuffer, PULONG resultLength);

// Registers an interface of a category on a physical device; the link name (freed by the caller with
// RtlFreeUnicodeString) comes from the physical device's namer. Registering again answers the same link.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT physicalDevice, const GUID* interfaceClassGuid,
                                   PUNICODE_STRING referenceString, PUNICODE_STRING symbolicLinkName);
// STATUS_OBJECT_NAME_NOT_FOUND for a link nobody registered; STATUS_OBJECT_NAME_EXISTS when the state is
// already the one asked for.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING symbolicLinkName, BOOLEAN enable);

namespace kernel {

class PhysicalDevice {
  public:
    explicit PhysicalDevice(PciConfigHandler& config);
    ~PhysicalDevice();
    PhysicalDevice(const PhysicalDevice&) = delete;
    PhysicalDevice& operator=(const PhysicalDevice&) = delete;

    PDEVICE_OBJECT Object() { return &object_; }
    PciConfigHandler& Config() { return *config_; }

    void SetProperty(DEVICE_REGISTRY_PROPERTY property, std::vector<UCHAR> bytes);
    // A text property as the registry holds it: wchar_t text with its terminator.
    void SetStringProperty(DEVICE_REGISTRY_PROPERTY property, const std::wstring& text);
    void SetUlongProperty(DEVICE_REGISTRY_PROPERTY property, ULONG value);
    const std::vector<UCHAR>* Property(DEVICE_REGISTRY_PROPERTY property) const;

    // Registry paths of the device's hardware key and of its driver (software) key.
    void SetRegistryKeys(std::wstring deviceKey, std::wstring driverKey);
    const std::wstring& DeviceKey() const { return deviceKey_; }
    const std::wstring& DriverKey() const { return driverKey_; }

    using InterfaceNamer = std::function<std::wstring(const GUID& category, const std::wstring& reference)>;
    void SetInterfaceNamer(InterfaceNamer namer) { namer_ = std::move(namer); }
    std::wstring InterfaceLink(const GUID& category, const std::wstring& reference) const;

    // The physical device behind a device object, or null when it is not one.
    static PhysicalDevice* From(PDEVICE_OBJECT device);

  private:
    DEVICE_OBJECT object_;
    PciConfigHandler* config_;
    std::map<DEVICE_REGISTRY_PROPERTY, std::vector<UCHAR>> properties_;
    std::wstring deviceKey_;
    std::wstring driverKey_;
    InterfaceNamer namer_;
};

struct DeviceInterface {
    PDEVICE_OBJECT physicalDevice = nullptr;
    GUID category;
    std::wstring reference;
    std::wstring link;
};
// Enabled interfaces in the order they were registered, for the host to publish.
std::vector<DeviceInterface> EnabledInterfaces();

// Sends a plug-and-play request (status preset to STATUS_NOT_SUPPORTED) to the top of the device's stack
// and waits for it; `prepare` fills the parameters of the stack location. `information` receives the
// request's Information. In deterministic mode the wait runs the top loop, so it is a call of the host or a
// test, never of code inside a request.
NTSTATUS SendPnpIrp(PDEVICE_OBJECT device, UCHAR minorFunction,
                    const std::function<void(IO_STACK_LOCATION&)>& prepare = {},
                    ULONG_PTR* information = nullptr);
// Asks the stack what the device can do about power, presetting what the sender of the request presets.
NTSTATUS QueryCapabilities(PDEVICE_OBJECT device, DEVICE_CAPABILITIES& capabilities);
NTSTATUS SendStartDevice(PDEVICE_OBJECT device, PCM_RESOURCE_LIST raw, PCM_RESOURCE_LIST translated);
NTSTATUS SendPowerIrp(PDEVICE_OBJECT device, UCHAR minorFunction, POWER_STATE_TYPE type, POWER_STATE state,
                      POWER_ACTION action = PowerActionNone);

}  // namespace kernel
