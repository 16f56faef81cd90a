// Where a window DC draws: the window's part of its top-level surface, clipped by its ancestors, by its
// siblings above it (WS_CLIPSIBLINGS), by its children (WS_CLIPCHILDREN) and by the window regions of all
// of these.

#include "platform/ui/desktop_state.h"
#include "platform/ui/gdi/dc.h"

namespace ui::gdi {
namespace {

using ui::detail::ClientRectOf;
using ui::detail::Desktop;
using ui::detail::Window;

QRect ToQRect(const RECT& r) {
    if (r.right <= r.left || r.bottom <= r.top) {
        return QRect();
    }
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

// The window rectangle of `w` in its top-level window's coordinates.
QRect RectInRoot(const Desktop& d, const Window& w) {
    if (!w.IsChild()) {
        return ToQRect(RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top});
    }
    auto parent = d.Find(w.parent);
    if (!parent) {
        return QRect();
    }
    QRect p = RectInRoot(d, *parent);
    RECT c = ClientRectOf(*parent);
    return ToQRect(w.rect).translated(p.left() + c.left, p.top() + c.top);
}

// What of the window shows, in its top-level window's coordinates: its rectangle, cut to its region.
QRegion AreaInRoot(const Desktop& d, const Window& w) {
    const QRect rect = RectInRoot(d, w);
    if (!w.shape) {
        return QRegion(rect);
    }
    QRegion shape;
    for (const RECT& r : *w.shape) {
        shape += ToQRect(r);
    }
    return shape.translated(rect.topLeft()) & rect;
}

QRect ClientInRoot(const Desktop& d, const Window& w) {
    QRect r = RectInRoot(d, w);
    RECT c = ClientRectOf(w);
    return ToQRect(c).translated(r.topLeft());
}

}  // namespace

bool ResolveWindowTarget(HWND hwnd, bool wholeWindow, DWORD flags, WindowTarget& out) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w) {
        return false;
    }
    // The chain up to the top-level window, which owns the surface.
    std::vector<std::shared_ptr<Window>> chain{w};
    while (chain.back()->IsChild()) {
        auto parent = d.Find(chain.back()->parent);
        if (!parent) {
            return false;
        }
        chain.push_back(parent);
    }
    out.surface = chain.back()->surface;
    if (!out.surface) {
        return false;
    }
    QRect window = RectInRoot(d, *w);
    QRect client = ClientInRoot(d, *w);
    out.origin = wholeWindow ? window.topLeft() : client.topLeft();
    out.visible = QRegion(wholeWindow ? window : client);
    bool shown = true;
    for (const auto& x : chain) {
        shown = shown && (x->style & WS_VISIBLE);
    }
    if (!shown) {
        out.visible = QRegion();
        return true;
    }
    for (std::size_t i = 1; i < chain.size(); ++i) {
        out.visible &= ClientInRoot(d, *chain[i]);
    }
    for (const auto& x : chain) {
        if (x->shape) {
            out.visible &= AreaInRoot(d, *x);
        }
    }
    // Siblings above each window of the chain that clips its siblings.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        const Window& x = *chain[i];
        if (!(x.style & WS_CLIPSIBLINGS) && !(i == 0 && (flags & DCX_CLIPSIBLINGS))) {
            continue;
        }
        for (HWND sibling : chain[i + 1]->children) {
            if (sibling == x.handle) {
                break;
            }
            auto s = d.Find(sibling);
            if (s && (s->style & WS_VISIBLE)) {
                out.visible -= AreaInRoot(d, *s);
            }
        }
    }
    if ((w->style & WS_CLIPCHILDREN) || (flags & DCX_CLIPCHILDREN)) {
        for (HWND child : w->children) {
            auto c = d.Find(child);
            if (c && (c->style & WS_VISIBLE)) {
                out.visible -= AreaInRoot(d, *c);
            }
        }
    }
    return true;
}

}  // namespace ui::gdi
