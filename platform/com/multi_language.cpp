/*
 * Translates between locale ids and language tags by scanning one constant table in either
 * direction. A static initialiser registers the server entry point and the class as this module
 * loads; after that a class request reaches GetComClassObject, which makes a factory, and the
 * factory makes MultiLanguage objects. These hold no state of their own, so the lookups need no
 * lock.
 */
#include "platform/com/multi_language.h"

#include <array>
#include <cwctype>

#include "platform/com/class_factory.h"
#include "platform/com/platform_classes.h"
#include "platform/com/runtime.h"

namespace {

struct LanguageTag {
    LCID locale;
    std::wstring_view tag;
};

// RFC 1766 tags of the locales the programs name.
constexpr std::array kLanguageTags{
    LanguageTag{1028, L"zh-tw"}, LanguageTag{1029, L"cs"}, LanguageTag{1030, L"da"},
    LanguageTag{1031, L"de"},    LanguageTag{1032, L"el"}, LanguageTag{1033, L"en-us"},
    LanguageTag{1035, L"fi"},    LanguageTag{1036, L"fr"}, LanguageTag{1038, L"hu"},
    LanguageTag{1040, L"it"},    LanguageTag{1041, L"ja"}, LanguageTag{1042, L"ko"},
    LanguageTag{1043, L"nl"},    LanguageTag{1044, L"no"}, LanguageTag{1045, L"pl"},
    LanguageTag{1046, L"pt-br"}, LanguageTag{1049, L"ru"}, LanguageTag{1053, L"sv"},
    LanguageTag{1054, L"th"},    LanguageTag{1055, L"tr"}, LanguageTag{2052, L"zh-cn"},
    LanguageTag{2057, L"en-gb"}, LanguageTag{2070, L"pt"}, LanguageTag{3076, L"zh-hk"},
    LanguageTag{3081, L"en-au"}, LanguageTag{3082, L"es"}, LanguageTag{4105, L"en-ca"},
};

// Compares whole tags without regard to case: "EN-US" equals "en-us", but "en" does not, since the
// lengths are checked first. That check also keeps b[i] within range.
bool SameTag(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) {
            return false;
        }
    }
    return true;
}

class MultiLanguage final : public com::ObjectBase<MultiLanguage, IMultiLanguage> {
  public:
    // Finds the row with exactly this id; there is no fallback to a related locale. 1033 gives
    // "en-us", while 1034 has no row and gives E_FAIL with *tag null. The caller owns the returned
    // BSTR.
    HRESULT GetRfc1766FromLcid(LCID locale, BSTR* tag) override {
        if (!tag) {
            return E_INVALIDARG;
        }
        *tag = nullptr;
        for (const LanguageTag& row : kLanguageTags) {
            if (row.locale == locale) {
                *tag = SysAllocStringLen(row.tag.data(), static_cast<UINT>(row.tag.size()));
                return *tag ? S_OK : E_OUTOFMEMORY;
            }
        }
        return E_FAIL;
    }
    // The reverse lookup: "EN-GB" gives 2057 and "pt" gives 2070. On an unknown tag *locale keeps
    // whatever the caller had in it, so the result must be checked first.
    HRESULT GetLcidFromRfc1766(LCID* locale, BSTR tag) override {
        if (!locale || !tag) {
            return E_INVALIDARG;
        }
        // The length comes from the BSTR itself, not from a search for a terminator.
        const std::wstring_view wanted(tag, SysStringLen(tag));
        for (const LanguageTag& row : kLanguageTags) {
            if (SameTag(row.tag, wanted)) {
                *locale = row.locale;
                return S_OK;
            }
        }
        return E_FAIL;
    }

    // This and the other E_NOTIMPL methods leave their output arguments untouched.
    HRESULT GetNumberOfCodePageInfo(UINT*) override { return E_NOTIMPL; }
    HRESULT GetCodePageInfo(UINT, MIMECPINFO*) override { return E_NOTIMPL; }
    HRESULT GetFamilyCodePage(UINT, UINT*) override { return E_NOTIMPL; }
    HRESULT EnumCodePages(DWORD, IEnumCodePage**) override { return E_NOTIMPL; }
    HRESULT GetCharsetInfo(BSTR, MIMECSETINFO*) override { return E_NOTIMPL; }
    HRESULT IsConvertible(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT ConvertString(DWORD*, DWORD, DWORD, BYTE*, UINT*, BYTE*, UINT*) override { return E_NOTIMPL; }
    HRESULT ConvertStringToUnicode(DWORD*, DWORD, CHAR*, UINT*, WCHAR*, UINT*) override { return E_NOTIMPL; }
    HRESULT ConvertStringFromUnicode(DWORD*, DWORD, WCHAR*, UINT*, CHAR*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT ConvertStringReset() override { return E_NOTIMPL; }
    HRESULT EnumRfc1766(IEnumRfc1766**) override { return E_NOTIMPL; }
    HRESULT GetRfc1766Info(LCID, RFC1766INFO*) override { return E_NOTIMPL; }
    HRESULT CreateConvertCharset(UINT, UINT, DWORD, IMLangConvertCharset**) override { return E_NOTIMPL; }
};

// Serves a single class id. iid names the interface wanted on the factory, not on the
// MultiLanguage object the factory later creates.
HRESULT GetComClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (clsid != CLSID_CMultiLanguage) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return com::CreateObject<com::ClassFactory<MultiLanguage>>(nullptr, iid, object);
}

// The constant exists so that its initialiser runs. Both calls use the server name "com", because
// the catalogue entry is installed as "@platform:com" and has to lead back to this server. The
// last field is an empty ProgID, so no ProgID keys are written.
const bool kRegistered = [] {
    com::RegisterBuiltinServer(L"com", &GetComClassObject);
    com::RegisterPlatformClass({CLSID_CMultiLanguage, L"Multi Language Support", L"com", L"Both", L""});
    return true;
}();

}  // namespace
