// Update regions and the paint protocol. The region is kept as its bounding rectangle; WM_PAINT is made at
// retrieval for a visible window with a non-empty one.

#include "platform/ui/desktop_state.h"
#include "platform/ui/gdi/dc.h"

namespace ui::detail {

// Takes no lock and wakes nobody: the caller holds d.mutex and gives any notice itself. A hidden
// child is passed over together with everything below it.
void InvalidateTree(Desktop& d, Window& w) {
    RECT c = ClientRectOf(w);
    // Update rectangles are in client coordinates, so the client area is moved to start at (0,0).
    w.update = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    w.needsPaint = !IsRectEmpty(&w.update);
    w.needsErase = w.needsPaint;
    // BeginPaint answers this flag with WM_NCPAINT. InvalidateRect doesn't touch it, so
    // invalidating the client area alone leaves the frame as it is.
    w.frameDirty = HasFrame(w);
    for (HWND child : w.children) {
        if (auto cw = d.Find(child); cw && (cw->style & WS_VISIBLE)) {
            InvalidateTree(d, *cw);
        }
    }
}

}  // namespace ui::detail

using namespace ui::detail;

extern "C" {

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    Desktop& d = Desktop::Instance();
    {
        std::lock_guard lock(d.mutex);
        auto w = d.Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        RECT c = ClientRectOf(*w);
        RECT client{0, 0, c.right - c.left, c.bottom - c.top};
        RECT area = client;
        // A rectangle wholly outside the client area is a success that changes nothing, and no one
        // is notified.
        if (rect && !IntersectRect(&area, rect, &client)) {
            return TRUE;
        }
        // The union is a bounding box: (0,0,10,10) joined with (90,90,100,100) gives
        // (0,0,100,100), including the untouched area between them.
        UnionRect(&w->update, &w->update, &area);
        w->needsPaint = !IsRectEmpty(&w->update);
        // A request to erase sticks until the region is painted or validated; a later call without
        // erase doesn't cancel it.
        w->needsErase = w->needsErase || (erase && w->needsPaint);
    }
    Notify();
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!rect) {
        w->update = RECT{};
    } else {
        // A rectangle that covers the bounding box empties it; a partial one keeps it.
        RECT both;
        // For an update box of (10,10,50,50), validating (0,0,60,60) clears it, while
        // (10,10,50,30) leaves all of it pending.
        if (IntersectRect(&both, rect, &w->update) && EqualRect(&both, &w->update)) {
            w->update = RECT{};
        }
    }
    w->needsPaint = !IsRectEmpty(&w->update);
    if (!w->needsPaint) {
        w->needsErase = false;
    }
    return TRUE;
}

// Only reports: the region stays pending, and the unnamed erase argument has no effect. A null
// rect just asks whether there is anything to paint.
BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w) {
        return FALSE;
    }
    if (rect) {
        *rect = w->needsPaint ? w->update : RECT{};
    }
    return w->needsPaint ? TRUE : FALSE;
}

// Sends WM_PAINT straight to the window procedure instead of waiting for message retrieval. Having
// nothing to paint, or being hidden, still counts as success.
BOOL UpdateWindow(HWND hwnd) {
    RECT r;
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (GetUpdateRect(hwnd, &r, FALSE) && IsWindowVisible(hwnd)) {
        SendMessageA(hwnd, WM_PAINT, 0, 0);
    }
    return TRUE;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
    if (!paint) {
        return nullptr;
    }
    bool erase;
    bool frame;
    RECT area{};
    {
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        auto w = d.Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        *paint = PAINTSTRUCT{};
        paint->rcPaint = w->needsPaint ? w->update : RECT{};
        erase = w->needsErase;
        area = paint->rcPaint;
        frame = w->frameDirty;
        // The pending state is cleared before any message is sent or drawing starts, so an
        // invalidation made while painting opens a new region instead of being wiped out
        // afterwards.
        w->update = RECT{};
        w->needsPaint = false;
        w->needsErase = false;
        w->frameDirty = false;
    }
    if (frame) {
        SendMessageA(hwnd, WM_NCPAINT, 1, 0);  // 1: the whole frame
    }
    // QRect's corner points are inclusive, hence the minus one: (10,10,50,30) becomes (10,10) to
    // (49,29), which is 40 by 20.
    QRect clip = IsRectEmpty(&area)
                     ? QRect()
                     : QRect(QPoint(area.left, area.top), QPoint(area.right - 1, area.bottom - 1));
    paint->hdc = ui::gdi::MakeWindowDc(hwnd, false, 0, clip);
    paint->fErase = TRUE;
    // The erase message carries the paint DC, so it can go out only once the DC exists.
    if (erase && SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0)) {
        paint->fErase = FALSE;
    }
    return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
    if (paint && paint->hdc) {
        ui::gdi::FreeWindowDc(paint->hdc);
    }
    WindowChanged(hwnd);
    return TRUE;
}

}  // extern "C"
