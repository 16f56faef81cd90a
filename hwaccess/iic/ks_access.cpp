#include "hwaccess/iic/ks_access.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <string>

#include "hwaccess/iic/request_buffers.h"
#include "platform/dshow/dshow.h"

namespace qniic {
namespace {

constexpr std::size_t kFriendlyNameLimit = 120;
constexpr std::size_t kDisplayNameLimit = 200;

KSPROPERTY Property(const GUID& set, ULONG flags) {
    KSPROPERTY property{};
    property.Set = set;
    property.Id = 0;
    property.Flags = flags;
    return property;
}

void* Mutable(const std::uint8_t* data) {
    return const_cast<std::uint8_t*>(data);  // outside drivers only read a write's bytes
}

}  // namespace

HRESULT CIicKsPropAccess::Get(std::uint16_t address, void* writeData, int writeLength, std::uint8_t* readData,
                              int readLength) {
    const ScopedRequestBuffer written(writeData, static_cast<std::size_t>(std::max(writeLength, 1)));
    const ScopedRequestBuffer read(readData, static_cast<std::size_t>(std::max(readLength, 1)));
    KsI2cRequest request{};
    request.property = Property(kKsI2cPropertySet, KSPROPERTY_TYPE_GET);
    request.address = address & 0xFF;
    request.writeBuffer = written.handle();
    request.writeLength = static_cast<std::uint32_t>(writeLength);
    request.readBuffer = read.handle();
    request.readLength = static_cast<std::uint32_t>(readLength);
    std::uint8_t output[8] = {};  // not read back
    ULONG returned = 0;
    return control_->KsProperty(&request.property, sizeof request, output, sizeof output, &returned);
}

HRESULT CIicKsPropAccess::Set(std::uint16_t address, void* firstData, int firstLength,
                              const std::uint8_t* data, int length) {
    const ScopedRequestBuffer first(firstData, static_cast<std::size_t>(std::max(firstLength, 1)));
    const ScopedRequestBuffer written(Mutable(data), static_cast<std::size_t>(length));
    KsI2cRequest request{};
    request.property = Property(kKsI2cPropertySet, KSPROPERTY_TYPE_SET);
    request.address = address & 0xFF;
    request.writeBuffer = first.handle();
    request.writeLength = static_cast<std::uint32_t>(firstLength);
    KsI2cWriteData payload{written.handle(), static_cast<std::uint32_t>(length)};
    ULONG returned = 0;
    return control_->KsProperty(&request.property, sizeof request, &payload, sizeof payload, &returned);
}

HRESULT CIicKsPropAccess::Read(std::uint16_t address, int length, std::uint8_t* buffer) {
    return Get(address, buffer, 0, buffer, length);
}

HRESULT CIicKsPropAccess::ReadSub(std::uint16_t address, std::uint16_t sub, int length,
                                  std::uint8_t* buffer) {
    std::uint8_t subAddress = static_cast<std::uint8_t>(sub & 0xFF);
    return Get(address, &subAddress, 1, buffer, length);
}

HRESULT CIicKsPropAccess::Write(std::uint16_t address, int length, const std::uint8_t* buffer) {
    return Set(address, Mutable(buffer), 0, buffer, length);
}

HRESULT CIicKsPropAccess::WriteSub(std::uint16_t address, std::uint16_t sub, int length,
                                   const std::uint8_t* buffer) {
    std::uint8_t subAddress = static_cast<std::uint8_t>(sub & 0xFF);
    return Set(address, &subAddress, 1, buffer, length);
}

HRESULT CIicKsPropAccess::WriteRead(std::uint16_t address, std::uint16_t, int writeLength,
                                    const std::uint8_t* writeBuffer, std::uint16_t, int readLength,
                                    std::uint8_t* readBuffer) {
    return Get(address, Mutable(writeBuffer), writeLength, readBuffer, readLength);
}

HRESULT CIicKsPropAccess::WriteReadEx(std::uint16_t address, std::uint16_t first, std::uint16_t,
                                      int writeLength, const std::uint8_t* writeBuffer, std::uint16_t second,
                                      std::uint16_t, int readLength, std::uint8_t* readBuffer) {
    return WriteRead(address, first, writeLength, writeBuffer, second, readLength, readBuffer);
}

HRESULT CIicKsRegAccess::RegRead(std::uint8_t registerNumber, std::uint8_t* value) {
    KsRegisterRequest request{};
    request.property = Property(kKsRegisterPropertySet, KSPROPERTY_TYPE_GET);
    request.registerNumber = registerNumber;
    std::uint8_t data = 0;
    ULONG returned = 0;
    const HRESULT hr = control_->KsProperty(&request.property, sizeof request, &data, sizeof data, &returned);
    if (SUCCEEDED(hr)) {
        *value = data;
    }
    return hr;
}

HRESULT CIicKsRegAccess::RegWrite(std::uint8_t registerNumber, std::uint8_t value) {
    KsRegisterRequest request{};
    request.property = Property(kKsRegisterPropertySet, KSPROPERTY_TYPE_SET);
    request.registerNumber = registerNumber;
    ULONG returned = 0;
    return control_->KsProperty(&request.property, sizeof request, &value, sizeof value, &returned);
}

namespace {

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

std::int32_t ChannelOf(std::wstring_view name) {
    if (name.size() < 3) {
        return -1;
    }
    return 16 * HexValue(name[name.size() - 3]) + HexValue(name[name.size() - 2]);
}

}  // namespace

com::ComPtr<IKsControl> FindCaptureFilterControl(const IicDeviceDesc& desc) {
    const std::string prefix(desc.captureFilterName,
                             strnlen(desc.captureFilterName, sizeof desc.captureFilterName));
    std::string path(desc.instanceId, strnlen(desc.instanceId, sizeof desc.instanceId));
    if (prefix.empty() || path.empty()) {
        return nullptr;
    }
    std::ranges::replace(path, '\\', '#');
    com::ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devices.ReceiveVoid()))) {
        return nullptr;
    }
    com::ComPtr<IEnumMoniker> monikers;
    if (devices->CreateClassEnumerator(AM_KSCATEGORY_CAPTURE, monikers.Receive(), 0) != S_OK || !monikers) {
        return nullptr;
    }
    com::ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.Receive(), nullptr) == S_OK) {
        if (!BeginsWith(FriendlyName(moniker.get()), prefix)) {
            continue;
        }
        const std::wstring display = DisplayName(moniker.get());
        if (!Contains(display, path) || ChannelOf(display) != desc.instanceNumber) {
            continue;
        }
        com::ComPtr<IUnknown> filter;
        if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IUnknown, filter.ReceiveVoid()))) {
            return nullptr;
        }
        com::ComPtr<IKsControl> control;
        filter->QueryInterface(IID_IKsControl, control.ReceiveVoid());
        return control;
    }
    return nullptr;
}

}  // namespace qniic
