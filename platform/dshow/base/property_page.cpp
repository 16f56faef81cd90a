/*
 * Runs a property page's life between its frame and a derived class: site and object are handed
 * in, a modeless dialog is made, shown and destroyed, and changes are applied on request. Dialog
 * and title come from lookups registered for the module, or else from the resources of the module
 * holding this code. Activate passes the page's own pointer through dialog creation, and
 * DialogProc uses it to route window messages to the virtual OnReceiveMessage. Show, Move and
 * Deactivate need an active dialog, while Apply needs a site and a connected object.
 */
#include "platform/dshow/base/property_page.h"

#include <cstring>

#include "platform/com/runtime.h"
#include "platform/dshow/base/page_window.h"

namespace window = dshow::page_window;

namespace dshow {
namespace {

// Built on first use, so SetPageResources works even when called during static initialisation.
PageResources& Resources() {
    static PageResources resources;
    return resources;
}

// Null, whether from a missing lookup or an unknown id, sends the callers to the module's own
// resources.
const DLGTEMPLATE* FindDialog(int id) {
    return Resources().dialog ? Resources().dialog(id) : nullptr;
}

}  // namespace

void SetPageResources(PageResources resources) {
    Resources() = std::move(resources);
}

}  // namespace dshow

CBasePropertyPage::CBasePropertyPage(LPCTSTR name, LPUNKNOWN outer, int dialogId, int titleId)
    : CUnknown(name, outer), m_DialogId(dialogId), m_TitleId(titleId) {}

// The derived part is already gone here, so messages sent while the dialog is destroyed reach this
// class's OnReceiveMessage, not an override.
CBasePropertyPage::~CBasePropertyPage() {
    if (m_hwnd) {
        window::Destroy(m_hwnd);
    }
    if (m_pPageSite) {
        m_pPageSite->Release();
    }
}

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IPropertyPage) {
        return GetInterface(static_cast<IPropertyPage*>(this), object);
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// Setting and clearing must alternate: a second site is refused until the first is cleared with
// null, and clearing without a site fails too. The page holds one reference on the site in
// between.
HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
    if (site) {
        if (m_pPageSite) {
            return E_UNEXPECTED;
        }
        m_pPageSite = site;
        m_pPageSite->AddRef();
        return S_OK;
    }
    if (!m_pPageSite) {
        return E_UNEXPECTED;
    }
    m_pPageSite->Release();
    m_pPageSite = nullptr;
    return S_OK;
}

HRESULT CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    if (count == 1) {
        if (!objects || !objects[0]) {
            return E_POINTER;
        }
        m_bObjectSet = TRUE;
        return OnConnect(objects[0]);
    }
    if (count == 0) {
        m_bObjectSet = FALSE;
        return OnDisconnect();
    }
    return E_UNEXPECTED;  // one object at a time
}

// The caller's structure is filled only after every step that can fail, so an error leaves it
// untouched.
HRESULT CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (!info) {
        return E_POINTER;
    }
    // The dialog and title a module set, else the ones in the module's own resources.
    const DLGTEMPLATE* tmpl = dshow::FindDialog(m_DialogId);
    LONG width = 0;
    LONG height = 0;
    const bool measured = tmpl ? window::Measure(tmpl, &width, &height)
                               : window::MeasureInModule(window::ThisModule(), m_DialogId, &width, &height);
    if (!measured) {
        return E_FAIL;
    }

    std::wstring title;
    // Here the presence of a lookup decides, not its answer: an empty title from it is kept. A
    // null dialog template, by contrast, falls back to the module.
    if (const auto& lookup = dshow::Resources().title) {
        title = lookup(m_TitleId);
    } else {
        title = window::StringInModule(window::ThisModule(), m_TitleId);
    }
    // The title passes to the caller, who frees it with CoTaskMemFree. The extra character is the
    // terminator: a title of 5 characters takes 6.
    auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((title.size() + 1) * sizeof(wchar_t)));
    if (!text) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(text, title.c_str(), (title.size() + 1) * sizeof(wchar_t));
    info->cb = sizeof(PROPPAGEINFO);
    info->pszTitle = text;
    info->size.cx = width;
    info->size.cy = height;
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

HRESULT CBasePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
    if (!rect) {
        return E_POINTER;
    }
    if (m_hwnd) {
        return E_UNEXPECTED;  // already active
    }
    const DLGTEMPLATE* tmpl = dshow::FindDialog(m_DialogId);
    const LPARAM self = reinterpret_cast<LPARAM>(this);
    // WM_INITDIALOG is handled before the create call returns, so OnReceiveMessage sees m_Dlg set
    // while m_hwnd is still null.
    m_hwnd = tmpl ? window::Create(tmpl, parent, &CBasePropertyPage::DialogProc, self)
                  : window::CreateFromModule(window::ThisModule(), m_DialogId, parent,
                                             &CBasePropertyPage::DialogProc, self);
    if (!m_hwnd) {
        return tmpl ? E_OUTOFMEMORY : E_FAIL;
    }
    // OnActivate runs with the dialog made but not yet moved to its place. If it fails, both
    // handles are cleared, so Activate can be tried again.
    if (const HRESULT hr = OnActivate(); FAILED(hr)) {
        window::Destroy(m_hwnd);
        m_hwnd = nullptr;
        m_Dlg = nullptr;
        return hr;
    }
    Move(rect);
    return Show(window::kShowNormal);
}

HRESULT CBasePropertyPage::Deactivate() {
    if (!m_hwnd) {
        return E_UNEXPECTED;
    }
    if (const HRESULT hr = OnDeactivate(); FAILED(hr)) {
        return hr;  // the page stays up
    }
    window::Destroy(m_hwnd);
    m_hwnd = nullptr;
    m_Dlg = nullptr;
    return S_OK;
}

HRESULT CBasePropertyPage::Show(UINT command) {
    if (!m_hwnd) {
        return E_UNEXPECTED;
    }
    if (command != window::kShow && command != window::kShowNormal && command != window::kHide) {
        return E_INVALIDARG;
    }
    window::Show(m_hwnd, static_cast<int>(command));
    return S_OK;
}

HRESULT CBasePropertyPage::Move(LPCRECT rect) {
    if (!rect) {
        return E_POINTER;
    }
    if (!m_hwnd) {
        return E_UNEXPECTED;
    }
    // The rectangle holds edges, not sizes: left 10 and right 210 give a width of 200.
    window::Place(m_hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    return S_OK;
}

HRESULT CBasePropertyPage::Apply() {
    if (!m_bObjectSet || !m_pPageSite) {
        return E_UNEXPECTED;
    }
    if (!m_bDirty) {
        return S_OK;
    }
    const HRESULT hr = OnApplyChanges();
    // A failed apply leaves the page dirty, so the next Apply tries the changes again.
    if (SUCCEEDED(hr)) {
        m_bDirty = FALSE;
    }
    return hr;
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

// Only the initialising message carries the page in lParam; it is stored with the window there,
// and later messages read it back.
INT_PTR CBasePropertyPage::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    CBasePropertyPage* page = nullptr;
    if (msg == window::kInitDialog) {
        window::SetOwnerData(hwnd, lParam);
        page = reinterpret_cast<CBasePropertyPage*>(lParam);
        if (!page) {
            return TRUE;
        }
        page->m_Dlg = hwnd;
    } else {
        page = reinterpret_cast<CBasePropertyPage*>(window::OwnerData(hwnd));
        if (!page) {
            return FALSE;  // messages before the dialog is initialised
        }
    }
    return page->OnReceiveMessage(hwnd, msg, wParam, lParam);
}
