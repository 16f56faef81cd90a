// The property frame: our own dialog with a tab per page. A page is activated (its window made) when its tab
// is first chosen and hidden, not deactivated, when another tab is: its controls keep what the user typed
// until Apply or OK reads them. Every activated page is deactivated when the frame closes. Pages report
// their changes through the frame's site.

#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/object_base.h"
#include "platform/com/runtime.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/olectl.h"

namespace {

// OK and Cancel use the standard IDOK and IDCANCEL, so these two are the frame's own ids.
constexpr int kTabId = 0x3020;
constexpr int kApplyId = 0x3021;
// Pixels, not dialog units: Layout passes these measures straight to MoveWindow.
constexpr int kMargin = 7;
constexpr int kTabStrip = 26;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;

struct Frame;

// The one site that all pages of a frame share. It is reference counted, so a page may hold it
// longer than the frame lives; after Detach a status change is still answered with S_OK but
// reaches no window.
class FrameSite : public com::ObjectBase<FrameSite, IPropertyPageSite> {
  public:
    FrameSite(Frame* frame, LCID locale) : frame_(frame), locale_(locale) {}
    HRESULT OnStatusChange(DWORD flags) override;
    HRESULT GetLocaleID(LCID* locale) override {
        if (!locale) {
            return E_POINTER;
        }
        *locale = locale_;
        return S_OK;
    }
    HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }
    void Detach() { frame_ = nullptr; }

  private:
    // Not owned: it points at a local of OleCreatePropertyFrame and is null after Detach.
    Frame* frame_;
    LCID locale_;
};

struct Page {
    com::ComPtr<IPropertyPage> page;
    std::string title;
    SIZE size{};
    // Set once Activate has succeeded. It decides between Show and Activate in ShowPage, and which
    // pages get Deactivate at the end.
    bool activated = false;
};

struct Frame {
    std::vector<Page> pages;
    // Null until WM_INITDIALOG, so a page that reports a change while it is still being set up is
    // ignored.
    HWND dialog = nullptr;
    // Index into pages of the page on show, -1 until the first one is shown.
    int active = -1;
    // The largest width and the largest height among the pages; every page gets this same area.
    SIZE area{};
    std::string caption;
};

// The report only enables Apply. Which page changed is not recorded, because ApplyDirty asks each
// page again.
HRESULT FrameSite::OnStatusChange(DWORD flags) {
    if (frame_ && frame_->dialog && (flags & PROPPAGESTATUS_DIRTY)) {
        EnableWindow(GetDlgItem(frame_->dialog, kApplyId), TRUE);
    }
    return S_OK;
}

std::string Narrow(const wchar_t* text) {
    if (!text) {
        return {};
    }
    // A length of -1 makes the count include the terminator: "Tab" gives 4 and is cut to 3 below.
    // A failed conversion gives 0, which becomes a one-byte buffer and so an empty string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), static_cast<int>(narrow.size()), nullptr,
                        nullptr);
    narrow.resize(narrow.size() - 1);
    return narrow;
}

// In client pixels of the dialog: an area of 300 x 200 gives left 11, top 33, right 311, bottom
// 233.
RECT PageRect(const Frame& f) {
    return RECT{kMargin + 4, kMargin + kTabStrip, kMargin + 4 + f.area.cx, kMargin + kTabStrip + f.area.cy};
}

// Shows the page of tab `index`, activating it the first time; false (the shown page stays) when it fails.
bool ShowPage(Frame& f, int index) {
    // Without this return, the page already on show would be shown and then hidden by the code
    // below.
    if (index == f.active) {
        return true;
    }
    Page& next = f.pages[static_cast<std::size_t>(index)];
    if (next.activated) {
        next.page->Show(SW_SHOW);
    } else {
        const RECT rect = PageRect(f);
        // The new page is activated before the old one is hidden, so a failure leaves both the old
        // page and f.active as they were.
        if (FAILED(next.page->Activate(f.dialog, &rect, TRUE))) {
            return false;
        }
        next.activated = true;
    }
    if (f.active >= 0) {
        f.pages[static_cast<std::size_t>(f.active)].page->Show(SW_HIDE);
    }
    f.active = index;
    return true;
}

// Applies every dirty page; false when one refuses.
bool ApplyDirty(Frame& f) {
    for (auto& p : f.pages) {
        // Compared with S_OK because a clean page answers S_FALSE, which SUCCEEDED would accept.
        // The first refusal ends the loop: pages before it stay applied, and the Apply button
        // keeps its state.
        if (p.page->IsPageDirty() == S_OK && p.page->Apply() != S_OK) {
            return false;
        }
    }
    EnableWindow(GetDlgItem(f.dialog, kApplyId), FALSE);
    return true;
}

// Sizes everything outwards from the page area. For 300 x 200 the tab control is 308 x 230 at (7,
// 7), the buttons start at y 244 and the client area is 322 x 274.
void Layout(Frame& f) {
    const int tabWidth = f.area.cx + 8;
    const int tabHeight = f.area.cy + kTabStrip + 4;
    HWND tabs = GetDlgItem(f.dialog, kTabId);
    MoveWindow(tabs, kMargin, kMargin, tabWidth, tabHeight, FALSE);
    const int buttonsTop = kMargin + tabHeight + kMargin;
    const int right = kMargin + tabWidth;
    const int ids[] = {IDOK, IDCANCEL, kApplyId};
    for (int i = 0; i < 3; ++i) {
        // Right-aligned with gaps of 6: with right at 315 the buttons start at 78, 159 and 240,
        // and the last one ends at 315.
        MoveWindow(GetDlgItem(f.dialog, ids[i]), right - (3 - i) * (kButtonWidth + 6) + 6, buttonsTop,
                   kButtonWidth, kButtonHeight, FALSE);
    }
    RECT frame{0, 0, right + kMargin, buttonsTop + kButtonHeight + kMargin};
    // Grows the client rectangle by caption and borders. Its left and top may become negative,
    // hence the differences below.
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongA(f.dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongA(f.dialog, GWL_EXSTYLE)));
    SetWindowPos(f.dialog, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    // Tabs go in page order, so a tab's index is also the index into f.pages that ShowPage takes.
    for (std::size_t i = 0; i < f.pages.size(); ++i) {
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = f.pages[i].title.data();
        SendMessageA(tabs, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&item));
    }
}

