/*
 * Writes or removes the registry entries through which a module's classes are created and its
 * filters are found. AMovieDllRegisterServer2 looks up the module's own path and hands it, with
 * the module's template table, to RegisterTemplates, which works through the table one template at
 * a time. Registering stops at the first failure, while removing carries on and remembers that
 * something failed.
 */
#include "platform/dshow/base/registration.h"

#include <dlfcn.h>

#include "platform/com/guid_text.h"
#include "platform/dshow/system/filter_store.h"
#include "platform/dshow/system/registry_key.h"

namespace dshow {
namespace {

// dladdr maps the address of the template table to the loaded module that holds it, so the path is
// that module's. The result is empty when the lookup fails.
std::wstring ModulePath() {
    Dl_info info{};
    if (!dladdr(static_cast<const void*>(&g_Templates), &info) || !info.dli_fname) {
        return {};
    }
    std::wstring path;
    for (const char* c = info.dli_fname; *c; ++c) {
        // The cast keeps bytes above 127 positive: 0xE9 becomes the wide character 0xE9, where a
        // signed char would be sign-extended first.
        path.push_back(static_cast<unsigned char>(*c));
    }
    return path;
}

HRESULT RegisterOne(const CFactoryTemplate& t, const std::wstring& server) {
    const std::wstring classKey = L"CLSID\\" + com::GuidText(*t.m_ClsID);
    auto key = detail::RegistryKey::Create(HKEY_CLASSES_ROOT, classKey);
    auto inproc = detail::RegistryKey::Create(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32");
    if (!key || !inproc || !key->WriteString(L"", t.m_Name ? t.m_Name : L"") ||
        !inproc->WriteString(L"", server) || !inproc->WriteString(L"ThreadingModel", L"Both")) {
        return SELFREG_E_CLASS;
    }
    // A template without setup data is a plain class and gets the class keys only.
    if (const AMOVIESETUP_FILTER* setup = t.m_pAMovieSetup_Filter) {
        const REGFILTER2 data{1, setup->dwMerit, setup->nPins, setup->lpPin, 0, nullptr};
        const auto record = detail::FromRegFilter2(data);
        const std::wstring name =
            setup->strName && *setup->strName ? setup->strName : (t.m_Name ? t.m_Name : L"");
        const HRESULT hr =
            detail::WriteFilterEntry(CLSID_LegacyAmFilterCategory, com::GuidText(*setup->clsID),
                                     *setup->clsID, name, record ? &*record : nullptr);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT UnregisterOne(const CFactoryTemplate& t) {
    // The filter entry goes first; if that fails, the class key is left in place.
    if (const AMOVIESETUP_FILTER* setup = t.m_pAMovieSetup_Filter) {
        const HRESULT hr =
            detail::RemoveFilterEntry(CLSID_LegacyAmFilterCategory, com::GuidText(*setup->clsID));
        if (FAILED(hr)) {
            return hr;
        }
    }
    return detail::DeleteKeyTree(HKEY_CLASSES_ROOT, L"CLSID\\" + com::GuidText(*t.m_ClsID)) ? S_OK
                                                                                            : SELFREG_E_CLASS;
}

}  // namespace

HRESULT RegisterTemplates(const CFactoryTemplate* templates, int count, const std::wstring& server,
                          BOOL doRegister) {
    if (!templates && count > 0) {
        return E_POINTER;
    }
    return com::Guard([&] {
        // Removal returns the last failure it met, so S_OK means that no template failed.
        HRESULT result = S_OK;
        for (int i = 0; i < count; ++i) {
            const HRESULT hr = doRegister ? RegisterOne(templates[i], server) : UnregisterOne(templates[i]);
            if (FAILED(hr)) {
                if (doRegister) {
                    return hr;
                }
                result = hr;  // removal goes on with the others
            }
        }
        return result;
    });
}

}  // namespace dshow

HRESULT AMovieDllRegisterServer2(BOOL doRegister) {
    const std::wstring path = dshow::ModulePath();
    // Only registering writes the path, so removal goes ahead without one.
    if (doRegister && path.empty()) {
        return E_FAIL;
    }
    return dshow::RegisterTemplates(g_Templates, g_cTemplates, path, doRegister);
}
