// Mouse routing: capture, the cursor, WM_MOUSEACTIVATE and WM_SETCURSOR asking the parent first, and the
// leave and hover reports of TrackMouseEvent.

#include <cstdlib>

#include "platform/ui/desktop_state.h"

namespace ui::detail {
namespace {

constexpr DWORD kDefaultHoverMs = 400;
// The system's cursors are fixed handles, their IDC_ ids: below the drawing objects' handles, so a module's
// cursor (an icon object) is never taken for one.
constexpr std::uintptr_t kFirstSystemCursor = 32512;
constexpr std::uintptr_t kLastSystemCursor = 32651;
constexpr int kHoverWidth = 4;  // the cursor rests while it stays this close

bool IsMouseMessage(UINT message) {
    return message >= WM_MOUSEMOVE && message <= WM_MBUTTONDBLCLK;
}

bool IsPress(UINT message) {
    return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
           message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDBLCLK;
}

bool IsRelease(UINT message) {
    return message == WM_LBUTTONUP || message == WM_RBUTTONUP || message == WM_MBUTTONUP;
}

bool IsNonClientMouse(UINT message) {
    return message >= WM_NCMOUSEMOVE && message <= WM_NCMBUTTONDBLCLK;
}

bool IsNonClientPress(UINT message) {
    return message == WM_NCLBUTTONDOWN || message == WM_NCRBUTTONDOWN || message == WM_NCMBUTTONDOWN ||
           message == WM_NCLBUTTONDBLCLK || message == WM_NCRBUTTONDBLCLK || message == WM_NCMBUTTONDBLCLK;
}

// Keeps the low 16 bits of each coordinate, so -5 is stored as 0xFFFB. Readers have to sign-extend
// it, as GET_X_LPARAM does, for positions left of or above the origin.
LPARAM ScreenLParam(POINT p) {
    return MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
}

// A button-up message no longer carries its own button in wParam, so releases are tested by
// message. Without that, a capturing window would miss the end of its drag.
bool ButtonHeld(const MSG& msg) {
    return (msg.wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) != 0 || IsRelease(msg.message);
}

// Gives a mouse message to `capture`, its position in that window's client coordinates.
void Retarget(Desktop& d, MSG& msg, HWND capture) {
    auto w = d.Find(capture);
    if (!w || msg.hwnd == capture) {
        return;
    }
    // Works from the screen position in msg.pt, not from lParam, which belongs to the old window.
    // With the client origin at (100, 50) and the cursor at (90, 60), the capture gets (-10, 10):
    // points outside its client area are expected.
    const POINT origin = ClientOriginOnScreen(d, *w);
    msg.hwnd = capture;
    msg.lParam = MAKELPARAM(static_cast<WORD>(msg.pt.x - origin.x), static_cast<WORD>(msg.pt.y - origin.y));
}

// The caller holds the desktop mutex. This only appends to the queue; TrackMouseEvent and
// MouseLeftWindows call Notify once they have released the lock.
void PostLocked(ThreadQueue& q, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    q.posted.push_back({MSG{hwnd, message, wParam, lParam, NowMs(), {}}, {uiext::SourceKind::System, 0, 0}});
}

LPARAM ClientPoint(Desktop& d, HWND hwnd, POINT screen) {
    auto w = d.Find(hwnd);
    const POINT origin = w ? ClientOriginOnScreen(d, *w) : POINT{};
    return MAKELPARAM(static_cast<WORD>(screen.x - origin.x), static_cast<WORD>(screen.y - origin.y));
}

// The hover timer of a thread: reports once the cursor has rested long enough, else waits the rest.
void HoverTimer(HWND, UINT, UINT_PTR id, DWORD) {
    Desktop& d = Desktop::Instance();
    DWORD wait = 0;
    {
        std::lock_guard lock(d.mutex);
        auto q = d.CurrentQueue();
        ThreadQueue::MouseTracking& t = q->tracking;
        // A timer whose id is no longer the one recorded belongs to tracking that was reset or
        // replaced. It leaves `wait` at 0 and is killed below, so code that resets the tracking
        // need not kill it.
        if (t.hoverTimer == id && (t.flags & TME_HOVER) && t.hwnd) {
            const DWORD rested = NowMs() - t.restingSince;
            // With hoverMs 400 and a cursor that last moved 150 ms ago, the timer is set again for
            // the remaining 250 ms. Once reported, the hover flag is cleared, so each request
            // yields at most one WM_MOUSEHOVER.
            if (rested >= t.hoverMs) {
                PostLocked(*q, t.hwnd, WM_MOUSEHOVER, 0, ClientPoint(d, t.hwnd, d.cursorPos));
                t.flags &= ~TME_HOVER;
                t.hoverTimer = 0;
            } else {
                wait = t.hoverMs - rested;
            }
        }
    }
    if (wait) {
        SetTimer(nullptr, id, wait, &HoverTimer);
    } else {
        KillTimer(nullptr, id);
    }
}

std::mutex gCursorHookMutex;
std::function<void(HCURSOR, bool)> gCursorHook;

// Copies the hook under its mutex and calls the copy outside it, so a hook may itself call
// SetCursorHook without deadlock. SetCursor and ShowCursor also release the desktop mutex before
// they come here.
void CursorChanged(HCURSOR cursor, bool shown) {
    std::function<void(HCURSOR, bool)> hook;
    {
        std::lock_guard lock(gCursorHookMutex);
        hook = gCursorHook;
    }
    if (hook) {
        hook(cursor, shown);
    }
}

HCURSOR ClassCursor(HWND hwnd) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    return w && w->cls ? w->cls->cursor : nullptr;
}

}  // namespace

