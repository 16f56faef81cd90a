/*
 * Creates bare windows that leave all messages to the system's default handling, and counts posted
 * messages by removing them from the queue.
 */
#include "adapter/tests/test_windows.h"

#include "platform/ui/winuser.h"

namespace nuvra::testing {
namespace {

LRESULT CALLBACK PlainWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

HWND MakeWindow(int width, int height, int x, int y, LONG style, LONG exStyle) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PlainWindow;
    wc.lpszClassName = "AdapterTestWindow";
    // Later calls fail here because the name is taken; the first registration still serves.
    RegisterClassA(&wc);
    // A popup has no frame, so the client area gets the full size unless style adds a border.
    return CreateWindowExA(static_cast<DWORD>(exStyle), "AdapterTestWindow", "",
                           WS_POPUP | WS_VISIBLE | static_cast<DWORD>(style), x, y, width, height, nullptr,
                           nullptr, nullptr, nullptr);
}

void DestroyTestWindow(HWND window) {
    DestroyWindow(window);
}

int TakePosted(HWND window, UINT message) {
    int count = 0;
    MSG msg;
    // Equal bounds leave other messages queued, but 0 for both would lift the filter.
    while (PeekMessageA(&msg, window, message, message, PM_REMOVE)) {
        ++count;
    }
    return count;
}

}  // namespace nuvra::testing
