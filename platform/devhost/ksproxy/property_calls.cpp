/*
 * Turns property calls into requests on a KsObject and the NTSTATUS that comes back into an
 * HRESULT. GetProperty, SetProperty and QueryPropertySupport name a set and an id and go through
 * KsObject::Property, while KsPropertyRequest passes a ready-made KSPROPERTY to KsObject::Request.
 * Nothing is kept between calls.
 */
#include "platform/devhost/ksproxy/property_calls.h"

#include <cstring>
#include <vector>

namespace ksproxy {
namespace {

// A null pointer gives an empty span whatever the length says.
std::span<const std::uint8_t> Bytes(const void* data, DWORD length) {
    return {static_cast<const std::uint8_t*>(data), data ? length : 0};
}

}  // namespace

HRESULT GetProperty(const KsObject& object, REFGUID set, DWORD id, const void* instance, DWORD instanceLength,
                    void* data, DWORD dataLength, DWORD* returned) {
    // A null pointer is accepted only with length 0, so a call without instance bytes or without a
    // buffer still goes out.
    if ((!instance && instanceLength) || (!data && dataLength)) {
        return E_POINTER;
    }
    ULONG count = 0;
    const NTSTATUS s = object.Property(set, id, KSPROPERTY_TYPE_GET, Bytes(instance, instanceLength),
                                       {static_cast<std::uint8_t*>(data), data ? dataLength : 0}, &count);
    // The count is also handed out with STATUS_BUFFER_OVERFLOW, so a caller whose buffer was too
    // small still sees it; other failures report 0.
    if (returned) {
        *returned = NT_SUCCESS(s) || s == STATUS_BUFFER_OVERFLOW ? count : 0;
    }
    return HResultOf(s);
}

HRESULT SetProperty(const KsObject& object, REFGUID set, DWORD id, const void* instance, DWORD instanceLength,
                    const void* data, DWORD dataLength) {
    if ((!instance && instanceLength) || (!data && dataLength)) {
        return E_POINTER;
    }
    // The driver reads the caller's bytes; nothing it answers is written back into them.
    std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(data),
                                   static_cast<const std::uint8_t*>(data) + (data ? dataLength : 0));
    ULONG count = 0;
    return HResultOf(
        object.Property(set, id, KSPROPERTY_TYPE_SET, Bytes(instance, instanceLength), copy, &count));
}

HRESULT QueryPropertySupport(const KsObject& object, REFGUID set, DWORD id, DWORD* typeSupport) {
    if (!typeSupport) {
        return E_POINTER;
    }
    *typeSupport = 0;
    ULONG access = 0;
    ULONG count = 0;
    const NTSTATUS s = object.Property(set, id, KSPROPERTY_TYPE_BASICSUPPORT, {},
                                       {reinterpret_cast<std::uint8_t*>(&access), sizeof access}, &count);
    // The caller's flags were zeroed before the request, so a failed query leaves them at 0.
    if (!NT_SUCCESS(s)) {
        return HResultOf(s);
    }
    // A success with fewer than four bytes would leave part of the flags unwritten, so it counts
    // as a failure.
    if (count < sizeof access) {
        return HResultOf(STATUS_INVALID_BUFFER_SIZE);
    }
    *typeSupport = access & (KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET);
    return S_OK;
}

HRESULT KsPropertyRequest(const KsObject& object, const KSPROPERTY* property, ULONG propertyLength,
                          void* data, ULONG dataLength, ULONG* returned) {
    if (!property || propertyLength < sizeof(KSPROPERTY) || (!data && dataLength) || !returned) {
        // A null property or count pointer gives E_POINTER; a property shorter than KSPROPERTY, or
        // a length without data, gives E_INVALIDARG.
        return !property || !returned ? E_POINTER : E_INVALIDARG;
    }
    *returned = 0;
    ULONG count = 0;
    const NTSTATUS s = object.Request(IOCTL_KS_PROPERTY, Bytes(property, propertyLength),
                                      {static_cast<std::uint8_t*>(data), data ? dataLength : 0}, &count);
    if (NT_SUCCESS(s) || s == STATUS_BUFFER_OVERFLOW) {
        *returned = count;
    }
    return HResultOf(s);
}

}  // namespace ksproxy