// The caller holds the desktop mutex. The cursor's window is recorded before a capture can change
// msg.hwnd, so leave and hover tracking follow the window the input arrived for, not the one that
// captured it.
void RouteMouseInput(Desktop& d, MSG& msg) {
    if (!IsMouseMessage(msg.message)) {
        return;
    }
    d.cursorPos = msg.pt;
    d.cursorWindow = msg.hwnd;
    // Every thread's queue is visited because the tracked window may belong to another thread than
    // the window now under the cursor.
    for (auto& [thread, q] : d.queues) {
        ThreadQueue::MouseTracking& t = q->tracking;
        if (!t.hwnd) {
            continue;
        }
        if (t.hwnd != msg.hwnd && (t.flags & TME_LEAVE)) {
            PostLocked(*q, t.hwnd, WM_MOUSELEAVE, 0, 0);
            // Doubling the distance puts half of kHoverWidth on each side of the resting point. A
            // shift of 2 pixels gives 4, which is not above 4, and the rest goes on; 3 pixels give
            // 6 and start it anew.
            t = {};  // leaving ends all tracking
        } else if (t.hwnd == msg.hwnd && (std::abs(msg.pt.x - t.restingAt.x) * 2 > kHoverWidth ||
                                          std::abs(msg.pt.y - t.restingAt.y) * 2 > kHoverWidth)) {
            t.restingAt = msg.pt;
            t.restingSince = NowMs();
        }
    }
    // A capture on the foreground thread takes every click and drag, over any window.
    auto foreground = d.Find(d.foreground);
    auto fq = foreground ? d.QueueOf(foreground->thread) : nullptr;
    if (fq && fq->capture && ButtonHeld(msg)) {
        Retarget(d, msg, fq->capture);
    }
}

// Unlike the foreground capture in RouteMouseInput, this one does not ask for a held button: plain
// moves go to the queue's capture as well.
void RouteToCapture(Desktop& d, const ThreadQueue& q, MSG& msg) {
    if (q.capture && IsMouseMessage(msg.message)) {
        Retarget(d, msg, q.capture);
    }
}

