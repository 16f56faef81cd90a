// The system classes the dialog manager needs: the dialog class and plain button, static and edit
// behaviour (state, notifications, dialog codes). Drawing is the drawing layer's.

#include "platform/ui/desktop_state.h"

namespace ui::controls {
// Gives the built-in window classes their behaviour and registers them on the desktop. Messages
// reach a button's window procedure, which keeps the check state in the window's extra bytes and
// the pressed look in a window property. Mouse, key and programmatic clicks meet in one click
// routine, which updates the state first and then tells the parent through WM_COMMAND. Fonts,
// painting and the edit control are handed to ui::controls. The extra bytes requested at
// registration must cover the slots the procedures use.
bool HandleFontMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
void PaintButton(HWND hwnd, WPARAM wParam);
void PaintStatic(HWND hwnd, WPARAM wParam);
LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
}  // namespace ui::controls

namespace ui::detail {
namespace {

// Only the presence of this property matters: it is set to a non-null handle while the button
// looks pressed and removed otherwise.
constexpr char kPushedProp[] = "VembaPushed";

// A byte offset, not a slot number. It is valid because AddSystemClasses reserves one LONG_PTR of
// extra bytes for the Button class.
constexpr int kStateIndex = 0;  // check state of a button, in its extra bytes

// The type is a number within the low style bits, not a set of flags, so callers compare the whole
// value. BS_AUTORADIOBUTTON is 9, for instance, which shares bit 1 with BS_DEFPUSHBUTTON.
DWORD TypeOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)) & BS_TYPEMASK;
}

// Sends rather than posts, so the parent's handler has finished when this returns. The control id
// goes in the low word and the code in the high word: id 5 with BN_CLICKED (0) gives wParam 5.
// Without a parent nothing is sent.
void Notify(HWND hwnd, WORD code) {
    HWND parent = GetParent(hwnd);
    if (parent) {
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code),
                     reinterpret_cast<LPARAM>(hwnd));
    }
}

void UncheckGroupSiblings(HWND hwnd) {
    HWND parent = GetParent(hwnd);
    if (!parent) {
        return;
    }
    HWND next = hwnd;
    // The group walk is circular, so coming back to the starting button ends it; a null result
    // ends it too. Other kinds of control in the group are passed over untouched.
    while ((next = GetNextDlgGroupItem(parent, next, FALSE)) && next != hwnd) {
        DWORD type = TypeOf(next);
        if (type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON) {
            SetWindowLongPtrA(next, kStateIndex, BST_UNCHECKED);
        }
    }
}

