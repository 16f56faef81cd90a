// Track sizes: what WM_GETMINMAXINFO lets a sizable window become.

#include <algorithm>

#include "platform/ui/desktop_state.h"

namespace ui::detail {

// Fills in defaults, then lets the window procedure overwrite them through the pointer in the
// message. The maximized size puts the frame off screen: with a frame of 4 and a screen 1920 wide,
// it is 1928 wide at x -4.
MINMAXINFO MinMaxOf(HWND hwnd) {
    const int frameX = GetSystemMetrics(SM_CXFRAME);
    const int frameY = GetSystemMetrics(SM_CYFRAME);
    MINMAXINFO info{};
    info.ptMaxSize = {GetSystemMetrics(SM_CXSCREEN) + 2 * frameX, GetSystemMetrics(SM_CYSCREEN) + 2 * frameY};
    info.ptMaxPosition = {-frameX, -frameY};
    info.ptMinTrackSize = {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
    info.ptMaxTrackSize = {GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
    SendMessageA(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    return info;
}

void ClampToTrackSize(HWND hwnd, int& cx, int& cy) {
    const MINMAXINFO info = MinMaxOf(hwnd);
    // std::clamp needs low <= high, but the window may answer otherwise. With a minimum of 200 and
    // a maximum of 100, the upper bound becomes 200 and the minimum wins.
    cx = std::clamp(cx, static_cast<int>(info.ptMinTrackSize.x),
                    std::max(info.ptMinTrackSize.x, info.ptMaxTrackSize.x));
    cy = std::clamp(cy, static_cast<int>(info.ptMinTrackSize.y),
                    std::max(info.ptMinTrackSize.y, info.ptMaxTrackSize.y));
}

}  // namespace ui::detail
