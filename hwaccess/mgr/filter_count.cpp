// Counting a device's capture filters by friendly name through the media graph's system device enumerator.

#include <algorithm>
#include <cwctype>
#include <string>

#include "hwaccess/mgr/device_enumeration.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/dshow.h"

namespace nuvramgr {
namespace {

constexpr std::size_t kFriendlyNameLimit = 240;
constexpr std::size_t kDisplayNameLimit = 400;

bool SameLetter(wchar_t a, char b) {
    return std::towlower(a) == std::towlower(static_cast<wchar_t>(static_cast<unsigned char>(b)));
}

bool BeginsWith(std::wstring_view text, std::string_view prefix) {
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

bool Contains(std::wstring_view text, std::string_view part) {
    if (part.empty() || text.size() < part.size()) {
        return false;
    }
    for (std::size_t start = 0; start + part.size() <= text.size(); ++start) {
        if (BeginsWith(text.substr(start), part)) {
            return true;
        }
    }
    return false;
}

std::wstring FriendlyName(IMoniker* moniker) {
    com::ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.ReceiveVoid()))) {
        return {};
    }
    VARIANT value;
    VariantInit(&value);
    std::wstring name;
    if (SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal) {
        name.assign(value.bstrVal, std::min<std::size_t>(SysStringLen(value.bstrVal), kFriendlyNameLimit));
    }
    VariantClear(&value);
    return name;
}

std::wstring DisplayName(IMoniker* moniker) {
    LPOLESTR text = nullptr;
    if (FAILED(moniker->GetDisplayName(nullptr, nullptr, &text)) || !text) {
        return {};
    }
    std::wstring name(text);
    CoTaskMemFree(text);
    if (name.size() > kDisplayNameLimit) {
        name.resize(kDisplayNameLimit);
    }
    return name;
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

std::int32_t ChannelOfDisplayName(std::wstring_view name) {
    const wchar_t high = name.size() >= 3 ? name[name.size() - 3] : L'\0';
    const wchar_t low = name.size() >= 2 ? name[name.size() - 2] : L'\0';
    return 16 * HexValue(high) + HexValue(low);
}

FilterCount CountCaptureFilters(std::string_view name, std::string_view instanceId) {
    FilterCount count;
    com::ComPtr<ICreateDevEnum> devices;
    count.status = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                    devices.ReceiveVoid());
    if (FAILED(count.status)) {
        return count;
    }
    com::ComPtr<IEnumMoniker> monikers;
    count.status = devices->CreateClassEnumerator(AM_KSCATEGORY_CAPTURE, monikers.Receive(), 0);
    if (FAILED(count.status)) {
        return count;
    }
    count.status = S_OK;
    if (!monikers) {
        return count;  // no capture filter at all
    }
    std::string path(instanceId);
    std::ranges::replace(path, '\\', '#');
    com::ComPtr<IMoniker> moniker;
    while (count.channels.size() < kMaxChannels && monikers->Next(1, moniker.Receive(), nullptr) == S_OK) {
        if (BeginsWith(FriendlyName(moniker.get()), name)) {
            const std::wstring display = DisplayName(moniker.get());
            if (Contains(display, path)) {
                count.channels.push_back(ChannelOfDisplayName(display));
            }
        }
    }
    return count;
}

}  // namespace nuvramgr
