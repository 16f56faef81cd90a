#pragma once
// Monikers of devices: a display name, a read-only property bag (FriendlyName, CLSID as VT_BSTR, and the
// entry's further texts) and the bound filter; and the moniker enumerator the device enumerator hands out.

#include <vector>

#include "platform/com/objbase.h"
#include "platform/dshow/system/device_provider.h"

namespace dshow::detail {

com::ComPtr<IMoniker> MakeDeviceMoniker(DeviceDescription device);
com::ComPtr<IEnumMoniker> MakeMonikerEnumerator(std::vector<com::ComPtr<IMoniker>> monikers);

}  // namespace dshow::detail
