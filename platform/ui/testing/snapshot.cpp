// Window snapshots and DC call logs for tests.

#include "platform/ui/testing/snapshot.h"

#include <algorithm>
#include <mutex>

#include "platform/ui/ext.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/winuser.h"

namespace ui::testing {

// Child windows are cut out of their root's surface: a child at screen (110,110) in a root at
// (100,100) is read from (10,10). Parts outside the surface stay 0, which is black.
Image Snapshot(HWND hwnd) {
    Image image;
    HWND root = GetAncestor(hwnd, GA_ROOT);
    auto surface = uiext::GetSurface(root ? root : hwnd);
    RECT window, rootRect;
    if (!surface || !GetWindowRect(hwnd, &window) || !GetWindowRect(root ? root : hwnd, &rootRect)) {
        return image;
    }
    int left = window.left - rootRect.left, top = window.top - rootRect.top;
    image.width = std::max<int>(0, window.right - window.left);
    image.height = std::max<int>(0, window.bottom - window.top);
    image.pixels.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height), 0);
    // What the screen shows: the video of overlays where their key colour is painted.
    const auto composed = uiext::ComposedSurface(root ? root : hwnd);
    // The lock is held for the whole copy because `source` may be the surface's own pixel vector.
    std::lock_guard lock(surface->mutex);
    const std::vector<std::uint32_t>& source = composed ? *composed : surface->pixels;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            int sx = left + x, sy = top + y;
            const auto at = static_cast<std::size_t>(sy * surface->width + sx);
            // The test on sx keeps a column past the right edge from reading the next row's start;
            // the size test covers a composed image of another length.
            if (sx >= 0 && sy >= 0 && sx < surface->width && sy < surface->height && at < source.size()) {
                // Dropping the top byte leaves 0x00RRGGBB for comparisons.
                image.pixels[static_cast<std::size_t>(y * image.width + x)] = source[at] & 0xFFFFFF;
            }
        }
    }
    return image;
}

// An unknown DC gives an empty log; otherwise the caller gets a copy taken under the DC's lock.
std::vector<std::string> DcLog(HDC hdc) {
    auto dc = ui::gdi::FindDc(hdc);
    if (!dc) {
        return {};
    }
    std::lock_guard lock(dc->mutex);
    return dc->log;
}

}  // namespace ui::testing
