#pragma once
// The few window-layer calls the graphs make on the client's window (its client size, its place and styles
// for full screen), behind plain values: the window layer's headers and the media graph's cannot share one
// translation unit.

#include "platform/win32/windows.h"

namespace nuvra::window {

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

bool IsAlive(HWND window);
// {0, 0, client width, client height}; all zero for a window that is gone.
Box ClientBox(HWND window);
// The window's rectangle on the screen.
Box ScreenBox(HWND window);
Box PrimaryScreen();
LONG Style(HWND window);
LONG ExStyle(HWND window);
void SetStyles(HWND window, LONG style, LONG exStyle);
// Places the window above or among the others at `box` and shows it.
bool PlaceAndShow(HWND window, const Box& box, bool topmost);

// The style bits full screen takes away.
inline constexpr LONG kSizingFrame = 0x00040000;  // WS_THICKFRAME
inline constexpr LONG kDialogFrame = 0x00000001;  // WS_EX_DLGMODALFRAME

}  // namespace nuvra::window
