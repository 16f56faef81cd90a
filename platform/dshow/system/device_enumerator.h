#pragma once
// The system device enumerator: one moniker enumerator per category.

#include "platform/dshow/base/unknown.h"

class CSystemDeviceEnum final : public CUnknown, public ICreateDevEnum {
  public:
    CSystemDeviceEnum(LPUNKNOWN outer, HRESULT* phr) : CUnknown(L"System Device Enumerator", outer, phr) {}
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // S_FALSE and no enumerator when the category has no device.
    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers, DWORD flags) override;
};
