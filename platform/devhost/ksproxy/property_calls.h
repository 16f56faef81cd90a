#pragma once
// IKsPropertySet and IKsControl as the proxy serves them on a kernel-streaming object: a Get or Set sends a
// KSPROPERTY followed by the caller's instance bytes and takes the property data as the reply; support is a
// basic-support request.

#include "platform/devhost/ksproxy/ks_object.h"

namespace ksproxy {

HRESULT GetProperty(const KsObject& object, REFGUID set, DWORD id, const void* instance, DWORD instanceLength,
                    void* data, DWORD dataLength, DWORD* returned);
HRESULT SetProperty(const KsObject& object, REFGUID set, DWORD id, const void* instance, DWORD instanceLength,
                    const void* data, DWORD dataLength);
HRESULT QueryPropertySupport(const KsObject& object, REFGUID set, DWORD id, DWORD* typeSupport);
// One request with the caller's own KSPROPERTY (and what follows it).
HRESULT KsPropertyRequest(const KsObject& object, const KSPROPERTY* property, ULONG propertyLength,
                          void* data, ULONG dataLength, ULONG* returned);

}  // namespace ksproxy
