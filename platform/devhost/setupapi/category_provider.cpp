/*
 * Asks the current door for a category's interfaces and appends a device description for each one
 * whose display name fits the limit; if the door fails, its status comes back as an HRESULT and
 * the list is left untouched.
 */
#include "platform/devhost/setupapi/category_provider.h"

#include "platform/devhost/door.h"
#include "platform/devhost/setupapi/win32_errors.h"
#include "platform/win32/text.h"

namespace devhost::setupapi {

HRESULT ProvideCategory(REFCLSID category, std::vector<dshow::DeviceDescription>* devices) {
    std::vector<InterfaceInfo> interfaces;
    if (const NTSTATUS s = currentDoor()->enumerateInterfaces(category, interfaces); !NT_SUCCESS(s)) {
        return HRESULT_FROM_WIN32(Win32ErrorOf(s));
    }
    for (const InterfaceInfo& info : interfaces) {
        const std::wstring path = win32::detail::WideFromUtf8(info.link);
        dshow::DeviceDescription device;
        device.displayName = L"@device:pnp:" + path;
        // The prefix has 12 characters, so a path of 187 gives 199 and is listed, while 188 gives
        // 200 and is left out.
        if (device.displayName.size() >= kDisplayNameLimit) {
            continue;  // a reader would cut off the channel its last characters name
        }
        device.friendlyName = win32::detail::WideFromUtf8(info.friendlyName);
        device.clsid = info.proxyClass;
        device.properties.emplace_back(L"DevicePath", path);
        devices->push_back(std::move(device));
    }
    return S_OK;
}

}  // namespace devhost::setupapi
