// Window scroll bars: their state and calls, their layout in the frame and the mouse loop that works
// them (line and page steps repeating while the button is held, the thumb dragged).

#include <algorithm>

#include "platform/ui/modal_loop.h"
#include "platform/ui/nonclient.h"

namespace ui::detail {

// Keeps each window's scroll range, page and position, works out where the arrows, track and thumb
// lie, and runs the mouse loop of a pressed bar. The numbers live in the window's `scroll` array,
// indexed by bar, under the desktop mutex; SetScrollInfo stores range, page and position, and the
// older position and range calls go through it. Repaints and messages are issued after the lock is
// released. While the mouse is held, TrackScrollBar writes just `trackPos`: it sends WM_HSCROLL or
// WM_VSCROLL and leaves it to the window to answer by setting a new position.
void InvalidateTree(Desktop& d, Window& w);

namespace {

constexpr int kMinThumb = 8;
constexpr UINT kFirstRepeatMs = 400;
constexpr UINT kRepeatMs = 50;
// The timer is set on the scrolled window itself, so it shares the id space of that window's own
// timers.
constexpr UINT_PTR kRepeatTimer = 0xFFF0;

bool IsWindowBar(int bar) {
    return bar == SB_HORZ || bar == SB_VERT;
}

DWORD StyleOf(int bar) {
    return bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
}

// Applies a change of the bars' styles: the client area changes, so the window hears of its new size.
void BarsShown(HWND hwnd, DWORD before, DWORD after) {
    // Without a style change the client area stays as it is, so the repaint and the size messages
    // are skipped.
    if (before == after) {
        return;
    }
    Desktop& d = Desktop::Instance();
    {
        std::lock_guard lock(d.mutex);
        auto w = d.Find(hwnd);
        if (!w) {
            return;
        }
        // Both bar bits are replaced together, so `after` must hold the wanted state of both bars
        // and no other style bits.
        w->style = (w->style & ~(WS_HSCROLL | WS_VSCROLL)) | after;
        if (w->style & WS_VISIBLE) {
            InvalidateTree(d, *w);
        }
    }
    Notify();
    // The window is asked for its client area again, and hears of the new size.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The inner max keeps the upper bound from falling below `s.min`, which std::clamp requires. With
// range 0..99 and page 10, a position of 95 becomes 90.
int Clamp(const Window::ScrollBar& s, int pos) {
    return std::clamp(pos, s.min, std::max(s.min, ScrollLimit(s)));
}

// A position along the track for a thumb whose leading edge sits at `offset` pixels.
int PositionAt(const ScrollParts& parts, bool vertical, const Window::ScrollBar& s, int offset) {
    const int track = vertical ? parts.track.bottom - parts.track.top : parts.track.right - parts.track.left;
    const int thumb = vertical ? parts.thumb.bottom - parts.thumb.top : parts.thumb.right - parts.thumb.left;
    // Inverse of the thumb offset in LayoutScrollBar: `room` is the pixels the thumb can travel
    // and `span` the positions it covers. With a track of 168, a thumb of 16 and positions 0..90,
    // offset 76 gives (76 * 90 + 76) / 152 = 45.
    const int room = track - thumb;
    const int span = ScrollLimit(s) - s.min;
    if (room <= 0 || span <= 0) {
        return s.min;
    }
    offset = std::clamp(offset, 0, room);
    // Adding half of `room` rounds to the nearest position instead of down.
    return s.min + (offset * span + room / 2) / room;
}

}  // namespace

// The last position at which a full page still ends at `max`: 0..99 with page 10 stops at 90.
// Pages of 0 and 1 both leave `max` itself reachable.
int ScrollLimit(const Window::ScrollBar& s) {
    return s.max - std::max(s.page - 1, 0);
}

// With a page, the bar is needed when the range holds more units than one page shows; 0..99 with
// page 100 needs none. Without a page, two distinct positions are enough.
bool ScrollNeeded(const Window::ScrollBar& s) {
    return s.page > 0 ? s.max - s.min + 1 > s.page : s.max > s.min;
}

// Splits `bar` into arrows, track and thumb, in the same coordinates as `bar`. An empty thumb
// means that the bar is disabled or too short to hold one, and callers test for that.
ScrollParts LayoutScrollBar(const RECT& bar, bool vertical, const Window::ScrollBar& s) {
    ScrollParts p;
    const int length = vertical ? bar.bottom - bar.top : bar.right - bar.left;
    const int breadth = vertical ? bar.right - bar.left : bar.bottom - bar.top;
    // Arrows are square until the bar is shorter than two of them; then each takes half and no
    // track is left.
    const int arrow = std::min(breadth, length / 2);
    auto span = [&](int from, int to) {
        return vertical ? RECT{bar.left, bar.top + from, bar.right, bar.top + to}
                        : RECT{bar.left + from, bar.top, bar.left + to, bar.bottom};
    };
    p.lineUp = span(0, arrow);
    p.lineDown = span(length - arrow, length);
    p.track = span(arrow, length - arrow);
    p.enabled = ScrollNeeded(s);
    const int track = length - 2 * arrow;
    if (!p.enabled || track <= 0) {
        return p;
    }
    const int range = s.max - s.min + 1;
    // The thumb takes the page's share of the track: on a bar 200 long and 16 wide the track is
    // 168, so page 10 of 100 gives 16. Without a page the thumb is as long as the bar is wide.
    int thumb = s.page > 0 ? static_cast<int>(static_cast<long long>(track) * s.page / range) : breadth;
    thumb = std::max(thumb, std::min(kMinThumb, breadth));
    if (thumb > track) {
        return p;  // no room for a thumb
    }
    const int travel = ScrollLimit(s) - s.min;
    // The thumb's travel is scaled to the positions up to ScrollLimit, so the last one puts it
    // flush with the end. In the same bar, position 45 of 90 gives 152 * 45 / 90 = 76. The product
    // is taken in 64 bits because wide ranges would overflow an int.
    const int offset =
        travel > 0 ? static_cast<int>(static_cast<long long>(track - thumb) * (s.pos - s.min) / travel) : 0;
    p.thumb = span(arrow + offset, arrow + offset + thumb);
    return p;
}

// Returns when the button goes up, capture is lost, the window dies or the loop is cancelled.
// `screen` is the press in screen coordinates; it is moved to the window's own corner because the
// bar rectangles are measured from there.
void TrackScrollBar(HWND hwnd, int bar, POINT screen) {
    if (!ModalDepthAllows("scroll bar")) {
        return;
    }
    const bool vertical = bar == SB_VERT;
    const UINT message = vertical ? WM_VSCROLL : WM_HSCROLL;
    FrameLayout layout;
    RECT window;
    if (!LayoutFrame(hwnd, layout) || IsRectEmpty(&layout.bars[bar]) || !GetWindowRect(hwnd, &window)) {
        return;
    }
    SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(hwnd, bar, &info);
    Window::ScrollBar state{info.nMin, info.nMax, static_cast<int>(info.nPage), info.nPos, info.nPos, false};
    const ScrollParts parts = LayoutScrollBar(layout.bars[bar], vertical, state);
    if (!parts.enabled) {
        return;
    }
    POINT at{screen.x - window.left, screen.y - window.top};
    // What the press asks for: a repeated step, or a drag of the thumb.
    int code = -1;
    if (PtInRect(&parts.lineUp, at)) {
        code = SB_LINEUP;
    } else if (PtInRect(&parts.lineDown, at)) {
        code = SB_LINEDOWN;
    } else if (!IsRectEmpty(&parts.thumb) && PtInRect(&parts.thumb, at)) {
        // A drag is marked by the code that its moves will send; the other codes are steps that
        // repeat on the timer.
        code = SB_THUMBTRACK;
    } else if (PtInRect(&parts.track, at) && !IsRectEmpty(&parts.thumb)) {
        // Pressing the track beside the thumb pages towards the cursor. A track without a thumb
        // gives no code, so nothing starts.
        const bool before = vertical ? at.y < parts.thumb.top : at.x < parts.thumb.left;
        code = before ? SB_PAGEUP : SB_PAGEDOWN;
    }
    if (code < 0) {
        return;
    }
    auto send = [&](int what, int pos) {
        // Only the low 16 bits of a position fit in the message: 70000 arrives as 4464. The full
        // value is kept in `trackPos`, readable with SIF_TRACKPOS.
        SendMessageA(hwnd, message, MAKEWPARAM(static_cast<WORD>(what), static_cast<WORD>(pos)), 0);
    };
    // Distance from the thumb's leading edge to the press, subtracted from later positions so that
    // the thumb does not jump to the cursor.
    const int grab = vertical ? at.y - parts.thumb.top : at.x - parts.thumb.left;
    const int trackStart = vertical ? parts.track.top : parts.track.left;
    int tracked = state.pos;
    SetCapture(hwnd);
    // The first step is sent at once, then the longer first delay separates a click from a hold.
    // Steps fall at 0, 400, 450, 500 ms and so on.
    if (code != SB_THUMBTRACK) {
        send(code, 0);
        SetTimer(hwnd, kRepeatTimer, kFirstRepeatMs, nullptr);
    }
    for (;;) {
        MSG msg;
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0) {
                // WM_QUIT was meant for the loop outside this one, so it is posted again with its
                // exit code.
                PostQuitMessage(static_cast<int>(msg.wParam));
            }
            break;
        }
        // Checked after each message, since handlers run by this loop may destroy the window or
        // give the capture away.
        if (!IsWindow(hwnd) || GetCapture() != hwnd || msg.message == WM_CANCELMODE) {
            break;
        }
        if (msg.message == WM_TIMER && msg.hwnd == hwnd && msg.wParam == kRepeatTimer) {
            // Held on an arrow, or on the track while the thumb has not reached the cursor.
            SetTimer(hwnd, kRepeatTimer, kRepeatMs, nullptr);
            FrameLayout now;
            if (!LayoutFrame(hwnd, now)) {
                break;
            }
            // The window may have scrolled, resized or moved since the last tick, so state, layout
            // and cursor are read afresh.
            GetScrollInfo(hwnd, bar, &info);
            state = {info.nMin, info.nMax, static_cast<int>(info.nPage), info.nPos, info.nPos, false};
            const ScrollParts p = LayoutScrollBar(now.bars[bar], vertical, state);
            POINT cursor;
            GetCursorPos(&cursor);
            GetWindowRect(hwnd, &window);
            const POINT c{cursor.x - window.left, cursor.y - window.top};
            // Paging stops once the thumb covers the cursor or has passed it. When the cursor
            // leaves the part, steps pause but the timer goes on, so coming back resumes them.
            const bool stillOn = (code == SB_LINEUP && PtInRect(&p.lineUp, c)) ||
                                 (code == SB_LINEDOWN && PtInRect(&p.lineDown, c)) ||
                                 (code == SB_PAGEUP && PtInRect(&p.track, c) &&
                                  (vertical ? c.y < p.thumb.top : c.x < p.thumb.left)) ||
                                 (code == SB_PAGEDOWN && PtInRect(&p.track, c) &&
                                  (vertical ? c.y >= p.thumb.bottom : c.x >= p.thumb.right));
            if (stillOn) {
                send(code, 0);
            }
            continue;
        }
        if (msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONUP) {
            if (code == SB_THUMBTRACK) {
                POINT p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
                ClientToScreen(msg.hwnd, &p);
                GetWindowRect(hwnd, &window);
                const int offset = (vertical ? p.y - window.top : p.x - window.left) - trackStart - grab;
                // A drag is measured against the layout and range taken at the press, so the scale
                // holds still even if the window changes them meanwhile. With the track at 16 and
                // the thumb at 92, a press at 97 and a move to 107 give offset 107 - 16 - 5 = 86.
                const int pos = PositionAt(parts, vertical, state, offset);
                // Moves within one position send nothing, but the release is reported even when
                // the position has not changed.
                if (pos != tracked || msg.message == WM_LBUTTONUP) {
                    tracked = pos;
                    Desktop& d = Desktop::Instance();
                    {
                        std::lock_guard lock(d.mutex);
                        if (auto w = d.Find(hwnd)) {
                            // Stored before the message goes out, so a handler that asks for
                            // SIF_TRACKPOS gets this position.
                            w->scroll[static_cast<std::size_t>(bar)].trackPos = pos;
                        }
                    }
                    send(msg.message == WM_LBUTTONUP ? SB_THUMBPOSITION : SB_THUMBTRACK, pos);
                }
            }
            if (msg.message == WM_LBUTTONUP) {
                break;
            }
            continue;
        }
        if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) {
            continue;  // keys wait while the bar is worked
        }
        TranslateMessage(&msg);
        // Other messages are dispatched as usual, so painting and the window's own timers go on
        // during the hold.
        DispatchMessageA(&msg);
    }
    KillTimer(hwnd, kRepeatTimer);
    if (GetCapture() == hwnd) {
        ReleaseCapture();
    }
    if (IsWindow(hwnd)) {
        // Sent for steps and drags alike, but not to a window destroyed during the loop.
        send(SB_ENDSCROLL, 0);
    }
}

}  // namespace ui::detail

