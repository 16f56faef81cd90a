#pragma once
// The user side of the device host's door in a program: device files ("\\?\" and "\\.\" paths) for
// CreateFile and DeviceIoControl, and the kernel-streaming categories of the graph runtime's device
// enumerator. Install() registers both once per module; the SetupAPI and configuration-manager calls and
// interfacesOf() install them on first use.

#include <string>
#include <vector>

#include "platform/devhost/door.h"
#include "platform/win32/windows.h"

namespace devhost {

void InstallUserSide();

// The enabled interfaces of a category in publication order, as the SetupAPI calls see them; empty when no
// host answers.
std::vector<InterfaceInfo> interfacesOf(const GUID& category);

// A device file open in this module: its path and CreateFile's access and share mode.
struct DeviceFileRecord {
    std::string path;
    DWORD access = 0;
    DWORD share = 0;
};
std::vector<DeviceFileRecord> openDeviceFiles();

}  // namespace devhost