LRESULT HitTestInput(MSG& msg) {
    if (IsNonClientMouse(msg.message)) {
        // A non-client message already carries its hit code in wParam, so the window is not asked
        // again.
        return static_cast<LRESULT>(msg.wParam);
    }
    // A capture takes the mouse whole: its input stays client input.
    if (!IsMouseMessage(msg.message) || !IsWindow(msg.hwnd) || GetCapture()) {
        return HTCLIENT;
    }
    const LRESULT hit = SendMessageA(msg.hwnd, WM_NCHITTEST, 0, ScreenLParam(msg.pt));
    if (hit != HTCLIENT) {
        // The client and non-client mouse messages run in the same order, so a constant shift
        // converts one to the other: WM_LBUTTONDOWN 0x201 - 0x200 + 0xA0 gives 0xA1,
        // WM_NCLBUTTONDOWN. The position has to change with it, since non-client messages carry
        // screen coordinates.
        msg.message = msg.message - WM_MOUSEMOVE + WM_NCMOUSEMOVE;
        msg.wParam = static_cast<WPARAM>(hit);
        msg.lParam = ScreenLParam(msg.pt);
    }
    return hit;
}

// Offers a press to WM_MOUSEACTIVATE, then sends WM_SETCURSOR, and returns true when the
// activation answer says to discard the press. It relies on HitTestInput having converted the
// message first, because a message still in client form is reported as HTCLIENT.
bool MouseInputEaten(const MSG& msg) {
    const bool nonClient = IsNonClientMouse(msg.message);
    if ((!IsMouseMessage(msg.message) && !nonClient) || !IsWindow(msg.hwnd) || GetCapture()) {
        return false;
    }
    // Cut to 16 bits to fit the low word of lParam. A negative code such as HTERROR (-2) becomes
    // 0xFFFE, which DefSetCursor turns back by reading it as a SHORT.
    const auto hit = static_cast<WORD>(nonClient ? static_cast<LRESULT>(msg.wParam) : HTCLIENT);
    bool eaten = false;
    if (IsPress(msg.message) || IsNonClientPress(msg.message)) {
        HWND top = GetAncestor(msg.hwnd, GA_ROOT);
        // A top-level window that is active already, or disabled, is not asked, and the press then
        // goes through.
        if (top && top != GetActiveWindow() && IsWindowEnabled(top)) {
            const LRESULT how = SendMessageA(msg.hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top),
                                             MAKELPARAM(hit, msg.message));
            if (how == MA_ACTIVATE || how == MA_ACTIVATEANDEAT) {
                BringWindowToTop(top);
                SetActiveWindow(top);
            }
            eaten = how == MA_ACTIVATEANDEAT || how == MA_NOACTIVATEANDEAT;
        }
    }
    // The window may have been destroyed while it answered WM_MOUSEACTIVATE or while its top-level
    // window was activated.
    if (IsWindow(msg.hwnd)) {
        SendMessageA(msg.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(msg.hwnd),
                     MAKELPARAM(hit, msg.message));
    }
    return eaten;
}

