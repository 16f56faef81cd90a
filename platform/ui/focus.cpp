// Activation, focus and enabling. Focus and the active window are per thread; the foreground window is the
// desktop's.

#include "platform/ui/desktop_state.h"
#include "platform/ui/remote.h"

using namespace ui::detail;

extern "C" {

// Keeps the active window and the focus in each thread's queue and the foreground window in the
// shared Desktop, and tells windows of changes by messages. SetActiveWindow and SetFocus swap the
// queue field under the desktop mutex, then send the messages with the lock released, so window
// procedures can call back in here. They lean on each other: focusing a window first activates its
// top-level window, and activating null also clears the focus. SetForegroundWindow reaches
// SetActiveWindow on the thread that owns a local window, and EnableWindow drops the focus through
// SetFocus.
HWND SetActiveWindow(HWND hwnd) {
    Desktop& d = Desktop::Instance();
    HWND old;
    {
        std::lock_guard lock(d.mutex);
        auto q = d.CurrentQueue();
        if (hwnd) {
            auto w = d.Find(hwnd);
            if (!w) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            if (w->thread != q->threadId || w->IsChild()) {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
        }
        old = q->active;
        if (old == hwnd) {
            return old;
        }
        q->active = hwnd;
        if (hwnd) {
            d.foreground = hwnd;
        }
    }
    // The old window hears of its loss before the new one hears of its gain. It is tested again
    // because the lock is gone and it may have been destroyed since.
    if (old && IsWindow(old)) {
        SendMessageA(old, WM_NCACTIVATE, FALSE, 0);
        SendMessageA(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(hwnd));
    }
    if (hwnd) {
        SendMessageA(hwnd, WM_NCACTIVATE, TRUE, 0);
        // The high word tells the window whether it is minimized, and lParam names the window that
        // was active before.
        SendMessageA(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, IsIconic(hwnd) ? 1 : 0),
                     reinterpret_cast<LPARAM>(old));
    } else {
        SetFocus(nullptr);
    }
    return old;
}

HWND GetActiveWindow() {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    return d.CurrentQueue()->active;
}

BOOL SetForegroundWindow(HWND hwnd) {
    // A window of another process is reached by a packet to that process, and the result tells
    // only whether sending it succeeded.
    if (auto foreign = FindForeign(hwnd)) {
        Packet packet{kPacketMagic,
                      static_cast<std::uint32_t>(PacketKind::Foreground),
                      foreign->id,
                      0,
                      0,
                      0,
                      0,
                      CurrentThread(),
                      0};
        return SendPacket(foreign->pid, packet) ? TRUE : FALSE;
    }
    DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
    if (!thread) {
        return FALSE;
    }
    if (thread == CurrentThread()) {
        SetActiveWindow(hwnd);
        return TRUE;
    }
    // Activation of another thread's window runs on that thread.
    return RunOnThread(thread,
                       [hwnd] {
                           // The window can be destroyed between the request and its run on the
                           // other thread, so the handle is tested again there.
                           if (IsWindow(hwnd)) {
                               SetActiveWindow(hwnd);
                           }
                       })
               ? TRUE
               : FALSE;
}

HWND GetForegroundWindow() {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    return d.foreground;
}

HWND GetLastActivePopup(HWND hwnd) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w) {
        return nullptr;
    }
    auto q = d.QueueOf(w->thread);
    if (q && q->active) {
        // Climbs the owner chain from the active window. If A owns B, B owns C and C is active, a
        // call for A passes C, matches at B and returns C.
        for (auto a = d.Find(q->active); a; a = d.Find(a->owner)) {
            if (a->owner == hwnd) {
                return q->active;
            }
        }
    }
    return hwnd;
}

HWND SetFocus(HWND hwnd) {
    Desktop& d = Desktop::Instance();
    HWND root = nullptr;
    bool activate = false;
    if (hwnd) {
        std::lock_guard lock(d.mutex);
        auto q = d.CurrentQueue();
        auto w = d.Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if (w->thread != q->threadId) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        auto r = w;
        // Climbs from a child to its top-level window, since SetActiveWindow refuses children.
        while (r->IsChild() && d.Find(r->parent)) {
            r = d.Find(r->parent);
        }
        root = r->handle;
        activate = q->active != root;
    }
    // The top-level window is activated first; what its activation focuses is then replaced.
    if (activate) {
        SetActiveWindow(root);
    }
    HWND old;
    {
        // The queue is read afresh, because handlers run by the activation may have moved the
        // focus.
        std::lock_guard lock(d.mutex);
        auto q = d.CurrentQueue();
        old = q->focus;
        if (old == hwnd) {
            return old;
        }
        q->focus = hwnd;
    }
    if (old && IsWindow(old)) {
        SendMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    }
    // The WM_KILLFOCUS handler may have destroyed the new window, hence another test.
    if (hwnd && IsWindow(hwnd)) {
        SendMessageA(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    }
    return old;
}

HWND GetFocus() {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    return d.CurrentQueue()->focus;
}

BOOL GetGUIThreadInfo(DWORD threadId, PGUITHREADINFO info) {
    if (!info || info->cbSize != sizeof(GUITHREADINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto foreground = d.Find(d.foreground);
    // Thread 0 asks for the thread that owns the foreground window; without one there is no queue
    // and the call fails.
    auto q = threadId ? d.QueueOf(threadId) : foreground ? d.QueueOf(foreground->thread) : nullptr;
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    *info = GUITHREADINFO{sizeof(GUITHREADINFO)};
    info->hwndActive = q->active;
    info->hwndFocus = q->focus;
    info->hwndCapture = q->capture;
    return TRUE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    Desktop& d = Desktop::Instance();
    bool wasDisabled;
    bool loseFocus = false;
    {
        std::lock_guard lock(d.mutex);
        auto w = d.Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasDisabled = (w->style & WS_DISABLED) != 0;
        // True when a disabled window is disabled again or an enabled one enabled again. Nothing
        // changes then and no WM_ENABLE is sent.
        if (wasDisabled == !enable) {
            return wasDisabled ? TRUE : FALSE;
        }
        if (enable) {
            w->style &= ~WS_DISABLED;
        } else {
            w->style |= WS_DISABLED;
            auto q = d.QueueOf(w->thread);
            // SetFocus(nullptr) clears the caller's own queue, so it is used only when the
            // disabled window belongs to the calling thread.
            loseFocus = q && q->focus == hwnd && w->thread == CurrentThread();
        }
    }
    if (loseFocus) {
        SetFocus(nullptr);
    }
    SendMessageA(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

}  // extern "C"
