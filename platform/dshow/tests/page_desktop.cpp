/*
 * Runs a test body on a fresh desktop and wraps the window calls the property page tests make, so
 * that those tests need no window headers. PageDialog supplies the page's template and MakeFrame
 * the parent window; UserEdits then plays the user by changing text and notifying the dialog.
 */
#include "platform/dshow/tests/page_desktop.h"

#include "platform/ui/dialog_template.h"
#include "platform/ui/testing/desktop.h"
#include "platform/ui/winuser.h"

namespace page_test {

using uiext::ControlClass;
using uiext::DialogTemplateBuilder;

bool RunOnDesktop(const std::function<void()>& body) {
    ui::testing::Desktop desktop;
    auto& program = desktop.StartProgram("frame", [&] {
        body();
        return 0;
    });
    // Waits at most five seconds; a body that has not returned by then gives false.
    return static_cast<bool>(desktop.RunUntil([&] { return program.ended.load(); }, std::chrono::seconds(5)));
}

const DLGTEMPLATE* PageDialog() {
    // Built once and kept for the life of the process, because the returned pointer refers to it.
    static DialogTemplateBuilder builder = [] {
        DialogTemplateBuilder b(WS_CHILD | DS_CONTROL, 0, 0, 250, 140, "");
        b.Add(ControlClass::Static, "Buffer Elements:", 0xFFFF, WS_CHILD | WS_VISIBLE, 7, 7, 100, 8);
        b.Add(ControlClass::Edit, "", kEdit, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 110, 7, 60,
              12);
        return b;
    }();
    return builder.Get();
}

HWND MakeFrame() {
    static DialogTemplateBuilder frame(WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, "Properties");
    return CreateDialogIndirectParamA(
        nullptr, frame.Get(), nullptr, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
}

HWND FirstChild(HWND window) {
    return GetWindow(window, GW_CHILD);
}

HWND Parent(HWND window) {
    return GetParent(window);
}

bool Visible(HWND window) {
    return IsWindowVisible(window);
}

bool Alive(HWND window) {
    return IsWindow(window);
}

LONG Width(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect.right - rect.left;
}

void Destroy(HWND window) {
    DestroyWindow(window);
}

void SetText(HWND dialog, int id, const std::string& text) {
    SetDlgItemTextA(dialog, id, text.c_str());
}

std::string Text(HWND dialog, int id) {
    char text[128] = {};
    GetDlgItemTextA(dialog, id, text, sizeof(text));
    return text;
}

void UserEdits(HWND dialog, int id, const std::string& text) {
    SetDlgItemTextA(dialog, id, text.c_str());
    // The notification is sent, not posted, so the dialog has handled it on return. For box 1000
    // wParam is 0x030003E8: code 0x0300 above id 0x03E8.
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), EN_CHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

}  // namespace page_test
