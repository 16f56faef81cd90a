#include "platform/devhost/ksproxy/proxy_pin.h"

#include <cstring>

#include "platform/devhost/ksproxy/media_types.h"
#include "platform/devhost/ksproxy/property_calls.h"

namespace ksproxy {

HRESULT ProxyPinCore::CheckType(const CMediaType* mt) const {
    if (!mt) {
        return E_POINTER;
    }
    if (info_.ranges.empty()) {
        return S_OK;  // a pin without ranges connects by its medium alone
    }
    for (const auto& range : info_.ranges) {
        if (RangeAccepts(range, *mt)) {
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT ProxyPinCore::TypeAt(int position, CMediaType* mt) const {
    if (!mt) {
        return E_POINTER;
    }
    if (position < 0) {
        return E_INVALIDARG;
    }
    int n = 0;
    for (const auto& range : info_.ranges) {
        if (auto type = MediaTypeOfRange(range); type && n++ == position) {
            *mt = *type;
            return S_OK;
        }
    }
    return VFW_S_NO_MORE_ITEMS;
}

HRESULT ProxyPinCore::Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data,
                          DWORD dataLength, DWORD* returned) {
    if (set == AMPROPSETID_Pin) {
        if (!data || !returned) {
            return E_POINTER;
        }
        if (id == AMPROPERTY_PIN_CATEGORY && info_.category) {
            if (dataLength < sizeof(GUID)) {
                return E_UNEXPECTED;
            }
            std::memcpy(data, &*info_.category, sizeof(GUID));
            *returned = sizeof(GUID);
            return S_OK;
        }
        if (id == AMPROPERTY_PIN_MEDIUM && !info_.mediums.empty()) {
            if (dataLength < sizeof(KSPIN_MEDIUM)) {
                return E_UNEXPECTED;
            }
            std::memcpy(data, info_.mediums.data(), sizeof(KSPIN_MEDIUM));
            *returned = sizeof(KSPIN_MEDIUM);
            return S_OK;
        }
        return E_PROP_ID_UNSUPPORTED;
    }
    const auto pin = KsPin();
    if (!pin) {
        return VFW_E_NOT_CONNECTED;
    }
    return GetProperty(*pin, set, id, instance, instanceLength, data, dataLength, returned);
}

HRESULT ProxyPinCore::Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data,
                          DWORD dataLength) {
    if (set == AMPROPSETID_Pin) {
        return E_PROP_ID_UNSUPPORTED;
    }
    const auto pin = KsPin();
    if (!pin) {
        return VFW_E_NOT_CONNECTED;
    }
    return SetProperty(*pin, set, id, instance, instanceLength, data, dataLength);
}

HRESULT ProxyPinCore::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
    if (!support) {
        return E_POINTER;
    }
    if (set == AMPROPSETID_Pin) {
        const bool known = (id == AMPROPERTY_PIN_CATEGORY && info_.category) ||
                           (id == AMPROPERTY_PIN_MEDIUM && !info_.mediums.empty());
        *support = known ? KSPROPERTY_SUPPORT_GET : 0;
        return known ? S_OK : E_PROP_ID_UNSUPPORTED;
    }
    const auto pin = KsPin();
    if (!pin) {
        return VFW_E_NOT_CONNECTED;
    }
    return QueryPropertySupport(*pin, set, id, support);
}

HRESULT CKsProxyOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) {
        return E_POINTER;
    }
    request->cBuffers = std::max<LONG>(request->cBuffers, 4);
    request->cbBuffer =
        std::max<LONG>(request->cbBuffer, static_cast<LONG>(CurrentMediaType().GetSampleSize()));
    request->cbBuffer = std::max<LONG>(request->cbBuffer, 1);
    ALLOCATOR_PROPERTIES actual{};
    if (const HRESULT hr = allocator->SetProperties(request, &actual); FAILED(hr)) {
        return hr;
    }
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

}  // namespace ksproxy
