#pragma once
// A window's menu bar: its items laid out along the frame, painted in the classic look, and the menu mode
// that the mouse (a press on the bar or the window icon) and the keyboard (Alt, F10, Alt with a mnemonic,
// Alt+Space) start.

#include <vector>

#include "platform/ui/menus/menu_table.h"

namespace ui::menus {

struct BarLayout {
    HMENU menu = nullptr;
    RECT bar{};  // window coordinates; empty when the window shows no bar
    std::vector<MenuItem> items;
    std::vector<RECT> rects;  // one per item, window coordinates
};

BarLayout LayoutBar(HWND hwnd);
// The item under a point in window coordinates, or -1.
int BarItemAt(const BarLayout& layout, POINT at);
// Paints the bar's ground and items into a window DC.
void PaintBar(HWND hwnd, HDC windowDc);
// The bar item shown hot (raised) or pushed (sunken, its popup open); -1: none. Repaints the bar.
void SetBarHighlight(HWND hwnd, int index, bool pushed);

// Menu mode on the window's bar, starting on an item (opened at once when `open`); its choice is posted as
// WM_COMMAND. False when the window has no bar or a menu is already tracked.
bool TrackBar(HWND hwnd, int index, bool open, bool byMouse);
// The window menu below the window's icon; its choice is posted as WM_SYSCOMMAND.
bool TrackSystemMenu(HWND hwnd, bool byMouse);
// The item whose mnemonic ("&x") is the character, or -1.
int MnemonicOf(const std::vector<MenuItem>& items, char c);

}  // namespace ui::menus
