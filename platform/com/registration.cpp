/*
 * Writes the platform's class catalogue to the registry, and runs the self-registration exports of
 * server modules. Both paths go through the glue functions and report an HRESULT.
 */
#include "platform/com/registration.h"

#include "platform/com/com_status.h"
#include "platform/com/object_base.h"
#include "platform/com/platform_classes.h"
#include "platform/com/platform_glue.h"

namespace com {

// Works on a copy of the catalogue, so its lock is not held during registry writes. The first
// failed write ends the run with SELFREG_E_CLASS, and keys written before it stay.
HRESULT InstallPlatformClasses() {
    return Guard([] {
        for (const PlatformClass& c : PlatformClasses()) {
            const std::wstring id = GuidText(c.clsid);
            const std::wstring classKey = L"CLSID\\" + id;
            // The && chain stops at the first failure. A class with server "com" gets
            // InprocServer32 = "@platform:com".
            bool written = detail::WriteClassesRootValue(classKey, L"", c.name) &&
                           detail::WriteClassesRootValue(classKey + L"\\InprocServer32", L"",
                                                         L"@platform:" + c.server) &&
                           detail::WriteClassesRootValue(classKey + L"\\InprocServer32", L"ThreadingModel",
                                                         c.threadingModel);
            if (written && !c.progId.empty()) {
                written = detail::WriteClassesRootValue(classKey + L"\\ProgID", L"", c.progId) &&
                          detail::WriteClassesRootValue(c.progId, L"", c.name) &&
                          detail::WriteClassesRootValue(c.progId + L"\\CLSID", L"", id);
            }
            if (!written) {
                return SELFREG_E_CLASS;
            }
        }
        return S_OK;
    });
}

HRESULT CallServerRegistration(std::wstring_view modulePath, ServerRegistration what) {
    DWORD error = 0;
    HMODULE module = detail::LoadModule(modulePath, &error);
    // A zero error is replaced because HRESULT_FROM_WIN32(0) is S_OK, which would report a failed
    // load as success.
    if (!module) {
        return error == ERROR_BAD_EXE_FORMAT ? CO_E_ERRORINDLL
                                             : HRESULT_FROM_WIN32(error ? error : ERROR_MOD_NOT_FOUND);
    }
    using Entry = HRESULT (*)();
    const char* name = what == ServerRegistration::kRegister ? "DllRegisterServer" : "DllUnregisterServer";
    auto entry = reinterpret_cast<Entry>(detail::ModuleExport(module, name));
    // The result is taken before FreeModule, since the entry's code may be unmapped by it.
    const HRESULT hr = entry ? entry() : CO_E_ERRORINDLL;
    detail::FreeModule(module);
    return hr;
}

}  // namespace com
