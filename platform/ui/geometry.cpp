// Position, size, z order and visibility.

#include <algorithm>

#include "platform/ui/client_area.h"
#include "platform/ui/desktop_state.h"
#include "platform/ui/remote.h"

namespace ui::detail {
// ResizeSurfaceOf and InvalidateTree are both called below with the desktop's mutex held, on a
// window just looked up under that same lock.
void ResizeSurfaceOf(Window& w);
std::shared_ptr<Window> LookupWindow(HWND hwnd);
void InvalidateTree(Desktop& d, Window& w);
}  // namespace ui::detail

using namespace ui::detail;

namespace {

// Separates the show commands that also activate from those that only show. SW_MAXIMIZE has the
// same value as SW_SHOWMAXIMIZED, so it activates too; SW_MINIMIZE and SW_SHOWMINNOACTIVE do not.
bool ActivatesOnShow(int command) {
    return command == SW_SHOWNORMAL || command == SW_SHOW || command == SW_RESTORE ||
           command == SW_SHOWMAXIMIZED || command == SW_SHOWDEFAULT || command == SW_SHOWMINIMIZED;
}

// Moves the window within its sibling list, where the front is the top of the z order. The caller
// holds the desktop's mutex, because both the list and the styles change here.
void Restack(Desktop& d, Window& w, HWND insertAfter) {
    auto parent = d.Find(w.parent);
    std::vector<HWND>& siblings = w.IsChild() && parent ? parent->children : d.topLevel;
    // Taken out first, so the handle is never listed twice and the positions found below are those
    // of the other windows.
    std::erase(siblings, w.handle);
    if (insertAfter == HWND_TOPMOST) {
        w.exStyle |= WS_EX_TOPMOST;
    } else if (insertAfter == HWND_NOTOPMOST) {
        w.exStyle &= ~WS_EX_TOPMOST;
    }
    // The front is the default. It stands for a child put on top and for a window that is topmost
    // once the flag above has been settled.
    auto pos = siblings.begin();
    if (insertAfter == HWND_BOTTOM) {
        pos = siblings.end();
    } else if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
        // An ordinary top-level window goes below the topmost ones. With topmost A and B followed
        // by C, HWND_TOP puts the window between B and C. A handle that no longer resolves ends
        // the search as if it were not topmost.
        if (!w.IsChild() && !(w.exStyle & WS_EX_TOPMOST)) {
            pos = std::find_if(siblings.begin(), siblings.end(), [&](HWND h) {
                auto s = d.Find(h);
                return !s || !(s->exStyle & WS_EX_TOPMOST);
            });
        }
    } else {
        // Directly below the named window, or at the front when that window is not among these
        // siblings.
        auto it = std::find(siblings.begin(), siblings.end(), insertAfter);
        pos = it == siblings.end() ? siblings.begin() : it + 1;
    }
    siblings.insert(pos, w.handle);
}

