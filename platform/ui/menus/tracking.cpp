// Tracking a popup menu: a modal loop on the calling thread around one "#32768" window per open level.
// The loop takes every key (arrows, Return, Escape, mnemonics), wherever it was posted, and clicks on its
// windows; other messages (timers, paints) are dispatched as usual. The owner hears WM_ENTERMENULOOP,
// WM_INITMENUPOPUP per level, WM_MENUSELECT per highlight and (0, 0xFFFF) with no menu at the close,
// WM_UNINITMENUPOPUP and WM_EXITMENULOOP; the choice comes back or goes to the owner as WM_COMMAND.
// Owner-drawn items are measured and drawn by the owner (WM_MEASUREITEM, WM_DRAWITEM).

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/desktop_state.h"
#include "platform/ui/menus/menu_bar.h"
#include "platform/ui/menus/menu_table.h"
#include "platform/ui/modal_loop.h"
#include "platform/ui/nonclient.h"

namespace ui::menus {
namespace {

// Lays out, shows, paints and drives popup menus, a window's menu bar and its window menu. Track,
// TrackBar and TrackSystemMenu each set up a Tracker on the stack and pass it to RunMenuMode,
// which wraps RunLoop in the owner's notifications. RunLoop hands messages to Filter, whose
// helpers push and pop Tracker::levels, a stack with the deepest open popup at the back, or call
// End to stop. The menu table gets each open level's window and rectangles for queries from
// outside, and tCurrent keeps a thread to one tracker at a time.
constexpr int kBorder = 3;
constexpr int kSeparatorHeight = 8;
// Layout adds this to the width of each text item, submenu or not, and DrawItem keeps the label
// out of it, so the columns line up.
constexpr int kArrowWidth = 12;
constexpr int kTabGap = 16;
// The slots are byte offsets into the window's extra bytes, so the "#32768" class has to reserve
// two LONG_PTR for them.
constexpr LONG_PTR kTrackerSlot = 0;
constexpr LONG_PTR kLevelSlot = sizeof(LONG_PTR);

// One open popup. OpenLevel fills items and rects once, in parallel and in client coordinates;
// painting, hit testing and keys work from them afterwards. highlight indexes both and is -1 when
// nothing is highlighted.
struct Level {
    HMENU menu = nullptr;
    HWND window = nullptr;
    std::vector<MenuItem> items;
    std::vector<RECT> rects;
    int highlight = -1;
};

struct Tracker {
    HWND owner = nullptr;
    UINT flags = 0;
    std::vector<Level> levels;
    // Shared because the menu table also holds it through Publish, while the Tracker itself lives
    // on the stack. Once it is set, RunLoop stops and drops any choice.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    bool ended = false;
    // Zero stands for no choice, so an item with id 0 closes the menu without a command.
    UINT chosen = 0;
    // Menu mode on a window's bar: its items, the one highlighted and whether its popup is open.
    struct Bar {
        BarLayout layout;
        int index = -1;
        bool open = false;     // its popup is shown
        // Differs from open on a bar item that is disabled or has no submenu: open is false there,
        // but dropped stays true, so the next item with a popup shows it.
        bool dropped = false;  // moving along the bar opens each item's popup
    };
    // Having a value is what switches Filter and RunMenuMode to the bar's behaviour; popup menus
    // and the window menu leave it empty.
    std::optional<Bar> bar;
    bool system = false;  // the window menu
    // Lets a plain mouse move shift the bar's highlight and adds MF_MOUSESELECT to the bar's
    // WM_MENUSELECT. A press on a bar item turns it on even if the keyboard started the mode.
    bool byMouse = false;
};

// Points at a Tracker in a running call's stack frame, so it must be null again before that call
// returns.
thread_local Tracker* tCurrent = nullptr;

// Greyed items count as selectable: they can be highlighted, and it is Enabled that keeps them
// from being chosen.
bool Selectable(const MenuItem& item) {
    return !(item.type & MFT_SEPARATOR);
}

bool Enabled(const MenuItem& item) {
    return !(item.state & (MF_GRAYED | MF_DISABLED));
}

int CheckWidth() {
    return GetSystemMetrics(SM_CXMENUCHECK);
}

// Gives the whole text when c is absent; "Save\tCtrl+S" cut at the tab gives "Save".
std::string Before(const std::string& text, char c) {
    const auto at = text.find(c);
    return at == std::string::npos ? text : text.substr(0, at);
}

// The items' client rectangles: columns broken by MF_MENUBREAK, each as wide as its widest item.
std::vector<RECT> Layout(HWND owner, const std::vector<MenuItem>& items, SIZE& size) {
    HDC dc = GetDC(nullptr);
    // Paint selects the same font; measuring with a different one would make the text misfit its
    // rectangle.
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    std::vector<SIZE> sizes;
    for (const MenuItem& item : items) {
        SIZE s{0, 0};
        if (item.type & MFT_OWNERDRAW) {
            MEASUREITEMSTRUCT measure{ODT_MENU, 0, item.id, 0, 0, item.data};
            if (owner) {
                SendMessageA(owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure));
            }
            // The owner's width leaves out the check-mark column, which the menu adds back.
            s = SIZE{static_cast<LONG>(measure.itemWidth) + CheckWidth() - 1,
                     static_cast<LONG>(measure.itemHeight)};
        } else if (item.type & MFT_SEPARATOR) {
            // The zero width keeps a separator from widening its column; it still gets the
            // column's full width below.
            s = SIZE{0, kSeparatorHeight};
        } else {
            const std::string label = Before(item.text, '\t');
            RECT r{0, 0, 0, 0};
            // DT_CALCRECT only computes the rectangle and draws nothing, which is why the screen's
            // DC will do.
            DrawTextA(dc, label.c_str(), static_cast<int>(label.size()), &r, DT_SINGLELINE | DT_CALCRECT);
            LONG width = r.right;
            if (const auto tab = item.text.find('\t'); tab != std::string::npos) {
                const std::string right = item.text.substr(tab + 1);
                RECT t{0, 0, 0, 0};
                DrawTextA(dc, right.c_str(), static_cast<int>(right.size()), &t, DT_SINGLELINE | DT_CALCRECT);
                width += kTabGap + t.right;
            }
            // With a check mark 13 wide, a label of 40 and a shortcut of 50, width is 40 + 16 + 50
            // = 106 and the item is 13 + 4 + 106 + 12 + 4 = 139 wide.
            s = SIZE{CheckWidth() + 4 + width + kArrowWidth + 4,
                     std::max<LONG>(tm.tmHeight + 4, GetSystemMetrics(SM_CYMENUCHECK) + 4)};
        }
        sizes.push_back(s);
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);

