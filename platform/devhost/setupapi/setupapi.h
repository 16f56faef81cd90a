#pragma once
// The SetupAPI calls user mode finds its devices with, served by the device host's door (the current door
// of devhost::currentDoor()). Texts are the "A" forms (UTF-8).
//
// Semantics the callers rely on:
// - A device information set is a snapshot of the door's device tree taken when it is made; each set is its
//   own. With no device host running a set is empty, not an error.
// - Devices keep the order the host added them in; a device's interfaces keep the order the driver
//   published them in (a card's first capture interface is its first channel).
// - Every structure the caller hands in is checked by its cbSize (ERROR_INVALID_USER_BUFFER). Texts and
//   properties follow the two-call size protocol: a short or missing buffer answers ERROR_INSUFFICIENT_BUFFER
//   with the size required, and nothing is written into the buffer.
// - A destroyed or unknown set answers ERROR_INVALID_HANDLE; a device or interface record of another set
//   answers ERROR_INVALID_PARAMETER. Errors go through the last error. Every call is thread-safe.

#include "platform/base/guid.h"
#include "platform/win32/windows.h"

using HDEVINFO = void*;
using DEVINST = DWORD;
using PDEVINST = DEVINST*;

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;

struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;
    CHAR DevicePath[1];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_A = SP_DEVICE_INTERFACE_DETAIL_DATA_A*;

// The sizes a 64-bit caller puts into cbSize.
static_assert(sizeof(SP_DEVINFO_DATA) == 32);
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 8);

inline constexpr DWORD DIGCF_DEFAULT = 0x01;
inline constexpr DWORD DIGCF_PRESENT = 0x02;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x04;
inline constexpr DWORD DIGCF_PROFILE = 0x08;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;

inline constexpr DWORD SPINT_ACTIVE = 0x1;

inline constexpr DWORD SPDRP_DEVICEDESC = 0x00;
inline constexpr DWORD SPDRP_HARDWAREID = 0x01;
inline constexpr DWORD SPDRP_CLASS = 0x07;
inline constexpr DWORD SPDRP_CLASSGUID = 0x08;
inline constexpr DWORD SPDRP_FRIENDLYNAME = 0x0C;
inline constexpr DWORD SPDRP_PHYSICAL_DEVICE_OBJECT_NAME = 0x0E;

// SetupAPI's own errors.
inline constexpr DWORD ERROR_INVALID_REG_PROPERTY = 0xE0000209;

extern "C" {

// `classGuid` is an interface category with DIGCF_DEVICEINTERFACE, else a setup class (any class with
// DIGCF_ALLCLASSES); `enumerator` (optional) keeps the devices whose instance id starts with it and "\".
// Failure: INVALID_HANDLE_VALUE.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
// ERROR_NO_MORE_ITEMS past the last device.
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA device);
BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO set, PSP_DEVINFO_DATA device, PSTR id, DWORD idSize,
                                 PDWORD requiredSize);
// Hardware ids as REG_MULTI_SZ; description, class, class GUID, friendly name and PDO name as REG_SZ. A
// property the device does not have: ERROR_INVALID_DATA.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD property,
                                       PDWORD valueType, LPBYTE buffer, DWORD bufferSize,
                                       PDWORD requiredSize);
// The interfaces of one device (or of every device of the set when `device` is null) in a category.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* category, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA deviceInterface);
// The interface's path; `device` (optional) receives its device, also when the buffer is too short.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA deviceInterface,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA device);

}  // extern "C"

#define SetupDiGetClassDevs SetupDiGetClassDevsA
#define SetupDiGetDeviceInstanceId SetupDiGetDeviceInstanceIdA
#define SetupDiGetDeviceRegistryProperty SetupDiGetDeviceRegistryPropertyA
#define SetupDiGetDeviceInterfaceDetail SetupDiGetDeviceInterfaceDetailA
using SP_DEVICE_INTERFACE_DETAIL_DATA = SP_DEVICE_INTERFACE_DETAIL_DATA_A;
using PSP_DEVICE_INTERFACE_DETAIL_DATA = PSP_DEVICE_INTERFACE_DETAIL_DATA_A;
