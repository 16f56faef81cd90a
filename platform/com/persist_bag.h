#pragma once
// IPersistPropertyBag: an object that keeps its settings in a property bag. The device moniker hands a
// device's bag to the object it creates (a kernel-streaming proxy reads its "DevicePath" there).

#include "platform/com/dispatch.h"
#include "platform/com/stream.h"

struct COM_INTERFACE(IPersistPropertyBag, IPersist, "{37D84F60-42CB-11CE-8135-00AA004BB851}") {
    virtual HRESULT InitNew() = 0;
    virtual HRESULT Load(IPropertyBag* bag, IErrorLog* log) = 0;
    virtual HRESULT Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) = 0;
};
