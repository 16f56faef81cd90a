/*
 * Converts GUIDs to and from text for the COM string functions. Parsing goes through the
 * ParseBraced template, and formatting through GuidTextNarrow, whose result GuidText widens. The
 * global functions add null checks, output buffers and HRESULTs on top.
 */
#include "platform/com/guid_text.h"

#include <cstdio>
#include <cwchar>

#include "platform/com/com_status.h"
#include "platform/com/runtime.h"

namespace com {
namespace detail {

// Empty because only its declaration matters to compile-time checks; the definition satisfies the
// linker.
void MalformedGuidLiteral() {}

}  // namespace detail

std::optional<GUID> ParseGuid(std::wstring_view text) {
    return detail::ParseBraced(text);
}

std::optional<GUID> ParseGuid(std::string_view text) {
    return detail::ParseBraced(text);
}

std::string GuidTextNarrow(const GUID& g) {
    // 38 characters plus the terminating NUL.
    char text[39];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

std::wstring GuidText(const GUID& guid) {
    const std::string narrow = GuidTextNarrow(guid);
    // Widening char by char is enough because the text is pure ASCII.
    return {narrow.begin(), narrow.end()};
}

}  // namespace com

int StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity) {
    const std::wstring formatted = com::GuidText(guid);
    const int needed = static_cast<int>(formatted.size()) + 1;
    // Too small a buffer is left untouched. Success returns 39, which counts the NUL.
    if (!text || capacity < needed) {
        return 0;
    }
    std::wmemcpy(text, formatted.c_str(), formatted.size() + 1);
    return needed;
}

// The string comes from the task allocator, so the caller frees it with CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    if (!text) {
        return E_INVALIDARG;
    }
    *text = com::TaskMemString(com::GuidText(clsid));
    return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT StringFromIID(REFIID iid, LPOLESTR* text) {
    return StringFromCLSID(iid, text);
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
    if (!iid) {
        return E_INVALIDARG;
    }
    if (!text) {
        *iid = IID{};
        return S_OK;
    }
    const auto parsed = com::ParseGuid(std::wstring_view(text));
    // Malformed text leaves *iid unchanged, unlike CLSIDFromString, which zeroes its output on
    // failure.
    if (!parsed) {
        return E_INVALIDARG;
    }
    *iid = *parsed;
    return S_OK;
}

// Tries the braced form first, then a ProgID lookup. Text starting with a brace is never looked
// up, so a malformed id fails without a registry read. Null text succeeds with the zero id.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!clsid) {
        return E_INVALIDARG;
    }
    if (!text) {
        *clsid = CLSID{};
        return S_OK;
    }
    if (const auto parsed = com::ParseGuid(std::wstring_view(text))) {
        *clsid = *parsed;
        return S_OK;
    }
    // Not a class id: perhaps a ProgID.
    if (text[0] != L'{' && SUCCEEDED(CLSIDFromProgID(text, clsid))) {
        return S_OK;
    }
    *clsid = CLSID{};
    return CO_E_CLASSSTRING;
}