INT_PTR CALLBACK FrameProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* f = reinterpret_cast<Frame*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG:
            f = reinterpret_cast<Frame*>(lParam);
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            f->dialog = dialog;
            // Disabled before the first page is activated, so that a page reporting a change
            // during its activation can still enable it.
            EnableWindow(GetDlgItem(dialog, kApplyId), FALSE);
            Layout(*f);
            ShowPage(*f, 0);
            return TRUE;
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            // TCN_SELCHANGE comes after the tab control has switched, so a failed ShowPage has to
            // put the old tab back. TCM_SETCURSEL sends no TCN_SELCHANGE, so this does not come
            // round again.
            if (hdr->idFrom == static_cast<UINT_PTR>(kTabId) && hdr->code == TCN_SELCHANGE) {
                const auto index = static_cast<int>(SendMessageA(hdr->hwndFrom, TCM_GETCURSEL, 0, 0));
                if (index >= 0 && !ShowPage(*f, index)) {
                    SendMessageA(hdr->hwndFrom, TCM_SETCURSEL, static_cast<WPARAM>(f->active), 0);
                }
            }
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                    if (ApplyDirty(*f)) {
                        EndDialog(dialog, IDOK);
                    }
                    return TRUE;
                // Drops what was not applied; changes already taken by Apply stay.
                case IDCANCEL:
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
                case kApplyId:
                    ApplyDirty(*f);
                    return TRUE;
                default:
                    return FALSE;
            }
        default:
            return FALSE;
    }
}

}  // namespace

extern "C" {

// Prepares every page first, runs the modal dialog only if all of them succeeded, then takes the
// pages down. Cancel returns S_OK just like OK, and so does a call with no pages, which shows
// nothing.
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, const CLSID* pages, LCID locale, DWORD,
                               void*) {
    if ((pageCount && !pages) || (objectCount && !objects)) {
        return E_POINTER;
    }
    Frame f;
    f.caption = Narrow(caption);
    com::ComPtr<FrameSite> site = com::MakeObject<FrameSite>(&f, locale);
    HRESULT hr = S_OK;
    for (ULONG i = 0; i < pageCount && SUCCEEDED(hr); ++i) {
        Page p;
        hr = CoCreateInstance(pages[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                              p.page.ReceiveVoid());
        // Zeroed so that the three CoTaskMemFree calls below get null, which they accept, when an
        // earlier step failed.
        PROPPAGEINFO info{};
        info.cb = sizeof info;
        if (SUCCEEDED(hr)) {
            hr = p.page->SetPageSite(site.get());
        }
        if (SUCCEEDED(hr)) {
            // Stored before SetObjects, so the cleanup at the end also reaches a page whose later
            // steps fail.
            f.pages.push_back(p);
            hr = p.page->SetObjects(objectCount, objects);
        }
        if (SUCCEEDED(hr)) {
            hr = p.page->GetPageInfo(&info);
        }
        if (SUCCEEDED(hr)) {
            f.pages.back().title = Narrow(info.pszTitle);
            f.pages.back().size = info.size;
            f.area.cx = std::max(f.area.cx, info.size.cx);
            f.area.cy = std::max(f.area.cy, info.size.cy);
        }
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszDocString);
        CoTaskMemFree(info.pszHelpFile);
    }
    if (SUCCEEDED(hr) && !f.pages.empty()) {
        // The sizes here are provisional: Layout replaces them at WM_INITDIALOG. The position
        // stays, because Layout passes SWP_NOMOVE.
        uiext::DialogTemplateBuilder builder(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                             static_cast<short>(x), static_cast<short>(y), 100, 100,
                                             f.caption + " Properties");
        builder.Add(WC_TABCONTROLA, "", kTabId, WS_VISIBLE | WS_TABSTOP, 0, 0, 10, 10);
        builder.Add(uiext::ControlClass::Button, "OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0,
                    10, 10);
        builder.Add(uiext::ControlClass::Button, "Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 0, 0, 10, 10);
        builder.Add(uiext::ControlClass::Button, "&Apply", kApplyId, WS_VISIBLE | WS_TABSTOP, 0, 0, 10, 10);
        if (DialogBoxIndirectParamA(nullptr, builder.Get(), owner, FrameProc, reinterpret_cast<LPARAM>(&f)) ==
            -1) {
            hr = E_FAIL;
        }
        for (auto& p : f.pages) {
            if (p.activated) {
                p.page->Deactivate();
            }
        }
    }
    // Runs after failures too, so that pages let go of the caller's objects and of the site.
    for (auto& p : f.pages) {
        p.page->SetObjects(0, nullptr);
        p.page->SetPageSite(nullptr);
    }
    // A page may still hold the site, and f ends with this function.
    site->Detach();
    return hr;
}

}  // extern "C"
