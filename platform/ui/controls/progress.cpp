// The progress bar: a sunken frame filled in proportion to a position, in blocks or smoothly.

#include <algorithm>
#include <utility>

#include "platform/ui/controls/control_state.h"

namespace ui::controls {
namespace {

// Keeps a position within a range and draws it as a bar. ProgressProc passes each message to
// ControlProc together with the state table and ProgressMessage, which reads or changes a Progress
// and asks for a repaint when the position or a colour changes. Each change of position goes
// through the moveTo lambda there, so the position never falls below low and, in a proper range,
// never exceeds high. Paint relies on that when it turns the position into a filled length.
struct Progress {
    int low = 0;
    int high = 100;
    int pos = 0;
    int step = 10;
    COLORREF bar = CLR_INVALID;
    COLORREF back = CLR_INVALID;
};

StateTable<Progress>& States() {
    static StateTable<Progress> table;
    return table;
}

void Paint(HWND hwnd, HDC hdc, const Progress& p) {
    RECT c;
    GetClientRect(hwnd, &c);
    DrawEdge(hdc, &c, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    HBRUSH back = p.back == CLR_INVALID ? GetSysColorBrush(COLOR_BTNFACE) : CreateSolidBrush(p.back);
    FillRect(hdc, &c, back);
    // Only a brush created above may be deleted; the system colour brushes belong to the system.
    if (p.back != CLR_INVALID) {
        DeleteObject(back);
    }
    // An empty or reversed range has no proportion to show, and the division below would divide by
    // zero when high equals low.
    if (p.high <= p.low) {
        return;
    }
    DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    bool vertical = (style & PBS_VERTICAL) != 0;
    int length = vertical ? c.bottom - c.top : c.right - c.left;
    // The product is taken in 64 bits so that a wide range cannot overflow it. Position 50 in 0 to
    // 100 on a length of 200 gives 50 * 200 / 100 = 100 pixels.
    int filled = static_cast<int>(static_cast<long long>(p.pos - p.low) * length / (p.high - p.low));
    HBRUSH bar = p.bar == CLR_INVALID ? GetSysColorBrush(COLOR_HIGHLIGHT) : CreateSolidBrush(p.bar);
    if (style & PBS_SMOOTH) {
        RECT r = c;
        if (vertical) {
            r.top = c.bottom - filled;
        } else {
            r.right = c.left + filled;
        }
        FillRect(hdc, &r, bar);
    } else {
        // Blocks two-thirds of the bar's thickness wide with a gap of two pixels.
        int thickness = vertical ? c.right - c.left : c.bottom - c.top;
        int block = std::max(2, thickness * 2 / 3);
        // A block is drawn whole once its start lies inside the filled length. With a thickness of
        // 15 the blocks are 10 wide and start every 12 pixels, so a filled length of 100 ends with
        // the block at 96, cut only at the frame's edge.
        for (int at = 0; at < filled; at += block + 2) {
            RECT r = c;
            if (vertical) {
                r.bottom = c.bottom - at;
                r.top = std::max<LONG>(c.top, r.bottom - block);
            } else {
                r.left = c.left + at;
                r.right = std::min<LONG>(c.right, r.left + block);
            }
            FillRect(hdc, &r, bar);
        }
    }
    if (p.bar != CLR_INVALID) {
        DeleteObject(bar);
    }
}

LRESULT ProgressMessage(HWND hwnd, Progress& p, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto moveTo = [&](int value) {
        int old = p.pos;
        // The upper bound is never below the lower one, as std::clamp requires; a reversed range
        // pins the position to low.
        p.pos = std::clamp(value, p.low, std::max(p.low, p.high));
        if (p.pos != old) {
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return static_cast<LRESULT>(old);
    };
    switch (msg) {
        case PBM_SETRANGE: {
            LRESULT old = MAKELONG(static_cast<WORD>(p.low), static_cast<WORD>(p.high));
            p.low = LOWORD(static_cast<DWORD_PTR>(lParam));
            p.high = HIWORD(static_cast<DWORD_PTR>(lParam));
            moveTo(p.pos);
            return old;
        }
        case PBM_SETRANGE32: {
            LRESULT old = MAKELONG(static_cast<WORD>(p.low), static_cast<WORD>(p.high));
            p.low = static_cast<int>(wParam);
            p.high = static_cast<int>(lParam);
            moveTo(p.pos);
            return old;
        }
        case PBM_GETRANGE:
            if (lParam) {
                *reinterpret_cast<PBRANGE*>(lParam) = PBRANGE{p.low, p.high};
            }
            return wParam ? p.low : p.high;
        case PBM_SETPOS:
            return moveTo(static_cast<int>(wParam));
        case PBM_DELTAPOS:
            return moveTo(p.pos + static_cast<int>(wParam));
        case PBM_SETSTEP:
            return std::exchange(p.step, static_cast<int>(wParam));
        case PBM_STEPIT: {
            int next = p.pos + p.step;
            // The overshoot is carried past the start: at 95 in 0 to 100, a step of 10 gives 105
            // and then 0 + 5 = 5.
            if (next > p.high) {
                next = p.low + (next - p.high);  // the bar starts over
            }
            return moveTo(next);
        }
        case PBM_GETPOS:
            return p.pos;
        case PBM_SETBARCOLOR:
            InvalidateRect(hwnd, nullptr, TRUE);
            return static_cast<LRESULT>(std::exchange(p.bar, static_cast<COLORREF>(lParam)));
        case PBM_SETBKCOLOR:
            InvalidateRect(hwnd, nullptr, TRUE);
            return static_cast<LRESULT>(std::exchange(p.back, static_cast<COLORREF>(lParam)));
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            PaintWith(hwnd, wParam, [&](HDC hdc) { Paint(hwnd, hdc, p); });
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

LRESULT ProgressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ControlProc(States(), hwnd, msg, wParam, lParam, ProgressMessage);
}

}  // namespace ui::controls
