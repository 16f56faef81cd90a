#pragma once
// The driver's face towards the operating system: the entry routine, the device descriptor and the device
// dispatch callbacks for plug and play and power.

#include "platform/ks/ks.h"

namespace zq2avs {

extern const KSDEVICE_DESCRIPTOR kDeviceDescriptor;

// Registers the device descriptor, then installs the device-control hook (also when the registration
// failed); answers the registration's status.
NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

NTSTATUS DeviceAdd(PKSDEVICE device);
NTSTATUS DeviceStartEntry(PKSDEVICE device, PIRP irp, PCM_RESOURCE_LIST translated,
                          PCM_RESOURCE_LIST untranslated);
NTSTATUS DevicePostStart(PKSDEVICE device);
void DeviceStop(PKSDEVICE device, PIRP irp);
// A removal under way (queried or surprise, until cancelled) is marked in the device state.
NTSTATUS DeviceQueryRemove(PKSDEVICE device, PIRP irp);
void DeviceCancelRemove(PKSDEVICE device, PIRP irp);
void DeviceSurpriseRemoval(PKSDEVICE device, PIRP irp);
void DeviceRemove(PKSDEVICE device, PIRP irp);
NTSTATUS DeviceQueryPower(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE deviceTo,
                          DEVICE_POWER_STATE deviceFrom, SYSTEM_POWER_STATE systemTo,
                          SYSTEM_POWER_STATE systemFrom, POWER_ACTION action);
void DeviceSetPower(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from);

}  // namespace zq2avs
