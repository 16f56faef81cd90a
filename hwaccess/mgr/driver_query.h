#pragma once
// The outside capture drivers' instance-number query (device-control code 0x233FA4).

#include <cstdint>

#include "platform/devhost/setupapi/setupapi.h"

namespace nuvramgr {

inline constexpr DWORD kInstanceNumberIoctl = 0x233FA4;
inline constexpr DWORD kInstanceNumberBufferSize = 1004;
inline constexpr DWORD kInstanceNumberOffset = 1000;

// The driver's instance number for the device, 0 when any step fails.
std::int32_t AskCaptureDriver(HDEVINFO set, SP_DEVINFO_DATA& device);

}  // namespace nuvramgr
