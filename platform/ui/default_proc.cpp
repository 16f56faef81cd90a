// The default window procedure.

#include <cstring>

#include "platform/ui/client_area.h"
#include "platform/ui/desktop_state.h"
#include "platform/ui/menus/menu_bar.h"
#include "platform/ui/nonclient.h"

using namespace ui::detail;

namespace {

// Stores the text and publishes the window within one locked section. A null text becomes an empty
// string, since assigning a null pointer to std::string is undefined; an unknown handle is
// ignored. Nothing is repainted here, so WM_SETTEXT calls RepaintFrame afterwards.
void SetTextOf(HWND hwnd, const char* text) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    if (auto w = d.Find(hwnd)) {
        w->text = text ? text : "";
        Publish(*w);
    }
}

// Returns a copy made under the lock, so the caller can go on using it while another thread
// changes the text. An unknown handle reads as empty text.
std::string TextOf(HWND hwnd) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    return w ? w->text : std::string();
}

// Fills the client area with the class's background brush; 0 when the class has none.
LRESULT EraseWithClassBrush(HWND hwnd, HDC hdc) {
    // Only the brush is fetched under the lock; the size query and the fill run after it is
    // released.
    HBRUSH brush = nullptr;
    {
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        if (auto w = d.Find(hwnd); w && w->cls) {
            brush = w->cls->background;
        }
    }
    if (!brush) {
        return 0;
    }
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(hdc, &client, brush);
    return 1;
}

// Has the frame painted now, outside the paint cycle (activation, a new caption), through WM_NCPAINT so
// that a window painting its own frame keeps it.
void RepaintFrame(HWND hwnd) {
    // A hidden window has no frame on screen to refresh. wParam 1 asks for the whole frame instead
    // of an update region. The send can run the window's own procedure, so callers must have
    // released the desktop mutex first. WindowChanged comes last so that its hook runs when the
    // new frame is painted.
    if (IsWindowVisible(hwnd)) {
        SendMessageA(hwnd, WM_NCPAINT, 1, 0);
        WindowChanged(hwnd);
    }
}

// Records the state without painting. WM_NCACTIVATE calls it before RepaintFrame, so whoever
// paints the frame finds the new value.
void SetCaptionActive(HWND hwnd, bool active) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    if (auto w = d.Find(hwnd)) {
        w->captionActive = active;
    }
}

// Puts the new icon in place and hands the old one back without destroying it. An unknown window
// or any size other than ICON_BIG and ICON_SMALL returns 0 and repaints nothing.
LRESULT SwapIcon(HWND hwnd, WPARAM which, HICON icon) {
    HICON old = nullptr;
    {
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        auto w = d.Find(hwnd);
        if (!w || (which != ICON_BIG && which != ICON_SMALL)) {
            return 0;
        }
        HICON& slot = which == ICON_BIG ? w->bigIcon : w->smallIcon;
        old = slot;
        slot = icon;
    }
    // The locked block has ended by now. A procedure painting its own frame may ask for
    // WM_GETICON, which locks the same mutex.
    RepaintFrame(hwnd);
    return reinterpret_cast<LRESULT>(old);
}

// A press on a scroll bar or a caption button.
void FramePress(HWND hwnd, LRESULT hit, LPARAM lParam) {
    // The macros sign-extend each 16-bit half, so points left of or above the primary monitor stay
    // negative: a low word of 0xFFF6 is x = -10.
    const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (hit == HTVSCROLL || hit == HTHSCROLL) {
        TrackScrollBar(hwnd, hit == HTVSCROLL ? SB_VERT : SB_HORZ, at);
    } else if (hit == HTCLOSE || hit == HTMAXBUTTON || hit == HTMINBUTTON) {
        TrackCaptionButton(hwnd, hit);
    }
}

// The top-level window a child's system keys act on.
HWND RootOf(HWND hwnd) {
    // Falls back to the window itself, so the system command still has a target when no root is
    // found.
    HWND root = GetAncestor(hwnd, GA_ROOT);
    return root ? root : hwnd;
}

