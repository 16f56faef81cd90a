/*
 * Wraps a few Win32 window calls behind plain values. The rectangle queries check first that the
 * window is alive and answer an all-zero Box when that check or the system call fails; the style
 * and placement calls pass the handle straight on.
 */
#include "adapter/window_calls.h"

#include "platform/ui/winuser.h"

namespace nuvra::window {

bool IsAlive(HWND window) {
    return window != nullptr && IsWindow(window);
}

Box ClientBox(HWND window) {
    RECT client{};
    if (!IsAlive(window) || !GetClientRect(window, &client)) {
        return {};
    }
    return {0, 0, client.right - client.left, client.bottom - client.top};
}

Box ScreenBox(HWND window) {
    RECT rect{};
    if (!IsAlive(window) || !GetWindowRect(window, &rect)) {
        return {};
    }
    // Windows reports edges, not sizes: edges 100, 50, 740, 530 become a box at 100, 50 of 640 by
    // 480.
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

Box PrimaryScreen() {
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

LONG Style(HWND window) {
    return GetWindowLongA(window, GWL_STYLE);
}

LONG ExStyle(HWND window) {
    return GetWindowLongA(window, GWL_EXSTYLE);
}

void SetStyles(HWND window, LONG style, LONG exStyle) {
    SetWindowLongA(window, GWL_STYLE, style);
    SetWindowLongA(window, GWL_EXSTYLE, exStyle);
}

bool PlaceAndShow(HWND window, const Box& box, bool topmost) {
    // HWND_NOTOPMOST also removes a topmost state set earlier, so a call with false undoes one
    // with true.
    const BOOL placed = SetWindowPos(window, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, box.x, box.y, box.width,
                                     box.height, SWP_SHOWWINDOW);
    ShowWindow(window, SW_SHOW);
    return placed != FALSE;
}

}  // namespace nuvra::window
