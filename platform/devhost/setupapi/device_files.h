#pragma once
// Device files over the door: CreateFile of a "\\?\" or "\\.\" path opens a filter (each open its own
// instance), DeviceIoControl is one synchronous door call whose status becomes the Win32 error, CloseHandle
// closes the filter. A file keeps the door it was opened on; a handle the door declared dead answers
// ERROR_INVALID_HANDLE and never reaches an object of a later connection.

#include <memory>
#include <string>

#include "platform/win32/ext.h"

namespace devhost::setupapi {

std::unique_ptr<win32ext::DeviceSession> OpenDeviceFile(const std::string& path, DWORD access, DWORD share,
                                                        DWORD* error);

}  // namespace devhost::setupapi
