#include "platform/dshow/base/page_window.h"

#include "platform/ui/winuser.h"

namespace dshow::page_window {

static_assert(kInitDialog == WM_INITDIALOG && kHide == SW_HIDE && kShowNormal == SW_SHOWNORMAL &&
              kShow == SW_SHOW);

HWND Create(const DLGTEMPLATE* tmpl, HWND parent, DialogProc proc, LPARAM param) {
    HWND dialog = CreateDialogIndirectParamA(nullptr, tmpl, parent, proc, param);
    if (dialog) {
        // The tab key moves between the page's own controls.
        SetWindowLongPtrA(dialog, GWL_EXSTYLE, GetWindowLongPtrA(dialog, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    }
    return dialog;
}

bool Measure(const DLGTEMPLATE* tmpl, LONG* width, LONG* height) {
    if (!tmpl) {
        return false;
    }
    // Dialog units to pixels with the dialog base units: a child page cannot be made without its frame.
    const LONG units = GetDialogBaseUnits();
    *width = tmpl->cx * static_cast<LONG>(LOWORD(units)) / 4;
    *height = tmpl->cy * static_cast<LONG>(HIWORD(units)) / 8;
    return *width > 0 && *height > 0;
}

void Destroy(HWND dialog) {
    DestroyWindow(dialog);
}

void Place(HWND dialog, LONG left, LONG top, LONG width, LONG height) {
    MoveWindow(dialog, left, top, width, height, TRUE);
}

void Show(HWND dialog, int command) {
    ShowWindow(dialog, command);
    InvalidateRect(dialog, nullptr, TRUE);
}

void SetOwnerData(HWND dialog, LPARAM value) {
    SetWindowLongPtrA(dialog, DWLP_USER, value);
}

LPARAM OwnerData(HWND dialog) {
    return GetWindowLongPtrA(dialog, DWLP_USER);
}

}  // namespace dshow::page_window