LRESULT DefMouseActivate(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    HWND parent = (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : nullptr;
    if (parent) {
        // Any nonzero answer from the parent is final. A parent that passes the message to this
        // default asks its own parent in turn, so the outermost ancestor with an answer decides.
        if (LRESULT answer = SendMessageA(parent, WM_MOUSEACTIVATE, wParam, lParam)) {
            return answer;
        }
    }
    return MA_ACTIVATE;
}

LRESULT DefSetCursor(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    HWND parent = (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : nullptr;
    if (parent && SendMessageA(parent, WM_SETCURSOR, wParam, lParam)) {
        return TRUE;
    }
    const auto hit = static_cast<SHORT>(LOWORD(lParam));
    if (hit == HTCLIENT) {
        // A class without a cursor leaves the current one in place, so a window can set its own
        // shape and keep it.
        if (HCURSOR cursor = ClassCursor(hwnd)) {
            SetCursor(cursor);
        }
        // FALSE even after a cursor was set: a child that asked this window first then goes on to
        // its own class cursor, which replaces this one.
        return FALSE;
    }
    LPCSTR shape = IDC_ARROW;
    switch (hit) {
        case HTLEFT:
        case HTRIGHT:
            shape = IDC_SIZEWE;
            break;
        case HTTOP:
        case HTBOTTOM:
            shape = IDC_SIZENS;
            break;
        case HTTOPLEFT:
        case HTBOTTOMRIGHT:
            shape = IDC_SIZENWSE;
            break;
        case HTTOPRIGHT:
        case HTBOTTOMLEFT:
            shape = IDC_SIZENESW;
            break;
        default:
            break;
    }
    SetCursor(LoadCursorA(nullptr, shape));
    return FALSE;
}

// The caller holds the desktop mutex. Every queue is cleared of the handle without any message
// being sent, so no later input is retargeted to it and no leave or hover is posted for it.
void ForgetMouseWindow(Desktop& d, HWND hwnd) {
    for (auto& [thread, q] : d.queues) {
        if (q->capture == hwnd) {
            q->capture = nullptr;
        }
        if (q->tracking.hwnd == hwnd) {
            q->tracking = {};
        }
    }
    if (d.cursorWindow == hwnd) {
        d.cursorWindow = nullptr;
    }
}

// The handle of a system cursor is its id, as LoadCursorA returns it. Null and handles outside the
// range give 0.
int SystemCursorId(HCURSOR cursor) {
    const auto id = reinterpret_cast<std::uintptr_t>(cursor);
    return id >= kFirstSystemCursor && id <= kLastSystemCursor ? static_cast<int>(id) : 0;
}

void SetCursorHook(std::function<void(HCURSOR, bool)> hook) {
    std::lock_guard lock(gCursorHookMutex);
    gCursorHook = std::move(hook);
}

void MouseLeftWindows() {
    Desktop& d = Desktop::Instance();
    {
        std::lock_guard lock(d.mutex);
        // A move over no window at the last known position differs from each tracked window, so
        // those waiting for a leave get it. No button is set in wParam, so a foreground capture
        // does not take the message.
        MSG nowhere{nullptr, WM_MOUSEMOVE, 0, 0, 0, d.cursorPos};
        RouteMouseInput(d, nowhere);
    }
    Notify();
}

}  // namespace ui::detail

using namespace ui::detail;

extern "C" {

HWND SetCapture(HWND hwnd) {
    Desktop& d = Desktop::Instance();
    HWND old = nullptr;
    {
        std::lock_guard lock(d.mutex);
        auto q = d.CurrentQueue();
        if (hwnd) {
            auto w = d.Find(hwnd);
            if (!w || w->thread != q->threadId) {
                return nullptr;  // only the calling thread's windows
            }
        }
        old = q->capture;
        q->capture = hwnd;
    }
    // Sent after the lock is released, because the handler may call GetCapture or SetCapture,
    // which take the same mutex. Setting the same window again sends nothing.
    if (old && old != hwnd && IsWindow(old)) {
        SendMessageA(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    }
    return old;
}

BOOL ReleaseCapture() {
    Desktop& d = Desktop::Instance();
    HWND old = nullptr;
    {
        std::lock_guard lock(d.mutex);
        auto q = d.CurrentQueue();
        old = q->capture;
        // Cleared before WM_CAPTURECHANGED goes out, so a handler that calls GetCapture no longer
        // finds the old window.
        q->capture = nullptr;
    }
    if (old && IsWindow(old)) {
        SendMessageA(old, WM_CAPTURECHANGED, 0, 0);
    }
    return TRUE;
}

HWND GetCapture() {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    return d.CurrentQueue()->capture;
}

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track) {
    if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Desktop& d = Desktop::Instance();
    std::unique_lock lock(d.mutex);
    auto q = d.CurrentQueue();
    ThreadQueue::MouseTracking& t = q->tracking;
    if (track->dwFlags & TME_QUERY) {
        *track = TRACKMOUSEEVENT{sizeof(TRACKMOUSEEVENT), t.flags, t.hwnd, t.hoverMs};
        return TRUE;
    }
    auto w = d.Find(track->hwndTrack);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->thread != q->threadId) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const DWORD asked = track->dwFlags & (TME_HOVER | TME_LEAVE);
    if (track->dwFlags & TME_CANCEL) {
        // Cancelling for a window that is not tracked succeeds and changes nothing. When the last
        // flag goes, the whole state is reset, and a hover timer still running kills itself at its
        // next tick.
        if (t.hwnd == track->hwndTrack) {
            t.flags &= ~asked;
            if (!t.flags) {
                t = {};
            }
        }
        return TRUE;
    }
    // A thread tracks one window at a time: a request for another drops the former tracking
    // without a leave message, while one for the same window adds to its flags.
    if (t.hwnd != track->hwndTrack) {
        t = {};
        t.hwnd = track->hwndTrack;
    }
    t.flags |= asked;
    if ((asked & TME_LEAVE) && d.cursorWindow != track->hwndTrack) {
        PostLocked(*q, t.hwnd, WM_MOUSELEAVE, 0, 0);  // the cursor is elsewhere already
        t = {};
        lock.unlock();
        Notify();
        return TRUE;
    }
    if (!(asked & TME_HOVER)) {
        return TRUE;
    }
    t.hoverMs = track->dwHoverTime == HOVER_DEFAULT ? kDefaultHoverMs : track->dwHoverTime;
    t.restingAt = d.cursorPos;
    t.restingSince = NowMs();
    // The recorded id is handed to SetTimer so a repeated request restarts the running timer; 0
    // asks for a new one.
    const UINT_PTR existing = t.hoverTimer;
    const DWORD wait = t.hoverMs;
    lock.unlock();
    const UINT_PTR timer = SetTimer(nullptr, existing, wait, &HoverTimer);
    lock.lock();
    // The mutex was free during SetTimer, so other input may have ended or changed the tracking.
    // The id is stored only if this window is still tracked; otherwise the timer finds no match
    // and kills itself.
    if (q->tracking.hwnd == track->hwndTrack) {
        q->tracking.hoverTimer = timer;
    }
    return TRUE;
}

HCURSOR LoadCursorA(HINSTANCE module, LPCSTR name) {
    if (module) {
        return static_cast<HCURSOR>(LoadImageA(module, name, IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    }
    const auto id = static_cast<std::uintptr_t>(reinterpret_cast<ULONG_PTR>(name));
    // A name given as a string is refused here along with ids outside the system range. The range
    // test also keeps the returned handle recognisable to SystemCursorId.
    if (!IS_INTRESOURCE(name) || id < kFirstSystemCursor || id > kLastSystemCursor) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HCURSOR>(id);
}

BOOL DestroyCursor(HCURSOR cursor) {
    if (SystemCursorId(cursor)) {
        return TRUE;  // the system's cursors stay
    }
    return DestroyIcon(cursor);
}

HCURSOR SetCursor(HCURSOR cursor) {
    Desktop& d = Desktop::Instance();
    HCURSOR old = nullptr;
    bool shown = false;
    {
        std::lock_guard lock(d.mutex);
        old = d.cursor;
        d.cursor = cursor;
        shown = d.cursorShowCount >= 0;
    }
    if (old != cursor) {
        CursorChanged(cursor, shown);
    }
    return old;
}

HCURSOR GetCursor() {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    return d.cursor;
}

int ShowCursor(BOOL show) {
    Desktop& d = Desktop::Instance();
    int count = 0;
    HCURSOR cursor = nullptr;
    {
        std::lock_guard lock(d.mutex);
        // From 0, a first hide gives -1 and is reported, a second gives -2 and is not. The next
        // show returns to -1 silently, and only the one after it, reaching 0, reports the cursor
        // as shown.
        count = show ? ++d.cursorShowCount : --d.cursorShowCount;
        cursor = d.cursor;
    }
    // Shown while the count is not negative: only crossing that line changes what the user sees.
    if (count == (show ? 0 : -1)) {
        CursorChanged(cursor, count >= 0);
    }
    return count;
}

BOOL GetCursorPos(LPPOINT point) {
    if (!point) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    *point = d.cursorPos;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    d.cursorPos = POINT{x, y};
    return TRUE;
}

}  // extern "C"
