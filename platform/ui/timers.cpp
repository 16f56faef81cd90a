// Timers: WM_TIMER is made at retrieval (see messages.cpp); here they are set and killed.

#include <algorithm>

#include "platform/ui/desktop_state.h"

using namespace ui::detail;

extern "C" {

// Adds a timer to the desktop's shared list, or replaces the one with the same identity. For a
// window the caller's id is kept; without a window an unknown or zero id is replaced by a
// generated one, so the caller must use the returned id for KillTimer.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    Desktop& d = Desktop::Instance();
    UINT_PTR result;
    {
        std::lock_guard lock(d.mutex);
        DWORD thread;
        if (hwnd) {
            auto w = d.Find(hwnd);
            if (!w) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            // Another thread of the program may set a window's timer; another program may not.
            if (w->program != CurrentProgram()) {
                SetLastError(ERROR_ACCESS_DENIED);
                return 0;
            }
            // The timer belongs to the window's thread, even when a different thread sets it.
            thread = w->thread;
        } else {
            thread = d.CurrentQueue()->threadId;
        }
        UINT clamped = std::clamp(elapseMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
        base::Duration period = std::chrono::milliseconds(clamped);
        // A window timer is identified by window and id. A thread timer also needs the same
        // thread, so two threads never replace each other's.
        auto existing = std::find_if(d.timers.begin(), d.timers.end(), [&](const Timer& t) {
            return t.hwnd == hwnd && t.id == id && (hwnd || t.thread == thread);
        });
        if (!hwnd && (id == 0 || existing == d.timers.end())) {
            // A new thread timer gets an id of its own.
            do {
                // The counter may wrap to 0 or reach an id still in use, so it advances until the
                // id is free among the thread timers of all threads.
                id = d.nextThreadTimerId++;
            } while (id == 0 || std::any_of(d.timers.begin(), d.timers.end(),
                                            [&](const Timer& t) { return !t.hwnd && t.id == id; }));
            existing = d.timers.end();
        }
        Timer timer{hwnd, id, thread, period, base::SystemClock().Now() + period, proc};
        if (existing != d.timers.end()) {
            *existing = timer;  // restarts from now
        } else {
            d.timers.push_back(timer);
        }
        result = hwnd ? (id ? id : 1) : id;
    }
    // Called after the block above has released d.mutex.
    Notify();
    return result;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    DWORD thread = CurrentThread();
    if (hwnd) {
        auto w = d.Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->program != CurrentProgram()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    // Uses the same identity test as SetTimer, so a thread timer can be killed only from its own
    // thread. Finding nothing gives FALSE without setting an error.
    auto removed = std::erase_if(d.timers, [&](const Timer& t) {
        return t.hwnd == hwnd && t.id == id && (hwnd || t.thread == thread);
    });
    return removed ? TRUE : FALSE;
}

}  // extern "C"