// Alt alone or F10: the bar's menu mode; Alt+Space: the window menu; Alt with a letter: the bar item of
// that mnemonic.
void KeyMenu(HWND hwnd, char c) {
    // The space is tested before the menu bar because the window menu depends on WS_SYSMENU alone;
    // a window without a bar has it too.
    if (c == ' ') {
        if (GetWindowLongA(hwnd, GWL_STYLE) & WS_SYSMENU) {
            ui::menus::TrackSystemMenu(hwnd, false);
        }
        return;
    }
    if (!GetMenu(hwnd)) {
        return;
    }
    // WM_SYSKEYUP sends 0, as Alt or F10 alone carries no letter. The index -1 then names no item,
    // while the letter and mouse paths pass the one they found.
    if (c == 0) {
        ui::menus::TrackBar(hwnd, -1, false, false);
        return;
    }
    const int index = ui::menus::MnemonicOf(ui::menus::LayoutBar(hwnd).items, c);
    if (index >= 0) {
        ui::menus::TrackBar(hwnd, index, true, false);
    }
}

// A press on the bar opens the item under it; one on the window's icon opens the window menu.
void MouseMenu(HWND hwnd, LRESULT hit, POINT screen) {
    if (hit == HTSYSMENU) {
        ui::menus::TrackSystemMenu(hwnd, true);
        return;
    }
    RECT window{};
    GetWindowRect(hwnd, &window);
    const ui::menus::BarLayout bar = ui::menus::LayoutBar(hwnd);
    // The bar is laid out from the window's top left corner, so the screen point is shifted first:
    // a press at (310, 245) on a window at (300, 200) is looked up as (10, 45). A press beside the
    // items gives a negative index and does nothing.
    const int index = ui::menus::BarItemAt(bar, POINT{screen.x - window.left, screen.y - window.top});
    if (index >= 0) {
        ui::menus::TrackBar(hwnd, index, true, true);
    }
}

// Bit 29 of a key message's lParam is set while Alt is down. F10 pressed alone also arrives as
// WM_SYSKEYDOWN, but with this bit clear.
constexpr LPARAM kAltHeld = static_cast<LPARAM>(1) << 29;

}  // namespace