    std::vector<RECT> rects(items.size());
    int x = kBorder;
    int bottom = kBorder;
    for (size_t first = 0; first < items.size();) {
        // Starting past first means a break flag on a column's own first item cannot make an empty
        // column and stall the outer loop. With five items and a break on index 3, the columns are
        // 0 to 2 and 3 to 4.
        size_t end = first + 1;
        while (end < items.size() && !(items[end].type & (MFT_MENUBREAK | MFT_MENUBARBREAK))) {
            ++end;
        }
        LONG width = 0;
        for (size_t i = first; i < end; ++i) {
            width = std::max(width, sizes[i].cx);
        }
        int y = kBorder;
        for (size_t i = first; i < end; ++i) {
            rects[i] = RECT{x, y, x + width, y + sizes[i].cy};
            y += sizes[i].cy;
        }
        bottom = std::max(bottom, y);
        x += width;
        first = end;
    }
    // One column 139 wide with items 17, 8 and 17 high ends at x 142 and y 45, so the window is
    // 145 by 48. With no items, just the borders remain, 6 by 6.
    size = SIZE{x + kBorder, bottom + kBorder};
    return rects;
}

// Tells the menu table where a level is on screen, or clears that again. GetMenuItemRect and
// MenuItemFromPoint read it there, so it must be cleared before the window is destroyed.
void Publish(const Level& level, const Tracker& tracker, bool shown) {
    MenuTable::Instance().With(level.menu, [&](Menu& m) {
        m.window = shown ? level.window : nullptr;
        m.rects = shown ? level.rects : std::vector<RECT>{};
        m.trackerCancelled = shown ? tracker.cancelled : nullptr;
    });
}

// Builds the high word of WM_MENUSELECT. MF_POPUP tells the owner that the low word is an item's
// position, not its id, so it has to agree with how the callers choose that word.
UINT SelectFlags(const MenuItem& item) {
    UINT flags = MF_HILITE | (item.type & (MF_OWNERDRAW | MF_SEPARATOR)) |
                 (item.state & (MF_GRAYED | MF_DISABLED | MF_CHECKED));
    return item.submenu ? flags | MF_POPUP : flags;
}

// Moves a level's highlight and tells the owner. An unchanged index returns early, so mouse moves
// within one item neither repaint nor repeat WM_MENUSELECT; -1 clears the highlight without a
// message.
void Highlight(Tracker& t, size_t levelIndex, int index, bool mouse) {
    Level& level = t.levels[levelIndex];
    if (level.highlight == index) {
        return;
    }
    level.highlight = index;
    // Just marks the window; the painting happens when RunLoop later dispatches the WM_PAINT.
    InvalidateRect(level.window, nullptr, TRUE);
    if (index < 0) {
        return;
    }
    const MenuItem& item = level.items[static_cast<size_t>(index)];
    const WORD what = item.submenu ? static_cast<WORD>(index) : static_cast<WORD>(item.id);
    const UINT flags = SelectFlags(item) | (mouse ? MF_MOUSESELECT : 0);
    SendMessageA(t.owner, WM_MENUSELECT, MAKEWPARAM(what, static_cast<WORD>(flags)),
                 reinterpret_cast<LPARAM>(level.menu));
}

// Shows menu as a new deepest level. On false nothing was pushed, so callers must check the result
// or the stack's size before touching the new level.
bool OpenLevel(Tracker& t, HMENU menu, POINT at, int indexInParent) {
    if (t.owner) {
        SendMessageA(t.owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu),
                     MAKELPARAM(static_cast<WORD>(std::max(indexInParent, 0)), t.system && t.levels.empty()));
    }
    // Read after WM_INITMENUPOPUP, because owners commonly fill or grey the menu in that handler.
    // The handler may also destroy the menu or cancel tracking, hence the test that follows.
    auto items = MenuTable::Instance().Items(menu);
    if (!items || t.cancelled->load()) {
        return false;
    }
    Level level;
    level.menu = menu;
    level.items = std::move(*items);
    SIZE size{};
    level.rects = Layout(t.owner, level.items, size);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    // The alignment flags place just the first popup; a submenu's corner comes from its parent
    // item. For a width of 145 and x 500, right alignment gives 355 and centring 428.
    if (t.levels.empty()) {
        if (t.flags & TPM_RIGHTALIGN) {
            at.x -= size.cx;
        } else if (t.flags & TPM_CENTERALIGN) {
            at.x -= size.cx / 2;
        }
        if (t.flags & TPM_BOTTOMALIGN) {
            at.y -= size.cy;
        } else if (t.flags & TPM_VCENTERALIGN) {
            at.y -= size.cy / 2;
        }
    }
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow,
    // when the menu is larger than the screen. On a screen 1024 wide, a menu 145 wide asked for at
    // 1000 moves to 879.
    at.x = std::clamp<LONG>(at.x, 0, std::max<LONG>(0, screenWidth - size.cx));
    at.y = std::clamp<LONG>(at.y, 0, std::max<LONG>(0, screenHeight - size.cy));
    level.window = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, "#32768", "", WS_POPUP, at.x, at.y,
                                   size.cx, size.cy, nullptr, nullptr, nullptr, nullptr);
    if (!level.window) {
        return false;
    }
    SetWindowLongPtrA(level.window, kTrackerSlot, reinterpret_cast<LONG_PTR>(&t));
    // The size before the push is the index the level is about to get.
    SetWindowLongPtrA(level.window, kLevelSlot, static_cast<LONG_PTR>(t.levels.size()));
    // This may reallocate the vector, so a Level reference held by a caller must not be used after
    // OpenLevel.
    t.levels.push_back(std::move(level));
    Publish(t.levels.back(), t, true);
    // Shown last, so that painting finds the level in place, and without activation, so that the
    // owner stays the active window.
    ShowWindow(t.levels.back().window, SW_SHOWNOACTIVATE);
    return true;
}

