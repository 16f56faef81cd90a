// The menu bar: items laid out along the frame's bar, drawn in the classic look (a raised edge when hot,
// sunken with the text shifted when pushed), and SetMenu, GetMenu and DrawMenuBar.

#include "platform/ui/menus/menu_bar.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "platform/ui/desktop_state.h"
#include "platform/ui/nonclient.h"

namespace ui::menus {
namespace {

// Lays out, draws and hit-tests a window's menu bar and ties a menu handle to a window. LayoutBar
// builds a fresh BarLayout from the frame and a copy of the menu's items, and PaintBar draws it
// with the highlight that SetBarHighlight stored for the window. SetMenu clears that highlight and
// has the frame recalculated, since the item indexes and the bar's room depend on the menu. The
// highlight map has its own mutex, which is released before painting.
constexpr int kItemPadding = 6;  // each side of an item's text

struct Highlight {
    int index = -1;
    bool pushed = false;
};

std::mutex gHighlightMutex;
// A window without an entry has no lit item; SetBarHighlight removes the entry for an index below
// 0.
std::unordered_map<HWND, Highlight> gHighlights;

Highlight HighlightOf(HWND hwnd) {
    std::lock_guard lock(gHighlightMutex);
    auto it = gHighlights.find(hwnd);
    return it == gHighlights.end() ? Highlight{} : it->second;
}

bool Enabled(const MenuItem& item) {
    return !(item.state & (MF_GRAYED | MF_DISABLED));
}

LONG ItemWidth(HWND hwnd, HDC dc, const MenuItem& item) {
    // The window supplies an owner-drawn item's width, which is used without added padding; it
    // stays 0 if WM_MEASUREITEM goes unanswered.
    if (item.type & MFT_OWNERDRAW) {
        MEASUREITEMSTRUCT measure{ODT_MENU, 0, item.id, 0, 0, item.data};
        SendMessageA(hwnd, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure));
        return static_cast<LONG>(measure.itemWidth);
    }
    if (item.type & MFT_SEPARATOR) {
        return 0;
    }
    RECT r{0, 0, 0, 0};
    DrawTextA(dc, item.text.c_str(), static_cast<int>(item.text.size()), &r, DT_SINGLELINE | DT_CALCRECT);
    // A text 30 pixels wide gives an item 42 wide: 30 + 2 * 6.
    return r.right + 2 * kItemPadding;
}

void DrawItemText(HDC dc, const MenuItem& item, RECT r) {
    SetBkMode(dc, TRANSPARENT);
    const UINT format = DT_SINGLELINE | DT_VCENTER | DT_CENTER;
    // The highlight copy, one pixel down and right, goes first so that the grey text lies over it.
    if (!Enabled(item)) {  // embossed
        RECT shifted = r;
        OffsetRect(&shifted, 1, 1);
        SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
        DrawTextA(dc, item.text.c_str(), static_cast<int>(item.text.size()), &shifted, format);
    }
    SetTextColor(dc, GetSysColor(Enabled(item) ? COLOR_MENUTEXT : COLOR_GRAYTEXT));
    DrawTextA(dc, item.text.c_str(), static_cast<int>(item.text.size()), &r, format);
}

void DrawBarItem(HWND hwnd, HDC dc, HMENU menu, const MenuItem& item, RECT r, bool hot, bool pushed) {
    if (item.type & MFT_OWNERDRAW) {
        DRAWITEMSTRUCT draw{};
        draw.CtlType = ODT_MENU;
        draw.itemID = item.id;
        draw.itemAction = ODA_DRAWENTIRE;
        draw.itemState = (pushed ? ODS_SELECTED : 0) | (hot ? ODS_HOTLIGHT : 0) |
                         ((item.state & MF_GRAYED) ? ODS_GRAYED : 0) |
                         ((item.state & MF_DISABLED) ? ODS_DISABLED : 0);
        // For menus, hwndItem carries the menu handle instead of a window.
        draw.hwndItem = reinterpret_cast<HWND>(menu);
        draw.hDC = dc;
        draw.rcItem = r;
        draw.itemData = item.data;
        // Undoes what the window's handler changes in the DC, such as font or colours, before the
        // next item is drawn.
        const int saved = SaveDC(dc);
        SendMessageA(hwnd, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw));
        RestoreDC(dc, saved);
        return;
    }
    if (item.type & MFT_SEPARATOR) {
        return;
    }
    if (pushed) {
        RECT edge = r;
        DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
        OffsetRect(&r, 1, 1);
    } else if (hot) {
        RECT edge = r;
        DrawEdge(dc, &edge, BDR_RAISEDINNER, BF_RECT);
    }
    DrawItemText(dc, item, r);
}

}  // namespace

