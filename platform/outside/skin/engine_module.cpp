// The skin engine's server module: the four exports COM and the registration tool call.

#include "platform/com/class_factory.h"
#include "platform/com/guid_text.h"
#include "platform/com/objbase.h"
#include "platform/outside/skin/skin_engine.h"
#include "platform/outside/skin/skin_engine_object.h"

namespace {

// Lets COM load the skin engine from this module and writes or removes its registry entries.
// DllMain has to store the module handle first, because registration derives the server path from
// it. Creation runs from DllGetClassObject through the factory to skin::CreateSkinEngine, and
// unloading waits until neither objects nor server locks remain.
HMODULE gModule = nullptr;
// Atomic because LockServer and DllCanUnloadNow may run on different threads.
std::atomic<long> gLocks{0};

class EngineFactory final : public com::ObjectBase<EngineFactory, IClassFactory> {
  public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        return skin::CreateSkinEngine(outer, iid, object);
    }
    HRESULT LockServer(BOOL lock) override {
        gLocks += lock ? 1 : -1;
        return S_OK;
    }
};

// Creates the key if it is missing. The stored size includes the terminator, as REG_SZ expects:
// "Apartment" is written as 10 characters.
bool SetString(const std::wstring& keyPath, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const bool set =
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL DllMain(HINSTANCE module, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        gModule = module;
    }
    return TRUE;
}

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (clsid != CLSID_SkinEngine) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return com::CreateObject<EngineFactory>(nullptr, iid, object);
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return skin::ModuleObjects().IsIdle() && gLocks.load() == 0 ? S_OK : S_FALSE;
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(gModule, path, MAX_PATH);
    // A result equal to MAX_PATH means the path was cut off, and a cut path must not be
    // registered.
    if (length == 0 || length >= MAX_PATH) {
        return SELFREG_E_CLASS;
    }
    const std::wstring key = L"CLSID\\" + com::GuidText(CLSID_SkinEngine);
    // The chain stops at the first write that fails.
    const bool written = SetString(key, L"", L"Vemba Skin Engine") &&
                         SetString(key + L"\\InprocServer32", L"", path) &&
                         SetString(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    return written ? S_OK : SELFREG_E_CLASS;
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    const std::wstring key = L"CLSID\\" + com::GuidText(CLSID_SkinEngine);
    // Removes InprocServer32 along with its parent. The result is ignored, so unregistering twice
    // succeeds as well.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    return S_OK;
}

}  // extern "C"
