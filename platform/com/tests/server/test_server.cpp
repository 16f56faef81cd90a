// A small in-process server module: one class (an automation object, so it can be invoked by dispatch id),
// one class whose factory always fails, and the standard server exports.

#include "platform/com/tests/server/test_server_ids.h"

// Being weak, the symbol may stay undefined: its address is then null and the module still loads.
extern "C" __attribute__((weak)) void ComTestServerProbe(int event);

namespace {

using namespace com_test_server;

// Set on process attach and needed by DllRegisterServer to find the path of this module.
HMODULE g_module = nullptr;
com::ModuleCount g_objects;
// Net count of LockServer calls made through the Widget factory. DllCanUnloadNow refuses while it
// is not zero.
std::atomic<long> g_locks{0};

// Compares the address of the weak function with null before calling it, since a program without
// the probe leaves nothing to call.
void Report(int event) {
    if (ComTestServerProbe) {
        ComTestServerProbe(event);
    }
}

// Offers its methods by number only: there is no type information and no name lookup, so a caller
// must already know ids 1 and 2.
class Widget final : public com::ObjectBase<Widget, IDispatch, IPersist> {
  public:
    static constexpr bool kAggregatable = true;

    HRESULT GetClassID(CLSID* clsid) override {
        *clsid = kWidget;
        return S_OK;
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    // Method 1 adds its two arguments as 64-bit integers; method 2 gives back the length of its text.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT* badArgument) override {
        if (!params || params->cNamedArgs) {
            return DISP_E_NONAMEDARGS;
        }
        // Zero marks an unknown id, so a real method taking no arguments would need another way to
        // be told apart.
        const UINT expected = id == 1 ? 2 : id == 2 ? 1 : 0;
        if (expected == 0) {
            return DISP_E_MEMBERNOTFOUND;
        }
        if (params->cArgs != expected) {
            return DISP_E_BADPARAMCOUNT;
        }
        com::Variant answer;
        if (id == 1) {
            // Automation passes arguments in reverse, so the first one is in rgvarg[1]. Both are
            // copied, and the conversions below leave the caller's values alone.
            com::Variant a(params->rgvarg[1]), b(params->rgvarg[0]);
            // The position is the index in rgvarg, not the reading order. If both arguments are
            // bad, the first is converted first and index 1 is reported.
            for (auto [value, position] : {std::pair{&a, 1u}, std::pair{&b, 0u}}) {
                if (const HRESULT hr = value->ChangeType(VT_I8); FAILED(hr)) {
                    if (badArgument) {
                        *badArgument = position;
                    }
                    return hr;
                }
            }
            answer = com::Variant(std::int64_t{a.llVal + b.llVal});
        } else {
            // Anything that converts to text is accepted: an I4 of 1234 becomes "1234" and the
            // answer is 4.
            com::Variant text(params->rgvarg[0]);
            if (const HRESULT hr = text.ChangeType(VT_BSTR); FAILED(hr)) {
                return hr;
            }
            answer = com::Variant(std::uint32_t{SysStringLen(text.bstrVal)});
        }
        // A null result means the caller does not want the answer. Otherwise VariantCopy clears
        // what result held, so the caller must pass an initialised VARIANT.
        return result ? VariantCopy(result, &answer) : S_OK;
    }

  private:
    // Counts this object in g_objects for as long as it lives, which keeps DllCanUnloadNow from
    // answering S_OK.
    com::ModuleCount::Hold hold_{g_objects};
};

// Creates the key if it is missing, opens it if it exists, and writes one text value. An empty
// name sets the key's default value. The stored size is in bytes and includes the terminator.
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

// Can be obtained like any factory but creates nothing, so a failure of CreateInstance can be told
// from a class that is not found.
class BrokenFactory final : public com::ObjectBase<BrokenFactory, IClassFactory> {
  public:
    HRESULT CreateInstance(IUnknown*, REFIID, void** object) override {
        *object = nullptr;
        return kBrokenResult;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

extern "C" {

// Thread notifications fall through both branches, and attaching always succeeds.
__attribute__((visibility("default"))) BOOL DllMain(HINSTANCE module, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = module;
        Report(kAttach);
    } else if (reason == DLL_PROCESS_DETACH) {
        Report(kDetach);
    }
    return TRUE;
}

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    // The interface is checked before the class, so an unknown class asked for with an unsupported
    // interface answers E_NOINTERFACE.
    if (iid != IID_IUnknown && iid != IID_IClassFactory) {
        return E_NOINTERFACE;
    }
    if (clsid == kWidget) {
        // The callback receives true for a lock and false for an unlock, so balanced calls bring
        // g_locks back to zero.
        return com::CreateObject<com::ClassFactory<Widget>>(nullptr, iid, object,
                                                            [](bool lock) { g_locks += lock ? 1 : -1; });
    }
    if (clsid == kBrokenWidget) {
        return com::CreateObject<BrokenFactory>(nullptr, iid, object);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Class factories are not counted, only objects and locks.
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return g_objects.IsIdle() && g_locks.load() == 0 ? S_OK : S_FALSE;
}

// Writes what COM reads (InprocServer32, ProgID\\CLSID) and the usual companions.
__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(g_module, path, MAX_PATH);
    // Zero means failure, and a length of MAX_PATH means the path was cut short. Neither may reach
    // the registry.
    if (length == 0 || length >= MAX_PATH) {
        return SELFREG_E_CLASS;
    }
    const std::wstring widget = L"CLSID\\" + com::GuidText(kWidget);
    const std::wstring broken = L"CLSID\\" + com::GuidText(kBrokenWidget);
    const std::wstring id = com::GuidText(kWidget);
    // The chain stops at the first write that fails and leaves earlier keys in place;
    // DllUnregisterServer removes them. The broken class gets only its module path, so it can be
    // reached by class id but not by a ProgID.
    const bool written = SetString(widget, L"", L"Vemba Test Widget") &&
                         SetString(widget + L"\\InprocServer32", L"", path) &&
                         SetString(widget + L"\\InprocServer32", L"ThreadingModel", L"Both") &&
                         SetString(widget + L"\\ProgID", L"", kProgId) &&
                         SetString(widget + L"\\VersionIndependentProgID", L"", kVersionIndependentProgId) &&
                         SetString(kVersionIndependentProgId, L"", L"Vemba Test Widget") &&
                         SetString(std::wstring(kVersionIndependentProgId) + L"\\CLSID", L"", id) &&
                         SetString(std::wstring(kVersionIndependentProgId) + L"\\CurVer", L"", kProgId) &&
                         SetString(kProgId, L"", L"Vemba Test Widget") &&
                         SetString(std::wstring(kProgId) + L"\\CLSID", L"", id) &&
                         SetString(broken + L"\\InprocServer32", L"", path);
    return written ? S_OK : SELFREG_E_CLASS;
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    const std::wstring keys[] = {L"CLSID\\" + com::GuidText(kWidget),
                                 L"CLSID\\" + com::GuidText(kBrokenWidget), kVersionIndependentProgId,
                                 kProgId};
    for (const std::wstring& key : keys) {
        // Deletes the key with its subkeys. The result is ignored, so keys that were never written
        // do not make unregistering fail.
        RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    }
    return S_OK;
}

}  // extern "C"
