/*
 * Asks a capture driver for its instance number. The device's physical object name is widened into
 * a fixed buffer, the device is opened through its first capture interface path, and one control
 * call carries the name in and the number out in that same buffer. A failure along the way yields
 * 0.
 */
#include "hwaccess/mgr/driver_query.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hwaccess/devlookup/capture_interface.h"
#include "platform/dshow/uuids.h"

namespace nuvramgr {
namespace {

constexpr DWORD kPropertyBufferSize = 1000;

// The physical-device-object name as the buffer's leading UTF-16 text with its terminator.
std::optional<std::array<std::uint8_t, kInstanceNumberBufferSize>> QueryBuffer(HDEVINFO set,
                                                                               SP_DEVINFO_DATA& device) {
    std::array<char, kPropertyBufferSize + 1> name{};
    if (!SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME, nullptr,
                                           reinterpret_cast<BYTE*>(name.data()), kPropertyBufferSize,
                                           nullptr)) {
        return std::nullopt;
    }
    // The search is bounded by the size given to the call. With the answer's word at offset 1000,
    // the longest name accepted is 499 characters: 500 units of 2 bytes, terminator included.
    const std::size_t length = strnlen(name.data(), kPropertyBufferSize);
    // Room for the text and its terminator in front of the answer's word.
    if ((length + 1) * sizeof(char16_t) > kInstanceNumberOffset) {
        return std::nullopt;
    }
    // Zero-filled, which supplies the terminator and leaves the answer's word at 0 before the
    // call.
    std::array<std::uint8_t, kInstanceNumberBufferSize> buffer{};
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) {
            return std::nullopt;  // device object names are plain ASCII
        }
        const char16_t wide = c;
        // Copied bytewise because the byte array promises no alignment for char16_t; "AB" becomes
        // 41 00 42 00.
        std::memcpy(buffer.data() + i * sizeof(char16_t), &wide, sizeof wide);
    }
    return buffer;
}

}  // namespace

std::int32_t AskCaptureDriver(HDEVINFO set, SP_DEVINFO_DATA& device) {
    auto buffer = QueryBuffer(set, device);
    // The interface path is looked up only once the name is ready, so an unusable name ends the
    // query before the device is opened.
    const auto path = buffer ? qndevice::FirstCaptureInterfacePath(set, device) : std::nullopt;
    if (!path) {
        return 0;
    }
    HANDLE file = CreateFileA(path->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    DWORD returned = 0;
    std::int32_t number = 0;
    if (DeviceIoControl(file, kInstanceNumberIoctl, buffer->data(), kInstanceNumberBufferSize, buffer->data(),
                        kInstanceNumberBufferSize, &returned, nullptr)) {
        // Reached only when the control call succeeds; otherwise number keeps its 0 and the handle
        // is still closed below.
        std::memcpy(&number, buffer->data() + kInstanceNumberOffset, sizeof number);
    }
    CloseHandle(file);
    return number;
}

}  // namespace nuvramgr
