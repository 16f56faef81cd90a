/*
 * Reads the two names of a device moniker and searches such names for narrow text. Both readers
 * turn a failure into an empty string. The matching functions build on one another: the search
 * tries the prefix test at successive positions, and that test compares letter by letter.
 */
#include "hwaccess/devlookup/moniker_names.h"

#include <algorithm>
#include <cwctype>

#include "platform/com/com_ptr.h"

namespace qndevice {
namespace {

bool SameLetter(wchar_t a, char b) {
    // Going through unsigned char keeps a byte above 127 from being sign-extended into another
    // character.
    return std::towlower(a) == std::towlower(static_cast<wchar_t>(static_cast<unsigned char>(b)));
}

std::int32_t HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    return 255;
}

}  // namespace

std::wstring MonikerFriendlyName(IMoniker* moniker, std::size_t limit) {
    com::ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.ReceiveVoid()))) {
        return {};
    }
    VARIANT value;
    VariantInit(&value);
    std::wstring name;
    // The type is checked before bstrVal is read, because a VARIANT can hold another kind of
    // value.
    if (SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal) {
        name.assign(value.bstrVal, std::min<std::size_t>(SysStringLen(value.bstrVal), limit));
    }
    // Frees the string, so name must have its copy by now.
    VariantClear(&value);
    return name;
}

std::wstring MonikerDisplayName(IMoniker* moniker, std::size_t limit) {
    LPOLESTR text = nullptr;
    if (FAILED(moniker->GetDisplayName(nullptr, nullptr, &text)) || !text) {
        return {};
    }
    std::wstring name(text);
    CoTaskMemFree(text);
    if (name.size() > limit) {
        name.resize(limit);
    }
    return name;
}

bool BeginsWithIgnoringCase(std::wstring_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (!SameLetter(text[i], prefix[i])) {
            return false;
        }
    }
    return true;
}

bool ContainsIgnoringCase(std::wstring_view text, std::string_view part) {
    if (part.empty() || text.size() < part.size()) {
        return false;
    }
    for (std::size_t start = 0; start + part.size() <= text.size(); ++start) {
        if (BeginsWithIgnoringCase(text.substr(start), part)) {
            return true;
        }
    }
    return false;
}

// The last character is skipped unchecked: a name ending in "1A}" gives 16 * 1 + 10 = 26. A name
// shorter than two characters gives 16 * 255 + 255 = 4335.
std::int32_t ChannelOfDisplayName(std::wstring_view name) {
    const wchar_t high = name.size() >= 3 ? name[name.size() - 3] : L'\0';
    const wchar_t low = name.size() >= 2 ? name[name.size() - 2] : L'\0';
    return 16 * HexValue(high) + HexValue(low);
}

}  // namespace qndevice