using namespace ui::detail;

extern "C" {

// Stores the fields named by `fMask` and returns the position after clamping, or 0 on failure.
// Range, page and position are applied in that order because each is limited by the one before.
int SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO info, BOOL redraw) {
    if (!info || info->cbSize != sizeof(SCROLLINFO) || !IsWindowBar(bar)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Desktop& d = Desktop::Instance();
    DWORD before = 0;
    DWORD after = 0;
    int pos = 0;
    {
        std::lock_guard lock(d.mutex);
        auto w = d.Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        Window::ScrollBar& s = w->scroll[static_cast<std::size_t>(bar)];
        if (info->fMask & SIF_RANGE) {
            s.min = info->nMin;
            s.max = std::max(info->nMin, info->nMax);
        }
        if (info->fMask & SIF_PAGE) {
            // Compared as unsigned, so an oversized page is cut to the whole range instead of
            // turning negative.
            s.page = static_cast<int>(std::min<UINT>(info->nPage, static_cast<UINT>(s.max - s.min + 1)));
        }
        if (info->fMask & SIF_POS) {
            s.pos = info->nPos;
        }
        // Clamped even when no position was given, since a smaller range or larger page can leave
        // the old one out of reach.
        s.pos = Clamp(s, s.pos);
        pos = s.pos;
        before = w->style & (WS_HSCROLL | WS_VSCROLL);
        after = before;
        // A change of position alone does not show or hide the bar. SIF_DISABLENOSCROLL keeps an
        // unneeded bar in place, where LayoutScrollBar reports it as disabled.
        if (info->fMask & (SIF_RANGE | SIF_PAGE)) {
            s.keptWhenUnneeded = (info->fMask & SIF_DISABLENOSCROLL) != 0;
            if (ScrollNeeded(s) || s.keptWhenUnneeded) {
                after |= StyleOf(bar);
            } else {
                after &= ~StyleOf(bar);
            }
        }
    }
    BarsShown(hwnd, before, after);
    // If the styles changed, BarsShown has already invalidated a visible window, so the bar is
    // painted directly only when they did not.
    if (redraw && before == after) {
        PaintScrollBar(hwnd, bar);
    }
    return pos;
}

// Fills only the fields that `fMask` asks for and leaves the others as the caller set them.
BOOL GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO info) {
    if (!info || info->cbSize != sizeof(SCROLLINFO) || !IsWindowBar(bar)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const Window::ScrollBar& s = w->scroll[static_cast<std::size_t>(bar)];
    if (info->fMask & SIF_RANGE) {
        info->nMin = s.min;
        info->nMax = s.max;
    }
    if (info->fMask & SIF_PAGE) {
        info->nPage = static_cast<UINT>(s.page);
    }
    if (info->fMask & SIF_POS) {
        info->nPos = s.pos;
    }
    if (info->fMask & SIF_TRACKPOS) {
        info->nTrackPos = s.trackPos;
    }
    return TRUE;
}

// Returns the position from before the call, unlike SetScrollInfo, which returns the new one.
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
    const int old = GetScrollPos(hwnd, bar);
    SCROLLINFO info{sizeof info, SIF_POS, 0, 0, 0, pos, 0};
    SetScrollInfo(hwnd, bar, &info, redraw);
    return old;
}

