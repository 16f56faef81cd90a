#pragma once
// Input as a user gives it: queued for the window's thread like the presenter's, so it meets hooks,
// double clicks and accelerators on its way. Positions are in the window's client coordinates.

#include <string>

#include "platform/ui/winuser.h"

namespace ui::testing {

class Input {
  public:
    static bool Move(HWND hwnd, int x, int y);
    // Press and release of a button (WM_LBUTTONDOWN, WM_RBUTTONDOWN or WM_MBUTTONDOWN).
    static bool Click(HWND hwnd, int x, int y, UINT down = WM_LBUTTONDOWN);
    static bool Press(HWND hwnd, int x, int y, UINT down = WM_LBUTTONDOWN);
    static bool Release(HWND hwnd, int x, int y, UINT down = WM_LBUTTONDOWN);
    // The wheel goes to the focus window of the window's thread.
    static bool Wheel(HWND hwnd, int delta);
    // A key pressed and released on the focus window of the window's thread.
    static bool Key(HWND hwnd, UINT vk);
    static bool KeyDown(HWND hwnd, UINT vk);
    static bool KeyUp(HWND hwnd, UINT vk);
    // WM_CHAR per byte of the UTF-8 text, to the focus window of the window's thread.
    static bool Chars(HWND hwnd, const std::string& text);
};

}  // namespace ui::testing
