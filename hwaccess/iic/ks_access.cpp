/*
 * Turns I2C transfers and register accesses into KsProperty calls on a capture filter's
 * IKsControl. The I2C entry points end in Get or Set, which register the caller's memory for the
 * length of the call and put only the resulting handles into the request. Register access carries
 * its one byte directly as property data and needs no handles. FindCaptureFilterControl walks the
 * capture category and yields an interface of the kind both classes hold. They use that interface
 * without a check, so callers must have made sure through HoldsControl that it is not null.
 */
#include "hwaccess/iic/ks_access.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "hwaccess/devlookup/moniker_names.h"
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

// Sends the write bytes and the read area in one property get. Both handles die when this returns,
// so the receiver has to resolve them before KsProperty comes back. The bytes read land in
// readData through the read handle, which is why the property's own output area is only a
// placeholder.
HRESULT CIicKsPropAccess::Get(std::uint16_t address, void* writeData, int writeLength, std::uint8_t* readData,
                              int readLength) {
    // The size is raised to at least 1 because a zero size would give handle 0. Read passes length
    // 0 here, so its request names a live write buffer while writeLength still says 0.
    const ScopedRequestBuffer written(writeData, static_cast<std::size_t>(std::max(writeLength, 1)));
    const ScopedRequestBuffer read(readData, static_cast<std::size_t>(std::max(readLength, 1)));
    KsI2cRequest request{};
    request.property = Property(kKsI2cPropertySet, KSPROPERTY_TYPE_GET);
    // Only the low byte is sent: 0x0188 goes out as 0x88.
    request.address = address & 0xFF;
    request.writeBuffer = written.handle();
    request.writeLength = static_cast<std::uint32_t>(writeLength);
    request.readBuffer = read.handle();
    request.readLength = static_cast<std::uint32_t>(readLength);
    std::uint8_t output[8] = {};  // not read back
    ULONG returned = 0;
    return control_->KsProperty(&request.property, sizeof request, output, sizeof output, &returned);
}

// Sends a property set whose request names the leading bytes, while the data itself is named in
// the property payload. The request's read fields stay zero.
HRESULT CIicKsPropAccess::Set(std::uint16_t address, void* firstData, int firstLength,
                              const std::uint8_t* data, int length) {
    const ScopedRequestBuffer first(firstData, static_cast<std::size_t>(std::max(firstLength, 1)));
    // Unlike the first buffer, the size is not raised to 1, so a write of length 0 sends handle 0
    // in the payload.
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
    // There is nothing to write first, so the read buffer doubles as the write pointer with length
    // 0. That keeps the write handle nonzero.
    return Get(address, buffer, 0, buffer, length);
}

HRESULT CIicKsPropAccess::ReadSub(std::uint16_t address, std::uint16_t sub, int length,
                                  std::uint8_t* buffer) {
    // Only the low byte of the sub-address is sent, so 0x040C becomes 0x0C. The local may be lent
    // out because Get finishes with it before returning.
    std::uint8_t subAddress = static_cast<std::uint8_t>(sub & 0xFF);
    return Get(address, &subAddress, 1, buffer, length);
}

HRESULT CIicKsPropAccess::Write(std::uint16_t address, int length, const std::uint8_t* buffer) {
    // The data is registered twice, once as the leading bytes with length 0 and once as the
    // payload, under two different handles.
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
    // Here first and second only fill parameters that WriteRead leaves unnamed and does not use.
    return WriteRead(address, first, writeLength, writeBuffer, second, readLength, readBuffer);
}

HRESULT CIicKsRegAccess::RegRead(std::uint8_t registerNumber, std::uint8_t* value) {
    KsRegisterRequest request{};
    request.property = Property(kKsRegisterPropertySet, KSPROPERTY_TYPE_GET);
    request.registerNumber = registerNumber;
    // The answer goes to a local first, so a failed call leaves the caller's value untouched.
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

com::ComPtr<IKsControl> FindCaptureFilterControl(const IicDeviceDesc& desc) {
    // Both names are fixed-size arrays that may be filled to the last byte, so the length is
    // bounded instead of trusting a terminator.
    const std::string prefix(desc.captureFilterName,
                             strnlen(desc.captureFilterName, sizeof desc.captureFilterName));
    std::string path(desc.instanceId, strnlen(desc.instanceId, sizeof desc.instanceId));
    // An empty prefix or path would not narrow the search, so either one ends it here.
    if (prefix.empty() || path.empty()) {
        return nullptr;
    }
    // Device interface paths write '#' where instance ids have a backslash:
    // PCI\VEN_1C5E&DEV_2020\none is looked for as PCI#VEN_1C5E&DEV_2020#none.
    std::ranges::replace(path, '\\', '#');
    com::ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devices.ReceiveVoid()))) {
        return nullptr;
    }
    com::ComPtr<IEnumMoniker> monikers;
    // An empty category answers S_FALSE, a success code, with no enumerator. Testing for S_OK
    // rather than FAILED catches that case.
    if (devices->CreateClassEnumerator(AM_KSCATEGORY_CAPTURE, monikers.Receive(), 0) != S_OK || !monikers) {
        return nullptr;
    }
    com::ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.Receive(), nullptr) == S_OK) {
        if (!qndevice::BeginsWithIgnoringCase(
                qndevice::MonikerFriendlyName(moniker.get(), kFriendlyNameLimit), prefix)) {
            continue;
        }
        const std::wstring display = qndevice::MonikerDisplayName(moniker.get(), kDisplayNameLimit);
        // The instance id alone does not settle the match: the channel must also agree, which
        // separates filters whose display names carry the same id.
        if (!qndevice::ContainsIgnoringCase(display, path) ||
            qndevice::ChannelOfDisplayName(display) != desc.instanceNumber) {
            continue;
        }
        com::ComPtr<IUnknown> filter;
        // The first full match decides. If it cannot be bound the search ends with null and later
        // monikers are not tried.
        if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IUnknown, filter.ReceiveVoid()))) {
            return nullptr;
        }
        com::ComPtr<IKsControl> control;
        // The result needs no check: a failed QueryInterface leaves a null pointer, which is this
        // function's answer for "none".
        filter->QueryInterface(IID_IKsControl, control.ReceiveVoid());
        return control;
    }
    return nullptr;
}

}  // namespace qniic
