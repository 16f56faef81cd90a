// Metrics and colours of the desktop profile: the classic look at 96 DPI.

#include <algorithm>
#include <iterator>
#include <mutex>

#include "platform/ui/desktop_state.h"

namespace {

// Answers desktop queries for metrics, colours and parameters from two constant tables and one
// shared profile, and supplies the plain rectangle arithmetic. Size-dependent answers and the
// animation switches come from the profile, which is read as a copy and replaced as a whole, both
// under one mutex. A setter in SystemParametersInfoA takes a copy, changes one field and stores it
// through SetDesktopProfile, so later queries see the change. The rectangle functions touch no
// shared state.
std::mutex gProfileMutex;
uiext::DesktopProfile gProfile;

// Returns a copy made while the lock is held, so a caller sees width and height from the same
// update and can use them after the lock is gone. The mutex is not recursive: never call this or
// SetDesktopProfile while holding it.
uiext::DesktopProfile Profile() {
    std::lock_guard lock(gProfileMutex);
    return gProfile;
}

struct Metric {
    int index;
    int value;
};
// Sizes that do not depend on the profile. GetSystemMetrics searches here first, so an index
// listed here never reaches its switch.
constexpr Metric kFixedMetrics[] = {
    {SM_CXVSCROLL, 16},     {SM_CYHSCROLL, 16},     {SM_CYCAPTION, 19},   {SM_CXBORDER, 1},
    {SM_CYBORDER, 1},       {SM_CXDLGFRAME, 3},     {SM_CYDLGFRAME, 3},   {SM_CXICON, 32},
    {SM_CYICON, 32},        {SM_CXCURSOR, 32},      {SM_CYCURSOR, 32},    {SM_CYMENU, 19},
    {SM_CYVSCROLL, 16},     {SM_CXHSCROLL, 16},     {SM_CXMIN, 112},      {SM_CYMIN, 27},
    {SM_CXSIZE, 18},        {SM_CYSIZE, 18},        {SM_CXFRAME, 4},      {SM_CYFRAME, 4},
    {SM_CXMINTRACK, 112},   {SM_CYMINTRACK, 27},    {SM_CXDOUBLECLK, 4},  {SM_CYDOUBLECLK, 4},
    {SM_CXEDGE, 2},         {SM_CYEDGE, 2},         {SM_CXSMICON, 16},    {SM_CYSMICON, 16},
    {SM_CYSMCAPTION, 16},   {SM_CMONITORS, 1},      {SM_CXMENUCHECK, 13}, {SM_CYMENUCHECK, 13},
    {SM_XVIRTUALSCREEN, 0}, {SM_YVIRTUALSCREEN, 0},
};

// The position in the array is the COLOR_ index, so the order must not change: the 25 entries
// serve indices 0 to 24, and the last, COLOR_INFOBK, is the pale yellow of tooltips.
constexpr COLORREF kClassicColours[] = {
    RGB(212, 208, 200), RGB(58, 110, 165),  RGB(10, 36, 106),   RGB(128, 128, 128), RGB(212, 208, 200),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
    RGB(212, 208, 200), RGB(212, 208, 200), RGB(128, 128, 128), RGB(10, 36, 106),   RGB(255, 255, 255),
    RGB(212, 208, 200), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(212, 208, 200),
    RGB(255, 255, 255), RGB(64, 64, 64),    RGB(212, 208, 200), RGB(0, 0, 0),       RGB(255, 255, 225),
};

}  // namespace

namespace uiext {

void SetDesktopProfile(const DesktopProfile& profile) {
    std::lock_guard lock(gProfileMutex);
    gProfile = profile;
}

DesktopProfile GetDesktopProfile() {
    return Profile();
}

}  // namespace uiext

