#pragma once
// The classes the stand-in module serves; each is what its class template calls.

#include "platform/dshow/base/unknown.h"

namespace nuvra::testing {

CUnknown* CreateSplitterStandIn(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateStreamSourceStandIn(LPUNKNOWN outer, HRESULT* phr);

}  // namespace nuvra::testing
