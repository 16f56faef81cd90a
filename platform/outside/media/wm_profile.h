#pragma once
// The profile objects of the Windows Media runtime stand-in: stream configurations (with their media
// properties, property vault and language) and profiles that keep copies of them.

#include "platform/com/com_ptr.h"
#include "platform/outside/wm_format.h"

namespace outside::wm {

// A new stream configuration of a major type (video or audio), without a media type.
com::ComPtr<IWMStreamConfig> NewStreamConfig(REFGUID type);
// A copy of any stream configuration, made through its interfaces.
HRESULT CopyStreamConfig(IWMStreamConfig* from, com::ComPtr<IWMStreamConfig>* to);
com::ComPtr<IWMProfile> NewProfile(WMT_VERSION version);

}  // namespace outside::wm
