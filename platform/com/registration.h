#pragma once
// Registration of classes in HKEY_CLASSES_ROOT: the platform's own classes, and server modules through
// their DllRegisterServer and DllUnregisterServer exports.

#include <string_view>

#include "platform/com/interface.h"

namespace com {

// Writes every class of the catalogue: CLSID\{id} = name, its InprocServer32 = "@platform:NAME" with its
// ThreadingModel, and its ProgID (both ways) when it has one.
HRESULT InstallPlatformClasses();

enum class ServerRegistration { kRegister, kUnregister };

// Loads the module, calls DllRegisterServer or DllUnregisterServer, and unloads it again. A module without
// the export answers CO_E_ERRORINDLL; a module that cannot be loaded, as CoCreateInstance would answer.
HRESULT CallServerRegistration(std::wstring_view modulePath, ServerRegistration what);

}  // namespace com
