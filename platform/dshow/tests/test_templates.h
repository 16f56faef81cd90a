#pragma once
// The class the test program's templates serve, for the module export tests.

#include "platform/dshow/base/unknown.h"

namespace dshow_test {

inline constexpr CLSID CLSID_Widget = com::GuidLiteral("{6B0E4D2A-3C51-4E0F-9A7B-1D2C3E4F5A10}");

class Widget final : public CUnknown, public IPersist {
  public:
    Widget(LPUNKNOWN outer, HRESULT* phr) : CUnknown(L"Widget", outer, phr) {}
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new Widget(outer, phr); }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IPersist) {
            return GetInterface(static_cast<IPersist*>(this), object);
        }
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT GetClassID(CLSID* clsid) override {
        *clsid = CLSID_Widget;
        return S_OK;
    }
};

// Attach and detach calls of the widget's init routine.
extern int g_widgetAttaches;
extern int g_widgetDetaches;

}  // namespace dshow_test
