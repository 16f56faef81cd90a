// Message boxes: a dialog built from a template, run by the one modal loop, logged.

#include <string>

#include "platform/ui/desktop_state.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/modal_loop.h"

namespace ui::detail {
// Builds a message box as an ordinary dialog and blocks until it is closed. The type flags select
// a row of buttons, a template is built from them, and the dialog created from that template is
// run by RunDialog, whose value goes back to the caller. The dialog procedure ends the dialog with
// the id of the pressed button, so control ids double as answers. The caller gets 0 when the box
// is refused or can't be created.
HWND CreateDialogFromTemplate(const DLGTEMPLATE* data, HWND owner, DLGPROC proc, LPARAM param);
INT_PTR RunDialog(HWND dialog, HWND owner);
}  // namespace ui::detail

using namespace ui::detail;

namespace {

struct Button {
    int id;
    const char* text;
};

// An unknown type falls back to a lone OK, so the list is never empty. MessageBoxA relies on that
// when it subtracts one from its size.
std::vector<Button> ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
        case MB_ABORTRETRYIGNORE:
            return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
        case MB_YESNOCANCEL:
            return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
        case MB_YESNO:
            return {{IDYES, "&Yes"}, {IDNO, "&No"}};
        case MB_RETRYCANCEL:
            return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
        default:
            return {{IDOK, "OK"}};
    }
}

INT_PTR MessageBoxProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        int id = LOWORD(wParam);
        // Without a Cancel button, Escape answers OK when there is one and is ignored otherwise.
        if (id == IDCANCEL && !GetDlgItem(dialog, IDCANCEL)) {
            if (!GetDlgItem(dialog, IDOK)) {
                return TRUE;
            }
            id = IDOK;
        }
        if (GetDlgItem(dialog, id)) {
            EndDialog(dialog, id);
        }
        return TRUE;
    }
    return FALSE;
}

}  // namespace

extern "C" {

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    std::string body = text ? text : "";
    std::string title = caption ? caption : "Error";
    Log("message box \"%s\": %s", title.c_str(), body.c_str());
    if (!ModalDepthAllows("message box")) {
        return 0;
    }
    auto buttons = ButtonsOf(type);
    // Three buttons ask for 50 * 3 + 20 = 170, so the minimum of 180 still decides.
    const short width = static_cast<short>(std::max<std::size_t>(180, 50 * buttons.size() + 20));
    uiext::DialogTemplateBuilder builder(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, 0,
                                         width, 70, title);
    builder.Add(uiext::ControlClass::Static, body, 0xFFFF, WS_VISIBLE | SS_LEFT, 10, 10,
                static_cast<short>(width - 20), 30);
    // MB_DEFBUTTON3 gives 2; with just Yes and No that is clamped to 1, so No becomes the default.
    std::size_t defaultIndex = std::min<std::size_t>((type & MB_DEFMASK) >> 8, buttons.size() - 1);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        DWORD style = WS_VISIBLE | WS_TABSTOP | (i == defaultIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) |
                      (i == 0 ? WS_GROUP : 0);
        builder.Add(uiext::ControlClass::Button, buttons[i].text, static_cast<WORD>(buttons[i].id), style,
                    static_cast<short>(10 + 50 * i), 48, 45, 14);
    }
    // A child window is replaced by its top-level ancestor, and a stale handle leaves the box
    // without an owner.
    if (owner && IsWindow(owner)) {
        owner = GetAncestor(owner, GA_ROOT);
    } else {
        owner = nullptr;
    }
    HWND dialog = CreateDialogFromTemplate(builder.Get(), owner, MessageBoxProc, 0);
    if (!dialog) {
        return 0;
    }
    {
        Desktop& d = Desktop::Instance();
        // The lock must end with this block: SendMessageA below takes the same mutex, which one
        // thread can't lock twice.
        std::lock_guard lock(d.mutex);
        if (auto w = d.Find(dialog); w && w->dialog) {
            w->dialog->messageBox = true;
            w->dialog->defaultId = buttons[defaultIndex].id;
        }
    }
    HWND defaultButton = GetDlgItem(dialog, buttons[defaultIndex].id);
    SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(defaultButton), TRUE);
    return static_cast<int>(RunDialog(dialog, owner));
}

}  // extern "C"
