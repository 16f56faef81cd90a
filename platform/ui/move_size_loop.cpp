// The default non-client behaviour of frames: hit tests by the window's frame and caption, and the modal
// loop that moves or sizes a window while the left button is held.

#include <algorithm>

#include "platform/ui/desktop_state.h"
#include "platform/ui/modal_loop.h"
#include "platform/ui/nonclient.h"

namespace ui::detail {
namespace {

// The signed macros keep negative coordinates, which occur on monitors left of or above the
// primary one. Non-client messages already hold screen coordinates and pass unchanged.
POINT ScreenPointOf(const MSG& msg) {
    POINT p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
    if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) {
        ClientToScreen(msg.hwnd, &p);  // client messages carry client coordinates
    }
    return p;
}

bool IsMouseMove(UINT message) {
    return message == WM_MOUSEMOVE || message == WM_NCMOUSEMOVE;
}
bool IsLeftUp(UINT message) {
    return message == WM_LBUTTONUP || message == WM_NCLBUTTONUP;
}

// The edges a WMSZ_ code moves.
struct Edges {
    bool left = false, top = false, right = false, bottom = false;
};
Edges EdgesOf(int edge) {
    switch (edge) {
        case WMSZ_LEFT:
            return {true, false, false, false};
        case WMSZ_RIGHT:
            return {false, false, true, false};
        case WMSZ_TOP:
            return {false, true, false, false};
        case WMSZ_TOPLEFT:
            return {true, true, false, false};
        case WMSZ_TOPRIGHT:
            return {false, true, true, false};
        case WMSZ_BOTTOM:
            return {false, false, false, true};
        case WMSZ_BOTTOMLEFT:
            return {true, false, false, true};
        case WMSZ_BOTTOMRIGHT:
            return {false, false, true, true};
        default:
            return {};
    }
}

// The rectangle the drag proposes: moved, or its moving edges followed and held to the track sizes with
// the opposite edges anchored.
RECT Proposed(HWND hwnd, bool sizing, int edge, const RECT& start, POINT delta) {
    // Starts from the rectangle at the beginning of the drag and applies the whole distance since
    // then, not a step from the last placement. A limit reached on the way therefore leaves no
    // offset when the cursor comes back.
    RECT r = start;
    if (!sizing) {
        OffsetRect(&r, delta.x, delta.y);
        return r;
    }
    const Edges e = EdgesOf(edge);
    if (e.left)
        r.left += delta.x;
    if (e.right)
        r.right += delta.x;
    if (e.top)
        r.top += delta.y;
    if (e.bottom)
        r.bottom += delta.y;
    int cx = r.right - r.left;
    int cy = r.bottom - r.top;
    // For a left edge dragged from 100 to 280 with the right at 300, the width is 20. If the clamp
    // raises it to 112, the left becomes 300 - 112 = 188 and the right stays put.
    ClampToTrackSize(hwnd, cx, cy);
    if (e.left)
        r.left = r.right - cx;
    else
        r.right = r.left + cx;
    if (e.top)
        r.top = r.bottom - cy;
    else
        r.bottom = r.top + cy;
    return r;
}

// Expects parent coordinates for a child and screen coordinates otherwise, as SetWindowPos does.
void Place(HWND hwnd, const RECT& r) {
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// The parts inside the frame: scroll bars, the caption's buttons and the menu bar (0: none).
LRESULT HitFramePart(HWND hwnd, POINT at) {
    FrameLayout f;
    if (!LayoutFrame(hwnd, f)) {
        return 0;
    }
    const std::pair<const RECT*, LRESULT> parts[] = {
        {&f.bars[SB_VERT], HTVSCROLL}, {&f.bars[SB_HORZ], HTHSCROLL}, {&f.sizeBox, HTGROWBOX},
        {&f.sysIcon, HTSYSMENU},       {&f.close, HTCLOSE},           {&f.maximize, HTMAXBUTTON},
        {&f.minimize, HTMINBUTTON},    {&f.menuBar, HTMENU}};
    // An absent part has an empty rectangle, which contains no point, so it needs no test of its
    // own. `at` is relative to the window's top-left corner.
    for (const auto& [rect, hit] : parts) {
        if (PtInRect(rect, at)) {
            return hit;
        }
    }
    return 0;
}

}  // namespace

void RunMoveSizeLoop(HWND hwnd, bool sizing, int edge, POINT start) {
    if (!ModalDepthAllows(sizing ? "size loop" : "move loop")) {
        return;
    }
    RECT original;
    if (!GetWindowRect(hwnd, &original)) {
        return;
    }
    // GetWindowRect gives screen coordinates, but a child is placed in its parent's. The style is
    // tested too because GetParent returns the owner for a popup, whose position stays in screen
    // coordinates.
    if (HWND parent = GetParent(hwnd); parent && (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) {
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&original), 2);
    }
    // Capture keeps the moves coming when the cursor runs outside the window, and losing it is one
    // of the ways the loop ends.
    SetCapture(hwnd);
    SendMessageA(hwnd, WM_ENTERSIZEMOVE, 0, 0);
    for (;;) {
        MSG msg;
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // 0 means WM_QUIT, posted again for the loop outside this one; a negative result is an
            // error and only ends this loop.
            if (got == 0) {
                PostQuitMessage(static_cast<int>(msg.wParam));
            }
            break;
        }
        if (!IsWindow(hwnd) || GetCapture() != hwnd || msg.message == WM_CANCELMODE) {
            break;
        }
        if (IsMouseMove(msg.message) || IsLeftUp(msg.message)) {
            const POINT at = ScreenPointOf(msg);
            RECT r = Proposed(hwnd, sizing, edge, original, POINT{at.x - start.x, at.y - start.y});
            // The handler gets the rectangle by pointer and may change it, to snap or limit the
            // drag, so it has to run before the window is placed.
            SendMessageA(hwnd, sizing ? WM_SIZING : WM_MOVING, sizing ? static_cast<WPARAM>(edge) : 0,
                         reinterpret_cast<LPARAM>(&r));
            Place(hwnd, r);
            // The release is handled like a move first, so the window ends where the button went
            // up.
            if (IsLeftUp(msg.message)) {
                break;
            }
            continue;
        }
        if (msg.message == WM_KEYDOWN && (msg.wParam == VK_ESCAPE || msg.wParam == VK_RETURN)) {
            // Escape puts the window back where the drag began; Return keeps the last placement.
            if (msg.wParam == VK_ESCAPE) {
                Place(hwnd, original);
            }
            break;
        }
        if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) {
            continue;  // keys belong to the loop while it runs
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // If another window took the capture, it has to keep it.
    if (GetCapture() == hwnd) {
        ReleaseCapture();
    }
    if (IsWindow(hwnd)) {
        SendMessageA(hwnd, WM_EXITSIZEMOVE, 0, 0);
    }
}

