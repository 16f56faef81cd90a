#include "platform/devhost/setupapi/user_side.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/devhost/setupapi/category_provider.h"
#include "platform/devhost/setupapi/device_files.h"
#include "platform/dshow/system/device_provider.h"
#include "platform/win32/ext.h"

namespace devhost {
namespace {

// The services keep calling into the code that registered with them for the life of the process, so a
// module carrying the user side stays mapped once it installed it, even after its last FreeLibrary.
void KeepThisModuleMapped() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&KeepThisModuleMapped), &info) && info.dli_fname) {
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

}  // namespace

void InstallUserSide() {
    static std::once_flag once;
    std::call_once(once, [] {
        KeepThisModuleMapped();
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