// The request as WM_WINDOWPOSCHANGING shows it: what SWP_NOMOVE or SWP_NOSIZE keep reads as the current
// values. False when the window is not this program's.
bool AskChanging(HWND hwnd, WINDOWPOS& pos) {
    // The rectangle is copied in a scope of its own, so the lock is released before the message
    // runs the window procedure.
    RECT now{};
    {
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        auto w = d.Find(hwnd);
        if (!w) {
            return false;
        }
        now = w->rect;
    }
    if (pos.flags & SWP_NOMOVE) {
        pos.x = now.left;
        pos.y = now.top;
    }
    if (pos.flags & SWP_NOSIZE) {
        pos.cx = now.right - now.left;
        pos.cy = now.bottom - now.top;
    }
    // The handler gets the caller's structure itself, so whatever it changes there becomes the
    // request.
    if (!(pos.flags & SWP_NOSENDCHANGING)) {
        SendMessageA(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    }
    return true;
}

// Where the window goes: the request applied to its current rectangle (parent coordinates).
RECT TargetRect(const RECT& now, const WINDOWPOS& pos) {
    // The move comes before the size, so the new extent is measured from the new corner. From {10,
    // 10, 110, 60}, a request for (30, 40) and 200 by -5 first gives {30, 40, 130, 90}, then {30,
    // 40, 230, 40}: a negative extent counts as zero.
    RECT r = now;
    if (!(pos.flags & SWP_NOMOVE)) {
        OffsetRect(&r, pos.x - r.left, pos.y - r.top);
    }
    if (!(pos.flags & SWP_NOSIZE)) {
        r.right = r.left + std::max(0, pos.cx);
        r.bottom = r.top + std::max(0, pos.cy);
    }
    return r;
}

// A new size or frame asks the window for its client area first; none when neither changes.
std::optional<RECT> AskClientAreaFor(HWND hwnd, WINDOWPOS& pos) {
    RECT now{};
    {
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        auto w = d.Find(hwnd);
        if (!w) {
            return std::nullopt;
        }
        now = w->rect;
    }
    const RECT target = TargetRect(now, pos);
    // Only the extents are compared, so a pure move asks nothing unless SWP_FRAMECHANGED is set.
    const bool sized = target.right - target.left != now.right - now.left ||
                       target.bottom - target.top != now.bottom - now.top;
    if (!sized && !(pos.flags & SWP_FRAMECHANGED)) {
        return std::nullopt;
    }
    return AskClientArea(hwnd, target, &pos);
}

// Another program's window: the call runs on its owner thread; false when no program has it.
bool PositionForeign(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    auto foreign = FindForeign(hwnd);
    if (!foreign) {
        return false;
    }
    return SendPacket(foreign->pid, PositionPacket(foreign->id, insertAfter, x, y, cx, cy, flags));
}

}  // namespace

