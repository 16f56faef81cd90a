// Property sheets: a modal dialog built in memory with a tab control, the pages as child dialogs.

#include <algorithm>
#include <cstring>

#include "platform/ui/afxdlgs.h"
#include "platform/ui/dialog_template.h"

namespace {

// Runs a tabbed property sheet as a modal dialog whose template is assembled in memory. DoModal
// measures the page templates, lays out the tab control and buttons around the largest one, and
// resets the pages when the dialog closes. Pages become child dialogs only when Activate first
// shows them, so code that visits pages tests m_hWnd first. Leaving a page goes through
// OnKillActive, which may refuse; Activate itself does not ask, so its callers must have done so.
// The index active_ ties the tab selection, the visible page and validation together.
constexpr short kMargin = 4;
constexpr short kTabHeader = 16;
constexpr short kButtonWidth = 50;
constexpr short kButtonHeight = 14;

// A page template's size in dialog units, read from its header (either form), checked against its size.
SIZE TemplateUnits(UINT id) {
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), RT_DIALOG);
    if (!found) {
        return SIZE{0, 0};
    }
    const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
    const DWORD size = SizeofResource(module, found);
    WORD head[2] = {};
    if (size < sizeof head) {
        return SIZE{0, 0};
    }
    std::memcpy(head, bytes, sizeof head);
    // The extended template starts with the words 1 and 0xFFFF and has its width at byte 22, after
    // version, signature, help id, both styles, item count, x and y; the plain form has it at 14.
    const std::size_t at = head[0] == 1 && head[1] == 0xFFFF ? 22 : 14;
    short cxcy[2] = {};
    if (size < at + sizeof cxcy) {
        return SIZE{0, 0};
    }
    std::memcpy(cxcy, bytes + at, sizeof cxcy);
    return SIZE{cxcy[0], cxcy[1]};
}

}  // namespace

IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)
IMPLEMENT_DYNAMIC(CPropertySheet, CDialog)

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId), templateId_(templateId) {
    // With no caption id the title stays empty, and OnInitDialog later names the page by its
    // position.
    if (captionId) {
        title_.LoadString(captionId);
    }
}

BOOL CPropertyPage::OnSetActive() {
    if (firstActive_) {
        firstActive_ = false;  // OnInitDialog has just loaded the controls
    } else {
        UpdateData(FALSE);
    }
    return TRUE;
}

// Moves the controls into the members; a failed validation gives FALSE, which keeps the user on
// this page.
BOOL CPropertyPage::OnKillActive() {
    return UpdateData(TRUE);
}

BOOL CPropertyPage::OnApply() {
    OnOK();
    return TRUE;
}

// Only a change to TRUE reaches the sheet; clearing the flag does not disable the Apply button
// again.
void CPropertyPage::SetModified(BOOL changed) {
    modified_ = changed;
    if (sheet_ && changed) {
        sheet_->PageModified();
    }
}

CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT selectPage) : start_(selectPage) {
    m_pParentWnd = parent;
    caption_.LoadString(captionId);
}

CPropertySheet::CPropertySheet(const char* caption, CWnd* parent, UINT selectPage)
    : caption_(caption), start_(selectPage) {
    m_pParentWnd = parent;
}

// The sheet keeps the raw pointer, so the page must outlive its use here. Adding to an open sheet
// also inserts a tab, but the page area keeps the size DoModal measured.
void CPropertySheet::AddPage(CPropertyPage* page) {
    page->sheet_ = this;
    pages_.push_back(page);
    if (tabs_.m_hWnd) {
        tabs_.InsertItem(GetPageCount() - 1, page->title_);
    }
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? pages_[static_cast<std::size_t>(index)] : nullptr;
}

INT_PTR CPropertySheet::DoModal() {
    pageUnits_ = SIZE{0, 0};
    for (CPropertyPage* page : pages_) {
        SIZE units = TemplateUnits(page->templateId_);
        pageUnits_.cx = std::max(pageUnits_.cx, units.cx);
        pageUnits_.cy = std::max(pageUnits_.cy, units.cy);
    }
    // All in dialog units. For a largest page of 200 by 100 the tab control is 208 by 120, the
    // sheet 216 wide, the button row starts at 128 and the sheet is 146 high.
    const short tabWidth = static_cast<short>(pageUnits_.cx + 2 * kMargin);
    const short tabHeight = static_cast<short>(pageUnits_.cy + kTabHeader + kMargin);
    const short width = static_cast<short>(tabWidth + 2 * kMargin);
    const short buttons = static_cast<short>(tabHeight + 2 * kMargin);
    uiext::DialogTemplateBuilder builder(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, 0,
                                         width, static_cast<short>(buttons + kButtonHeight + kMargin),
                                         caption_.str());
    builder.Add(WC_TABCONTROLA, "", kTabId, WS_CHILD | WS_VISIBLE | WS_TABSTOP, kMargin, kMargin, tabWidth,
                tabHeight);
    // Buttons are placed from the right edge: at width 216, right is 212, so OK starts at 54,
    // Cancel at 108 and Apply at 162, with gaps of 4.
    const short right = static_cast<short>(width - kMargin);
    builder.Add(
        uiext::ControlClass::Button, "OK", IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
        static_cast<short>(right - 3 * kButtonWidth - 2 * kMargin), buttons, kButtonWidth, kButtonHeight);
    builder.Add(uiext::ControlClass::Button, "Cancel", IDCANCEL,
                WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                static_cast<short>(right - 2 * kButtonWidth - kMargin), buttons, kButtonWidth, kButtonHeight);
    builder.Add(uiext::ControlClass::Button, "Apply", kApplyId,
                WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON,
                static_cast<short>(right - kButtonWidth), buttons, kButtonWidth, kButtonHeight);
    InitModalIndirect(builder.Get(), m_pParentWnd);
    // No page is active yet, so the first Activate finds none to hide.
    active_ = -1;
    INT_PTR result = CDialog::DoModal();
    // The tab control was attached but not subclassed, so its destruction does not clear the
    // handle; a later DoModal could not attach a new one without this.
    tabs_.Detach();
    for (CPropertyPage* page : pages_) {
        // The page windows went with the sheet; the next run creates them again, and their first
        // activation must again skip the reload.
        page->firstActive_ = true;
        page->modified_ = FALSE;
    }
    return result;
}

