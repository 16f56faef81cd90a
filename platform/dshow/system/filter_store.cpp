/*
 * Builds the registry paths of filter entries and writes or deletes them. Both operations check
 * the instance name before it becomes part of a path, and share CategoryInstancePath so that they
 * reach the same key.
 */
#include "platform/dshow/system/filter_store.h"

#include "platform/com/guid_text.h"
#include "platform/dshow/system/registry_key.h"

namespace dshow::detail {
namespace {

// An empty name would make the path end at the Instance key itself, and removal would then delete
// the whole category's entries. A backslash would reach into a nested key. 255 characters pass,
// 256 do not.
bool GoodInstanceName(const std::wstring& instance) {
    return !instance.empty() && instance.size() <= kMaxInstanceChars &&
           instance.find(L'\\') == std::wstring::npos;
}

}  // namespace

std::wstring CategoryInstancePath(REFCLSID category) {
    return L"CLSID\\" + com::GuidText(category) + L"\\Instance";
}

std::wstring SoftwareDisplayName(REFCLSID category, const std::wstring& instance) {
    return L"@device:sw:" + com::GuidText(category) + L"\\" + instance;
}

HRESULT WriteFilterEntry(REFCLSID category, const std::wstring& instance, REFCLSID filter,
                         const std::wstring& name, const RegisteredFilter* data) {
    if (!GoodInstanceName(instance) || name.size() > kMaxFriendlyNameChars) {
        return E_INVALIDARG;
    }
    auto key = RegistryKey::Create(HKEY_CLASSES_ROOT, CategoryInstancePath(category) + L"\\" + instance);
    if (!key || !key->WriteString(L"FriendlyName", name) ||
        !key->WriteString(L"CLSID", com::GuidText(filter))) {
        return E_FAIL;
    }
    // FilterData is optional: with null data the entry gets only its name and CLSID.
    if (data && !key->WriteBinary(L"FilterData", EncodeFilterData(*data))) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT RemoveFilterEntry(REFCLSID category, const std::wstring& instance) {
    if (!GoodInstanceName(instance)) {
        return E_INVALIDARG;
    }
    return DeleteKeyTree(HKEY_CLASSES_ROOT, CategoryInstancePath(category) + L"\\" + instance) ? S_OK
                                                                                               : E_FAIL;
}

}  // namespace dshow::detail
