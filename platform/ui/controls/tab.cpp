// The tab control: a row of tabs over a display area. A click or an arrow key asks the parent first
// (TCN_SELCHANGING; a non-zero answer keeps the current tab), then selects and sends TCN_SELCHANGE.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/controls/control_state.h"
#include "platform/ui/desktop_state.h"

namespace ui::controls {

// Keeps a list of tabs and the index of the selected one, and draws them as a row over a raised
// body. TabMessage answers the messages; a click or an arrow key goes on to ChangeTo, while a
// program's TCM_SETCURSEL sets the index directly and notifies nobody. TabRects is the one source
// of tab geometry for painting, hit testing and TCM_GETITEMRECT, and RowHeight also decides where
// the body starts. Both measure anew with the control's font at each call, so no stored layout has
// to follow a new text or font.
HFONT ControlFont(HWND hwnd);
// True means the message was handled and result holds the answer to return; on false the caller
// goes on with the message.
bool HandleFontMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

namespace {

constexpr int kPadding = 6;

struct Tab {
    std::string text;
    int image = -1;
    LPARAM param = 0;
};

struct Tabs {
    std::vector<Tab> tabs;
    // An index into tabs, and -1 exactly while there are no tabs: the first insertion selects tab
    // 0, and TCM_SETCURSEL refuses an index outside the list.
    int selected = -1;
    HIMAGELIST images = nullptr;
};

StateTable<Tabs>& States() {
    static StateTable<Tabs> table;
    return table;
}

// The font must be selected into the DC before its metrics are read. A font 13 pixels high gives a
// row of 19.
int RowHeight(HWND hwnd) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, ControlFont(hwnd));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return tm.tmHeight + 6;
}

// Lays the tabs edge to edge from x = 2, each as wide as its text plus the padding on both sides.
// Text widths of 30 and 40 give tabs from 2 to 44 and from 44 to 96.
std::vector<RECT> TabRects(HWND hwnd, const Tabs& t) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, ControlFont(hwnd));
    int height = RowHeight(hwnd);
    std::vector<RECT> rects;
    int x = 2;
    for (const Tab& tab : t.tabs) {
        SIZE size{};
        GetTextExtentPoint32A(dc, tab.text.c_str(), static_cast<int>(tab.text.size()), &size);
        int width = size.cx + 2 * kPadding;
        rects.push_back(RECT{x, 2, x + width, 2 + height});
        x += width;
    }
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return rects;
}

// Indexes outside the list and the current tab are refused before the parent hears anything.
// Callers can therefore pass an index unchecked: -1 from a missed hit test, or one step past
// either end from an arrow key, which does not wrap.
bool ChangeTo(HWND hwnd, Tabs& t, int index) {
    if (index < 0 || index >= static_cast<int>(t.tabs.size()) || index == t.selected) {
        return false;
    }
    NMHDR h{};
    if (NotifyParent(hwnd, h, TCN_SELCHANGING)) {
        return false;
    }
    // The index changes between the two notifications, so a parent that sends TCM_GETCURSEL gets
    // the old tab during TCN_SELCHANGING and the new one during TCN_SELCHANGE.
    t.selected = index;
    InvalidateRect(hwnd, nullptr, TRUE);
    NotifyParent(hwnd, h, TCN_SELCHANGE);
    return true;
}

void Paint(HWND hwnd, Tabs& t, HDC hdc) {
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(hdc, &client, GetSysColorBrush(COLOR_BTNFACE));
    int height = RowHeight(hwnd);
    RECT body{client.left, 2 + height, client.right, client.bottom};
    DrawEdge(hdc, &body, EDGE_RAISED, BF_RECT | BF_SOFT);
    HGDIOBJ old = SelectObject(hdc, ControlFont(hwnd));
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
    auto rects = TabRects(hwnd, t);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        RECT r = rects[i];
        bool selected = static_cast<int>(i) == t.selected;
        if (selected) {
            // The row starts at 2, 2, which leaves room for the selected tab to grow by two pixels
            // to the left and upwards.
            InflateRect(&r, 2, 0);
            r.top -= 2;
            r.bottom += 1;  // the selected tab joins the body
        }
        FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(hdc, &r, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT | BF_SOFT);
        // The text keeps the ungrown rectangle, so a label does not shift when its tab is
        // selected.
        RECT text = rects[i];
        DrawTextA(hdc, t.tabs[i].text.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        if (selected && GetFocus() == hwnd) {
            InflateRect(&text, -3, -3);
            DrawFocusRect(hdc, &text);
        }
    }
    SelectObject(hdc, old);
}

// Takes over only the fields named in the mask, so TCM_SETITEMA can change one and keep the rest.
// A null text pointer leaves the old text.
void ApplyItem(Tab& tab, const TCITEMA& in) {
    if ((in.mask & TCIF_TEXT) && in.pszText) {
        tab.text = in.pszText;
    }
    if (in.mask & TCIF_IMAGE) {
        tab.image = in.iImage;
    }
    if (in.mask & TCIF_PARAM) {
        tab.param = in.lParam;
    }
}