// Closes the deepest level; there must be one. The owner hears of it while the window still
// exists.
void CloseLevel(Tracker& t) {
    Level& level = t.levels.back();
    Publish(level, t, false);
    if (t.owner) {
        SendMessageA(t.owner, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(level.menu), 0);
    }
    HWND window = level.window;
    // Popped before the window is destroyed, so messages sent during destruction no longer match a
    // level in MenuWindowProc. The handle was copied out because the level is gone after this.
    t.levels.pop_back();
    DestroyWindow(window);
}

// Only records the outcome. The popups stay open until RunLoop sees ended and closes them, so
// callers can still finish with their level.
void End(Tracker& t, UINT chosen) {
    t.ended = true;
    t.chosen = chosen;
}

// Return or a click on an item: opens its submenu or chooses it.
void Activate(Tracker& t, size_t levelIndex, int index) {
    // Drops submenus deeper than the item's own level: with three levels open and levelIndex 0,
    // two are closed.
    while (t.levels.size() > levelIndex + 1) {
        CloseLevel(t);
    }
    Level& level = t.levels[levelIndex];
    if (index < 0 || index >= static_cast<int>(level.items.size())) {
        return;
    }
    // A copy, since OpenLevel can reallocate the levels and leave references into them dangling.
    const MenuItem item = level.items[static_cast<size_t>(index)];
    if (!Selectable(item) || !Enabled(item)) {
        return;
    }
    if (item.submenu) {
        RECT r = level.rects[static_cast<size_t>(index)];
        // Raised by the border so that the submenu's first item lines up with this one: for an
        // item at top 20 the window starts at 17, and its first item at 17 + 3 = 20.
        POINT corner{r.right, r.top - kBorder};
        ClientToScreen(level.window, &corner);
        if (OpenLevel(t, item.submenu, corner, index)) {
            Highlight(t, t.levels.size() - 1, -1, false);
        }
        return;
    }
    End(t, item.id);
}

// Steps around the ends past separators. A negative from starts at the first or last item,
// depending on the direction. The loop tries count items at most, so a menu of nothing but
// separators gives -1.
int NextSelectable(const Level& level, int from, int step) {
    const int count = static_cast<int>(level.items.size());
    if (count == 0) {
        return -1;
    }
    int i = from;
    for (int tries = 0; tries < count; ++tries) {
        // Adding count keeps the remainder from going negative: with four items, stepping back
        // from 0 gives (0 - 1 + 4) % 4 = 3, and forward from 3 gives 0.
        i = i < 0 ? (step > 0 ? 0 : count - 1) : (i + step + count) % count;
        if (Selectable(level.items[static_cast<size_t>(i)])) {
            return i;
        }
    }
    return -1;
}

// Handles a key for the deepest popup and needs one open, or top would wrap around. Without a bar,
// level 0 stays open until the loop ends; with one, BarKey takes the keys while no popup is shown.
void Key(Tracker& t, WPARAM key) {
    const size_t top = t.levels.size() - 1;
    Level& level = t.levels[top];
    switch (key) {
        case VK_DOWN:
        case VK_UP:
            Highlight(t, top, NextSelectable(level, level.highlight, key == VK_DOWN ? 1 : -1), false);
            break;
        case VK_RIGHT:
            if (level.highlight >= 0 && level.items[static_cast<size_t>(level.highlight)].submenu) {
                Activate(t, top, level.highlight);
                // A greyed item or a failed OpenLevel adds no level. The new level is reached
                // through t.levels because the local reference may be stale by now.
                if (t.levels.size() > top + 1) {
                    Highlight(t, top + 1, NextSelectable(t.levels[top + 1], -1, 1), false);
                }
            }
            break;
        case VK_LEFT:
            if (top > 0) {
                CloseLevel(t);
            }
            break;
        case VK_RETURN:
            Activate(t, top, level.highlight);
            break;
        case VK_ESCAPE:
            if (top > 0) {
                CloseLevel(t);
            } else {
                End(t, 0);
            }
            break;
        default:
            break;
    }
}

