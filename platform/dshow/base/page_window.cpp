/*
 * Makes, measures, places and shows the dialogs behind property pages, so that callers deal in
 * plain handles and numbers. A dialog comes either from a template in memory or from a module's
 * resources, and each source has its own create and measure functions; both measuring paths end in
 * ToPixels. The pointer passed at creation reaches the dialog procedure with WM_INITDIALOG, and
 * the owner data calls let that procedure keep it with the window for later messages.
 */
#include "platform/dshow/base/page_window.h"

#include <cstring>

#include "platform/ui/winuser.h"

namespace dshow::page_window {

namespace {

// Dialog units to pixels with the dialog base units: a child page cannot be made without its frame.
bool ToPixels(LONG cx, LONG cy, LONG* width, LONG* height) {
    // A dialog unit is a quarter of the base width across and an eighth of the base height down.
    // With base units of 8 by 16, a 100 by 50 dialog becomes 200 by 100 pixels.
    const LONG units = GetDialogBaseUnits();
    *width = cx * static_cast<LONG>(LOWORD(units)) / 4;
    *height = cy * static_cast<LONG>(HIWORD(units)) / 8;
    return *width > 0 && *height > 0;
}

// Only its address matters: ThisModule looks up the module whose image contains it.
const char kModuleMarker = 0;

}  // namespace

// The header spells these values as plain numbers to stay free of the window header; a mismatch
// stops the build here.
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
    return ToPixels(tmpl->cx, tmpl->cy, width, height);
}

HWND CreateFromModule(HMODULE module, int dialogId, HWND parent, DialogProc proc, LPARAM param) {
    HWND dialog = CreateDialogParamA(module, MAKEINTRESOURCEA(dialogId), parent, proc, param);
    if (dialog) {
        SetWindowLongPtrA(dialog, GWL_EXSTYLE, GetWindowLongPtrA(dialog, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    }
    return dialog;
}

bool MeasureInModule(HMODULE module, int dialogId, LONG* width, LONG* height) {
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(dialogId), RT_DIALOG);
    const DWORD size = found ? SizeofResource(module, found) : 0;
    const auto* bytes = found ? static_cast<const BYTE*>(LockResource(LoadResource(module, found))) : nullptr;
    if (!bytes) {
        return false;
    }
    // Copying avoids an unaligned read. The sign extension turns 0xFFFF into -1, which the test
    // for the extended form relies on.
    auto word = [&](std::size_t at) {
        WORD value;
        std::memcpy(&value, bytes + at, sizeof value);
        return static_cast<LONG>(static_cast<SHORT>(value));
    };
    // The extended form starts with version 1 and 0xFFFF and holds its size further on.
    const bool extended = size >= 4 && word(0) == 1 && word(2) == -1;
    // Byte offset of the width word, with the height word right after it. The plain form therefore
    // needs at least 18 bytes and the extended form 26.
    const std::size_t at = extended ? 22 : 14;
    if (size < at + 4) {
        return false;
    }
    return ToPixels(word(at), word(at + 2), width, height);
}

std::wstring StringInModule(HMODULE module, int stringId) {
    char text[512] = "";
    const int length = LoadStringA(module, static_cast<UINT>(stringId), text, sizeof text);
    if (length <= 0) {
        return {};
    }
    // One wide character per UTF-8 byte is always enough, since no sequence yields more UTF-16
    // units than it has bytes. The string is then cut to the converted count, or to nothing if the
    // conversion fails.
    std::wstring wide(static_cast<std::size_t>(length) + 1, L'\0');
    const int chars =
        MultiByteToWideChar(CP_UTF8, 0, text, length, wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(chars > 0 ? chars : 0));
    return wide;
}

HMODULE ThisModule() {
    HMODULE module = nullptr;
    // The reference count is left alone, so callers must not free the handle they get.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       &kModuleMarker, &module);
    return module;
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
