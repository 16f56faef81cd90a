// The classic frame: borders and edges, the caption with its text and buttons, the menu bar's ground and
// the window scroll bars, painted by DefWindowProc; and a press on a caption button.

#include <algorithm>

#include "platform/ui/menus/menu_bar.h"
#include "platform/ui/modal_loop.h"
#include "platform/ui/nonclient.h"

namespace ui::detail {
namespace {

// Works out where the parts of a window's frame lie, paints them and follows a press on a caption
// button. LayoutFrame computes the rectangles from the styles, relative to the window's corner.
// Painting and tracking start from FactsOf, which copies that layout and the window's state under
// the desktop mutex, so drawing runs on one consistent snapshot without holding the lock. A part
// the window lacks gets no rectangle, and the painters skip empty ones. TrackCaptionButton runs
// its own message loop until the press ends, and a completed click becomes a WM_SYSCOMMAND.
int BorderOf(DWORD style, DWORD exStyle) {
    if (style & WS_THICKFRAME) {
        return GetSystemMetrics(SM_CXFRAME);
    }
    if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
        return GetSystemMetrics(SM_CXDLGFRAME);
    }
    return (style & WS_BORDER) ? GetSystemMetrics(SM_CXBORDER) : 0;
}

bool HasCaption(DWORD style) {
    // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be set. Testing for a
    // nonzero result would give a caption to a window with only a thin border.
    return (style & WS_CAPTION) == WS_CAPTION;
}

// What painting needs, copied under the lock.
struct FrameFacts {
    FrameLayout layout;
    DWORD style = 0;
    DWORD exStyle = 0;
    bool active = false;
    bool zoomed = false;
    std::string text;
    std::array<Window::ScrollBar, 2> scroll;
};

bool FactsOf(HWND hwnd, FrameFacts& out) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w) {
        return false;
    }
    out.layout = LayoutFrame(*w);
    out.style = w->style;
    out.exStyle = w->exStyle;
    // The caption's own flag picks the colours, not the active window recorded in the thread's
    // queue.
    out.active = w->captionActive;
    out.zoomed = (w->style & WS_MAXIMIZE) != 0;
    out.text = w->text;
    out.scroll = w->scroll;
    return true;
}

void Fill(HDC dc, const RECT& r, int colour) {
    if (!IsRectEmpty(&r)) {
        FillRect(dc, &r, GetSysColorBrush(colour));
    }
}