// The next bar item in a direction, around the ends, past separators; -1 when there is none.
int NextBarItem(const Tracker::Bar& bar, int from, int step) {
    const int count = static_cast<int>(bar.layout.items.size());
    int i = from;
    for (int tries = 0; tries < count; ++tries) {
        i = i < 0 ? (step > 0 ? 0 : count - 1) : (i + step + count) % count;
        if (Selectable(bar.layout.items[static_cast<size_t>(i)])) {
            return i;
        }
    }
    return -1;
}

// Highlights a bar item, hot or with its popup opened below it (its first item highlighted when the
// keyboard opened it).
void ShowBarItem(Tracker& t, int index, bool open, bool highlightFirst) {
    Tracker::Bar& bar = *t.bar;
    // The previous item's popups go first, because OpenLevel takes an empty stack to mean a first
    // level.
    while (!t.levels.empty()) {
        CloseLevel(t);
    }
    bar.index = index;
    bar.open = false;
    bar.dropped = open;
    // NextBarItem gives -1 when the bar has nothing selectable; the highlight is then cleared.
    if (index < 0 || index >= static_cast<int>(bar.layout.items.size())) {
        SetBarHighlight(t.owner, -1, false);
        return;
    }
    const MenuItem& item = bar.layout.items[static_cast<size_t>(index)];
    const WORD what = item.submenu ? static_cast<WORD>(index) : static_cast<WORD>(item.id);
    const UINT flags = SelectFlags(item) | (t.byMouse ? MF_MOUSESELECT : 0);
    SendMessageA(t.owner, WM_MENUSELECT, MAKEWPARAM(what, static_cast<WORD>(flags)),
                 reinterpret_cast<LPARAM>(bar.layout.menu));
    if (open && item.submenu && Enabled(item)) {
        RECT window{};
        GetWindowRect(t.owner, &window);
        const RECT& r = bar.layout.rects[static_cast<size_t>(index)];
        const HMENU submenu = item.submenu;
        // Bar rectangles are relative to the window's corner, so a window at (100, 50) and an item
        // with left 8 and bottom 42 put the popup at (108, 92).
        if (OpenLevel(t, submenu, POINT{window.left + r.left, window.top + r.bottom}, index)) {
            bar.open = true;
            if (highlightFirst) {
                Highlight(t, 0, NextSelectable(t.levels[0], -1, 1), false);
            }
        }
    }
    // A command opened on the bar counts as pushed although it has no popup; a disabled item with
    // a submenu is only highlighted.
    SetBarHighlight(t.owner, index, bar.open || (open && !item.submenu));
}

// Return, Down or a mnemonic on a bar item: opens its popup or chooses the command it is.
void ChooseBarItem(Tracker& t, int index) {
    const Tracker::Bar& bar = *t.bar;
    if (index < 0 || index >= static_cast<int>(bar.layout.items.size())) {
        return;
    }
    const MenuItem& item = bar.layout.items[static_cast<size_t>(index)];
    if (item.submenu) {
        // Disabled items come here too; ShowBarItem highlights them but leaves the popup closed.
        ShowBarItem(t, index, true, true);
    } else if (Selectable(item) && Enabled(item)) {
        End(t, item.id);
    }
}

// Keys of the bar's menu mode; false when the open popup's own keys apply.
bool BarKey(Tracker& t, WPARAM key) {
    Tracker::Bar& bar = *t.bar;
    // Alt or F10 leaves menu mode from any depth, before the other keys are considered.
    if (key == VK_MENU || key == VK_F10) {
        End(t, 0);
        return true;
    }
    if (t.levels.empty()) {
        switch (key) {
            case VK_LEFT:
            case VK_RIGHT:
                // dropped decides whether the neighbour opens: after Escape has closed a popup it
                // is false, and the arrows only move the highlight.
                ShowBarItem(t, NextBarItem(bar, bar.index, key == VK_RIGHT ? 1 : -1), bar.dropped,
                            bar.dropped);
                break;
            case VK_DOWN:
            case VK_UP:
            case VK_RETURN:
                ChooseBarItem(t, bar.index);
                break;
            case VK_ESCAPE:
                End(t, 0);
                break;
            default:
                break;
        }
        return true;
    }
    const Level& top = t.levels.back();
    const bool opensSubmenu = top.highlight >= 0 && top.items[static_cast<size_t>(top.highlight)].submenu;
    // Left moves along the bar from the first popup only, since deeper ones close one level in
    // Key. Right moves from any depth unless the highlighted item has a submenu for Key to open.
    if ((key == VK_LEFT && t.levels.size() == 1) || (key == VK_RIGHT && !opensSubmenu)) {
        // This closes the popups, so top refers to a destroyed level afterwards and must not be
        // used again.
        ShowBarItem(t, NextBarItem(bar, bar.index, key == VK_RIGHT ? 1 : -1), true, true);
        return true;
    }
    if (key == VK_ESCAPE && t.levels.size() == 1) {  // back to the bar, its item still highlighted
        CloseLevel(t);
        bar.open = false;
        bar.dropped = false;
        SetBarHighlight(t.owner, bar.index, false);
        return true;
    }
    return false;
}