int GetScrollPos(HWND hwnd, int bar) {
    SCROLLINFO info{sizeof info, SIF_POS, 0, 0, 0, 0, 0};
    return GetScrollInfo(hwnd, bar, &info) ? info.nPos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw) {
    // A reversed range is refused here, while SetScrollInfo would raise the maximum to the
    // minimum.
    if (maxPos < minPos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    SCROLLINFO info{sizeof info, SIF_RANGE, minPos, maxPos, 0, 0, 0};
    SetScrollInfo(hwnd, bar, &info, redraw);
    return TRUE;
}

BOOL GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos) {
    SCROLLINFO info{sizeof info, SIF_RANGE, 0, 0, 0, 0, 0};
    if (!minPos || !maxPos || !GetScrollInfo(hwnd, bar, &info)) {
        return FALSE;
    }
    *minPos = info.nMin;
    *maxPos = info.nMax;
    return TRUE;
}

// Changes visibility alone; range, page and position stay. A later SetScrollInfo with a range or
// page decides visibility anew.
BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
    if (bar != SB_HORZ && bar != SB_VERT && bar != SB_BOTH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD styles = bar == SB_BOTH ? (WS_HSCROLL | WS_VSCROLL) : StyleOf(bar);
    const LONG style = GetWindowLongA(hwnd, GWL_STYLE);
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const DWORD before = static_cast<DWORD>(style) & (WS_HSCROLL | WS_VSCROLL);
    BarsShown(hwnd, before, show ? (before | styles) : (before & ~styles));
    return TRUE;
}

}  // extern "C"
