// A small in-process server module: one class (an automation object, so it can be invoked by dispatch id),
// one class whose factory always fails, and the standard server exports.

#include "platform/com/tests/server/test_server_ids.h"

extern "C" __attribute__((weak)) void ComTestServerProbe(int event);

namespace {

using namespace com_test_server;

com::ModuleCount g_objects;
std::atomic<long> g_locks{0};

void Report(int event) {
    if (ComTestServerProbe) {
        ComTestServerProbe(event);
    }
}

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
        const UINT expected = id == 1 ? 2 : id == 2 ? 1 : 0;
        if (expected == 0) {
            return DISP_E_MEMBERNOTFOUND;
        }
        if (params->cArgs != expected) {
            return DISP_E_BADPARAMCOUNT;
        }
        com::Variant answer;
        if (id == 1) {
            com::Variant a(params->rgvarg[1]), b(params->rgvarg[0]);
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
            com::Variant text(params->rgvarg[0]);
            if (const HRESULT hr = text.ChangeType(VT_BSTR); FAILED(hr)) {
                return hr;
            }
            answer = com::Variant(std::uint32_t{SysStringLen(text.bstrVal)});
        }
        return result ? VariantCopy(result, &answer) : S_OK;
    }

  private:
    com::ModuleCount::Hold hold_{g_objects};
};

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

__attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD reason, void*) {
    constexpr DWORD kProcessDetach = 0;
    constexpr DWORD kProcessAttach = 1;
    if (reason == kProcessAttach) {
        Report(kAttach);
    } else if (reason == kProcessDetach) {
        Report(kDetach);
    }
    return TRUE;
}

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) {
        return E_NOINTERFACE;
    }
    if (clsid == kWidget) {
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

}  // extern "C"