// The mouse on the owner's bar: moving to another item while a popup is open opens that one instead, a
// press opens an item or closes the open one, a release on a command chooses it. False when the
// message is not about the bar.
bool BarMouse(Tracker& t, const MSG& msg) {
    if (msg.hwnd != t.owner ||
        (msg.message != WM_NCMOUSEMOVE && msg.message != WM_NCLBUTTONDOWN && msg.message != WM_NCLBUTTONUP)) {
        return false;
    }
    Tracker::Bar& bar = *t.bar;
    RECT window{};
    GetWindowRect(t.owner, &window);
    // Nonclient mouse messages carry screen coordinates, while the bar's layout is relative to the
    // window.
    const POINT at{GET_X_LPARAM(msg.lParam) - window.left, GET_Y_LPARAM(msg.lParam) - window.top};
    const int index = BarItemAt(bar.layout, at);
    if (index < 0) {
        // A press on the owner's frame away from the bar's items is passed on, and Filter then
        // ends the menu. Moves and releases there are swallowed.
        return msg.message != WM_NCLBUTTONDOWN;
    }
    const MenuItem& item = bar.layout.items[static_cast<size_t>(index)];
    switch (msg.message) {
        case WM_NCMOUSEMOVE:
            // In a mode started from the keyboard with no popup dropped, a mouse move leaves the
            // highlight where the arrows put it.
            if (index != bar.index && (bar.dropped || t.byMouse)) {
                ShowBarItem(t, index, bar.dropped, false);
            }
            break;
        case WM_NCLBUTTONDOWN:
            t.byMouse = true;
            if (index == bar.index && bar.open) {
                End(t, 0);
            } else {
                ShowBarItem(t, index, true, false);
            }
            break;
        default:
            // The release must land on the highlighted item, so dragging off a pressed command
            // before letting go does not choose it.
            if (index == bar.index && !item.submenu && Selectable(item) && Enabled(item)) {
                End(t, item.id);
            }
            break;
    }
    return true;
}

// The level and item under a point on one of the tracker's windows; false when it is on none of them.
bool HitTest(Tracker& t, HWND hwnd, LPARAM lParam, size_t& levelIndex, int& index) {
    for (size_t l = 0; l < t.levels.size(); ++l) {
        if (t.levels[l].window != hwnd) {
            continue;
        }
        levelIndex = l;
        // Stays -1 when the point is on the popup's border: the level is hit, but no item is.
        index = -1;
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        const auto& rects = t.levels[l].rects;
        for (size_t i = 0; i < rects.size(); ++i) {
            if (PtInRect(&rects[i], p)) {
                index = static_cast<int>(i);
            }
        }
        return true;
    }
    return false;
}

// The loop's view of one message; true when the menu used it.
bool Filter(Tracker& t, const MSG& msg) {
    const bool keyDown = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
    const bool character = msg.message == WM_CHAR || msg.message == WM_SYSCHAR;
    if (t.bar) {
        // The bar gets a key first; when it declines, Key below applies it to the open popup.
        if (keyDown && BarKey(t, msg.wParam)) {
            return true;
        }
        // With no popup shown, letters choose from the bar, with or without Alt. Once one is open,
        // plain letters go to its items and Alt characters are swallowed below.
        if (character && t.levels.empty()) {
            ChooseBarItem(t, MnemonicOf(t.bar->layout.items, static_cast<char>(msg.wParam)));
            return true;
        }
        if (BarMouse(t, msg)) {
            return true;
        }
    }
    if (keyDown) {
        Key(t, msg.wParam);
        return true;
    }
    if (msg.message == WM_CHAR && !t.levels.empty()) {
        Level& level = t.levels.back();
        const int index = MnemonicOf(level.items, static_cast<char>(msg.wParam));
        if (index >= 0) {
            // Highlighted first, so the owner gets WM_MENUSELECT for the item before a command
            // results; a greyed item gets no further than the highlight.
            Highlight(t, t.levels.size() - 1, index, false);
            Activate(t, t.levels.size() - 1, index);
        }
        return true;
    }
    // Swallowed so that the focused window does not receive the tail of a keystroke whose start
    // the menu used.
    if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP || msg.message == WM_SYSCHAR) {
        return true;
    }
    const bool down = msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN ||
                      msg.message == WM_MBUTTONDOWN || msg.message == WM_NCLBUTTONDOWN;
    const bool up = msg.message == WM_LBUTTONUP || msg.message == WM_RBUTTONUP;
    if (msg.message == WM_MOUSEMOVE || down || up) {
        size_t level = 0;
        int index = -1;
        if (!HitTest(t, msg.hwnd, msg.lParam, level, index)) {
            if (down) {
                End(t, 0);  // a click elsewhere cancels the menu
            }
            // Moves and releases outside the popups are dropped without ending the menu, so
            // letting go of the button that opened it does not close it.
            return true;
        }
        if (msg.message == WM_MOUSEMOVE) {
            // Over a border or separator the last highlighted item keeps its highlight.
            if (index >= 0 && Selectable(t.levels[level].items[static_cast<size_t>(index)])) {
                Highlight(t, level, index, true);
            }
        } else if (up && index >= 0) {
            // Items act on the release, not the press, so both a click and a press dragged onto an
            // item choose it.
            Highlight(t, level, index, true);
            Activate(t, level, index);
        }
        return true;
    }
    return false;
}

void DrawCheck(HDC dc, const RECT& r, COLORREF colour) {
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    // Centres an 8 by 8 mark. In a 17 by 17 rectangle at the origin, x and y are 4 and the first
    // stroke runs from (4, 7) through (6, 9) towards (11, 4); two more strokes below thicken it.
    const int x = r.left + (r.right - r.left - 8) / 2;
    const int y = r.top + (r.bottom - r.top - 8) / 2;
    for (int k = 0; k < 3; ++k) {
        MoveToEx(dc, x, y + k + 3, nullptr);
        LineTo(dc, x + 2, y + k + 5);
        LineTo(dc, x + 7, y + k);
    }
    // The pen has to leave the DC before it is deleted, since GDI does not delete a selected pen.
    SelectObject(dc, old);
    DeleteObject(pen);
}