// The classic track: a checker of the highlight and the face colours.
void FillTrack(HDC dc, const RECT& r) {
    if (IsRectEmpty(&r)) {
        return;
    }
    // 0x55 is 01010101 and 0xAA is 10101010, so neighbouring rows are shifted by one pixel. Rows
    // of a device bitmap are word-aligned, which is why each row of 8 pixels takes a whole WORD.
    static const WORD kChecker[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
    HBITMAP pattern = CreateBitmap(8, 8, 1, 1, kChecker);
    HBRUSH brush = CreatePatternBrush(pattern);
    // A monochrome pattern takes its colours from the DC: zero bits get the text colour, one bits
    // the background colour. Both are put back after the fill, as the same DC serves the painting
    // steps that follow.
    const COLORREF oldText = SetTextColor(dc, GetSysColor(COLOR_3DFACE));
    const COLORREF oldBack = SetBkColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    FillRect(dc, &r, brush);
    SetBkColor(dc, oldBack);
    SetTextColor(dc, oldText);
    DeleteObject(brush);
    DeleteObject(pattern);
}

void PaintBar(HDC dc, const RECT& rect, bool vertical, const Window::ScrollBar& state) {
    if (IsRectEmpty(&rect)) {
        return;
    }
    ScrollParts p = LayoutScrollBar(rect, vertical, state);
    const UINT inactive = p.enabled ? 0 : DFCS_INACTIVE;
    DrawFrameControl(dc, &p.lineUp, DFC_SCROLL, (vertical ? DFCS_SCROLLUP : DFCS_SCROLLLEFT) | inactive);
    DrawFrameControl(dc, &p.lineDown, DFC_SCROLL, (vertical ? DFCS_SCROLLDOWN : DFCS_SCROLLRIGHT) | inactive);
    FillTrack(dc, p.track);
    if (!IsRectEmpty(&p.thumb)) {
        DrawFrameControl(dc, &p.thumb, DFC_BUTTON, DFCS_BUTTONPUSH);
    }
}

UINT ButtonState(const FrameFacts& f, LRESULT hit) {
    switch (hit) {
        case HTCLOSE:
            return DFCS_CAPTIONCLOSE;
        case HTMAXBUTTON:
            return (f.zoomed ? DFCS_CAPTIONRESTORE : DFCS_CAPTIONMAX) |
                   ((f.style & WS_MAXIMIZEBOX) ? 0 : DFCS_INACTIVE);
        // A hit other than close or maximize counts as minimize. A button whose style bit is
        // missing is still drawn, but inactive.
        default:
            return DFCS_CAPTIONMIN | ((f.style & WS_MINIMIZEBOX) ? 0 : DFCS_INACTIVE);
    }
}

void PaintCaption(HDC dc, const FrameFacts& f) {
    const FrameLayout& l = f.layout;
    Fill(dc, l.caption, f.active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
    // LayoutFrame makes the caption rectangle one pixel shorter than the caption's height; this
    // fills the row left over.
    Fill(dc, RECT{l.caption.left, l.caption.bottom, l.caption.right, l.caption.bottom + 1}, COLOR_3DFACE);
    RECT text = l.caption;
    text.left += 3;
    if (!IsRectEmpty(&l.sysIcon)) {
        DrawIconEx(dc, l.sysIcon.left, l.sysIcon.top, l.icon, l.sysIcon.right - l.sysIcon.left,
                   l.sysIcon.bottom - l.sysIcon.top, 0, nullptr, DI_NORMAL);
        text.left = l.sysIcon.right + 2;
    }
    // The text must end two pixels before the leftmost button present, so each one may pull the
    // right edge further in.
    for (const RECT* button : {&l.minimize, &l.maximize, &l.close}) {
        if (!IsRectEmpty(button)) {
            text.right = std::min(text.right, button->left - 2);
        }
    }
    LOGFONTA lf{};
    GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    lf.lfWeight = FW_BOLD;
    HFONT bold = CreateFontIndirectA(&lf);
    HGDIOBJ oldFont = SelectObject(dc, bold);
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour =
        SetTextColor(dc, GetSysColor(f.active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    DrawTextA(dc, f.text.c_str(), -1, &text,
              DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS | DT_NOPREFIX);
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
    // The old font goes back first, since a font should not be deleted while it is selected into a
    // DC.
    SelectObject(dc, oldFont);
    DeleteObject(bold);
    const std::pair<const RECT*, LRESULT> buttons[] = {
        {&l.close, HTCLOSE}, {&l.maximize, HTMAXBUTTON}, {&l.minimize, HTMINBUTTON}};
    for (const auto& [rect, hit] : buttons) {
        if (!IsRectEmpty(rect)) {
            RECT r = *rect;
            DrawFrameControl(dc, &r, DFC_CAPTION, ButtonState(f, hit));
        }
    }
}

}  // namespace

// Builds from the top down: top starts below the border and moves past the caption to where the
// menu bar begins. It reads the Window directly, so the caller must hold the desktop mutex, as
// FactsOf and the HWND overload do.
FrameLayout LayoutFrame(const Window& w) {
    FrameLayout f;
    const int width = w.rect.right - w.rect.left;
    const int height = w.rect.bottom - w.rect.top;
    f.window = RECT{0, 0, width, height};
    f.client = ClientRectOf(w);
    f.border = BorderOf(w.style, w.exStyle);
    int top = f.border;
    if (HasCaption(w.style)) {
        const bool tool = (w.exStyle & WS_EX_TOOLWINDOW) != 0;
        const int captionHeight = GetSystemMetrics(tool ? SM_CYSMCAPTION : SM_CYCAPTION);
        f.caption = RECT{f.border, top, width - f.border, top + captionHeight - 1};  // then a line
        top += captionHeight;
        // Frames of windows, not of dialogs or tool windows, show the window's icon.
        HICON icon = w.smallIcon ? w.smallIcon : w.bigIcon ? w.bigIcon : (w.cls ? w.cls->icon : nullptr);
        if ((w.style & WS_SYSMENU) && icon && !tool && !(w.exStyle & WS_EX_DLGMODALFRAME) && !w.dialog) {
            const int side = GetSystemMetrics(SM_CXSMICON);
            // Centres the icon above the line under the caption: a caption height of 19 and a side
            // of 16 give an offset of (19 - 1 - 16) / 2 = 1.
            const int iconTop = f.caption.top + (captionHeight - 1 - side) / 2;
            f.sysIcon = RECT{f.caption.left + 1, iconTop, f.caption.left + 1 + side, iconTop + side};
            f.icon = icon;
        }
        if (w.style & WS_SYSMENU) {
            // With a width of 200, a border of 4 and a caption height of 19, the caption spans 4
            // to 196 and buttons are 16 by 14. Close then spans 178 to 194, maximize 160 to 176
            // and minimize 144 to 160, so the last two touch.
            const int bh = captionHeight - 5;
            const int bw = bh + 2;
            const int bt = f.caption.top + 2;
            f.close = RECT{f.caption.right - 2 - bw, bt, f.caption.right - 2, bt + bh};
            // Either box style brings both buttons; ButtonState greys the one whose style is
            // missing.
            if (!tool && (w.style & (WS_MAXIMIZEBOX | WS_MINIMIZEBOX))) {
                f.maximize = RECT{f.close.left - 2 - bw, bt, f.close.left - 2, bt + bh};
                f.minimize = RECT{f.maximize.left - bw, bt, f.maximize.left, bt + bh};
            }
        }
    }
    if (w.hasMenu && !w.IsChild()) {
        f.menuBar = RECT{f.border, top, width - f.border, top + GetSystemMetrics(SM_CYMENU)};
    }
    const int cx = GetSystemMetrics(SM_CXVSCROLL);
    const int cy = GetSystemMetrics(SM_CYHSCROLL);
    // Scroll bars lie against the outside of the client rectangle and end where it ends, which
    // leaves the corner between two bars to sizeBox.
    if (w.style & WS_VSCROLL) {
        f.bars[SB_VERT] = RECT{f.client.right, f.client.top, f.client.right + cx, f.client.bottom};
    }
    if (w.style & WS_HSCROLL) {
        f.bars[SB_HORZ] = RECT{f.client.left, f.client.bottom, f.client.right, f.client.bottom + cy};
    }
    if ((w.style & WS_VSCROLL) && (w.style & WS_HSCROLL)) {
        f.sizeBox = RECT{f.client.right, f.client.bottom, f.client.right + cx, f.client.bottom + cy};
    }
    return f;
}

// Takes the lock itself, and leaves out unchanged when the window is gone.
bool LayoutFrame(HWND hwnd, FrameLayout& out) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w) {
        return false;
    }
    out = LayoutFrame(*w);
    return true;
}

void PaintFrame(HWND hwnd, HDC dc) {
    FrameFacts f;
    if (!FactsOf(hwnd, f)) {
        return;
    }
    // r starts as the whole window and shrinks with each layer, so the layers must be drawn from
    // the outside in.
    RECT r = f.layout.window;
    if (f.layout.border > 1) {
        DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
        const int ground =
            (f.style & WS_THICKFRAME) ? (f.active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER) : COLOR_3DFACE;
        // The raised edge has used two pixels and BF_ADJUST has moved r inside it, so the loop
        // draws the rest: a border of 4 gets two more rings, a border of 2 none.
        for (int i = 2; i < f.layout.border; ++i) {
            FrameRect(dc, &r, GetSysColorBrush(ground));
            InflateRect(&r, -1, -1);
        }
    } else if (f.layout.border == 1) {
        FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
        InflateRect(&r, -1, -1);
    }
    if (!IsRectEmpty(&f.layout.caption)) {
        PaintCaption(dc, f);
        // The extra pixel steps over the line under the caption.
        r.top = f.layout.caption.bottom + 1;
    }
    if (!IsRectEmpty(&f.layout.menuBar)) {
        ui::menus::PaintBar(hwnd, dc);
        r.top = f.layout.menuBar.bottom;
    }
    if (f.exStyle & WS_EX_CLIENTEDGE) {
        DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    }
    if (f.exStyle & WS_EX_STATICEDGE) {
        DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    }
    PaintBar(dc, f.layout.bars[SB_HORZ], false, f.scroll[SB_HORZ]);
    PaintBar(dc, f.layout.bars[SB_VERT], true, f.scroll[SB_VERT]);
    Fill(dc, f.layout.sizeBox, COLOR_3DFACE);
}

void PaintScrollBar(HWND hwnd, int bar) {
    FrameFacts f;
    // bar indexes the rectangles and the scroll states, so it must be SB_HORZ or SB_VERT. A bar
    // the window does not show has nothing to repaint.
    if (!FactsOf(hwnd, f) || IsRectEmpty(&f.layout.bars[bar])) {
        return;
    }
    if (HDC dc = GetWindowDC(hwnd)) {
        PaintBar(dc, f.layout.bars[bar], bar == SB_VERT, f.scroll[static_cast<std::size_t>(bar)]);
        ReleaseDC(hwnd, dc);
    }
    WindowChanged(hwnd);
}

// Shows the button pressed while the pointer is over it and acts only if the mouse is released
// there. The facts are taken once and rect points into them, so f must live as long as the
// lambdas.
void TrackCaptionButton(HWND hwnd, LRESULT hit) {
    FrameFacts f;
    if (!FactsOf(hwnd, f) || (ButtonState(f, hit) & DFCS_INACTIVE) || !ModalDepthAllows("caption button")) {
        return;
    }
    const RECT* rect = hit == HTCLOSE       ? &f.layout.close
                       : hit == HTMAXBUTTON ? &f.layout.maximize
                                            : &f.layout.minimize;
    if (IsRectEmpty(rect)) {
        return;
    }
    auto draw = [&](bool pushed) {
        if (HDC dc = GetWindowDC(hwnd)) {
            RECT r = *rect;
            DrawFrameControl(dc, &r, DFC_CAPTION, ButtonState(f, hit) | (pushed ? DFCS_PUSHED : 0));
            ReleaseDC(hwnd, dc);
            WindowChanged(hwnd);
        }
    };
    auto over = [&](const MSG& msg) {
        POINT p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
        // The position is relative to the client area of the window that got the message, but the
        // button rectangles are relative to the frame, so it goes through screen coordinates. With
        // the window at 100,50, the screen point 280,60 becomes 180,10.
        ClientToScreen(msg.hwnd, &p);
        RECT window;
        GetWindowRect(hwnd, &window);
        const POINT at{p.x - window.left, p.y - window.top};
        return PtInRect(rect, at) != FALSE;
    };
    bool pushed = true;
    draw(true);
    // Capture keeps the moves and the release coming when the pointer leaves the window. Losing it
    // ends the loop.
    SetCapture(hwnd);
    bool clicked = false;
    for (;;) {
        MSG msg;
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0) {
                // This inner loop has taken WM_QUIT off the queue, so it is posted again for the
                // loop outside.
                PostQuitMessage(static_cast<int>(msg.wParam));
            }
            break;
        }
        if (!IsWindow(hwnd) || GetCapture() != hwnd || msg.message == WM_CANCELMODE) {
            break;
        }
        if (msg.message == WM_MOUSEMOVE) {
            // Redraws only when the pointer crosses the button's edge, not on each move.
            if (over(msg) != pushed) {
                pushed = !pushed;
                draw(pushed);
            }
            continue;
        }
        if (msg.message == WM_LBUTTONUP) {
            clicked = over(msg);
            break;
        }
        // Keyboard messages are dropped while the button is held.
        if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) {
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // A dispatched message may have given the capture to another window, which must then keep it.
    if (GetCapture() == hwnd) {
        ReleaseCapture();
    }
    if (!IsWindow(hwnd)) {
        return;
    }
    draw(false);
    if (clicked) {
        // f.zoomed is the state at the press, so the command matches the restore or maximize
        // picture that was drawn.
        const WPARAM command = hit == HTCLOSE       ? SC_CLOSE
                               : hit == HTMINBUTTON ? SC_MINIMIZE
                               : f.zoomed           ? SC_RESTORE
                                                    : SC_MAXIMIZE;
        SendMessageA(hwnd, WM_SYSCOMMAND, command, 0);
    }
}

}  // namespace ui::detail