BarLayout LayoutBar(HWND hwnd) {
    BarLayout out;
    ui::detail::FrameLayout frame;
    if (!ui::detail::LayoutFrame(hwnd, frame) || IsRectEmpty(&frame.menuBar)) {
        return out;
    }
    out.bar = frame.menuBar;
    out.menu = GetMenu(hwnd);
    // A copy, so the table's lock is not held while ItemWidth sends WM_MEASUREITEM, whose handler
    // may use menu functions.
    auto items = MenuTable::Instance().Items(out.menu);
    if (!items) {
        return out;
    }
    out.items = std::move(*items);
    HDC dc = GetDC(nullptr);
    // The font must be the one PaintBar selects, or the texts would not fit their rectangles.
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    LONG x = out.bar.left;
    for (const MenuItem& item : out.items) {
        const LONG width = ItemWidth(hwnd, dc, item);
        // Rectangles adjoin and share their index with the items: from left 4, widths 42 and 50
        // give 4 to 46 and 46 to 96. A plain separator gets an empty rectangle so that the indexes
        // stay aligned.
        out.rects.push_back(RECT{x, out.bar.top, x + width, out.bar.bottom});
        x += width;
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return out;
}

int BarItemAt(const BarLayout& layout, POINT at) {
    for (size_t i = 0; i < layout.rects.size(); ++i) {
        // The bar test rejects points on the part of an item that runs past the bar's end.
        if (PtInRect(&layout.rects[i], at) && PtInRect(&layout.bar, at)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void PaintBar(HWND hwnd, HDC dc) {
    const BarLayout layout = LayoutBar(hwnd);
    if (IsRectEmpty(&layout.bar)) {
        return;
    }
    const Highlight highlight = HighlightOf(hwnd);
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, layout.bar.left, layout.bar.top, layout.bar.right, layout.bar.bottom);
    FillRect(dc, &layout.bar, GetSysColorBrush(COLOR_MENU));
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    for (size_t i = 0; i < layout.items.size(); ++i) {
        const bool lit = static_cast<int>(i) == highlight.index;
        DrawBarItem(hwnd, dc, layout.menu, layout.items[i], layout.rects[i], lit && !highlight.pushed,
                    lit && highlight.pushed);
    }
    RestoreDC(dc, saved);
}

void SetBarHighlight(HWND hwnd, int index, bool pushed) {
    {
        // The lock ends with this block because PaintBar takes it again in HighlightOf.
        std::lock_guard lock(gHighlightMutex);
        if (index < 0) {
            gHighlights.erase(hwnd);
        } else {
            gHighlights[hwnd] = Highlight{index, pushed};
        }
    }
    if (IsWindowVisible(hwnd)) {
        if (HDC dc = GetWindowDC(hwnd)) {
            PaintBar(hwnd, dc);
            ReleaseDC(hwnd, dc);
        }
        ui::detail::WindowChanged(hwnd);
    }
}

int MnemonicOf(const std::vector<MenuItem>& items, char c) {
    const int wanted = std::tolower(static_cast<unsigned char>(c));
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& text = items[i].text;
        // Resuming two characters on skips a doubled ampersand: in "Save && &Exit" the pair at 5
        // is passed over and the search from 7 finds the one at 8, so 'e' matches.
        for (size_t at = text.find('&'); at != std::string::npos && at + 1 < text.size();
             at = text.find('&', at + 2)) {
            if (text[at + 1] != '&' && std::tolower(static_cast<unsigned char>(text[at + 1])) == wanted) {
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

}  // namespace ui::menus

using namespace ui::detail;

extern "C" {

HMENU GetMenu(HWND hwnd) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    // SetMenu stores the menu handle in id, so id is read as a menu only when hasMenu is set and
    // the window is not a child.
    return w && !w->IsChild() && w->hasMenu ? reinterpret_cast<HMENU>(w->id) : nullptr;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
    if (menu && !IsMenu(menu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    {
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        auto w = d.Find(hwnd);
        if (!w || w->IsChild()) {
            SetLastError(w ? ERROR_CHILD_WINDOW_MENU : ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        w->id = reinterpret_cast<LONG_PTR>(menu);
        w->hasMenu = menu != nullptr;
    }
    ui::menus::SetBarHighlight(hwnd, -1, false);
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}

BOOL DrawMenuBar(HWND hwnd) {
    if (!GetMenu(hwnd)) {
        // GetMenu returns null both for a bad window and for one without a menu; IsWindow tells
        // the two errors apart.
        SetLastError(IsWindow(hwnd) ? ERROR_INVALID_MENU_HANDLE : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (IsWindowVisible(hwnd)) {
        if (HDC dc = GetWindowDC(hwnd)) {
            ui::menus::PaintBar(hwnd, dc);
            ReleaseDC(hwnd, dc);
        }
        WindowChanged(hwnd);
    }
    return TRUE;
}

}  // extern "C"