BOOL CPropertySheet::OnInitDialog() {
    tabs_.Attach(::GetDlgItem(m_hWnd, static_cast<int>(kTabId)));
    for (int i = 0; i < GetPageCount(); ++i) {
        CPropertyPage* page = pages_[static_cast<std::size_t>(i)];
        if (page->title_.IsEmpty()) {
            page->title_ = "Page " + CString(std::to_string(i + 1));
        }
        tabs_.InsertItem(i, page->title_);
    }
    // A start page beyond the end falls back to the last one; with no pages the index is -1 and
    // Activate does nothing.
    Activate(std::min<int>(static_cast<int>(start_), GetPageCount() - 1));
    return TRUE;
}

RECT CPropertySheet::PageArea() const {
    // The same units as the layout in DoModal: a 200 by 100 page takes 8, 20 to 208, 120, which
    // MapDialogRect turns into pixels for the sheet's font.
    RECT area{kMargin * 2, kMargin + kTabHeader, kMargin * 2 + pageUnits_.cx,
              kMargin + kTabHeader + pageUnits_.cy};
    ::MapDialogRect(m_hWnd, &area);
    return area;
}

// Creates the page if needed, asks it, then swaps the visible page. Each failure returns before
// active_ changes, so the old page stays current and visible.
bool CPropertySheet::Activate(int index) {
    CPropertyPage* page = GetPage(index);
    if (!page) {
        return false;
    }
    if (!page->m_hWnd) {
        page->SetTemplateModule(AfxGetResourceHandle());
        if (!page->CDialog::Create(page->templateId_, this)) {
            return false;
        }
        RECT area = PageArea();
        page->MoveWindow(&area, FALSE);
    }
    if (!page->OnSetActive()) {
        return false;
    }
    if (CPropertyPage* current = GetPage(active_); current && current != page && current->m_hWnd) {
        current->ShowWindow(SW_HIDE);
    }
    active_ = index;
    tabs_.SetCurSel(index);
    page->ShowWindow(SW_SHOW);
    return true;
}

BOOL CPropertySheet::SetActivePage(int index) {
    if (index == active_) {
        return TRUE;
    }
    // A current page that fails validation blocks the switch before the new page is touched.
    if (CPropertyPage* current = GetActivePage(); current && current->m_hWnd && !current->OnKillActive()) {
        return FALSE;
    }
    return Activate(index) ? TRUE : FALSE;
}

// Validates the visible page, then applies the created pages in order. A refusal stops the loop,
// but pages before it have already been applied.
bool CPropertySheet::ApplyAll() {
    if (CPropertyPage* current = GetActivePage(); current && current->m_hWnd && !current->OnKillActive()) {
        return false;
    }
    for (int i = 0; i < GetPageCount(); ++i) {
        CPropertyPage* page = pages_[static_cast<std::size_t>(i)];
        if (!page->m_hWnd) {
            continue;  // never shown: nothing of it changed
        }
        if (!page->OnApply()) {
            // Brings the refusing page to the front so the user sees what to correct.
            if (i != active_) {
                Activate(i);
            }
            return false;
        }
        page->modified_ = FALSE;
    }
    ::EnableWindow(::GetDlgItem(m_hWnd, static_cast<int>(kApplyId)), FALSE);
    return true;
}

void CPropertySheet::PageModified() {
    // A page may be marked modified before the sheet has a window.
    if (m_hWnd) {
        ::EnableWindow(::GetDlgItem(m_hWnd, static_cast<int>(kApplyId)), TRUE);
    }
}

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(static_cast<DWORD_PTR>(wParam))) {
        case IDOK:
            if (ApplyAll()) {
                EndDialog(IDOK);
            }
            return TRUE;
        case IDCANCEL:
            for (CPropertyPage* page : pages_) {
                if (page->m_hWnd) {
                    page->OnReset();
                    page->OnCancel();
                }
            }
            EndDialog(IDCANCEL);
            return TRUE;
        case kApplyId:
            ApplyAll();
            return TRUE;
        default:
            return CDialog::OnCommand(wParam, lParam);
    }
}

BOOL CPropertySheet::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (header && header->idFrom == kTabId && header->hwndFrom == tabs_.m_hWnd) {
        if (header->code == TCN_SELCHANGING) {
            // Validation happens here, while the old tab is still selected; the TCN_SELCHANGE that
            // follows can therefore call Activate directly.
            CPropertyPage* current = GetActivePage();
            *result = current && current->m_hWnd && !current->OnKillActive();  // TRUE keeps the tab
            return TRUE;
        }
        if (header->code == TCN_SELCHANGE) {
            int wanted = tabs_.GetCurSel();
            if (!Activate(wanted)) {
                // The control has already moved its selection, so it is put back; a selection set
                // by code sends no notification and cannot loop into this handler.
                tabs_.SetCurSel(active_);
            }
            *result = 0;
            return TRUE;
        }
    }
    return CDialog::OnNotify(wParam, lParam, result);
}
