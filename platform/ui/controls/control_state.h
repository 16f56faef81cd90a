#pragma once
// Pieces the common controls share: per-window state owned by a table, notifications to the parent and the
// font a control draws with.

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/ui/commctrl.h"

namespace ui::controls {

// The state of each window of one control class, made at WM_NCCREATE and dropped at WM_NCDESTROY. A
// control's state is only touched on its window's thread, so the pointer stays valid while it runs.
template <typename T>
class StateTable {
  public:
    T* Find(HWND hwnd) {
        std::lock_guard lock(mutex_);
        auto it = states_.find(hwnd);
        return it == states_.end() ? nullptr : it->second.get();
    }
    T& Make(HWND hwnd) {
        std::lock_guard lock(mutex_);
        auto& slot = states_[hwnd];
        slot = std::make_unique<T>();
        return *slot;
    }
    void Drop(HWND hwnd) {
        std::unique_ptr<T> gone;
        std::lock_guard lock(mutex_);
        if (auto it = states_.find(hwnd); it != states_.end()) {
            gone = std::move(it->second);
            states_.erase(it);
        }
    }

  private:
    std::mutex mutex_;
    std::unordered_map<HWND, std::unique_ptr<T>> states_;
};

// What a control does besides keeping its state: nothing.
struct NoControlStep {
    template <typename... Args>
    void operator()(Args&&...) const {}
};

// A control's window procedure over its state table: the state is made at WM_NCCREATE (`made` then sets it
// up) and dropped at WM_NCDESTROY (`dropped` then runs); every other message goes to `message` with the
// state, or to DefWindowProc for a window without one.
template <typename T, typename Message, typename Made = NoControlStep, typename Dropped = NoControlStep>
LRESULT ControlProc(StateTable<T>& states, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Message message,
                    Made made = {}, Dropped dropped = {}) {
    if (msg == WM_NCCREATE) {
        made(states.Make(hwnd));
    }
    if (msg == WM_NCDESTROY) {
        states.Drop(hwnd);
        dropped();
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    T* state = states.Find(hwnd);
    return state ? message(hwnd, *state, msg, wParam, lParam) : DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Sends WM_NOTIFY with `header` (its sender, id and code filled in) to the parent; the parent's answer.
LRESULT NotifyParent(HWND hwnd, NMHDR& header, UINT code);
// Sends a scroll message (WM_HSCROLL or WM_VSCROLL) as bars do: code and position in wParam, sender in
// lParam.
void SendScroll(HWND hwnd, bool vertical, WORD code, int position);
// Paints through BeginPaint and EndPaint (or into the DC of WM_PRINTCLIENT's wParam).
template <typename Fn>
void PaintWith(HWND hwnd, WPARAM wParam, Fn fn) {
    if (wParam) {
        fn(reinterpret_cast<HDC>(wParam));
        return;
    }
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    if (hdc) {
        fn(hdc);
    }
    EndPaint(hwnd, &ps);
}

}  // namespace ui::controls
