#pragma once
// Plain top-level windows of the window layer for the graphs to place pictures in (the window layer's
// headers stay out of the tests that include the media graph's).

#include "platform/win32/windows.h"

namespace nuvra::testing {

// A visible popup window at (x, y) whose client area is width x height, with the given styles added.
HWND MakeWindow(int width, int height, int x = 0, int y = 0, LONG style = 0, LONG exStyle = 0);
void DestroyTestWindow(HWND window);
// Takes the messages of that number posted to the window from the calling thread's queue; their count.
int TakePosted(HWND window, UINT message);

}  // namespace nuvra::testing