void DrawArrow(HDC dc, const RECT& r, COLORREF colour) {
    const int x = r.right - kArrowWidth + 2;
    const int y = (r.top + r.bottom) / 2;
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    // LineTo leaves out its end point, so the four columns are 7, 5, 3 and 1 pixels high, a
    // triangle pointing right.
    for (int k = 0; k < 4; ++k) {
        MoveToEx(dc, x + k, y - 3 + k, nullptr);
        LineTo(dc, x + k, y + 4 - k);
    }
    SelectObject(dc, old);
    DeleteObject(pen);
}

// The classic look of an item the menu draws itself.
void DrawItem(HDC dc, const MenuItem& item, RECT r, bool selected) {
    if (item.type & MFT_SEPARATOR) {
        RECT line{r.left + 1, (r.top + r.bottom) / 2 - 1, r.right - 1, (r.top + r.bottom) / 2 + 1};
        DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
        return;
    }
    FillRect(dc, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_MENU));
    const bool grey = !Enabled(item);
    const COLORREF text =
        grey ? GetSysColor(COLOR_GRAYTEXT) : GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
    if (item.state & MF_CHECKED) {
        DrawCheck(dc, RECT{r.left, r.top, r.left + CheckWidth() + 4, r.bottom}, text);
    }
    RECT label{r.left + CheckWidth() + 4, r.top, r.right - kArrowWidth, r.bottom};
    // Without this, the second pass of text would paint its background over the embossed copy.
    SetBkMode(dc, TRANSPARENT);
    const std::string left = Before(item.text, '\t');
    const auto tab = item.text.find('\t');
    const auto paintText = [&](RECT at, COLORREF colour) {
        SetTextColor(dc, colour);
        // Label and shortcut share one rectangle, aligned to opposite sides; the gap Layout added
        // keeps them from touching.
        DrawTextA(dc, left.c_str(), static_cast<int>(left.size()), &at, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
        if (tab != std::string::npos) {
            const std::string right = item.text.substr(tab + 1);
            DrawTextA(dc, right.c_str(), static_cast<int>(right.size()), &at,
                      DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
        }
    };
    if (grey && !selected) {  // embossed
        // The light copy goes one pixel down and right and is drawn first, so that the grey text
        // lies on top of it.
        RECT shifted = label;
        OffsetRect(&shifted, 1, 1);
        paintText(shifted, GetSysColor(COLOR_BTNHIGHLIGHT));
    }
    paintText(label, text);
    if (item.submenu) {
        DrawArrow(dc, r, text);
    }
}

void Paint(HWND hwnd, Tracker& t, size_t levelIndex) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc) {
        EndPaint(hwnd, &ps);
        return;
    }
    RECT client;
    GetClientRect(hwnd, &client);
    // The whole client area is filled here because MenuWindowProc answers WM_ERASEBKGND without
    // drawing.
    FillRect(dc, &client, GetSysColorBrush(COLOR_MENU));
    DrawEdge(dc, &client, EDGE_RAISED, BF_RECT);
    const Level& level = t.levels[levelIndex];
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    for (size_t i = 0; i < level.items.size(); ++i) {
        const MenuItem& item = level.items[i];
        const bool selected = static_cast<int>(i) == level.highlight;
        if (item.type & MFT_OWNERDRAW) {
            DRAWITEMSTRUCT draw{};
            draw.CtlType = ODT_MENU;
            draw.itemID = item.id;
            draw.itemAction = ODA_DRAWENTIRE;
            draw.itemState = (selected ? ODS_SELECTED : 0) | ((item.state & MF_GRAYED) ? ODS_GRAYED : 0) |
                             ((item.state & MF_DISABLED) ? ODS_DISABLED : 0) |
                             ((item.state & MF_CHECKED) ? ODS_CHECKED : 0) |
                             ((item.state & MF_DEFAULT) ? ODS_DEFAULT : 0);
            // For menus this field carries the menu handle instead of a window.
            draw.hwndItem = reinterpret_cast<HWND>(level.menu);
            draw.hDC = dc;
            draw.rcItem = level.rects[i];
            draw.itemData = item.data;
            // Undoes whatever fonts, colours or clipping the owner leaves in the DC, which would
            // otherwise carry over to the next items.
            const int saved = SaveDC(dc);
            SendMessageA(t.owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw));
            RestoreDC(dc, saved);
        } else {
            DrawItem(dc, item, level.rects[i], selected);
        }
    }
    SelectObject(dc, oldFont);
    EndPaint(hwnd, &ps);
}

}  // namespace