LRESULT TabMessage(HWND hwnd, Tabs& t, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (LRESULT font; HandleFontMessage(hwnd, msg, wParam, lParam, font)) {
        return font;
    }
    int count = static_cast<int>(t.tabs.size());
    auto valid = [&](WPARAM i) { return static_cast<int>(i) >= 0 && static_cast<int>(i) < count; };
    switch (msg) {
        case TCM_GETITEMCOUNT:
            return count;
        case TCM_INSERTITEMA: {
            auto* in = reinterpret_cast<const TCITEMA*>(lParam);
            if (!in) {
                return -1;
            }
            int at = std::clamp(static_cast<int>(wParam), 0, count);
            Tab tab;
            ApplyItem(tab, *in);
            t.tabs.insert(t.tabs.begin() + at, std::move(tab));
            if (t.selected < 0) {
                t.selected = 0;
            } else if (t.selected >= at) {
                // The selected tab has moved one place to the right: with tab 1 selected, an
                // insertion at 0 makes it tab 2.
                ++t.selected;
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return at;
        }
        case TCM_SETITEMA:
            if (!valid(wParam) || !lParam) {
                return FALSE;
            }
            ApplyItem(t.tabs[wParam], *reinterpret_cast<const TCITEMA*>(lParam));
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case TCM_GETITEMA: {
            auto* out = reinterpret_cast<TCITEMA*>(lParam);
            if (!valid(wParam) || !out) {
                return FALSE;
            }
            const Tab& tab = t.tabs[wParam];
            if ((out->mask & TCIF_TEXT) && out->pszText) {
                ui::detail::CopyText(tab.text, out->pszText, out->cchTextMax);
            }
            if (out->mask & TCIF_IMAGE) {
                out->iImage = tab.image;
            }
            if (out->mask & TCIF_PARAM) {
                out->lParam = tab.param;
            }
            return TRUE;
        }
        case TCM_DELETEITEM:
            if (!valid(wParam)) {
                return FALSE;
            }
            t.tabs.erase(t.tabs.begin() + static_cast<int>(wParam));
            if (t.selected >= static_cast<int>(t.tabs.size()) || t.selected == static_cast<int>(wParam)) {
                t.selected = t.tabs.empty() ? -1 : std::min(t.selected, static_cast<int>(t.tabs.size()) - 1);
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case TCM_DELETEALLITEMS:
            t.tabs.clear();
            t.selected = -1;
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case TCM_GETCURSEL:
        case TCM_GETCURFOCUS:
            return t.selected;
        case TCM_SETCURSEL:
        case TCM_SETCURFOCUS: {
            if (!valid(wParam)) {
                return -1;
            }
            int old = std::exchange(t.selected, static_cast<int>(wParam));
            InvalidateRect(hwnd, nullptr, TRUE);
            return old;
        }
        case TCM_GETITEMRECT: {
            auto rects = TabRects(hwnd, t);
            if (!valid(wParam) || !lParam) {
                return FALSE;
            }
            *reinterpret_cast<RECT*>(lParam) = rects[wParam];
            return TRUE;
        }
        case TCM_HITTEST: {
            auto* info = reinterpret_cast<TCHITTESTINFO*>(lParam);
            if (!info) {
                return -1;
            }
            auto rects = TabRects(hwnd, t);
            for (std::size_t i = 0; i < rects.size(); ++i) {
                // PtInRect leaves out the right and bottom edges, so a point on the x shared by
                // two neighbours belongs to the right-hand tab only.
                if (PtInRect(&rects[i], info->pt)) {
                    info->flags = TCHT_ONITEM;
                    return static_cast<LRESULT>(i);
                }
            }
            info->flags = TCHT_NOWHERE;
            return -1;
        }
        case TCM_ADJUSTRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (!r) {
                return 0;
            }
            // The tab row with its offset of 2, plus 2 for the body's edge. With a row height of
            // 19 this is 23, so a window rectangle of 0, 0, 200, 100 gives a display area of 2,
            // 23, 198, 98. The other direction reverses it exactly.
            int top = 2 + RowHeight(hwnd) + 2;
            if (wParam) {  // display area to window rectangle
                r->left -= 2;
                r->right += 2;
                r->bottom += 2;
                r->top -= top;
            } else {
                r->left += 2;
                r->right -= 2;
                r->bottom -= 2;
                r->top += top;
            }
            return 0;
        }
        case TCM_SETIMAGELIST:
            return reinterpret_cast<LRESULT>(std::exchange(t.images, reinterpret_cast<HIMAGELIST>(lParam)));
        case TCM_GETIMAGELIST:
            return reinterpret_cast<LRESULT>(t.images);
        case WM_GETDLGCODE:
            // Keeps a dialog from taking the arrow keys to move between controls, so that
            // WM_KEYDOWN sees them.
            return DLGC_WANTARROWS;
        case WM_LBUTTONDOWN: {
            TCHITTESTINFO info{POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, 0};
            int index =
                static_cast<int>(TabMessage(hwnd, t, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)));
            ChangeTo(hwnd, t, index);
            NMHDR h{};
            NotifyParent(hwnd, h, NM_CLICK);
            return 0;
        }
        case WM_KEYDOWN:
            if (wParam == VK_LEFT) {
                ChangeTo(hwnd, t, t.selected - 1);
            } else if (wParam == VK_RIGHT) {
                ChangeTo(hwnd, t, t.selected + 1);
            }
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            // Paint draws the focus rectangle only while the control has the focus, so gaining and
            // losing it both need a repaint.
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            PaintWith(hwnd, wParam, [&](HDC hdc) { Paint(hwnd, t, hdc); });
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

LRESULT TabProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The control's own font goes with its window.
    const auto dropFont = [&] {
        LRESULT ignored;
        HandleFontMessage(hwnd, msg, wParam, lParam, ignored);
    };
    // NoControlStep stands where TooltipProc passes its set-up step; a Tabs needs nothing beyond
    // its initial values.
    return ControlProc(States(), hwnd, msg, wParam, lParam, TabMessage, NoControlStep{}, dropFont);
}

}  // namespace ui::controls
