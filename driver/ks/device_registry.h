#pragma once
// Registry access of the KS layer, all at PASSIVE_LEVEL. Every routine answers 0 (or a null handle) on any
// failure and reports no details.

#include "platform/kernel/wdm.h"

namespace zq2avs {

struct DeviceState;

// Opens the device's software (driver) key into the state; answers the handle or 0.
HANDLE RegOpenDeviceKey(DeviceState* state);
void RegCloseDeviceKey(DeviceState* state);
// Creates or opens a subkey; `created` is 1 when it did not exist before.
HANDLE RegCreateSubkey(HANDLE parent, const wchar_t* name, ACCESS_MASK access, ULONG* created);
// A partial-information query of a value into `buffer`; 1 or 0.
ULONG RegQueryValue(HANDLE key, const wchar_t* name, PVOID buffer, ULONG length);
// Reads a string value of `key` as ANSI text into `buffer` (`capacity` bytes, terminator included). A
// default, when given, is copied first (one that does not fit answers 0). 1 when the value replaced the
// buffer's contents; 0 when the value is missing, empty, not a string or too long (the default stays).
// `length` receives the length of the text in the buffer, without its terminator.
ULONG RegReadString(HANDLE key, const char* valueName, char* buffer, ULONG capacity, ULONG* length,
                    const char* defaultText);

}  // namespace zq2avs