LRESULT MenuWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* tracker = reinterpret_cast<Tracker*>(GetWindowLongPtrA(hwnd, kTrackerSlot));
    const auto level = static_cast<size_t>(GetWindowLongPtrA(hwnd, kLevelSlot));
    // The slots are still zero while CreateWindowExA runs, and the level is already popped when
    // the window is destroyed. Messages from both phases fail this test and get default handling.
    const bool ours = tracker && level < tracker->levels.size() && tracker->levels[level].window == hwnd;
    switch (msg) {
        case WM_PAINT:
            if (ours) {
                Paint(hwnd, *tracker, level);
                return 0;
            }
            break;
        case WM_ERASEBKGND:
            return 1;
        case WM_MOUSEACTIVATE:
            // A click on the popup must not take activation from the owner.
            return MA_NOACTIVATE;
        case MN_GETHMENU:
            return ours ? reinterpret_cast<LRESULT>(tracker->levels[level].menu) : 0;
        default:
            break;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

namespace {

// The loop until the menu ends. Keys and clicks go to the menu; other messages are dispatched. At idle
// points a test's script may act: on the first level's window when one is shown, else on the thread.
void RunLoop(Tracker& t, bool& quit, int& quitCode) {
    const ui::detail::ModalHooks hooks = ui::detail::CurrentModalHooks();
    HWND shown = nullptr;
    bool first = true;
    // Reports a change of the first level's window to the hooks. Moving along the bar replaces
    // that window, so the old one is reported closed and the new one opened, and first is set
    // again for the new one.
    auto follow = [&] {
        HWND now = t.levels.empty() ? nullptr : t.levels.front().window;
        if (now == shown) {
            return;
        }
        if (shown && hooks.openedOrClosed) {
            hooks.openedOrClosed(shown, false);
        }
        shown = now;
        first = true;
        if (shown && hooks.openedOrClosed) {
            hooks.openedOrClosed(shown, true);
        }
    };
    while (!t.ended) {
        follow();
        // Tested on each turn, since a dispatched message may have destroyed the owner or
        // cancelled the menu.
        if (t.cancelled->load() || !IsWindow(t.owner)) {
            End(t, 0);
            break;
        }
        MSG msg;
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            base::Duration wake = base::kForever;
            if (shown && hooks.idle && IsWindow(shown)) {
                wake = hooks.idle(shown, first);
                first = false;
            } else if (!shown && hooks.threadIdle) {
                wake = hooks.threadIdle();
            }
            // The hook itself may have ended or cancelled the menu; waiting then could block with
            // nothing left to wake the loop.
            if (!t.ended && !t.cancelled->load()) {
                ui::detail::WaitForMessage(wake);
            }
            continue;
        }
        if (msg.message == WM_QUIT) {
            // PeekMessageA has already removed the quit message, so its code is kept for
            // RunMenuMode to post again for the outer loop.
            quit = true;
            quitCode = static_cast<int>(msg.wParam);
            End(t, 0);
            break;
        }
        // PeekMessageA also delivers messages sent from other threads, and their handlers may have
        // cancelled the menu since the test above.
        if (t.cancelled->load()) {
            End(t, 0);
            break;
        }
        if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
            TranslateMessage(&msg);  // a letter's character follows its key: mnemonics
        }
        if (!Filter(t, msg)) {
            DispatchMessageA(&msg);
        }
    }
    const bool destroyed = t.cancelled->load();
    while (!t.levels.empty()) {
        if (destroyed) {  // the menus are gone: only the windows remain to close
            DestroyWindow(t.levels.back().window);
            t.levels.pop_back();
        } else {
            CloseLevel(t);
        }
    }
    if (destroyed) {
        t.chosen = 0;
    }
    tCurrent = nullptr;
    // follow does not run after the last turn, so the closing of the last window is reported here.
    if (shown && hooks.openedOrClosed) {
        hooks.openedOrClosed(shown, false);
    }
}

// Runs a menu mode the tracker was set up for; `start` opens what shows first.
UINT RunMenuMode(Tracker& t, bool popup, const std::function<void()>& start) {
    // Set before the first message goes out, so an owner that tries to start another menu from its
    // handler is refused.
    tCurrent = &t;
    SendMessageA(t.owner, WM_ENTERMENULOOP, popup ? TRUE : FALSE, 0);
    bool quit = false;
    int quitCode = 0;
    start();
    // A popup that failed to open leaves nothing to track; a bar runs the loop even with just an
    // item highlighted.
    if (t.bar || !t.levels.empty()) {
        RunLoop(t, quit, quitCode);
    }
    // RunLoop clears this too, but it may not have run.
    tCurrent = nullptr;
    if (t.bar) {
        SetBarHighlight(t.owner, -1, false);
    }
    if (IsWindow(t.owner)) {
        SendMessageA(t.owner, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
        SendMessageA(t.owner, WM_EXITMENULOOP, popup ? TRUE : FALSE, 0);
    }
    if (quit) {
        // Posted after the closing notifications, so the quit reaches the caller's loop once the
        // menu mode is over.
        PostQuitMessage(quitCode);
    }
    return t.chosen;
}

}  // namespace

