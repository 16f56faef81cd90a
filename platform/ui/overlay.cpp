// Video overlays: a renderer's frame shown where a window paints the key colour, composed over the
// top-level surface when the screen (or a test) looks at it, never written into the surface.

#include "platform/ui/desktop_state.h"
#include "platform/ui/gdi/objects.h"

namespace ui::detail {
namespace {

// An overlay placed in its top-level window's surface.
struct Placed {
    // The key in the form ToPixel gives it, which ComposedSurface compares with the low 24 bits of
    // a surface pixel.
    std::uint32_t key = 0;
    // Shared ownership keeps the pixels alive while ComposedSurface works without the desktop
    // lock, even if SetOverlay replaces or removes the overlay meanwhile.
    std::shared_ptr<const uiext::OverlayFrame> frame;
    RECT area{};  // in the surface's coordinates
};

// The caller holds d.mutex. An overlay set on a child window counts for the top-level window above
// it, and the result follows the iteration order of d.overlays, not the z order.
std::vector<Placed> OverlaysOf(Desktop& d, HWND top) {
    std::vector<Placed> out;
    auto root = d.Find(top);
    if (!root) {
        return out;
    }
    const POINT rootOrigin{root->rect.left, root->rect.top};
    for (const auto& [hwnd, overlay] : d.overlays) {
        auto w = d.Find(hwnd);
        auto owner = w;
        // The climb ends at the first window that is not a child; a parent that can't be found
        // leaves owner null, and the overlay is skipped.
        while (owner && owner->IsChild()) {
            owner = d.Find(owner->parent);
        }
        if (!w || !owner || owner->handle != top) {
            continue;
        }
        const POINT client = ClientOriginOnScreen(d, *w);
        RECT area = overlay.rect;
        // With the top-level window at (100,50) and the client origin at (108,80), the shift is
        // (8,30), so a rectangle (10,10,330,250) lands at (18,40,338,280).
        OffsetRect(&area, client.x - rootOrigin.x, client.y - rootOrigin.y);
        out.push_back({ui::gdi::ToPixel(overlay.key), overlay.frame, area});
    }
    return out;
}

}  // namespace
}  // namespace ui::detail

using namespace ui::detail;

namespace uiext {

// A null frame removes the window's overlay. The size check is what lets ComposedSurface index the
// frame's pixels without testing bounds.
bool SetOverlay(HWND hwnd, COLORREF key, std::shared_ptr<const OverlayFrame> frame, const RECT& rect) {
    if (frame && (frame->width <= 0 || frame->height <= 0 ||
                  frame->pixels.size() !=
                      static_cast<std::size_t>(frame->width) * static_cast<std::size_t>(frame->height))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    Desktop& d = Desktop::Instance();
    {
        std::lock_guard lock(d.mutex);
        if (!d.Find(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        if (frame) {
            d.overlays[hwnd] = Desktop::Overlay{key, std::move(frame), rect};
        } else {
            d.overlays.erase(hwnd);
        }
    }
    WindowChanged(hwnd);
    return true;
}

// No value means there is nothing to compose and the caller should use the surface itself. The
// desktop and surface mutexes are taken one after the other, never nested.
std::optional<std::vector<std::uint32_t>> ComposedSurface(HWND top) {
    Desktop& d = Desktop::Instance();
    std::vector<Placed> overlays;
    std::shared_ptr<Surface> surface;
    {
        std::lock_guard lock(d.mutex);
        overlays = OverlaysOf(d, top);
        if (auto w = d.Find(top)) {
            surface = w->surface;
        }
    }
    if (overlays.empty() || !surface) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    {
        std::lock_guard lock(surface->mutex);
        // Pixels and size are copied under one lock so that they agree; the blending then works on
        // a private copy and leaves the surface untouched.
        pixels = surface->pixels;
        width = surface->width;
        height = surface->height;
    }
    for (const Placed& o : overlays) {
        // The size is taken before clipping, so a partly hidden overlay keeps its scale. The test
        // below also keeps zero out of the divisions.
        const int rw = o.area.right - o.area.left;
        const int rh = o.area.bottom - o.area.top;
        if (rw <= 0 || rh <= 0) {
            continue;
        }
        for (int y = std::max<int>(0, o.area.top); y < std::min<int>(height, o.area.bottom); ++y) {
            for (int x = std::max<int>(0, o.area.left); x < std::min<int>(width, o.area.right); ++x) {
                std::uint32_t& px = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                           static_cast<std::size_t>(x)];
                if ((px & 0xFFFFFF) != o.key) {
                    continue;
                }
                // The nearest pixel of the frame scaled to the rectangle.
                const int fx =
                    static_cast<int>(static_cast<long long>(x - o.area.left) * o.frame->width / rw);
                // A 240-row frame shown 480 high maps its last row to 479 * 240 / 480 = 239, so fy
                // stays below the frame's height. The long long product avoids overflow before the
                // division.
                const int fy =
                    static_cast<int>(static_cast<long long>(y - o.area.top) * o.frame->height / rh);
                px = o.frame->pixels[static_cast<std::size_t>(fy) * static_cast<std::size_t>(o.frame->width) +
                                     static_cast<std::size_t>(fx)] &
                     0xFFFFFF;
            }
        }
    }
    return pixels;
}

}  // namespace uiext
