#pragma once
// CBasePropertyPage: IPropertyPage over a modeless child dialog. The frame hands it a site and the objects;
// a derived page supplies OnConnect, OnActivate, OnApplyChanges and its message handling, and marks itself
// dirty (telling the site) when the user changes a control. Dialogs and titles come from the module's page
// resources, looked up by the ids the page was made with.

#include <functional>
#include <string>

#include "platform/com/property_page.h"
#include "platform/dshow/base/unknown.h"

struct DLGTEMPLATE;

namespace dshow {

// What a module's resources give its pages: the dialog template and the title string by id (none when
// absent). Set once by the module, before its pages are shown.
struct PageResources {
    std::function<const DLGTEMPLATE*(int dialogId)> dialog;
    std::function<std::wstring(int titleId)> title;
};
void SetPageResources(PageResources resources);

}  // namespace dshow

class CBasePropertyPage : public IPropertyPage, public CUnknown {
  public:
    CBasePropertyPage(LPCTSTR name, LPUNKNOWN outer, int dialogId, int titleId);
    ~CBasePropertyPage() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT SetPageSite(IPropertyPageSite* site) override;
    HRESULT Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    HRESULT Deactivate() override;
    HRESULT GetPageInfo(PROPPAGEINFO* info) override;
    HRESULT SetObjects(ULONG count, IUnknown** objects) override;
    HRESULT Show(UINT command) override;
    HRESULT Move(LPCRECT rect) override;
    HRESULT IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
    HRESULT Apply() override;
    HRESULT Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

    // What a derived page supplies.
    virtual HRESULT OnConnect(IUnknown*) { return S_OK; }
    virtual HRESULT OnDisconnect() { return S_OK; }
    virtual HRESULT OnActivate() { return S_OK; }
    virtual HRESULT OnDeactivate() { return S_OK; }
    virtual HRESULT OnApplyChanges() { return S_OK; }
    // The dialog's messages (WM_INITDIALOG included); FALSE leaves one to the dialog manager.
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  protected:
    static INT_PTR DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    HWND m_hwnd = nullptr;  // the page's dialog while active
    HWND m_Dlg = nullptr;   // set when the dialog is initialised
    IPropertyPageSite* m_pPageSite = nullptr;
    BOOL m_bDirty = FALSE;
    BOOL m_bObjectSet = FALSE;  // between SetObjects with one object and with none

  private:
    int m_DialogId;
    int m_TitleId;
};
