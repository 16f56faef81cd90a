// Window regions and the window under a point.

#include <QRegion>

#include "platform/ui/desktop_state.h"
#include "platform/ui/gdi/dc.h"

namespace ui::detail {
void InvalidateTree(Desktop& d, Window& w);
}  // namespace ui::detail

using namespace ui::detail;

namespace {

// QRect's right() and bottom() name the last pixel inside, while RECT's edges lie one past it. A
// rectangle 10 wide at x 0 has right() 9 and becomes right 10.
std::vector<RECT> RectsOf(const QRegion& area) {
    std::vector<RECT> rects;
    for (const QRect& r : area) {
        rects.push_back(RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1});
    }
    return rects;
}

// Without a shape the whole rectangle counts; a shape with no rectangles contains no point at all.
// Shapes are relative to the window's corner, so screen point (110, 60) in a window at (100, 50)
// is tested as (10, 10).
bool ShapeContains(const Window& w, POINT screen, const RECT& windowRect) {
    if (!w.shape) {
        return true;
    }
    const POINT local{screen.x - windowRect.left, screen.y - windowRect.top};
    for (const RECT& r : *w.shape) {
        if (PtInRect(&r, local)) {
            return true;
        }
    }
    return false;
}

// Whether a visible window takes the point: inside its rectangle and its region.
bool Takes(HWND hwnd, POINT screen) {
    RECT rect;
    if (!IsWindowVisible(hwnd) || !GetWindowRect(hwnd, &rect) || !PtInRect(&rect, screen)) {
        return false;
    }
    Desktop& d = Desktop::Instance();
    // The lock comes after the visibility test because IsWindowVisible takes the same mutex
    // itself.
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    return w && ShapeContains(*w, screen, rect);
}

}  // namespace

namespace ui::detail {

// Returns a copy, usable without the lock. An unknown window and a window without a region both
// give nullopt.
std::optional<std::vector<RECT>> ShapeOf(HWND hwnd) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    return w ? w->shape : std::nullopt;
}

// Walks down from top one level at a time, at each level taking the first sibling in GetWindow
// order that accepts the point. It ends at the deepest enabled window on that path, or gives null
// if top itself does not take the point.
HWND WindowAtPoint(HWND top, POINT screen) {
    if (!Takes(top, screen)) {
        return nullptr;
    }
    HWND target = top;
    for (;;) {
        HWND hit = nullptr;
        for (HWND c = GetWindow(target, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            if (Takes(c, screen)) {
                hit = c;
                break;
            }
        }
        // A disabled child leaves the point to its parent.
        if (!hit || !IsWindowEnabled(hit)) {
            return target;
        }
        target = hit;
    }
}

}  // namespace ui::detail

extern "C" {

// Gives the window a new shape, or removes its shape when region is null. The handle is consumed
// on success only; after either failure it still belongs to the caller.
int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw) {
    std::optional<std::vector<RECT>> shape;
    if (region) {
        auto found = ui::gdi::Table::Instance().Get<ui::gdi::Region>(region, ui::gdi::Kind::Region);
        if (!found) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        // The rectangles are copied out here, so the shape no longer depends on the handle deleted
        // below.
        shape = RectsOf(found->area);
    }
    {
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        auto w = d.Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        w->shape = std::move(shape);
        if (redraw && (w->style & WS_VISIBLE)) {
            InvalidateTree(d, *w);
        }
    }
    // The window owns the region now; the caller's handle is spent.
    if (region) {
        DeleteObject(region);
    }
    Notify();
    WindowChanged(hwnd);
    return 1;
}

// Writes the window's shape into the caller's region and returns its complexity. ERROR covers an
// invalid region, an unknown window and a window without a shape; the region is then left
// unchanged.
int GetWindowRgn(HWND hwnd, HRGN region) {
    auto target = ui::gdi::Table::Instance().Get<ui::gdi::Region>(region, ui::gdi::Kind::Region);
    std::optional<std::vector<RECT>> shape = ShapeOf(hwnd);
    if (!target || !shape) {
        return ERROR;
    }
    QRegion area;
    for (const RECT& r : *shape) {
        // On a QRegion += forms the union, so rectangles that overlap or touch may merge before
        // they are counted.
        area += ui::gdi::ToQRect(r);
    }
    target->area = area;
    if (area.isEmpty()) {
        return NULLREGION;
    }
    return area.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Tries the top-level windows front to back on a copy of the list, since WindowAtPoint takes the
// lock itself. A window destroyed meanwhile simply fails its test and is passed over.
HWND WindowFromPoint(POINT point) {
    std::vector<HWND> order;
    {
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        order = d.topLevel;
    }
    for (HWND top : order) {
        if (HWND hit = WindowAtPoint(top, point)) {
            return hit;
        }
    }
    return nullptr;
}

}  // extern "C"