extern "C" {

// Mouse and key actions on the frame take two steps: the input message is turned into
// WM_SYSCOMMAND, and that is sent to the window instead of being carried out directly. A window
// procedure can thus refuse or replace a command before it comes back here.
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_NCCREATE: {
            auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            // A name may be an integer resource id in place of a pointer, and reading it as a
            // string would access an invalid address.
            if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
                SetTextOf(hwnd, cs->lpszName);
            }
            return TRUE;
        }
        case WM_SETTEXT:
            SetTextOf(hwnd, reinterpret_cast<const char*>(lParam));
            RepaintFrame(hwnd);  // the caption shows the text
            return TRUE;
        case WM_GETTEXT:
            return CopyText(TextOf(hwnd), reinterpret_cast<char*>(lParam), static_cast<int>(wParam));
        case WM_GETTEXTLENGTH:
            // The terminating zero is not counted, so a caller sizing a buffer for WM_GETTEXT adds
            // one.
            return static_cast<LRESULT>(TextOf(hwnd).size());
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits carry a detail, so they are masked off to find the command. A drag
            // on the left edge arrives as SC_SIZE | WMSZ_LEFT, 0xF001: the mask gives SC_SIZE, and
            // wParam & 0xF gives edge 1.
            switch (wParam & 0xFFF0) {
                case SC_CLOSE:
                    // Goes through WM_CLOSE and not straight to DestroyWindow, so the program can
                    // ask the user or refuse.
                    SendMessageA(hwnd, WM_CLOSE, 0, 0);
                    return 0;
                case SC_RESTORE:
                    ShowWindow(hwnd, SW_RESTORE);
                    return 0;
                case SC_MINIMIZE:
                    ShowWindow(hwnd, SW_MINIMIZE);
                    return 0;
                case SC_MAXIMIZE:
                    ShowWindow(hwnd, SW_MAXIMIZE);
                    return 0;
                case SC_KEYMENU:
                    KeyMenu(hwnd, static_cast<char>(lParam));
                    return 0;
                case SC_MOUSEMENU:
                    MouseMenu(hwnd, static_cast<LRESULT>(wParam & 0xF),
                              POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
                    return 0;
                case SC_MOVE:
                case SC_SIZE:
                    RunMoveSizeLoop(hwnd, (wParam & 0xFFF0) == SC_SIZE, static_cast<int>(wParam & 0xF),
                                    POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
                    return 0;
                default:
                    return 0;
            }
        case WM_PAINT: {
            // The empty pair marks the update region as painted. Without it the window would stay
            // invalid and WM_PAINT would keep coming.
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return EraseWithClassBrush(hwnd, reinterpret_cast<HDC>(wParam));
        case WM_WINDOWPOSCHANGED: {
            auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
            // WM_MOVE and WM_SIZE are derived here, so a window that handles WM_WINDOWPOSCHANGED
            // without passing it on does not get them from this function.
            if (pos && !(pos->flags & SWP_NOCLIENTMOVE)) {
                POINT p{0, 0};
                // A child's position is told in its parent's client coordinates, any other
                // window's in screen coordinates. WS_CHILD is tested as well because GetParent
                // also returns the owner of a popup.
                MapWindowPoints(hwnd,
                                GetParent(hwnd) && (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)
                                    ? GetParent(hwnd)
                                    : nullptr,
                                &p, 1);
                SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
            }
            if (pos && !(pos->flags & SWP_NOCLIENTSIZE)) {
                RECT c;
                GetClientRect(hwnd, &c);
                WPARAM kind = IsIconic(hwnd)   ? SIZE_MINIMIZED
                              : IsZoomed(hwnd) ? SIZE_MAXIMIZED
                                               : SIZE_RESTORED;
                // A client rectangle starts at (0, 0), so right and bottom are its width and
                // height.
                SendMessageA(hwnd, WM_SIZE, kind,
                             MAKELPARAM(static_cast<WORD>(c.right), static_cast<WORD>(c.bottom)));
            }
            return 0;
        }
        case WM_ACTIVATE:
            // The high word is nonzero for a minimized window, which takes no focus. Focus already
            // inside the window stays, so a control focused earlier does not lose it.
            if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) {
                HWND focus = GetFocus();
                if (!focus || !(focus == hwnd || IsChild(hwnd, focus))) {
                    SetFocus(hwnd);
                }
            }
            return 0;
        case WM_NCACTIVATE:
            SetCaptionActive(hwnd, wParam != FALSE);
            RepaintFrame(hwnd);
            return TRUE;
        case WM_SETICON:
            return SwapIcon(hwnd, wParam, reinterpret_cast<HICON>(lParam));
        case WM_GETICON: {
            Desktop& d = Desktop::Instance();
            std::lock_guard lock(d.mutex);
            auto w = d.Find(hwnd);
            if (!w) {
                return 0;
            }
            HICON icon = wParam == ICON_BIG ? w->bigIcon : wParam == ICON_SMALL ? w->smallIcon : nullptr;
            if (wParam == 2) {  // ICON_SMALL2: the small one, else the big one
                icon = w->smallIcon ? w->smallIcon : w->bigIcon;
            }
            return reinterpret_cast<LRESULT>(icon);
        }
        case WM_PRINT:
            PrintWindowInto(hwnd, reinterpret_cast<HDC>(wParam), lParam);
            return 0;
        case WM_PRINTCLIENT:
            PrintClientOf(hwnd, reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_NCPAINT:
            if (HDC dc = GetWindowDC(hwnd)) {
                PaintFrame(hwnd, dc);
                ReleaseDC(hwnd, dc);
            }
            return 0;
        case WM_NCCALCSIZE:
            return DefCalcSize(hwnd, wParam, lParam);
        case WM_NCHITTEST:
            return DefHitTest(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        case WM_SYSKEYDOWN:
            // The command goes to the root, so Alt+F4 pressed in a child control closes the whole
            // top-level window.
            if (wParam == VK_F4 && (lParam & kAltHeld)) {
                SendMessageA(RootOf(hwnd), WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            return 0;
        case WM_SYSKEYUP:
            // The menu opens on release, and only when no other key came in between: after Alt+F4
            // the last key pressed is F4, so letting go of Alt does nothing.
            if ((wParam == VK_MENU || wParam == VK_F10) && ui::detail::LastKeyPressed() == wParam) {
                SendMessageA(RootOf(hwnd), WM_SYSCOMMAND, SC_KEYMENU, 0);
            }
            return 0;
        case WM_SYSCHAR:
            if (lParam & kAltHeld) {
                SendMessageA(RootOf(hwnd), WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wParam));
            }
            return 0;
        case WM_NCLBUTTONDOWN:
            // A press on the caption moves the window, one on its sizing frame sizes it by that edge; the
            // bar and the window's icon open their menus.
            if (wParam == HTMENU || wParam == HTSYSMENU) {
                SendMessageA(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU | static_cast<WPARAM>(wParam), lParam);
            } else if (wParam == HTCAPTION && !IsZoomed(hwnd)) {
                // A maximized window is not dragged; its caption press falls through to
                // FramePress, which ignores HTCAPTION.
                SendMessageA(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
            } else if (wParam >= HTLEFT && wParam <= HTBOTTOMRIGHT) {
                // The hit codes HTLEFT to HTBOTTOMRIGHT (10 to 17) run in the same order as the
                // WMSZ codes (1 to 8), so an offset converts them: the bottom right corner is 17 -
                // 10 + 1 = 8, WMSZ_BOTTOMRIGHT.
                SendMessageA(hwnd, WM_SYSCOMMAND, SC_SIZE | (wParam - HTLEFT + WMSZ_LEFT), lParam);
            } else {
                FramePress(hwnd, static_cast<LRESULT>(wParam), lParam);
            }
            return 0;
        case WM_NCLBUTTONDBLCLK:
            // A double click on the caption maximizes or restores; the bars take it as another press.
            if (wParam == HTCAPTION && (GetWindowLongA(hwnd, GWL_STYLE) & WS_MAXIMIZEBOX)) {
                SendMessageA(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, lParam);
            } else if (wParam == HTVSCROLL || wParam == HTHSCROLL) {
                // The second of two quick presses arrives as a double click, not as a button down,
                // so without this fast clicking on a scroll bar would lose every other step.
                FramePress(hwnd, static_cast<LRESULT>(wParam), lParam);
            }
            return 0;
        case WM_QUERYENDSESSION:
            // TRUE agrees to the end of the session; a window with unsaved work has to answer this
            // message itself.
            return TRUE;
        case WM_POWERBROADCAST:
            return TRUE;
        case WM_MOUSEACTIVATE:
            return DefMouseActivate(hwnd, wParam, lParam);
        case WM_SETCURSOR:
            return DefSetCursor(hwnd, wParam, lParam);
        case WM_GETMINMAXINFO:
            // The limits the sender put in the structure stand as they are.
            return 0;
        case WM_WINDOWPOSCHANGING: {
            // A sizable window keeps within its track sizes.
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            // With SWP_NOSIZE the cx and cy fields carry no meaning, so they are left alone.
            if (pos && !(pos->flags & SWP_NOSIZE) && (GetWindowLongA(hwnd, GWL_STYLE) & WS_THICKFRAME) &&
                !(GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) {
                ClampToTrackSize(hwnd, pos->cx, pos->cy);
            }
            return 0;
        }
        default:
            return 0;
    }
}

}  // extern "C"