extern "C" {

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    Desktop& d = Desktop::Instance();
    // Three stages: ask the window about the request and its client area without the lock, apply
    // the result under the lock, then send messages and change activation with the lock released
    // again.
    WINDOWPOS asked{hwnd, insertAfter, x, y, cx, cy, flags};
    if (!AskChanging(hwnd, asked)) {
        // The owner program receives the arguments as the caller gave them, since no message was
        // sent from here.
        if (PositionForeign(hwnd, insertAfter, x, y, cx, cy, flags)) {
            return TRUE;
        }
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The handler may have rewritten any of these, so the rest works from its answer, flags
    // included.
    insertAfter = asked.hwndInsertAfter;
    x = asked.x;
    y = asked.y;
    cx = asked.cx;
    cy = asked.cy;
    flags = asked.flags;
    WINDOWPOS pos{hwnd, insertAfter, x, y, cx, cy, flags};
    const std::optional<RECT> answeredClient = AskClientAreaFor(hwnd, pos);
    // Built afresh, because AskClientArea was handed a pointer to the structure and changes made
    // through it must not alter the request.
    pos = WINDOWPOS{hwnd, insertAfter, x, y, cx, cy, flags};
    bool showing = false;
    bool hiding = false;
    bool wasActive = false;
    DWORD thread = 0;
    {
        std::lock_guard lock(d.mutex);
        // Looked up again: the messages sent above ran without the lock, and a handler may have
        // destroyed or moved the window. The target is therefore also computed from the current
        // rectangle.
        auto w = d.Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        thread = w->thread;
        const RECT r = TargetRect(w->rect, pos);
        // The client area as last answered: a frame changed since (a scroll bar shown) differs from it.
        const RECT oldClient = w->answeredClient &&
                                       w->answeredClient->width == w->rect.right - w->rect.left &&
                                       w->answeredClient->height == w->rect.bottom - w->rect.top
                                   ? w->answeredClient->client
                                   : ClientRectOf(*w);
        bool moved = r.left != w->rect.left || r.top != w->rect.top;
        bool sized = (r.right - r.left) != (w->rect.right - w->rect.left) ||
                     (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
        w->rect = r;
        // Stored after the new rectangle and before the new client area is read, so the comparison
        // below sees the answer.
        if (answeredClient) {
            KeepAnsweredClient(*w, *answeredClient);
        }
        const RECT newClient = ClientRectOf(*w);
        const bool clientSized = newClient.right - newClient.left != oldClient.right - oldClient.left ||
                                 newClient.bottom - newClient.top != oldClient.bottom - oldClient.top;
        // The client area can shift inside a window that stays put, for example when its left edge
        // goes from 0 to 2 in window coordinates. That counts as a client move although `moved` is
        // false.
        const bool clientShifted = newClient.left != oldClient.left || newClient.top != oldClient.top;
        const bool clientMoved = moved || clientShifted;
        if (sized) {
            ResizeSurfaceOf(*w);
        }
        // A move alone does not invalidate the window. A hidden window is skipped here and
        // invalidated when it is shown, further down.
        if ((sized || clientSized || clientShifted || (flags & SWP_FRAMECHANGED)) &&
            (w->style & WS_VISIBLE)) {
            InvalidateTree(d, *w);
        }
        if (!(flags & SWP_NOZORDER)) {
            Restack(d, *w, insertAfter);
        }
        // `showing` and `hiding` record real changes of visibility; showing a visible window or
        // hiding a hidden one leaves them false.
        if ((flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
            w->style |= WS_VISIBLE;
            InvalidateTree(d, *w);
            showing = true;
        }
        if ((flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
            w->style &= ~WS_VISIBLE;
            hiding = true;
            // Noted now, under the lock, because the activation step runs only after the messages
            // below.
            auto q = d.QueueOf(w->thread);
            wasActive = q && q->active == hwnd;
        }
        if (showing || hiding) {
            Publish(*w);
        }
        // From here `pos` describes what happened rather than what was asked: the final rectangle,
        // plus a "no" flag for each aspect that stayed the same. `flags` keeps the request.
        pos.x = r.left;
        pos.y = r.top;
        pos.cx = r.right - r.left;
        pos.cy = r.bottom - r.top;
        if (!moved) {
            pos.flags |= SWP_NOMOVE;
        }
        if (!sized) {
            pos.flags |= SWP_NOSIZE;
        }
        if (!clientMoved) {
            pos.flags |= SWP_NOCLIENTMOVE;
        }
        if (!clientSized) {
            pos.flags |= SWP_NOCLIENTSIZE;
        }
    }
    Notify();
    WindowChanged(hwnd);
    // Asking for the place and size the window already has, with no change of client area,
    // visibility or frame, ends without this message.
    if (showing || hiding || !(pos.flags & SWP_NOMOVE) || !(pos.flags & SWP_NOSIZE) ||
        !(pos.flags & SWP_NOCLIENTMOVE) || !(pos.flags & SWP_NOCLIENTSIZE) || (flags & SWP_FRAMECHANGED)) {
        SendMessageA(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    }
    if (hiding && wasActive && thread == CurrentThread()) {
        // Activation passes to the owner, as when a dialog closes.
        HWND owner = GetWindow(hwnd, GW_OWNER);
        // An owner that is hidden does not get the activation; the call then passes null.
        SetActiveWindow(owner && IsWindowVisible(owner) ? owner : nullptr);
    }
    // The style is read afresh, as the handler of the message above may have changed it. Windows
    // of another thread are shown without being activated from here.
    if (showing && !(flags & SWP_NOACTIVATE) && !(GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) &&
        thread == CurrentThread()) {
        SetActiveWindow(hwnd);
    }
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    // SWP_NOZORDER matters here: the null handle equals HWND_TOP and would otherwise raise the
    // window.
    return SetWindowPos(hwnd, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL ShowWindow(HWND hwnd, int command) {
    Desktop& d = Desktop::Instance();
    bool wasVisible;
    bool child;
    DWORD thread;
    {
        std::lock_guard lock(d.mutex);
        auto w = d.Find(hwnd);
        if (!w) {
            // Another program's window: the call runs on its owner thread.
            if (auto foreign = FindForeign(hwnd)) {
                Packet packet{kPacketMagic,
                              static_cast<std::uint32_t>(PacketKind::Show),
                              foreign->id,
                              0,
                              static_cast<std::uint64_t>(command),
                              0,
                              0,
                              CurrentThread(),
                              0};
                SendPacket(foreign->pid, packet);
                // The answer is the visibility held in the foreign record, not a result of the
                // packet.
                return (foreign->style & WS_VISIBLE) ? TRUE : FALSE;
            }
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasVisible = (w->style & WS_VISIBLE) != 0;
        child = w->IsChild();
        thread = w->thread;
        // The minimized and maximized bits exclude each other, so setting one clears the other.
        // SW_SHOW and SW_HIDE leave both as they are.
        switch (command) {
            case SW_MINIMIZE:
            case SW_SHOWMINIMIZED:
            case SW_SHOWMINNOACTIVE:
                w->style |= WS_MINIMIZE;
                w->style &= ~WS_MAXIMIZE;
                break;
            // Covers SW_SHOWMAXIMIZED as well, which has the same value; a second label for it
            // would not compile.
            case SW_MAXIMIZE:
                w->style |= WS_MAXIMIZE;
                w->style &= ~WS_MINIMIZE;
                break;
            case SW_RESTORE:
            case SW_SHOWNORMAL:
            case SW_SHOWDEFAULT:
                w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
                break;
            default:
                break;
        }
    }
    if (command == SW_HIDE) {
        if (wasVisible) {
            // Sent while the window is still visible; SetWindowPos clears the style afterwards.
            SendMessageA(hwnd, WM_SHOWWINDOW, FALSE, 0);
            SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                         SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return wasVisible ? TRUE : FALSE;
    }
    if (!wasVisible) {
        SendMessageA(hwnd, WM_SHOWWINDOW, TRUE, 0);
    }
    bool activate = !child && ActivatesOnShow(command);
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (activate ? 0 : SWP_NOACTIVATE));
    // SetWindowPos activates only a window it turns from hidden to visible. One that was already
    // visible is activated here, so each case is handled by one of the two.
    if (activate && wasVisible && thread == CurrentThread()) {
        SetActiveWindow(hwnd);
    }
    return wasVisible ? TRUE : FALSE;
}

// The desktop window is answered from the desktop profile when it is not found as a window here. A
// null `rect` fails with the same error as an unknown handle.
BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w || !rect) {
        if (hwnd == GetDesktopWindow() && rect) {
            auto p = uiext::GetDesktopProfile();
            *rect = RECT{0, 0, p.width, p.height};
            return TRUE;
        }
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = w->rect;
    // A child's rectangle is kept relative to its parent's client area. A child at (10, 20) in a
    // parent whose client origin is (100, 130) on screen is reported at (110, 150).
    if (auto parent = d.Find(w->parent)) {
        POINT origin = ClientOriginOnScreen(d, *parent);
        OffsetRect(rect, origin.x, origin.y);
    }
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w || !rect) {
        if (hwnd == GetDesktopWindow() && rect) {
            auto p = uiext::GetDesktopProfile();
            *rect = RECT{0, 0, p.width, p.height};
            return TRUE;
        }
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // ClientRectOf places the client area inside the window; only its size is passed on. {4, 24,
    // 204, 124} becomes {0, 0, 200, 100}.
    RECT c = ClientRectOf(*w);
    *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    // An origin of (0, 0) stands for the screen, which is what a null handle or the desktop window
    // means on either side.
    POINT a{0, 0};
    POINT b{0, 0};
    if (from && from != GetDesktopWindow()) {
        auto w = d.Find(from);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        a = ClientOriginOnScreen(d, *w);
    }
    if (to && to != GetDesktopWindow()) {
        auto w = d.Find(to);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        b = ClientOriginOnScreen(d, *w);
    }
    // Adding the source origin gives screen coordinates, subtracting the target origin gives the
    // target's. From origin (100, 50) to origin (30, 60), each point moves by (70, -10).
    LONG dx = a.x - b.x;
    LONG dy = a.y - b.y;
    // Null `points` changes nothing but still returns the offset.
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    // The horizontal shift is in the low word, the vertical one in the high word. Zero is returned
    // for a failure too, but also for windows with the same origin.
    return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
    // Tested first because MapWindowPoints would take a null handle for the screen, and its zero
    // result does not tell failure from no shift.
    if (!IsWindow(hwnd) || !point) {
        return FALSE;
    }
    MapWindowPoints(hwnd, nullptr, point, 1);
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
    if (!IsWindow(hwnd) || !point) {
        return FALSE;
    }
    MapWindowPoints(nullptr, hwnd, point, 1);
    return TRUE;
}

BOOL BringWindowToTop(HWND hwnd) {
    // HWND_TOP keeps an ordinary top-level window below the topmost ones. Without SWP_SHOWWINDOW,
    // this request neither shows nor activates the window.
    return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

}  // extern "C"