extern "C" {

int GetSystemMetrics(int index) {
    for (const Metric& m : kFixedMetrics) {
        if (m.index == index) {
            return m.value;
        }
    }
    // One copy serves the whole switch. With a width of 1024, the maximized width is 1024 + 2 * 4
    // = 1032 and the maximum track width is 1036.
    auto p = Profile();
    const int caption = 19;
    const int frame = 4;
    switch (index) {
        case SM_CXSCREEN:
        case SM_CXVIRTUALSCREEN:
        case SM_CXFULLSCREEN:
            return p.width;
        case SM_CYSCREEN:
        case SM_CYVIRTUALSCREEN:
            return p.height;
        case SM_CYFULLSCREEN:
            // Only the height loses the caption; the full-screen width above is the whole profile
            // width.
            return p.height - caption;
        case SM_CXMAXTRACK:
            return p.width + 2 * frame + 4;
        case SM_CYMAXTRACK:
            return p.height + 2 * frame + 4;
        case SM_CXMAXIMIZED:
            return p.width + 2 * frame;
        case SM_CYMAXIMIZED:
            return p.height + 2 * frame;
        default:
            // An unknown index gives 0, which a caller cannot tell from a metric that really is 0,
            // such as SM_XVIRTUALSCREEN.
            return 0;
    }
}

DWORD GetSysColor(int index) {
    // The check for negatives comes first because the index is signed. The 0 returned for a bad
    // index is also the value of black.
    if (index < 0 || index >= static_cast<int>(std::size(kClassicColours))) {
        return 0;
    }
    return kClassicColours[index];
}

BOOL SystemParametersInfoA(UINT action, UINT param, LPVOID value, UINT) {
    auto p = Profile();
    // The effect switches: GET writes a BOOL at `value`; SET takes the switch as `value` itself.
    bool uiext::DesktopProfile::*effect = nullptr;
    // Picks the profile field once for both GET and SET, so the two blocks below need no code per
    // switch. For other actions the pointer stays null and both blocks are skipped.
    switch (action) {
        case SPI_GETTOOLTIPANIMATION:
        case SPI_SETTOOLTIPANIMATION:
            effect = &uiext::DesktopProfile::tooltipAnimation;
            break;
        case SPI_GETTOOLTIPFADE:
        case SPI_SETTOOLTIPFADE:
            effect = &uiext::DesktopProfile::tooltipFade;
            break;
        default:
            break;
    }
    // A GET with a null `value` falls through to the error at the end.
    if (effect && (action == SPI_GETTOOLTIPANIMATION || action == SPI_GETTOOLTIPFADE) && value) {
        *static_cast<BOOL*>(value) = p.*effect ? TRUE : FALSE;
        return TRUE;
    }
    if (effect && (action == SPI_SETTOOLTIPANIMATION || action == SPI_SETTOOLTIPFADE)) {
        // The pointer is tested and not followed: any non-null `value` turns the switch on, even
        // the address of a BOOL holding FALSE.
        p.*effect = value != nullptr;
        uiext::SetDesktopProfile(p);
        return TRUE;
    }
    auto* animation = static_cast<ANIMATIONINFO*>(value);
    // Both the `param` argument and the record's own cbSize must match before any other field is
    // used; && makes sure a null pointer is not followed.
    const bool animationRecord =
        animation && param == sizeof(ANIMATIONINFO) && animation->cbSize == sizeof(ANIMATIONINFO);
    if (action == SPI_GETANIMATION && animationRecord) {
        animation->iMinAnimate = p.minimizeAnimation ? 1 : 0;
        return TRUE;
    }
    if (action == SPI_SETANIMATION && animationRecord) {
        p.minimizeAnimation = animation->iMinAnimate != 0;
        uiext::SetDesktopProfile(p);
        return TRUE;
    }
    if (action == SPI_GETMOUSEHOVERWIDTH && value) {
        *static_cast<UINT*>(value) = 4;
        return TRUE;
    }
    if (action == SPI_GETWORKAREA && value) {
        *static_cast<RECT*>(value) = RECT{0, 0, p.width, p.height};
        return TRUE;
    }
    // Reached by unsupported actions and by supported ones whose pointer or record size was
    // rejected.
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The insets are distances outward from the client area, hence subtracted at left and top and
    // added at right and bottom. Insets of 4, 23, 4, 4 turn (0, 0, 100, 50) into (-4, -23, 104,
    // 54).
    RECT in = ui::detail::FrameInsets(style, exStyle, menu != FALSE);
    rect->left -= in.left;
    rect->top -= in.top;
    rect->right += in.right;
    rect->bottom += in.bottom;
    return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) {
    return AdjustWindowRectEx(rect, style, menu, 0);
}

BOOL SetRect(LPRECT r, int left, int top, int right, int bottom) {
    if (!r) {
        return FALSE;
    }
    *r = RECT{left, top, right, bottom};
    return TRUE;
}

BOOL SetRectEmpty(LPRECT r) {
    return SetRect(r, 0, 0, 0, 0);
}

// A null or inverted rectangle counts as empty, as does one with zero width or height.
BOOL IsRectEmpty(const RECT* r) {
    return !r || r->right <= r->left || r->bottom <= r->top;
}

// Left and top edges belong to the rectangle, right and bottom do not, so a point on the border
// shared by two adjacent rectangles hits just one.
BOOL PtInRect(const RECT* r, POINT p) {
    return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

BOOL OffsetRect(LPRECT r, int dx, int dy) {
    if (!r) {
        return FALSE;
    }
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
    return TRUE;
}

// Negative amounts shrink the rectangle and may invert it: left 10 and right 20 with dx -6 become
// 16 and 14, which IsRectEmpty reports as empty.
BOOL InflateRect(LPRECT r, int dx, int dy) {
    if (!r) {
        return FALSE;
    }
    r->left -= dx;
    r->right += dx;
    r->top -= dy;
    r->bottom += dy;
    return TRUE;
}

BOOL IntersectRect(LPRECT out, const RECT* a, const RECT* b) {
    if (!out || !a || !b) {
        return FALSE;
    }
    // Built in a local first, so `out` may be the same rectangle as `a` or `b`. Rectangles that
    // only touch, such as 0..10 and 10..20, give left = right = 10 and count as not intersecting.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        *out = RECT{};
        return FALSE;
    }
    *out = r;
    return TRUE;
}

BOOL UnionRect(LPRECT out, const RECT* a, const RECT* b) {
    if (!out || !a || !b) {
        return FALSE;
    }
    // An empty input is left out rather than merged, or its coordinates would stretch the result:
    // (0, 0, 0, 0) with (5, 5, 10, 10) gives (5, 5, 10, 10).
    if (IsRectEmpty(a)) {
        *out = IsRectEmpty(b) ? RECT{} : *b;
    } else if (IsRectEmpty(b)) {
        *out = *a;
    } else {
        *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                    std::max(a->bottom, b->bottom)};
    }
    return !IsRectEmpty(out);
}

// Compares coordinates only, so two empty rectangles at different places differ, and a null on
// either side gives FALSE.
BOOL EqualRect(const RECT* a, const RECT* b) {
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

BOOL CopyRect(LPRECT out, const RECT* in) {
    if (!out || !in) {
        return FALSE;
    }
    *out = *in;
    return TRUE;
}

}  // extern "C"
