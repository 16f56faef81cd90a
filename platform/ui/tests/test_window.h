#pragma once
// A window class for tests whose procedure is a function the test hands over at creation.

#include <functional>
#include <optional>

#include "platform/ui/winuser.h"

namespace ui::test {

using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

inline LRESULT HandlerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* handler = reinterpret_cast<Handler*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (handler && *handler) {
        if (auto result = (*handler)(hwnd, msg, wParam, lParam)) {
            return *result;
        }
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Creates a window of the test class (registered for the calling program on first use). `handler` must
// outlive the window; null gives the default procedure.
inline HWND MakeWindow(Handler* handler, DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr,
                       const char* title = "", RECT rect = {10, 10, 210, 160}) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = HandlerProc;
    wc.lpszClassName = "VembaTestWindow";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "VembaTestWindow", title, style, rect.left, rect.top, rect.right - rect.left,
                           rect.bottom - rect.top, parent, nullptr, nullptr, handler);
}

// Pumps the calling thread's queue until WM_QUIT.
inline int RunMessageLoop() {
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}

}  // namespace ui::test
