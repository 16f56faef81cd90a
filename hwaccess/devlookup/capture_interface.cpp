/*
 * Finds a device's first capture-category interface and returns its path, asking SetupAPI for the
 * size before the data.
 */
#include "hwaccess/devlookup/capture_interface.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/dshow/uuids.h"

namespace qndevice {

std::optional<std::string> FirstCaptureInterfacePath(HDEVINFO set, SP_DEVINFO_DATA& device) {
    SP_DEVICE_INTERFACE_DATA item{};
    item.cbSize = sizeof item;
    if (!SetupDiEnumDeviceInterfaces(set, &device, &AM_KSCATEGORY_CAPTURE, 0, &item)) {
        return std::nullopt;
    }
    DWORD required = 0;
    // With no buffer this call fails by design, so required is tested, not the result.
    SetupDiGetDeviceInterfaceDetailA(set, &item, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        return std::nullopt;
    }
    // DWORDs give the struct its alignment; the extra one covers the division's remainder: 50
    // bytes get 13 of them, or 52 bytes.
    std::vector<DWORD> storage(required / sizeof(DWORD) + 1);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
    // The fixed struct's size, not the buffer's, as SetupAPI demands.
    detail->cbSize = sizeof *detail;
    if (!SetupDiGetDeviceInterfaceDetailA(set, &item, detail, required, nullptr, nullptr)) {
        return std::nullopt;
    }
    constexpr std::size_t kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const char* path = reinterpret_cast<const char*>(detail) + kPathOffset;
    return std::string(path, strnlen(path, required - kPathOffset));
}

}  // namespace qndevice
