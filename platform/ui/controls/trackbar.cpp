// The trackbar: a thumb on a channel with ticks. Dragging sends TB_THUMBTRACK at each new position, and the
// release TB_THUMBPOSITION then TB_ENDTRACK; clicks on the channel and keys page or step, each run of them
// ended by TB_ENDTRACK.

#include <algorithm>
#include <utility>

#include "platform/ui/controls/control_state.h"

namespace ui::controls {
namespace {

// Turns mouse, keyboard and TBM_ messages into changes of one Trackbar record per window.
// TrackbarProc passes the table of records and TrackbarMessage to ControlProc. User input goes
// through Move, which clamps the position, repaints and sends one scroll code, while position and
// range messages from the program clamp in a local helper and send none. Painting, hit tests and
// the rectangles handed out rest on the same geometry: ThumbCentre maps a position to a pixel and
// PositionAt maps a pixel back, so the two must change together.
constexpr UINT kCtlColorStatic = 0x0138;
constexpr int kThumbWidth = 11;
constexpr int kMargin = 8;

struct Trackbar {
    int min = 0;
    int max = 100;
    int pos = 0;
    int line = 1;
    // Also the furthest a click on the channel moves the thumb.
    int page = 20;
    int ticFrequency = 1;
    int selStart = 0;
    int selEnd = 0;
    // A press sets either this or paging. The release reads them to choose the closing codes, so a
    // button-up without an earlier press sends nothing.
    bool dragging = false;
    bool paging = false;
};

StateTable<Trackbar>& States() {
    static StateTable<Trackbar> table;
    return table;
}

bool Vertical(HWND hwnd) {
    return (GetWindowLongA(hwnd, GWL_STYLE) & TBS_VERT) != 0;
}

// Length along the channel and across it.
void Extent(HWND hwnd, int& along, int& across) {
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    RECT c;
    GetClientRect(hwnd, &c);
    along = Vertical(hwnd) ? c.bottom : c.right;
    across = Vertical(hwnd) ? c.right : c.bottom;
}

// Takes along and across coordinates and swaps them for a vertical bar, so the callers work out
// each shape once for both directions.
RECT Oriented(HWND hwnd, int a0, int c0, int a1, int c1) {
    return Vertical(hwnd) ? RECT{c0, a0, c1, a1} : RECT{a0, c0, a1, c1};
}

// Maps a position to a pixel between the margins. With a length of 200 the span is 183, so
// position 50 of 0 to 100 lies at 8 + 50 * 183 / 100 = 99, and position 100 at 191. An empty range
// puts the thumb at the start and avoids a division by zero.
int ThumbCentre(HWND hwnd, const Trackbar& t) {
    int along, across;
    Extent(hwnd, along, across);
    int span = std::max(1, along - 2 * kMargin - 1);
    if (t.max <= t.min) {
        return kMargin;
    }
    return kMargin + static_cast<int>(static_cast<long long>(t.pos - t.min) * span / (t.max - t.min));
}

RECT ThumbRect(HWND hwnd, const Trackbar& t) {
    int along, across;
    Extent(hwnd, along, across);
    // The thumb grows with the window's thickness within limits: 30 across gives 22, cut to 21,
    // and 10 across gives 2, raised to 6.
    int length = std::clamp(across - 8, 6, 21);
    int centre = ThumbCentre(hwnd, t);
    return Oriented(hwnd, centre - kThumbWidth / 2, 4, centre - kThumbWidth / 2 + kThumbWidth, 4 + length);
}

// The channel is centred on the thumb, not on the window. At 30 across the thumb covers 4 to 25,
// so the middle is 14 and the channel covers 12 to 16.
RECT ChannelRect(HWND hwnd, const Trackbar& t) {
    RECT thumb = ThumbRect(hwnd, t);
    int along, across;
    Extent(hwnd, along, across);
    int mid = Vertical(hwnd) ? (thumb.left + thumb.right) / 2 : (thumb.top + thumb.bottom) / 2;
    return Oriented(hwnd, kMargin - 2, mid - 2, along - kMargin + 2, mid + 2);
}

// The inverse of ThumbCentre. Adding half the span rounds to the nearest position: pixel 99 of a
// length of 200 gives (91 * 100 + 91) / 183 = 50. A captured mouse can be outside the window, so
// the result is clamped to the range.
int PositionAt(HWND hwnd, const Trackbar& t, POINT p) {
    int along, across;
    Extent(hwnd, along, across);
    int span = std::max(1, along - 2 * kMargin - 1);
    int offset = (Vertical(hwnd) ? p.y : p.x) - kMargin;
    long long value = t.min + (static_cast<long long>(offset) * (t.max - t.min) + span / 2) / span;
    return static_cast<int>(std::clamp<long long>(value, t.min, t.max));
}

// Stores the position before sending, so a parent that answers the code with TBM_GETPOS reads the
// new value. The code goes out even when clamping leaves the position unchanged, as with a page
// key at the end of the range.
void Move(HWND hwnd, Trackbar& t, int pos, WORD code) {
    t.pos = std::clamp(pos, t.min, t.max);
    InvalidateRect(hwnd, nullptr, TRUE);
    // Only the thumb's codes carry the position.
    SendScroll(hwnd, Vertical(hwnd), code, code == TB_THUMBTRACK || code == TB_THUMBPOSITION ? t.pos : 0);
}

void Paint(HWND hwnd, HDC hdc, const Trackbar& t) {
    RECT client;
    GetClientRect(hwnd, &client);
    // The parent chooses the background, as it does for a static control; without a brush from it
    // the button face is used.
    auto brush = reinterpret_cast<HBRUSH>(SendMessageA(
        GetParent(hwnd), kCtlColorStatic, reinterpret_cast<WPARAM>(hdc), reinterpret_cast<LPARAM>(hwnd)));
    FillRect(hdc, &client, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
    DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    RECT channel = ChannelRect(hwnd, t);
    // BF_ADJUST shrinks the rectangle to the inside of the edge, so the fill that follows leaves
    // the edge standing.
    DrawEdge(hdc, &channel, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    FillRect(hdc, &channel, GetSysColorBrush(COLOR_WINDOW));
    if ((style & TBS_AUTOTICKS) && !(style & TBS_NOTICKS) && t.max > t.min && t.ticFrequency > 0) {
        RECT thumb = ThumbRect(hwnd, t);
        HGDIOBJ old = SelectObject(hdc, GetStockObject(BLACK_PEN));
        // A copy with its position changed lets ThumbCentre place each tick just where the thumb
        // would stand for that value. A range of 0 to 100 with frequency 30 draws 0, 30, 60 and
        // 90, the same four that TBM_GETNUMTICS counts.
        Trackbar probe = t;
        for (int v = t.min; v <= t.max; v += t.ticFrequency) {
            probe.pos = v;
            int at = ThumbCentre(hwnd, probe);
            if (Vertical(hwnd)) {
                MoveToEx(hdc, thumb.right + 2, at, nullptr);
                LineTo(hdc, thumb.right + 5, at);
            } else {
                MoveToEx(hdc, at, thumb.bottom + 2, nullptr);
                LineTo(hdc, at, thumb.bottom + 5);
            }
        }
        SelectObject(hdc, old);
    }
    if (!(style & TBS_NOTHUMB)) {
        RECT thumb = ThumbRect(hwnd, t);
        DrawEdge(hdc, &thumb, EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_SOFT);
    }
    if (GetFocus() == hwnd) {
        DrawFocusRect(hdc, &client);
    }
}

// Up and left lower the position in either orientation. Steps may overshoot, since Move clamps:
// page up from 5 with a page of 20 asks for -15 and lands on a minimum of 0.
LRESULT KeyDown(HWND hwnd, Trackbar& t, WPARAM key) {
    switch (key) {
        case VK_LEFT:
        case VK_UP:
            Move(hwnd, t, t.pos - t.line, TB_LINEUP);
            return 0;
        case VK_RIGHT:
        case VK_DOWN:
            Move(hwnd, t, t.pos + t.line, TB_LINEDOWN);
            return 0;
        case 0x21 /* VK_PRIOR */:
            Move(hwnd, t, t.pos - t.page, TB_PAGEUP);
            return 0;
        case 0x22 /* VK_NEXT */:
            Move(hwnd, t, t.pos + t.page, TB_PAGEDOWN);
            return 0;
        case 0x24 /* VK_HOME */:
            Move(hwnd, t, t.min, TB_TOP);
            return 0;
        case 0x23 /* VK_END */:
            Move(hwnd, t, t.max, TB_BOTTOM);
            return 0;
        default:
            return 0;
    }
}

LRESULT TrackbarMessage(HWND hwnd, Trackbar& t, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The two ends can be set by separate messages, so the range may be inverted for a while.
    // Raising the upper bound to min keeps the clamp valid: a minimum of 150 over a maximum of 100
    // puts the position at 150.
    auto redraw = [&](WPARAM flag) {
        t.pos = std::clamp(t.pos, t.min, std::max(t.min, t.max));
        if (flag) {
            InvalidateRect(hwnd, nullptr, TRUE);
        }
    };
    switch (msg) {
        case TBM_GETPOS:
            return t.pos;
        case TBM_GETRANGEMIN:
            return t.min;
        case TBM_GETRANGEMAX:
            return t.max;
        case TBM_SETPOS:
            t.pos = static_cast<int>(lParam);
            redraw(wParam);
            return 0;
        case TBM_SETRANGE:
            // The cast to SHORT keeps the sign of each packed half, so 0xFFF6 becomes -10.
            t.min = static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lParam)));
            t.max = static_cast<SHORT>(HIWORD(static_cast<DWORD_PTR>(lParam)));
            redraw(wParam);
            return 0;
        case TBM_SETRANGEMIN:
            t.min = static_cast<int>(lParam);
            redraw(wParam);
            return 0;
        case TBM_SETRANGEMAX:
            t.max = static_cast<int>(lParam);
            redraw(wParam);
            return 0;
        case TBM_SETPAGESIZE:
            return std::exchange(t.page, static_cast<int>(lParam));
        case TBM_GETPAGESIZE:
            return t.page;
        case TBM_SETLINESIZE:
            return std::exchange(t.line, static_cast<int>(lParam));
        case TBM_GETLINESIZE:
            return t.line;
        case TBM_SETTICFREQ:
            t.ticFrequency = static_cast<int>(wParam);
            return 0;
        case TBM_GETNUMTICS:
            return t.ticFrequency > 0 ? (t.max - t.min) / t.ticFrequency + 1 : 2;
        case TBM_SETSEL:
            t.selStart = static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lParam)));
            t.selEnd = static_cast<SHORT>(HIWORD(static_cast<DWORD_PTR>(lParam)));
            redraw(wParam);
            return 0;
        case TBM_SETSELSTART:
            t.selStart = static_cast<int>(lParam);
            return 0;
        case TBM_SETSELEND:
            t.selEnd = static_cast<int>(lParam);
            return 0;
        case TBM_GETSELSTART:
            return t.selStart;
        case TBM_GETSELEND:
            return t.selEnd;
        case TBM_CLEARSEL:
            t.selStart = t.selEnd = 0;
            return 0;
        case TBM_CLEARTICS:
        case TBM_SETTIC:
            return TRUE;
        case TBM_GETTHUMBRECT:
            if (lParam) {
                *reinterpret_cast<RECT*>(lParam) = ThumbRect(hwnd, t);
            }
            return 0;
        case TBM_GETCHANNELRECT:
            if (lParam) {
                *reinterpret_cast<RECT*>(lParam) = ChannelRect(hwnd, t);
            }
            return 0;
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS;
        case WM_LBUTTONDOWN: {
            SetFocus(hwnd);
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            RECT thumb = ThumbRect(hwnd, t);
            // Capture keeps moves and the release coming here after the pointer leaves the window.
            SetCapture(hwnd);
            if (PtInRect(&thumb, p)) {
                t.dragging = true;
            } else {
                t.paging = true;
                int target = PositionAt(hwnd, t, p);
                if (target < t.pos) {
                    // Moves one page at most and stops at the point clicked. From 60 with a page
                    // of 20, a click at 10 goes to 40 and a click at 50 goes to 50.
                    Move(hwnd, t, std::max(target, t.pos - t.page), TB_PAGEUP);
                } else if (target > t.pos) {
                    Move(hwnd, t, std::min(target, t.pos + t.page), TB_PAGEDOWN);
                }
            }
            return 0;
        }
        case WM_MOUSEMOVE:
            if (t.dragging) {
                int target = PositionAt(hwnd, t, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
                if (target != t.pos) {
                    Move(hwnd, t, target, TB_THUMBTRACK);
                }
            }
            return 0;
        case WM_LBUTTONUP:
            if (t.dragging) {
                // The flag is cleared before the capture is released and the codes are sent,
                // because both can bring further messages in here, which must find the drag over.
                t.dragging = false;
                ReleaseCapture();
                SendScroll(hwnd, Vertical(hwnd), TB_THUMBPOSITION, t.pos);
                SendScroll(hwnd, Vertical(hwnd), TB_ENDTRACK, 0);
            } else if (t.paging) {
                t.paging = false;
                ReleaseCapture();
                SendScroll(hwnd, Vertical(hwnd), TB_ENDTRACK, 0);
            }
            return 0;
        case WM_KEYDOWN:
            return KeyDown(hwnd, t, wParam);
        case WM_KEYUP:
            if (wParam == VK_LEFT || wParam == VK_RIGHT || wParam == VK_UP || wParam == VK_DOWN ||
                (wParam >= 0x21 && wParam <= 0x24)) {
                SendScroll(hwnd, Vertical(hwnd), TB_ENDTRACK, 0);
            }
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_ENABLE:
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        // Reports the background as erased, because Paint fills the whole client area; erasing
        // first would flicker.
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            PaintWith(hwnd, wParam, [&](HDC hdc) { Paint(hwnd, hdc, t); });
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

LRESULT TrackbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ControlProc(States(), hwnd, msg, wParam, lParam, TrackbarMessage);
}

}  // namespace ui::controls
