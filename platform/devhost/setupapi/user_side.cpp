#include "platform/devhost/setupapi/user_side.h"

#include <mutex>

#include "platform/devhost/setupapi/category_provider.h"
#include "platform/devhost/setupapi/device_files.h"
#include "platform/dshow/system/device_provider.h"
#include "platform/win32/ext.h"

namespace devhost {

void InstallUserSide() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char* prefix : {"\\\\?\\", "\\\\.\\"}) {
            win32ext::RegisterDeviceBackend(prefix, setupapi::OpenDeviceFile);
        }
        dshow::RegisterDeviceProvider(setupapi::ProvideCategory);
    });
}

std::vector<InterfaceInfo> interfacesOf(const GUID& category) {
    InstallUserSide();
    std::vector<InterfaceInfo> interfaces;
    if (!NT_SUCCESS(currentDoor()->enumerateInterfaces(category, interfaces))) {
        interfaces.clear();
    }
    return interfaces;
}

}  // namespace devhost
