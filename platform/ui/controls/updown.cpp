// The up-down control: two arrow buttons stepping a 32-bit position in a range, optionally shown in a buddy
// window's text. Every step asks the parent first (UDN_DELTAPOS; a non-zero answer refuses it), then sends
// SB_THUMBPOSITION; holding a button repeats and speeds up by the acceleration table, and the release sends
// SB_ENDSCROLL.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ui/controls/control_state.h"

namespace ui::controls {
namespace {

constexpr UINT_PTR kRepeatTimer = 1;
// The wait before the first repeat is longer than the gap between later ones, so a quick click
// makes a single step.
constexpr UINT kFirstRepeatMs = 500;
constexpr UINT kRepeatMs = 100;

struct UpDown {
    // Lower may exceed upper. Code that compares against the range goes through Low() and High(),
    // while Step() uses the order of the two to choose the sign of its delta.
    int lower = 100;  // the classic default range runs from 100 down to 0
    int upper = 0;
    int pos = 0;
    int base = 10;
    HWND buddy = nullptr;
    // Each entry pairs whole seconds held with a step size: 1 at first, 5 from two seconds, 20
    // from five.
    std::vector<UDACCEL> accel{{0, 1}, {2, 5}, {5, 20}};
    int held = 0;  // +1 up, -1 down, 0 none
    DWORD pressedAt = 0;
};

// The table is built on the first call, and every later call returns the same one.
StateTable<UpDown>& States() {
    static StateTable<UpDown> table;
    return table;
}

DWORD StyleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
}

std::string Format(const UpDown& u, DWORD style, int value) {
    char text[32];
    if (u.base == 16) {
        // The cast makes negative values print as their 32-bit two's complement pattern, so -1
        // gives 0xFFFFFFFF; four digits is a minimum width, not a limit.
        std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
        return text;
    }
    std::snprintf(text, sizeof text, "%d", value);
    std::string digits = text;
    if (style & UDS_NOTHOUSANDS) {
        return digits;
    }
    // The sign is set aside before grouping, because counting it as a digit would turn -123456
    // into "-,123,456".
    bool negative = !digits.empty() && digits[0] == '-';
    std::string body = negative ? digits.substr(1) : digits;
    std::string grouped;
    for (std::size_t i = 0; i < body.size(); ++i) {
        // A comma goes in wherever the digits left are a multiple of three: 1234567 has six left
        // at i = 1 and three left at i = 4, giving 1,234,567. The i > 0 test prevents a leading
        // comma.
        if (i > 0 && (body.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += body[i];
    }
    return negative ? "-" + grouped : grouped;
}

// The buddy's text as a number; false when it is not one.
bool ParseBuddy(const UpDown& u, int& out) {
    char text[64];
    int n = GetWindowTextA(u.buddy, text, sizeof text);
    std::string s;
    for (int i = 0; i < n; ++i) {
        // Dropping commas and spaces lets the grouped text that Format() writes be read back, so
        // "1,234" becomes 1234.
        if (text[i] != ',' && text[i] != ' ') {
            s += text[i];
        }
    }
    if (s.empty()) {
        return false;
    }
    char* end = nullptr;
    long value = std::strtol(s.c_str(), &end, u.base == 16 ? 16 : 10);
    // Text left over after the number rejects the whole string: "12a" fails in base 10 but is
    // valid in base 16. `out` is left untouched on failure.
    if (!end || *end != '\0') {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

int Low(const UpDown& u) {
    return std::min(u.lower, u.upper);
}
int High(const UpDown& u) {
    return std::max(u.lower, u.upper);
}

void ShowInBuddy(HWND hwnd, const UpDown& u) {
    if (u.buddy && (StyleOf(hwnd) & UDS_SETBUDDYINT)) {
        SetWindowTextA(u.buddy, Format(u, StyleOf(hwnd), u.pos).c_str());
    }
}

// Reads the buddy back (what the user may have typed); sets `error` when it is no number in the range.
void SyncFromBuddy(HWND hwnd, UpDown& u, bool& error) {
    error = false;
    // Without a buddy, or without UDS_SETBUDDYINT, the stored position is the only source, which
    // is not an error.
    if (!u.buddy || !(StyleOf(hwnd) & UDS_SETBUDDYINT)) {
        return;
    }
    int value = 0;
    // Out-of-range text is refused rather than clamped, and u.pos keeps its last good value.
    if (!ParseBuddy(u, value) || value < Low(u) || value > High(u)) {
        error = true;
        return;
    }
    u.pos = value;
}

void PlaceBesideBuddy(HWND hwnd, UpDown& u) {
    DWORD style = StyleOf(hwnd);
    if (!u.buddy || !(style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT))) {
        return;
    }
    HWND parent = GetParent(hwnd);
    RECT b, me;
    GetWindowRect(u.buddy, &b);
    GetWindowRect(hwnd, &me);
    // GetWindowRect gives screen coordinates but MoveWindow takes a child's position relative to
    // its parent, so the buddy's corners are converted first. The up-down's rectangle is used only
    // for its width and needs no conversion.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&b), 2);
    int width = me.right - me.left;
    int height = b.bottom - b.top;
    // The buddy gives up the up-down's width, less the two pixels of border they share.
    int buddyWidth = std::max(0, static_cast<int>(b.right - b.left) - width + 2);
    // The pair together fills the buddy's old span. With the buddy at 10, 100 wide, and an up-down
    // 18 wide, buddyWidth is 84; right alignment puts the up-down at 92, ending at 110 as the
    // buddy did, and left alignment puts the buddy at 26, also ending at 110.
    if (style & UDS_ALIGNRIGHT) {
        MoveWindow(u.buddy, b.left, b.top, buddyWidth, height, TRUE);
        MoveWindow(hwnd, b.left + buddyWidth - 2, b.top, width, height, TRUE);
    } else {
        MoveWindow(hwnd, b.left, b.top, width, height, TRUE);
        MoveWindow(u.buddy, b.left + width - 2, b.top, buddyWidth, height, TRUE);
    }
}

int Increment(const UpDown& u) {
    // Unsigned subtraction keeps the elapsed time right even when the tick count wraps to zero
    // during a hold.
    DWORD seconds = (GetTickCount() - u.pressedAt) / 1000;
    int inc = 1;
    // The last entry whose time has passed wins, so the table has to be in ascending order of
    // seconds. After 3.4 seconds the default table gives 5; if no entry applies, the step is 1.
    for (const auto& a : u.accel) {
        if (a.nSec <= seconds) {
            inc = static_cast<int>(a.nInc);
        }
    }
    return inc;
}

// One step towards the upper end (+1) or the lower end (-1).
void Step(HWND hwnd, UpDown& u, int direction, int inc) {
    bool error = false;
    // Typed text becomes the starting point of the step. The error is ignored here, so unusable
    // text means stepping from the last stored position.
    SyncFromBuddy(hwnd, u, error);
    NMUPDOWN nm{};
    nm.iPos = u.pos;
    // With the default range of 100 down to 0 the sign flips: the up button moves towards upper,
    // so a step of 1 from 40 goes to 39.
    nm.iDelta = (u.upper >= u.lower ? 1 : -1) * direction * inc;
    if (NotifyParent(hwnd, nm.hdr, UDN_DELTAPOS) != 0) {
        return;  // the parent refused
    }
    // The delta is read back from the structure after the notification, so a parent that changes
    // iDelta changes the step. The 64-bit sum cannot overflow near the ends of the int range.
    long long next = static_cast<long long>(u.pos) + nm.iDelta;
    bool wrap = (StyleOf(hwnd) & UDS_WRAP) != 0;
    if (next > High(u)) {
        // Wrapping lands exactly on the opposite end and drops the excess: in 0 to 100, 98 plus 5
        // becomes 0 with UDS_WRAP and 100 without it.
        next = wrap ? Low(u) : High(u);
    } else if (next < Low(u)) {
        next = wrap ? High(u) : Low(u);
    }
    u.pos = static_cast<int>(next);
    ShowInBuddy(hwnd, u);
    SendScroll(hwnd, !(StyleOf(hwnd) & UDS_HORZ), SB_THUMBPOSITION, u.pos);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// +1 for the up (or right) button under the point, -1 for the other.
int ButtonAt(HWND hwnd, POINT p) {
    // The split must match the one in Paint(), or clicks near the middle would press the button
    // not drawn there. In a height of 21, rows 0 to 9 are up and 10 to 20 are down.
    RECT c;
    GetClientRect(hwnd, &c);
    if (StyleOf(hwnd) & UDS_HORZ) {
        return p.x >= c.right / 2 ? 1 : -1;
    }
    return p.y < c.bottom / 2 ? 1 : -1;
}

void Paint(HWND hwnd, HDC hdc, const UpDown& u) {
    RECT c;
    GetClientRect(hwnd, &c);
    bool horizontal = (StyleOf(hwnd) & UDS_HORZ) != 0;
    RECT first = c, second = c;
    if (horizontal) {
        first.right = second.left = c.right / 2;
    } else {
        first.bottom = second.top = c.bottom / 2;
    }
    UINT disabled = IsWindowEnabled(hwnd) ? 0 : DFCS_INACTIVE;
    // The first rectangle is the left or the up button. Left stands for -1 and up for +1, which is
    // why the comparison depends on orientation.
    UINT firstPushed = u.held == (horizontal ? -1 : 1) ? DFCS_PUSHED : 0;
    UINT secondPushed = u.held == (horizontal ? 1 : -1) ? DFCS_PUSHED : 0;
    DrawFrameControl(hdc, &first, DFC_SCROLL,
                     (horizontal ? DFCS_SCROLLLEFT : DFCS_SCROLLUP) | disabled | firstPushed);
    DrawFrameControl(hdc, &second, DFC_SCROLL,
                     (horizontal ? DFCS_SCROLLRIGHT : DFCS_SCROLLDOWN) | disabled | secondPushed);
}

LRESULT UpDownMessage(HWND hwnd, UpDown& u, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE:
            if ((StyleOf(hwnd) & UDS_AUTOBUDDY) && !u.buddy) {
                // The automatic buddy is the sibling just before this window in the Z order. If
                // there is none the handle is null, and both calls below do nothing.
                u.buddy = GetWindow(hwnd, GW_HWNDPREV);
                PlaceBesideBuddy(hwnd, u);
                ShowInBuddy(hwnd, u);
            }
            return 0;
        case UDM_SETRANGE:
            // The upper limit travels in the low word and the lower in the high word; the SHORT
            // casts keep negative limits negative.
            u.upper = static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lParam)));
            u.lower = static_cast<SHORT>(HIWORD(static_cast<DWORD_PTR>(lParam)));
            u.pos = std::clamp(u.pos, Low(u), High(u));
            return 0;
        case UDM_GETRANGE:
            return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(u.upper), static_cast<WORD>(u.lower)));
        case UDM_SETRANGE32:
            u.lower = static_cast<int>(wParam);
            u.upper = static_cast<int>(lParam);
            u.pos = std::clamp(u.pos, Low(u), High(u));
            return 0;
        case UDM_GETRANGE32:
            if (wParam) {
                *reinterpret_cast<int*>(wParam) = u.lower;
            }
            if (lParam) {
                *reinterpret_cast<int*>(lParam) = u.upper;
            }
            return 0;
        case UDM_SETPOS:
        case UDM_SETPOS32: {
            int value = msg == UDM_SETPOS ? static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lParam)))
                                          : static_cast<int>(lParam);
            int old = u.pos;
            // Setting the position from code clamps it and sends neither UDN_DELTAPOS nor a scroll
            // message, unlike Step().
            u.pos = std::clamp(value, Low(u), High(u));
            ShowInBuddy(hwnd, u);
            InvalidateRect(hwnd, nullptr, TRUE);
            return old;
        }
        case UDM_GETPOS: {
            bool error = false;
            // Asking for the position can change it, since valid text in the buddy is stored
            // first. The low word carries only 16 bits of the position and the high word is 1 on
            // error; UDM_GETPOS32 returns the full value.
            SyncFromBuddy(hwnd, u, error);
            return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(u.pos), error ? 1 : 0));
        }
        case UDM_GETPOS32: {
            bool error = false;
            SyncFromBuddy(hwnd, u, error);
            if (lParam) {
                *reinterpret_cast<BOOL*>(lParam) = error ? TRUE : FALSE;
            }
            return u.pos;
        }
        case UDM_SETBUDDY: {
            HWND old = u.buddy;
            u.buddy = reinterpret_cast<HWND>(wParam);
            PlaceBesideBuddy(hwnd, u);
            return reinterpret_cast<LRESULT>(old);
        }
        case UDM_GETBUDDY:
            return reinterpret_cast<LRESULT>(u.buddy);
        case UDM_SETACCEL: {
            auto* table = reinterpret_cast<const UDACCEL*>(lParam);
            if (!table || wParam == 0) {
                return FALSE;
            }
            // The entries are copied, so the caller's array need not outlive the message.
            u.accel.assign(table, table + wParam);
            return TRUE;
        }
        case UDM_GETACCEL: {
            auto* out = reinterpret_cast<UDACCEL*>(lParam);
            for (std::size_t i = 0; out && i < std::min<std::size_t>(wParam, u.accel.size()); ++i) {
                out[i] = u.accel[i];
            }
            // The full table size is returned however many entries were copied, so a caller can
            // pass a null pointer to learn the size first.
            return static_cast<LRESULT>(u.accel.size());
        }
        case UDM_SETBASE: {
            if (wParam != 10 && wParam != 16) {
                return 0;
            }
            int old = u.base;
            u.base = static_cast<int>(wParam);
            // The position itself does not change; only its text is rewritten in the new base.
            ShowInBuddy(hwnd, u);
            return old;
        }
        case UDM_GETBASE:
            return u.base;
        case WM_LBUTTONDOWN: {
            if (!IsWindowEnabled(hwnd)) {
                return 0;
            }
            u.held = ButtonAt(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            // The press time must be set before Increment() runs, so that the first step counts as
            // zero seconds held.
            u.pressedAt = GetTickCount();
            // Capture brings the button release here even when the mouse has left the control.
            SetCapture(hwnd);
            Step(hwnd, u, u.held, Increment(u));
            SetTimer(hwnd, kRepeatTimer, kFirstRepeatMs, nullptr);
            return 0;
        }
        case WM_TIMER:
            if (wParam == kRepeatTimer && u.held) {
                Step(hwnd, u, u.held, Increment(u));
                // Reusing the timer id replaces the first, longer delay with the faster repeat
                // rate.
                SetTimer(hwnd, kRepeatTimer, kRepeatMs, nullptr);
            }
            return 0;
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED:
            if (u.held) {
                // Clearing `held` first matters because ReleaseCapture() sends WM_CAPTURECHANGED
                // back to this window; that nested message then finds nothing held, and
                // SB_ENDSCROLL goes out once. Losing capture by other means ends the hold the same
                // way.
                u.held = 0;
                KillTimer(hwnd, kRepeatTimer);
                if (msg == WM_LBUTTONUP) {
                    ReleaseCapture();
                }
                SendScroll(hwnd, !(StyleOf(hwnd) & UDS_HORZ), SB_ENDSCROLL, u.pos);
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case WM_KEYDOWN:
            if (StyleOf(hwnd) & UDS_ARROWKEYS) {
                if (wParam == VK_UP || wParam == VK_RIGHT) {
                    // Keys step by 1 whatever the acceleration table says.
                    Step(hwnd, u, 1, 1);
                } else if (wParam == VK_DOWN || wParam == VK_LEFT) {
                    Step(hwnd, u, -1, 1);
                }
            }
            return 0;
        case WM_ENABLE:
            // Paint() draws the arrows differently when the window is disabled, so a change of
            // state needs a redraw.
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_ERASEBKGND:
            // The two buttons cover the whole client area, so erasing first would only add
            // flicker.
            return 1;
        case WM_PAINT:
            PaintWith(hwnd, wParam, [&](HDC hdc) { Paint(hwnd, hdc, u); });
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

LRESULT UpDownProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ControlProc(States(), hwnd, msg, wParam, lParam, UpDownMessage);
}

}  // namespace ui::controls
