#pragma once
// What the COM runtime asks of the Win32 layer: the HKEY_CLASSES_ROOT store and module loading.

#include <optional>
#include <string>
#include <string_view>

#include "platform/com/win32_types.h"

namespace com::detail {

// The default string value of HKEY_CLASSES_ROOT\keyPath; nullopt when the key or the value is missing.
std::optional<std::wstring> ReadClassesRootDefault(std::wstring_view keyPath);

// Creates the key HKEY_CLASSES_ROOT\keyPath as needed and sets a string value ("" names the default one).
bool WriteClassesRootValue(std::wstring_view keyPath, std::wstring_view name, std::wstring_view value);

// Loads a module (its attach runs); null with the Win32 error on failure.
HMODULE LoadModule(std::wstring_view path, DWORD* error);
void* ModuleExport(HMODULE module, const char* name);
// Drops one load of the module (its detach runs on the last).
void FreeModule(HMODULE module);

}  // namespace com::detail
