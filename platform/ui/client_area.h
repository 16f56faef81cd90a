#pragma once
// The client area as the window's answer to WM_NCCALCSIZE sets it.

#include <optional>

#include "platform/ui/desktop_state.h"

namespace ui::detail {

// Keeps an answer (parent coordinates, for the window's current rectangle) as its client area, held
// inside the window. Under the lock.
void KeepAnsweredClient(Window& w, const RECT& answer);
// Asks the window for its client area in `rect` (parent coordinates), the rectangle it moves to; the
// answer in parent coordinates, none when the window is gone.
std::optional<RECT> AskClientArea(HWND hwnd, const RECT& rect, WINDOWPOS* pos);
// The first question, between WM_NCCREATE and WM_CREATE, and its answer kept.
void AskClientAreaAtCreation(HWND hwnd);
// DefWindowProc's answer: the classic frame's client area.
LRESULT DefCalcSize(HWND hwnd, WPARAM wParam, LPARAM lParam);

}  // namespace ui::detail