// The auto types change their own state here; for other types the state is left for the program to
// set. The notification goes last, so a parent that asks for BM_GETCHECK in its handler reads the
// new state, and nothing here touches the window after the handler has run.
void Click(HWND hwnd) {
    switch (TypeOf(hwnd)) {
        case BS_AUTOCHECKBOX:
            SetWindowLongPtrA(
                hwnd, kStateIndex,
                GetWindowLongPtrA(hwnd, kStateIndex) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
            break;
        case BS_AUTO3STATE:
            // Cycles unchecked 0, checked 1, indeterminate 2, then back to 0, since (2 + 1) % 3 is
            // 0.
            SetWindowLongPtrA(hwnd, kStateIndex, (GetWindowLongPtrA(hwnd, kStateIndex) + 1) % 3);
            break;
        case BS_AUTORADIOBUTTON:
            UncheckGroupSiblings(hwnd);
            SetWindowLongPtrA(hwnd, kStateIndex, BST_CHECKED);
            break;
        default:
            break;
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    Notify(hwnd, BN_CLICKED);
}

// Takes client coordinates packed in a mouse message. The signed extraction matters under capture,
// when a pointer left of or above the button gives negative values. The right and bottom edges are
// outside: in a client area 80 wide, x = 79 is inside and 80 is not.
bool IsInside(HWND hwnd, LPARAM at) {
    RECT client;
    GetClientRect(hwnd, &client);
    return PtInRect(&client, POINT{GET_X_LPARAM(at), GET_Y_LPARAM(at)}) != FALSE;
}

LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (LRESULT font; ui::controls::HandleFontMessage(hwnd, msg, wParam, lParam, font)) {
        return font;
    }
    switch (msg) {
        // The dialog manager uses these codes to tell default, ordinary and radio buttons apart. A
        // group box answers as static text because it takes no input.
        case WM_GETDLGCODE:
            switch (TypeOf(hwnd)) {
                case BS_PUSHBUTTON:
                case BS_OWNERDRAW:
                    return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
                case BS_DEFPUSHBUTTON:
                    return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
                case BS_RADIOBUTTON:
                case BS_AUTORADIOBUTTON:
                    return DLGC_BUTTON | DLGC_RADIOBUTTON;
                case BS_GROUPBOX:
                    return DLGC_STATIC;
                default:
                    return DLGC_BUTTON;
            }
        case BM_GETCHECK:
            return GetWindowLongPtrA(hwnd, kStateIndex);
        case BM_GETSTATE:
            // Combines the check value with a pressed bit and a focus bit: a checked, pressed
            // button with the focus gives 1 | 4 | 8 = 13.
            return GetWindowLongPtrA(hwnd, kStateIndex) | (GetPropA(hwnd, kPushedProp) ? 0x0004 : 0) |
                   (GetFocus() == hwnd ? 0x0008 : 0);
        case BM_SETSTATE:
            if (wParam) {
                SetPropA(hwnd, kPushedProp, reinterpret_cast<HANDLE>(1));
            } else {
                RemovePropA(hwnd, kPushedProp);
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case BM_SETCHECK:
            SetWindowLongPtrA(hwnd, kStateIndex, static_cast<LONG_PTR>(wParam));
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case BM_SETSTYLE: {
            LONG style = GetWindowLongA(hwnd, GWL_STYLE);
            // Only the low word, which holds the button styles, is replaced; WS_VISIBLE, WS_CHILD
            // and the rest of the high word survive. Style 0x50010000 with wParam 1 becomes
            // 0x50010001.
            SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>((style & ~0xFFFF) | (wParam & 0xFFFF)));
            if (lParam) {
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        }
        case BM_CLICK:
            // This message can be sent by code to a disabled button, so the enabled state is
            // tested here.
            if (IsWindowEnabled(hwnd)) {
                Click(hwnd);
            }
            return 0;
        case WM_KEYUP:
            if (wParam == VK_SPACE) {
                Click(hwnd);
            }
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            // The button takes the focus and follows the mouse until the release.
            if (TypeOf(hwnd) != BS_GROUPBOX) {
                SetFocus(hwnd);
            }
            // Capture keeps moves and the release coming here after the pointer leaves the button,
            // which the two cases below depend on.
            SetCapture(hwnd);
            SetPropA(hwnd, kPushedProp, reinterpret_cast<HANDLE>(1));
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_MOUSEMOVE:
            // Acts only when the pressed look disagrees with the pointer's position, so the button
            // repaints on crossing its edge and not on each move.
            if (GetCapture() == hwnd &&
                ((GetPropA(hwnd, kPushedProp) != nullptr) != IsInside(hwnd, lParam))) {
                if (IsInside(hwnd, lParam)) {
                    SetPropA(hwnd, kPushedProp, reinterpret_cast<HANDLE>(1));
                } else {
                    RemovePropA(hwnd, kPushedProp);
                }
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case WM_LBUTTONUP: {
            // Read before ReleaseCapture, after which GetCapture no longer names this window.
            const bool held = GetCapture() == hwnd;
            if (held) {
                ReleaseCapture();
            }
            // Cleared before Click, so the parent's handler already finds the button up.
            RemovePropA(hwnd, kPushedProp);
            InvalidateRect(hwnd, nullptr, TRUE);
            if (!held || IsInside(hwnd, lParam)) {  // a release outside the button is no click
                Click(hwnd);
            }
            return 0;
        }
        case WM_ENABLE:
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_ERASEBKGND:
            // Non-zero reports the background as dealt with, so the default fill with the class
            // brush is skipped.
            return 1;
        case WM_PAINT:
            ui::controls::PaintButton(hwnd, wParam);
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (LRESULT font; ui::controls::HandleFontMessage(hwnd, msg, wParam, lParam, font)) {
        return font;
    }
    if (msg == WM_PAINT) {
        ui::controls::PaintStatic(hwnd, wParam);
        return 0;
    }
    if (msg == WM_ERASEBKGND) {
        return 1;
    }
    if (msg == WM_SETTEXT || msg == WM_ENABLE) {
        // The default handling comes first so that the repaint shows the new text or enabled
        // state.
        LRESULT result = DefWindowProcA(hwnd, msg, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return result;
    }
    if (msg == WM_GETDLGCODE) {
        return DLGC_STATIC;
    }
    if (msg == WM_NCHITTEST) {
        // Lets the mouse through to the window beneath in the same thread, so clicks on a label
        // reach what lies behind it.
        return -1;  // HTTRANSPARENT
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The extra size is fixed per class and sets how many bytes GetWindowLongPtrA and
// SetWindowLongPtrA may address in each window.
std::shared_ptr<WindowClass> SystemClass(const char* name, ATOM atom, WNDPROC proc, int extra) {
    auto cls = std::make_shared<WindowClass>();
    cls->name = name;
    cls->atom = atom;
    cls->proc = proc;
    cls->windowExtra = extra;
    cls->style = CS_GLOBALCLASS;
    return cls;
}

}  // namespace

void AddCommonControlClasses(Desktop& d);

}  // namespace ui::detail

namespace ui::menus {
LRESULT MenuWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
}  // namespace ui::menus

namespace ui::detail {

// Appends to the desktop's class list without looking for duplicates, so a second call on the same
// desktop would add the classes again.
void AddSystemClasses(Desktop& d) {
    d.classes.push_back(SystemClass("#32770", 0x8002, DefDlgProcA, DLGWINDOWEXTRA));
    d.classes.push_back(SystemClass("Button", 0x8010, ButtonProc, sizeof(LONG_PTR)));
    d.classes.push_back(SystemClass("Edit", 0x8011, ui::controls::EditProc, 0));
    d.classes.push_back(SystemClass("Static", 0x8012, StaticProc, 0));
    d.classes.push_back(SystemClass("#32768", 0x8000, ui::menus::MenuWindowProc, 2 * sizeof(LONG_PTR)));
    AddCommonControlClasses(d);
}

}  // namespace ui::detail