// Runs a popup menu and returns when it closes. With TPM_RETURNCMD the result is the chosen id, 0
// for none, and no WM_COMMAND is posted; otherwise it is TRUE even when nothing was chosen.
BOOL Track(HMENU menu, UINT flags, POINT at, HWND owner) {
    if (!IsMenu(menu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    if (!IsWindow(owner) || tCurrent) {
        SetLastError(tCurrent ? ERROR_POPUP_ALREADY_ACTIVE : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Tracker t;
    t.owner = owner;
    t.flags = flags;
    const UINT chosen = RunMenuMode(t, true, [&] { OpenLevel(t, menu, at, 0); });
    if (flags & TPM_RETURNCMD) {
        return static_cast<BOOL>(chosen);
    }
    if (chosen && !(flags & TPM_NONOTIFY) && IsWindow(owner)) {
        // Posted rather than sent, so the owner handles the command after this call has unwound
        // and may open another menu from it.
        PostMessageA(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen), 0), 0);
    }
    return TRUE;
}

// Runs menu mode on a window's bar. False means it did not start, because the bar has no items or
// this thread is already tracking; true says nothing about a choice. A negative index starts at
// the first selectable item.
bool TrackBar(HWND hwnd, int index, bool open, bool byMouse) {
    BarLayout layout = LayoutBar(hwnd);
    if (tCurrent || layout.items.empty()) {
        return false;
    }
    Tracker t;
    t.owner = hwnd;
    t.byMouse = byMouse;
    t.bar = Tracker::Bar{std::move(layout), -1, false};
    const HMENU menu = t.bar->layout.menu;
    const UINT chosen = RunMenuMode(t, false, [&] {
        SendMessageA(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
        // The bar's own menu never becomes a Level, so Publish does not cover it; its flag is
        // registered here and removed after the mode ends.
        MenuTable::Instance().With(menu, [&](Menu& m) { m.trackerCancelled = t.cancelled; });
        const int first = index >= 0 ? index : NextBarItem(*t.bar, -1, 1);
        if (open && !byMouse) {
            // A command on the bar calls End at once; RunLoop then finds ended set and leaves
            // without reading a message.
            ChooseBarItem(t, first);
        } else {  // a press shows a command on the bar pushed until the release chooses it
            ShowBarItem(t, first, open, false);
        }
    });
    MenuTable::Instance().With(menu, [&](Menu& m) { m.trackerCancelled = nullptr; });
    if (chosen && IsWindow(hwnd)) {
        PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen), 0), 0);
    }
    return true;
}

bool TrackSystemMenu(HWND hwnd, bool byMouse) {
    HMENU menu = GetSystemMenu(hwnd, FALSE);
    ui::detail::FrameLayout frame;
    RECT window{};
    if (tCurrent || !menu || !ui::detail::LayoutFrame(hwnd, frame) || !GetWindowRect(hwnd, &window)) {
        return false;
    }
    // Below the window's icon, or the caption's left end.
    const RECT& under = !IsRectEmpty(&frame.sysIcon) ? frame.sysIcon : frame.caption;
    // For a window at (100, 50) and an icon with left 4 and bottom 20, the menu opens at (104,
    // 71). If the caption is empty as well, the border width is the offset both ways.
    const POINT at{window.left + (IsRectEmpty(&under) ? frame.border : under.left),
                   window.top + (IsRectEmpty(&under) ? frame.border : under.bottom + 1)};
    Tracker t;
    t.owner = hwnd;
    t.system = true;
    t.byMouse = byMouse;
    const UINT chosen = RunMenuMode(t, false, [&] {
        SendMessageA(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
        if (OpenLevel(t, menu, at, 0) && !byMouse) {
            // From the keyboard the first selectable item starts highlighted; in a freshly built
            // window menu that is the greyed Restore.
            Highlight(t, 0, NextSelectable(t.levels[0], -1, 1), false);
        }
    });
    if (chosen && IsWindow(hwnd)) {
        // The ids here are SC_ commands, so the choice goes out as WM_SYSCOMMAND, not WM_COMMAND.
        PostMessageA(hwnd, WM_SYSCOMMAND, chosen, 0);
    }
    return true;
}

// Reaches only a menu tracked by the calling thread, and only marks it ended; the popups close
// when control returns to RunLoop.
bool EndTracking() {
    if (!tCurrent) {
        return false;
    }
    End(*tCurrent, 0);
    return true;
}

}  // namespace ui::menus

extern "C" {

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    return ui::menus::Track(menu, flags, POINT{x, y}, owner);
}

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const TPMPARAMS*) {
    return ui::menus::Track(menu, flags, POINT{x, y}, owner);
}

BOOL EndMenu() {
    return ui::menus::EndTracking() ? TRUE : FALSE;
}

// Gives an item's rectangle in screen coordinates, from a fresh layout for the window's bar, or
// from the menu table for an open popup. On failure with a non-null rect, the rectangle is zeroed.
BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT item, LPRECT rect) {
    if (!rect) {
        return FALSE;
    }
    if (hwnd && menu && menu == GetMenu(hwnd)) {  // an item of the window's bar
        const ui::menus::BarLayout bar = ui::menus::LayoutBar(hwnd);
        RECT window{};
        if (item >= bar.rects.size() || !GetWindowRect(hwnd, &window)) {
            *rect = RECT{};
            return FALSE;
        }
        *rect = bar.rects[item];
        OffsetRect(rect, window.left, window.top);
        return TRUE;
    }
    HWND window = nullptr;
    RECT found{};
    ui::menus::MenuTable::Instance().With(menu, [&](ui::menus::Menu& m) {
        // window stays null both for a menu that is not shown and for a position past its last
        // item, and the call then fails.
        if (m.window && item < m.rects.size()) {
            window = m.window;
            found = m.rects[item];
        }
    });
    if (!window) {
        *rect = RECT{};
        return FALSE;
    }
    // Maps the rectangle as its two corner points; the null target stands for the screen.
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&found), 2);
    *rect = found;
    return TRUE;
}

// Finds the position of the item under a screen point in an open popup; -1 when the menu is not
// shown or the point is on no item.
int MenuItemFromPoint(HWND, HMENU menu, POINT screen) {
    HWND window = nullptr;
    std::vector<RECT> rects;
    ui::menus::MenuTable::Instance().With(menu, [&](ui::menus::Menu& m) {
        window = m.window;
        rects = m.rects;
    });
    if (!window) {
        return -1;
    }
    ScreenToClient(window, &screen);
    for (size_t i = 0; i < rects.size(); ++i) {
        if (PtInRect(&rects[i], screen)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // extern "C"
