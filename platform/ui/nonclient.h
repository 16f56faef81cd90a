#pragma once
// Where the parts of a window's frame lie, in window coordinates: the borders, the caption with its
// buttons, the menu bar and the window scroll bars with their arrows and thumb. Painting, hit tests and
// the mouse loops all read the same layout.

#include "platform/ui/desktop_state.h"

namespace ui::detail {

struct FrameLayout {
    RECT window{};  // (0, 0, width, height)
    RECT client{};
    RECT caption{};  // empty when none
    RECT sysIcon{};  // the window's icon at the caption's left, empty when none
    RECT close{};    // caption buttons, empty when absent
    RECT maximize{};
    RECT minimize{};
    RECT menuBar{};
    RECT bars[2]{};        // SB_HORZ, SB_VERT; empty when not shown
    RECT sizeBox{};        // the corner between two bars
    int border = 0;        // the frame's own width, outside any client edge
    HICON icon = nullptr;  // what sysIcon shows
};

// The layout of a window under the lock, and by handle (false when it is gone).
FrameLayout LayoutFrame(const Window& w);
bool LayoutFrame(HWND hwnd, FrameLayout& out);

// The parts of one scroll bar: its two arrows, the track between them and the thumb on it.
struct ScrollParts {
    RECT lineUp{};
    RECT lineDown{};
    RECT track{};
    RECT thumb{};  // empty when the bar has no thumb (no range, or too short)
    bool enabled = true;
};
ScrollParts LayoutScrollBar(const RECT& bar, bool vertical, const Window::ScrollBar& state);
// The largest position the bar takes: max - max(page - 1, 0).
int ScrollLimit(const Window::ScrollBar& state);
// Whether the bar's range needs scrolling at all.
bool ScrollNeeded(const Window::ScrollBar& state);

// Paints the frame through a window DC (the caption active or not); then one scroll bar alone.
void PaintFrame(HWND hwnd, HDC windowDc);
// DefWindowProc's WM_PRINT: the window as it looks, drawn into `dc` with the window's top-left at the DC's
// origin, the parts `options` (PRF_*) name.
void PrintWindowInto(HWND hwnd, HDC dc, LPARAM options);
// DefWindowProc's WM_PRINTCLIENT: the layer's own controls paint their client into `dc`.
void PrintClientOf(HWND hwnd, HDC dc);
void PaintScrollBar(HWND hwnd, int bar);

// DefWindowProc's mouse on the frame: a press on a scroll bar runs its loop (line and page steps that
// repeat while held, the thumb dragged), a press on a caption button clicks it when released over it.
void TrackScrollBar(HWND hwnd, int bar, POINT screen);
void TrackCaptionButton(HWND hwnd, LRESULT hit);

// The virtual key of the last key press the calling thread took from its input: Alt released after it
// alone starts the menu mode.
UINT LastKeyPressed();

}  // namespace ui::detail