LRESULT DefHitTest(HWND hwnd, POINT screen) {
    RECT window;
    if (!GetWindowRect(hwnd, &window) || !PtInRect(&window, screen)) {
        return HTNOWHERE;
    }
    RECT client;
    GetClientRect(hwnd, &client);
    MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
    if (PtInRect(&client, screen)) {
        return HTCLIENT;
    }
    // Asked before the sizing edges, so a button or scroll bar wins where it meets them. The
    // layout is in window coordinates, hence the subtraction.
    if (const LRESULT part = HitFramePart(hwnd, POINT{screen.x - window.left, screen.y - window.top})) {
        return part;
    }
    const LONG style = GetWindowLongA(hwnd, GWL_STYLE);
    if (style & WS_THICKFRAME) {
        const int fx = GetSystemMetrics(SM_CXFRAME);
        const int fy = GetSystemMetrics(SM_CYFRAME);
        // Corners reach along each edge as far as a caption button is wide.
        const int reach = GetSystemMetrics(SM_CXSIZE);
        const bool left = screen.x < window.left + fx;
        const bool right = screen.x >= window.right - fx;
        const bool top = screen.y < window.top + fy;
        const bool bottom = screen.y >= window.bottom - fy;
        const bool nearLeft = screen.x < window.left + reach;
        const bool nearRight = screen.x >= window.right - reach;
        const bool nearTop = screen.y < window.top + reach;
        const bool nearBottom = screen.y >= window.bottom - reach;
        // With a frame of 4, a reach of 18 and the window at (100, 50), the point (110, 52) lies
        // in the top edge and near the left, so it is the corner; (130, 52) is past the reach and
        // gives HTTOP. Corners have to be tested before the plain edges, which would also match.
        if ((top && nearLeft) || (left && nearTop))
            return HTTOPLEFT;
        if ((top && nearRight) || (right && nearTop))
            return HTTOPRIGHT;
        if ((bottom && nearLeft) || (left && nearBottom))
            return HTBOTTOMLEFT;
        if ((bottom && nearRight) || (right && nearBottom))
            return HTBOTTOMRIGHT;
        if (left)
            return HTLEFT;
        if (right)
            return HTRIGHT;
        if (top)
            return HTTOP;
        if (bottom)
            return HTBOTTOM;
    }
    // WS_CAPTION is made of two bits, one of them WS_BORDER, so both are compared; a plain
    // bordered window would otherwise seem to have a caption.
    if ((style & WS_CAPTION) == WS_CAPTION && screen.y < client.top) {
        return HTCAPTION;
    }
    return HTBORDER;
}

}  // namespace ui::detail
