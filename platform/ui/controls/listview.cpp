// The list view in report view: rows of cells under a header, with item states, data, images, text
// callbacks, sorting, hit tests, scrolling, full-row selection, grid lines and custom drawing. Row height
// follows the font, so callers that compute cells from item rectangles see the same geometry as the paint.

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/controls/control_state.h"
#include "platform/ui/desktop_state.h"

namespace ui::controls {

// Shows rows of text cells under a child header window and handles selection, scrolling, sorting
// and info tips. ListMessage dispatches on the window's ListView: rows hold the data, while column
// widths, formats and order live in the header and are asked from it by message. A column is not a
// sub-item: subItems turns a column index into an index in a row's cells, and its entries must
// match the header's items one for one. Painting, hit tests and item rectangles share RowHeight,
// HeaderHeight and Order, so they agree. State changes go through SetState, which asks and informs
// the parent.
LRESULT HeaderProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace {

// Space before the icon or label of sub-item 0, and once more between icon and label.
constexpr int kLabelMargin = 2;
// Left margin of the other sub-items and right margin of every cell; automatic column widths add
// it twice.
constexpr int kSubItemMargin = 6;
constexpr int kWheelRows = 3;

// With callback set, text is empty and CellText asks the parent each time the text is needed.
struct Cell {
    std::string text;
    bool callback = false;
};

struct Row {
    // May be shorter than the number of columns: adding a column leaves existing rows alone, and
    // CellText gives an empty string for a missing cell. Entry 0 must exist, since sorted
    // insertion reads it directly.
    std::vector<Cell> cells;  // by sub-item
    // Index into the small image list; a negative value draws no image and keeps no room for one.
    int image = 0;
    LPARAM param = 0;
    UINT state = 0;
    int indent = 0;
};

struct ListView {
    std::vector<Row> rows;
    // Same length and same index as the header's items. If the two got out of step, widths would
    // be paired with the wrong texts, so adding or deleting a column must change both.
    std::vector<int> subItems;  // sub-item shown by each column
    HWND header = nullptr;
    HFONT font = nullptr;
    HIMAGELIST small = nullptr;
    HIMAGELIST normal = nullptr;
    HIMAGELIST state = nullptr;
    DWORD exStyle = 0;
    // CLR_DEFAULT stands for a system colour that is looked up at each use, so a new system colour
    // shows at the next paint.
    COLORREF background = CLR_DEFAULT;
    COLORREF text = CLR_DEFAULT;
    COLORREF textBack = CLR_DEFAULT;
    // First row shown under the header. Vertical scrolling goes by whole rows, while scrollX
    // counts pixels.
    int top = 0;
    int scrollX = 0;
    // Row from which a Shift selection is measured, or -1. Inserting and deleting rows adjust it
    // so that it stays with the same row.
    int mark = -1;
    bool focused = false;
    // Info tips: the tooltip window (made on first use) and the item the cursor rests on.
    HWND tips = nullptr;
    // Row and column last seen under the cursor, -1 for none. Each mouse move is compared with
    // them to tell a new item from the same one.
    int tipRow = -1;
    int tipColumn = -1;
};

// Separate from the header's function of the same name, because each sits in its own file's
// unnamed namespace.
StateTable<ListView>& States() {
    static StateTable<ListView> table;
    return table;
}

DWORD StyleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
}

// Only CLR_DEFAULT is replaced. CLR_NONE passes through, and PaintCell takes it to mean no fill.
COLORREF Resolve(COLORREF c, int system) {
    return c == CLR_DEFAULT ? GetSysColor(system) : c;
}

// Text metrics belong to the font selected in a DC, so the font goes into a borrowed one, and the
// old font goes back before the release.
int FontHeight(HWND hwnd, HFONT font) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return tm.tmHeight;
}

// A font 13 pixels high gives 16; with 16-pixel small icons, 17 is larger and wins. The height is
// worked out at each call, so a new font or image list takes effect with no stored value to
// refresh.
int RowHeight(HWND hwnd, const ListView& lv) {
    int height = FontHeight(hwnd, lv.font) + 3;
    int cx = 0, cy = 0;
    if (lv.small && ImageList_GetIconSize(lv.small, &cx, &cy)) {
        height = std::max(height, cy + 1);
    }
    return height;
}

// Reads the header window's actual size, so LayoutHeader must have placed it first. With
// LVS_NOCOLUMNHEADER the rows start at 0.
int HeaderHeight(HWND hwnd, const ListView& lv) {
    if (!lv.header || (StyleOf(hwnd) & LVS_NOCOLUMNHEADER)) {
        return 0;
    }
    RECT r;
    GetWindowRect(lv.header, &r);
    return r.bottom - r.top;
}

int ColumnCount(const ListView& lv) {
    return static_cast<int>(lv.subItems.size());
}

// The width is kept by the header only. For a column it does not know, the header leaves the
// structure alone and the result is 0.
int ColumnWidth(const ListView& lv, int column) {
    HDITEMA item{};
    item.mask = HDI_WIDTH;
    SendMessageA(lv.header, HDM_GETITEMA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
    return item.cxy;
}

int ColumnFormat(const ListView& lv, int column) {
    HDITEMA item{};
    item.mask = HDI_FORMAT;
    SendMessageA(lv.header, HDM_GETITEMA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
    return item.fmt;
}

// Column indexes from left to right. The array is sized from subItems, and the header fills it
// only if all its items fit, which is one more reason to keep the two in step. With no columns
// there is nothing to ask for.
std::vector<int> Order(const ListView& lv) {
    std::vector<int> order(static_cast<std::size_t>(ColumnCount(lv)));
    if (!order.empty()) {
        SendMessageA(lv.header, HDM_GETORDERARRAY, order.size(), reinterpret_cast<LPARAM>(order.data()));
    }
    return order;
}

int TotalWidth(const ListView& lv) {
    int total = 0;
    for (int c = 0; c < ColumnCount(lv); ++c) {
        total += ColumnWidth(lv, c);
    }
    return total;
}

// Counts whole rows only: 200 pixels less a 20-pixel header, over 16-pixel rows, gives 180 / 16 =
// 11. The 4 pixels left show part of one more row, which Paint allows for. The outer max covers a
// window shorter than its header.
int PerPage(HWND hwnd, const ListView& lv) {
    RECT c;
    GetClientRect(hwnd, &c);
    return std::max(0, (c.bottom - HeaderHeight(hwnd, lv)) / std::max(1, RowHeight(hwnd, lv)));
}

// The result may lie outside the visible area, and nothing is clipped here. With a 20-pixel
// header, 16-pixel rows and top = 3, row 5 starts at 20 + 2 * 16 = 52, while row 2 starts at 4,
// behind the header.
RECT RowRect(HWND hwnd, const ListView& lv, int row) {
    int h = RowHeight(hwnd, lv);
    int y = HeaderHeight(hwnd, lv) + (row - lv.top) * h;
    return RECT{-lv.scrollX, y, TotalWidth(lv) - lv.scrollX, y + h};
}

// column is a header index, not a sub-item. One that is missing from the order gives a rectangle
// of no width at the row's right end.
RECT CellRect(HWND hwnd, const ListView& lv, int row, int column) {
    RECT r = RowRect(hwnd, lv, row);
    int left = -lv.scrollX;
    for (int c : Order(lv)) {
        int w = ColumnWidth(lv, c);
        if (c == column) {
            return RECT{left, r.top, left + w, r.bottom};
        }
        left += w;
    }
    return RECT{left, r.top, left, r.bottom};
}

int IconWidth(const ListView& lv) {
    int cx = 0, cy = 0;
    return lv.small && ImageList_GetIconSize(lv.small, &cx, &cy) ? cx : 0;
}

LRESULT Notify(HWND hwnd, NMHDR& header, UINT code) {
    return NotifyParent(hwnd, header, code);
}

// The text of a cell, asked from the parent when it is a callback.
std::string CellText(HWND hwnd, ListView& lv, int row, int sub) {
    // row must be in range; the callers here check it first.
    Row& r = lv.rows[static_cast<std::size_t>(row)];
    if (sub < static_cast<int>(r.cells.size()) && !r.cells[static_cast<std::size_t>(sub)].callback) {
        return r.cells[static_cast<std::size_t>(sub)].text;
    }
    if (sub >= static_cast<int>(r.cells.size())) {
        return {};
    }
    char buffer[1024] = {};
    NMLVDISPINFOA info{};
    info.item.mask = LVIF_TEXT;
    info.item.iItem = row;
    info.item.iSubItem = sub;
    // The parent may fill this buffer or point pszText at text of its own, so the answer is read
    // through pszText and not from buffer. The length is cut at 1023 characters if no terminator
    // turns up before that.
    info.item.pszText = buffer;
    info.item.cchTextMax = sizeof buffer;
    info.item.lParam = r.param;
    Notify(hwnd, info.hdr, LVN_GETDISPINFOA);
    if (!info.item.pszText) {
        return {};
    }
    return std::string(info.item.pszText, strnlen(info.item.pszText, sizeof buffer - 1));
}

// Changes a row's state bits, asking the parent first; false when refused or unchanged.
bool ChangeState(HWND hwnd, ListView& lv, int row, UINT state, UINT mask) {
    Row& r = lv.rows[static_cast<std::size_t>(row)];
    // Bits outside mask are kept. A row that is focused and selected has 1 | 2 = 3; state 0 with
    // mask LVIS_SELECTED leaves 3 & ~2 = 1, so only the selection goes.
    UINT next = (r.state & ~mask) | (state & mask);
    // No change means no notification. Callers can therefore loop over all rows freely:
    // deselecting 1000 rows of which one is selected tells the parent about that one row.
    if (next == r.state) {
        return false;
    }
    NMLISTVIEW nm{};
    nm.iItem = row;
    nm.uNewState = next;
    nm.uOldState = r.state;
    nm.uChanged = LVIF_STATE;
    nm.lParam = r.param;
    if (Notify(hwnd, nm.hdr, LVN_ITEMCHANGING)) {
        return false;
    }
    r.state = next;
    InvalidateRect(hwnd, nullptr, TRUE);
    return true;
}

// Clears the rows that compete for focus or single selection, has ChangeState ask the parent and
// store the bits, and reports LVN_ITEMCHANGED only if that went through. An invalid row is
// ignored.
void SetState(HWND hwnd, ListView& lv, int row, UINT state, UINT mask) {
    if (row < 0 || row >= static_cast<int>(lv.rows.size())) {
        return;
    }
    Row& r = lv.rows[static_cast<std::size_t>(row)];
    // Saved now because ChangeState overwrites r.state, and the notification below needs both
    // values.
    UINT old = r.state;
    // One focused row and, with single selection, one selected row.
    if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED)) {
        for (int i = 0; i < static_cast<int>(lv.rows.size()); ++i) {
            if (i != row && (lv.rows[static_cast<std::size_t>(i)].state & LVIS_FOCUSED)) {
                // The state passed on is 0, so the inner call does not enter this branch again and
                // the recursion ends after one level.
                SetState(hwnd, lv, i, 0, LVIS_FOCUSED);
            }
        }
    }
    if ((mask & LVIS_SELECTED) && (state & LVIS_SELECTED) && (StyleOf(hwnd) & LVS_SINGLESEL)) {
        for (int i = 0; i < static_cast<int>(lv.rows.size()); ++i) {
            if (i != row && (lv.rows[static_cast<std::size_t>(i)].state & LVIS_SELECTED)) {
                SetState(hwnd, lv, i, 0, LVIS_SELECTED);
            }
        }
    }
    if (!ChangeState(hwnd, lv, row, state, mask)) {
        return;
    }
    NMLISTVIEW nm{};
    nm.iItem = row;
    nm.uNewState = r.state;
    nm.uOldState = old;
    nm.uChanged = LVIF_STATE;
    nm.lParam = r.param;
    Notify(hwnd, nm.hdr, LVN_ITEMCHANGED);
}

// Scrolls no further than needed: with 5 rows to a page and top at 0, row 7 sets top to 7 - 5 + 1
// = 3, which shows rows 3 to 7. page is at least 1, so in a very low window the row still ends up
// at the top.
void EnsureVisible(HWND hwnd, ListView& lv, int row) {
    int page = std::max(1, PerPage(hwnd, lv));
    if (row < lv.top) {
        lv.top = row;
    } else if (row >= lv.top + page) {
        lv.top = row - page + 1;
    }
    lv.top = std::clamp(lv.top, 0, std::max(0, static_cast<int>(lv.rows.size()) - 1));
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Positive values move towards the end of the list. top stops where the last page is full: 100
// rows at 10 to a page stop at 90, and a list shorter than a page stays at 0.
void ScrollRows(HWND hwnd, ListView& lv, int rows) {
    int maxTop = std::max(0, static_cast<int>(lv.rows.size()) - PerPage(hwnd, lv));
    lv.top = std::clamp(lv.top + rows, 0, maxTop);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Has to run after whatever changes the header's height, the total width or scrollX. The header
// window itself is shifted left by scrollX, which keeps headings above their cells: a client 200
// wide with 300 pixels of columns and scrollX 50 gives left -50 and right 250.
void LayoutHeader(HWND hwnd, ListView& lv) {
    if (!lv.header) {
        return;
    }
    RECT c;
    GetClientRect(hwnd, &c);
    c.left = -lv.scrollX;
    // Reaches at least to the client's right edge, so the bar also spans the window when the
    // columns are narrow.
    c.right = std::max<LONG>(c.right, TotalWidth(lv) - lv.scrollX);
    WINDOWPOS pos{};
    HDLAYOUT layout{&c, &pos};
    SendMessageA(lv.header, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout));
    bool hidden = (StyleOf(hwnd) & LVS_NOCOLUMNHEADER) != 0;
    SetWindowPos(lv.header, nullptr, pos.x, pos.y, pos.cx, pos.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE | (hidden ? SWP_HIDEWINDOW : SWP_SHOWWINDOW));
}

// Hit test in client coordinates: the row, the column and the LVHT_ flags.
int HitTest(HWND hwnd, ListView& lv, POINT p, int& column, UINT& flags) {
    column = -1;
    RECT c;
    GetClientRect(hwnd, &c);
    int hh = HeaderHeight(hwnd, lv);
    if (p.y < hh) {
        flags = LVHT_ABOVE;
        return -1;
    }
    if (p.y >= c.bottom) {
        flags = LVHT_BELOW;
        return -1;
    }
    // With a 20-pixel header, 16-pixel rows and top = 3, y = 60 gives 3 + 40 / 16 = 5. The max
    // guards the division.
    int row = lv.top + (p.y - hh) / std::max(1, RowHeight(hwnd, lv));
    if (row >= static_cast<int>(lv.rows.size())) {
        flags = LVHT_NOWHERE;
        return -1;
    }
    int left = -lv.scrollX;
    for (int col : Order(lv)) {
        int w = ColumnWidth(lv, col);
        if (p.x >= left && p.x < left + w) {
            column = col;
            break;
        }
        left += w;
    }
    // A point to the right of the last column belongs to no row, even with full-row selection.
    if (column < 0) {
        flags = p.x < 0 ? LVHT_TOLEFT : LVHT_NOWHERE;
        return -1;
    }
    // The icon zone is measured from column 0's own left edge, because reordering may have moved
    // that column away from the window's left side.
    RECT first = CellRect(hwnd, lv, row, 0);
    flags = column == 0 && p.x < first.left + IconWidth(lv) ? LVHT_ONITEMICON : LVHT_ONITEMLABEL;
    return row;
}

// Applies a click or key move to the selection, then focuses the row and scrolls to it. A range
// needs both multiple selection and a mark; failing that, the call goes on to toggle the row or
// select it alone. row must be valid.
void Select(HWND hwnd, ListView& lv, int row, bool toggle, bool range) {
    bool single = (StyleOf(hwnd) & LVS_SINGLESEL) != 0;
    if (range && !single && lv.mark >= 0) {
        // The mark is left where it is, so the next Shift click measures from the same row: mark 4
        // with row 2 selects 2 to 4, and row 6 after that selects 4 to 6 and drops 2 and 3.
        int a = std::min(lv.mark, row), b = std::max(lv.mark, row);
        for (int i = 0; i < static_cast<int>(lv.rows.size()); ++i) {
            SetState(hwnd, lv, i, (i >= a && i <= b) ? LVIS_SELECTED : 0, LVIS_SELECTED);
        }
    } else if (toggle && !single) {
        UINT now = lv.rows[static_cast<std::size_t>(row)].state & LVIS_SELECTED;
        SetState(hwnd, lv, row, now ^ LVIS_SELECTED, LVIS_SELECTED);
        lv.mark = row;
    } else {
        // The other rows are cleared first, so the parent hears of the deselections before the new
        // selection.
        for (int i = 0; i < static_cast<int>(lv.rows.size()); ++i) {
            if (i != row) {
                SetState(hwnd, lv, i, 0, LVIS_SELECTED);
            }
        }
        SetState(hwnd, lv, row, LVIS_SELECTED, LVIS_SELECTED);
        lv.mark = row;
    }
    SetState(hwnd, lv, row, LVIS_FOCUSED, LVIS_FOCUSED);
    EnsureVisible(hwnd, lv, row);
}

// Off any cell column is -1 and is reported as 0; a row of -1 is what tells the parent that no
// item was hit.
void ClickNotify(HWND hwnd, UINT code, int row, int column, POINT p) {
    NMITEMACTIVATE nm{};
    nm.iItem = row;
    nm.iSubItem = std::max(0, column);
    nm.ptAction = p;
    NotifyParent(hwnd, nm.hdr, code);
}

// One cd serves all stages of a paint. The parent may change the colours in it, and the CDRF_ bits
// it returns decide whether the default drawing happens and which later stages are sent.
LRESULT CustomDraw(HWND hwnd, NMLVCUSTOMDRAW& cd, DWORD stage) {
    cd.nmcd.dwDrawStage = stage;
    return NotifyParent(hwnd, cd.nmcd.hdr, NM_CUSTOMDRAW);
}

void PaintCell(HWND hwnd, ListView& lv, HDC hdc, int row, int column, RECT cell, COLORREF fg, COLORREF bg) {
    const Row& r = lv.rows[static_cast<std::size_t>(row)];
    // With CLR_NONE the background that is already there shows through behind the text.
    if (bg != CLR_NONE) {
        HBRUSH brush = CreateSolidBrush(bg);
        FillRect(hdc, &cell, brush);
        DeleteObject(brush);
    }
    RECT text = cell;
    int sub = lv.subItems[static_cast<std::size_t>(column)];
    if (sub == 0) {
        // Each indent level is one icon wide. With 16-pixel icons, indent 1 puts the icon at 2 +
        // 16 = 18 pixels from the cell's left edge and the label at 18 + 16 + 2 = 36.
        text.left += kLabelMargin + r.indent * IconWidth(lv);
        if (lv.small && r.image >= 0) {
            int cx = 0, cy = 0;
            ImageList_GetIconSize(lv.small, &cx, &cy);
            // An unfocused list marks the icon as selected only with LVS_SHOWSELALWAYS, the same
            // rule PaintRow uses for the cell colours.
            bool selected = (r.state & LVIS_SELECTED) && (lv.focused || (StyleOf(hwnd) & LVS_SHOWSELALWAYS));
            ImageList_Draw(lv.small, r.image, hdc, text.left, cell.top + (cell.bottom - cell.top - cy) / 2,
                           ILD_TRANSPARENT | (selected ? ILD_SELECTED : 0));
            text.left += cx + kLabelMargin;
        }
    } else {
        text.left += kSubItemMargin;
    }
    text.right -= kSubItemMargin;
    // The header's justify values are the same numbers as the list view's, so its format can be
    // compared with LVCFMT_ constants directly.
    int fmt = ColumnFormat(lv, column) & LVCFMT_JUSTIFYMASK;
    UINT align = fmt == LVCFMT_RIGHT ? DT_RIGHT : fmt == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
    SetTextColor(hdc, fg);
    SetBkMode(hdc, TRANSPARENT);
    std::string s = CellText(hwnd, lv, row, sub);
    DrawTextA(hdc, s.c_str(), -1, &text, align | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
}

// Works through the stages in order: item prepaint, the cells from left to right, each with a
// prepaint of its own if the parent asked for it, the focus rectangle, and item postpaint. The
// per-item stages depend on eachItem, which holds the parent's answer to the prepaint of the whole
// control.
void PaintRow(HWND hwnd, ListView& lv, HDC hdc, int row, bool eachItem, NMLVCUSTOMDRAW& cd) {
    Row& r = lv.rows[static_cast<std::size_t>(row)];
    RECT bounds = RowRect(hwnd, lv, row);
    COLORREF fg = Resolve(lv.text, COLOR_WINDOWTEXT);
    COLORREF bg = lv.textBack == CLR_DEFAULT ? Resolve(lv.background, COLOR_WINDOW) : lv.textBack;
    LRESULT itemAnswer = CDRF_DODEFAULT;
    if (eachItem) {
        cd.nmcd.rc = bounds;
        cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
        cd.nmcd.uItemState = ((r.state & LVIS_SELECTED) ? CDIS_SELECTED : 0) |
                             ((r.state & LVIS_FOCUSED) && lv.focused ? CDIS_FOCUS : 0);
        cd.nmcd.lItemlParam = r.param;
        cd.clrText = fg;
        cd.clrTextBk = bg;
        cd.iSubItem = 0;
        itemAnswer = CustomDraw(hwnd, cd, CDDS_ITEMPREPAINT);
        // The parent has drawn the row itself, so the cells, the focus rectangle and the postpaint
        // stage are all left out.
        if (itemAnswer & CDRF_SKIPDEFAULT) {
            return;
        }
        // A parent that hands back CLR_DEFAULT keeps the control's own colour.
        fg = cd.clrText == CLR_DEFAULT ? fg : cd.clrText;
        bg = cd.clrTextBk == CLR_DEFAULT ? bg : cd.clrTextBk;
    }
    bool selected = (r.state & LVIS_SELECTED) != 0;
    bool showSelection = lv.focused || (StyleOf(hwnd) & LVS_SHOWSELALWAYS);
    bool fullRow = (lv.exStyle & LVS_EX_FULLROWSELECT) != 0;
    for (int column : Order(lv)) {
        RECT cell = CellRect(hwnd, lv, row, column);
        COLORREF cellFg = fg, cellBg = bg;
        // Without full-row selection only the cell of sub-item 0 is highlighted, wherever its
        // column stands. An unfocused list that still shows its selection uses the button face
        // colour.
        if (selected && showSelection && (fullRow || lv.subItems[static_cast<std::size_t>(column)] == 0)) {
            cellFg = GetSysColor(lv.focused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
            cellBg = GetSysColor(lv.focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE);
        }
        // The colours offered here already include the selection highlight, and what the parent
        // leaves in cd is painted, so it can override the highlight cell by cell.
        if (itemAnswer & CDRF_NOTIFYSUBITEMDRAW) {
            cd.nmcd.rc = cell;
            cd.iSubItem = lv.subItems[static_cast<std::size_t>(column)];
            cd.clrText = cellFg;
            cd.clrTextBk = cellBg;
            LRESULT answer = CustomDraw(hwnd, cd, CDDS_ITEMPREPAINT | CDDS_SUBITEM);
            if (answer & CDRF_SKIPDEFAULT) {
                continue;
            }
            cellFg = cd.clrText;
            cellBg = cd.clrTextBk;
        }
        PaintCell(hwnd, lv, hdc, row, column, cell, cellFg, cellBg);
    }
    if ((r.state & LVIS_FOCUSED) && lv.focused) {
        RECT focus = fullRow ? bounds : CellRect(hwnd, lv, row, 0);
        DrawFocusRect(hdc, &focus);
    }
    if (itemAnswer & CDRF_NOTIFYPOSTPAINT) {
        cd.nmcd.rc = bounds;
        CustomDraw(hwnd, cd, CDDS_ITEMPOSTPAINT);
    }
}

void Paint(HWND hwnd, ListView& lv, HDC hdc) {
    RECT client;
    GetClientRect(hwnd, &client);
    // From here on client is the area under the header, which paints itself as a child window.
    client.top = HeaderHeight(hwnd, lv);
    HGDIOBJ oldFont = SelectObject(hdc, lv.font ? lv.font : GetStockObject(DEFAULT_GUI_FONT));
    NMLVCUSTOMDRAW cd{};
    cd.nmcd.hdc = hdc;
    cd.nmcd.rc = client;
    LRESULT answer = CustomDraw(hwnd, cd, CDDS_PREPAINT);
    if (!(answer & CDRF_SKIPDEFAULT)) {
        HBRUSH back = CreateSolidBrush(Resolve(lv.background, COLOR_WINDOW));
        FillRect(hdc, &client, back);
        DeleteObject(back);
        // One row more than fits whole, to cover the one partly visible at the bottom.
        int last = std::min(static_cast<int>(lv.rows.size()), lv.top + PerPage(hwnd, lv) + 1);
        // Keeps the rows, and what the parent draws for them, out of the header's strip.
        IntersectClipRect(hdc, client.left, client.top, client.right, client.bottom);
        for (int row = lv.top; row < last; ++row) {
            // A font or colour the parent sets in the DC for one row is undone before the next row
            // starts.
            SaveDC(hdc);
            PaintRow(hwnd, lv, hdc, row, (answer & CDRF_NOTIFYITEMDRAW) != 0, cd);
            RestoreDC(hdc, -1);
        }
        if (lv.exStyle & LVS_EX_GRIDLINES) {
            HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNFACE));
            HGDIOBJ oldPen = SelectObject(hdc, pen);
            int h = RowHeight(hwnd, lv);
            // The lines fall on the last pixel of each row: under a 20-pixel header with 16-pixel
            // rows, at y = 35, 51 and so on. They continue below the last item to the bottom of
            // the window.
            for (int y = client.top + h - 1; y < client.bottom; y += h) {
                MoveToEx(hdc, client.left, y, nullptr);
                LineTo(hdc, std::min<LONG>(client.right, TotalWidth(lv) - lv.scrollX), y);
            }
            int x = -lv.scrollX;
            for (int column : Order(lv)) {
                x += ColumnWidth(lv, column);
                MoveToEx(hdc, x - 1, client.top, nullptr);
                LineTo(hdc, x - 1, client.bottom);
            }
            // The old pen goes back first, since a pen must not be deleted while it is selected
            // into a DC.
            SelectObject(hdc, oldPen);
            DeleteObject(pen);
        }
    }
    if (answer & CDRF_NOTIFYPOSTPAINT) {
        cd.nmcd.rc = client;
        CustomDraw(hwnd, cd, CDDS_POSTPAINT);
    }
    SelectObject(hdc, oldFont);
}

// Returns where the row ended up, which under a sort style need not be in.iItem, or -1 when the
// item names a sub-item. Texts of the other sub-items are set later through SetCellText.
int InsertRow(HWND hwnd, ListView& lv, const LVITEMA& in) {
    if (in.iSubItem != 0) {
        return -1;
    }
    Row row;
    // At least one cell, even before any column exists, because cells[0] is used below and by
    // later sorted inserts.
    row.cells.resize(std::max<std::size_t>(1, lv.subItems.size()));
    if (in.mask & LVIF_TEXT) {
        row.cells[0].callback = in.pszText == LPSTR_TEXTCALLBACKA;
        if (in.pszText && !row.cells[0].callback) {
            row.cells[0].text = in.pszText;
        }
    }
    row.image = (in.mask & LVIF_IMAGE) ? in.iImage : 0;
    row.param = (in.mask & LVIF_PARAM) ? in.lParam : 0;
    row.indent = (in.mask & LVIF_INDENT) ? in.iIndent : 0;
    UINT state = (in.mask & LVIF_STATE) ? (in.state & in.stateMask) : 0;
    int count = static_cast<int>(lv.rows.size());
    int at = std::clamp(in.iItem, 0, count);
    DWORD style = StyleOf(hwnd);
    // Looks for the first row that must come after the new one. Rows with equal text are passed
    // over, so the new row goes behind them: inserting b into a, b, c in ascending order gives
    // position 2. The order is kept by insertion alone; changing a text later does not move its
    // row.
    if (style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
        bool down = (style & LVS_SORTDESCENDING) != 0;
        std::string key = ui::detail::Fold(row.cells[0].text);
        at = 0;
        while (at < count) {
            std::string other = ui::detail::Fold(lv.rows[static_cast<std::size_t>(at)].cells[0].text);
            if (down ? key > other : key < other) {
                break;
            }
            ++at;
        }
    }
    lv.rows.insert(lv.rows.begin() + at, std::move(row));
    // A mark at 4 becomes 5 when a row goes in at 4 or before, and so stays with its row.
    if (lv.mark >= at) {
        ++lv.mark;
    }
    NMLISTVIEW nm{};
    nm.iItem = at;
    nm.lParam = lv.rows[static_cast<std::size_t>(at)].param;
    NotifyParent(hwnd, nm.hdr, LVN_INSERTITEM);
    // The state is set only once the row is in place, so that SetState can notify the parent and
    // clear an earlier focus or single selection. Passing state as its own mask sets bits and
    // clears none.
    if (state) {
        SetState(hwnd, lv, at, state, state);
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    return at;
}

bool DeleteRow(HWND hwnd, ListView& lv, int row) {
    if (row < 0 || row >= static_cast<int>(lv.rows.size())) {
        return false;
    }
    NMLISTVIEW nm{};
    nm.iItem = row;
    nm.lParam = lv.rows[static_cast<std::size_t>(row)].param;
    // Sent before the erase, while the index and param still describe the row, so the parent can
    // release whatever it attached through param.
    NotifyParent(hwnd, nm.hdr, LVN_DELETEITEM);
    lv.rows.erase(lv.rows.begin() + row);
    // Deleting the marked row itself leaves no anchor; a mark further down moves up by one.
    if (lv.mark == row) {
        lv.mark = -1;
    } else if (lv.mark > row) {
        --lv.mark;
    }
    // Deleting near the end can leave top past the last row.
    lv.top = std::clamp(lv.top, 0, std::max(0, static_cast<int>(lv.rows.size()) - 1));
    InvalidateRect(hwnd, nullptr, TRUE);
    return true;
}

// The caller must have checked row and that sub is not negative. There is no upper limit on sub:
// the row grows to fit, with empty cells in between.
void SetCellText(ListView& lv, int row, int sub, LPCSTR text) {
    auto& cells = lv.rows[static_cast<std::size_t>(row)].cells;
    if (sub >= static_cast<int>(cells.size())) {
        cells.resize(static_cast<std::size_t>(sub) + 1);
    }
    Cell& cell = cells[static_cast<std::size_t>(sub)];
    // The callback marker is compared as a pointer and not read as text. It sets the flag and
    // empties the stored text, and a null pointer simply gives empty text.
    cell.callback = text == LPSTR_TEXTCALLBACKA;
    cell.text = text && !cell.callback ? text : "";
}

BOOL GetItem(HWND hwnd, ListView& lv, LVITEMA& out) {
    if (out.iItem < 0 || out.iItem >= static_cast<int>(lv.rows.size())) {
        return FALSE;
    }
    Row& r = lv.rows[static_cast<std::size_t>(out.iItem)];
    if ((out.mask & LVIF_TEXT) && out.pszText && out.cchTextMax > 0) {
        // Goes through CellText, so for a callback cell the parent is asked while this call is
        // still running.
        ui::detail::CopyText(CellText(hwnd, lv, out.iItem, out.iSubItem), out.pszText, out.cchTextMax);
    }
    if (out.mask & LVIF_IMAGE) {
        out.iImage = r.image;
    }
    if (out.mask & LVIF_PARAM) {
        out.lParam = r.param;
    }
    if (out.mask & LVIF_STATE) {
        out.state = r.state & out.stateMask;
    }
    if (out.mask & LVIF_INDENT) {
        out.iIndent = r.indent;
    }
    return TRUE;
}

BOOL SetItem(HWND hwnd, ListView& lv, const LVITEMA& in) {
    if (in.iItem < 0 || in.iItem >= static_cast<int>(lv.rows.size()) || in.iSubItem < 0) {
        return FALSE;
    }
    Row& r = lv.rows[static_cast<std::size_t>(in.iItem)];
    if (in.mask & LVIF_TEXT) {
        SetCellText(lv, in.iItem, in.iSubItem, in.pszText);
    }
    // Image, param, indent and state belong to the row as a whole, so they are taken only from an
    // item that names sub-item 0.
    if (in.iSubItem == 0) {
        if (in.mask & LVIF_IMAGE) {
            r.image = in.iImage;
        }
        if (in.mask & LVIF_PARAM) {
            r.param = in.lParam;
        }
        if (in.mask & LVIF_INDENT) {
            r.indent = in.iIndent;
        }
        if (in.mask & LVIF_STATE) {
            SetState(hwnd, lv, in.iItem, in.state, in.stateMask);
        }
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

// Searches after start, or before it with LVNI_ABOVE, and leaves out start itself, so a start of
// -1 begins at row 0. If both state flags are given, both must hold; with neither, the next row
// matches.
int NextItem(ListView& lv, int start, int flags) {
    int count = static_cast<int>(lv.rows.size());
    int step = (flags & LVNI_ABOVE) ? -1 : 1;
    for (int i = start + step; i >= 0 && i < count; i += step) {
        UINT s = lv.rows[static_cast<std::size_t>(i)].state;
        bool match = (!(flags & LVNI_SELECTED) || (s & LVIS_SELECTED)) &&
                     (!(flags & LVNI_FOCUSED) || (s & LVIS_FOCUSED));
        if (match) {
            return i;
        }
    }
    return -1;
}

// Begins at the row after start. With 5 rows, start 3 and LVFI_WRAP it visits 4, 0, 1, 2 and
// finally 3; without the flag it stops after 4. LVFI_PARAM compares param alone and ignores the
// text.
int FindItem(HWND hwnd, ListView& lv, int start, const LVFINDINFOA& find) {
    int count = static_cast<int>(lv.rows.size());
    std::string key = find.psz ? ui::detail::Fold(find.psz) : std::string();
    for (int n = 0; n < count; ++n) {
        int i = start + 1 + n;
        if (i >= count) {
            if (!(find.flags & LVFI_WRAP)) {
                break;
            }
            i -= count;
        }
        const Row& r = lv.rows[static_cast<std::size_t>(i)];
        if (find.flags & LVFI_PARAM) {
            if (r.param == find.lParam) {
                return i;
            }
            continue;
        }
        std::string text = ui::detail::Fold(CellText(hwnd, lv, i, 0));
        // An empty key matches the first row visited under LVFI_PARTIAL, but only an empty text
        // otherwise.
        bool hit = (find.flags & LVFI_PARTIAL) ? text.starts_with(key) : text == key;
        if (hit) {
            return i;
        }
    }
    return -1;
}

// The sort is stable, so rows that compare equal keep their order and sorting by one column after
// another builds up a combined order. Selection and focus travel with the rows, while the mark is
// dropped because its index may now name a different row.
template <typename Less>
void SortRows(HWND hwnd, ListView& lv, Less less) {
    std::stable_sort(lv.rows.begin(), lv.rows.end(), less);
    lv.mark = -1;
    InvalidateRect(hwnd, nullptr, TRUE);
}

int InsertColumn(HWND hwnd, ListView& lv, int index, const LVCOLUMNA& in) {
    int count = ColumnCount(lv);
    index = std::clamp(index, 0, count);
    HDITEMA item{};
    item.mask = HDI_FORMAT | HDI_WIDTH;
    item.fmt = HDF_STRING | ((in.mask & LVCF_FMT) ? (in.fmt & LVCFMT_JUSTIFYMASK) : 0);
    item.cxy = (in.mask & LVCF_WIDTH) ? in.cx : 0;
    if ((in.mask & LVCF_TEXT) && in.pszText) {
        item.mask |= HDI_TEXT;
        item.pszText = in.pszText;
    }
    if (in.mask & LVCF_ORDER) {
        item.mask |= HDI_ORDER;
        item.iOrder = in.iOrder;
    }
    // The header and subItems get the new entry at the same clamped index. Both must be done
    // before LayoutHeader, which adds up the widths of as many columns as subItems counts.
    SendMessageA(lv.header, HDM_INSERTITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    lv.subItems.insert(lv.subItems.begin() + index, (in.mask & LVCF_SUBITEM) ? in.iSubItem : index);
    LayoutHeader(hwnd, lv);
    InvalidateRect(hwnd, nullptr, TRUE);
    return index;
}

// Translates between LVCOLUMNA and the header's HDITEMA in both directions. On a get, the header
// writes the heading straight into the caller's buffer, and the sub-item comes from subItems,
// since the header does not store it.
BOOL ColumnInfo(ListView& lv, int column, LVCOLUMNA* io, bool set) {
    if (!io || column < 0 || column >= ColumnCount(lv)) {
        return FALSE;
    }
    HDITEMA item{};
    if (io->mask & LVCF_FMT) {
        item.mask |= HDI_FORMAT;
        item.fmt = HDF_STRING | (io->fmt & LVCFMT_JUSTIFYMASK);
    }
    if (io->mask & LVCF_WIDTH) {
        item.mask |= HDI_WIDTH;
        item.cxy = io->cx;
    }
    if (io->mask & LVCF_TEXT) {
        item.mask |= HDI_TEXT;
        item.pszText = io->pszText;
        item.cchTextMax = io->cchTextMax;
    }
    if (io->mask & LVCF_ORDER) {
        item.mask |= HDI_ORDER;
        item.iOrder = io->iOrder;
    }
    BOOL ok = static_cast<BOOL>(SendMessageA(lv.header, set ? HDM_SETITEMA : HDM_GETITEMA,
                                             static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item)));
    if (set && (io->mask & LVCF_SUBITEM)) {
        lv.subItems[static_cast<std::size_t>(column)] = io->iSubItem;
    }
    if (!set) {
        io->fmt = item.fmt & HDF_JUSTIFYMASK;
        io->cx = item.cxy;
        io->iOrder = item.iOrder;
        io->iSubItem = lv.subItems[static_cast<std::size_t>(column)];
    }
    return ok;
}

bool SetColumnWidth(HWND hwnd, ListView& lv, int column, int width) {
    if (column < 0 || column >= ColumnCount(lv)) {
        return false;
    }
    // An automatic width is the widest text plus a margin on each side, plus the icon for sub-item
    // 0: 50 pixels of text give 62, or 78 with a 16-pixel icon. All rows are measured, not just
    // the visible ones, and callback cells ask the parent for their text.
    if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
        HDC dc = GetDC(hwnd);
        HGDIOBJ old = SelectObject(dc, lv.font ? lv.font : GetStockObject(DEFAULT_GUI_FONT));
        int widest = 0;
        auto measure = [&](const std::string& s) {
            SIZE size{};
            GetTextExtentPoint32A(dc, s.c_str(), static_cast<int>(s.size()), &size);
            widest = std::max<int>(widest, size.cx);
        };
        int sub = lv.subItems[static_cast<std::size_t>(column)];
        for (int row = 0; row < static_cast<int>(lv.rows.size()); ++row) {
            measure(CellText(hwnd, lv, row, sub));
        }
        // This variant makes sure the heading fits as well, measured on at most the 260 bytes of
        // the buffer.
        if (width == LVSCW_AUTOSIZE_USEHEADER) {
            char text[260] = {};
            HDITEMA item{};
            item.mask = HDI_TEXT;
            item.pszText = text;
            item.cchTextMax = sizeof text;
            SendMessageA(lv.header, HDM_GETITEMA, static_cast<WPARAM>(column),
                         reinterpret_cast<LPARAM>(&item));
            measure(text);
        }
        SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
        width = widest + 2 * kSubItemMargin + (sub == 0 ? IconWidth(lv) : 0);
    }
    HDITEMA item{};
    item.mask = HDI_WIDTH;
    item.cxy = std::max(0, width);
    // The header reports this back to the list as notifications, which WM_NOTIFY passes on, so the
    // parent can refuse the new width.
    SendMessageA(lv.header, HDM_SETITEMA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
    LayoutHeader(hwnd, lv);
    InvalidateRect(hwnd, nullptr, TRUE);
    return true;
}

LRESULT Rects(HWND hwnd, ListView& lv, UINT msg, WPARAM wParam, LPARAM lParam) {
    int row = static_cast<int>(wParam);
    auto* r = reinterpret_cast<RECT*>(lParam);
    if (!r || row < 0 || row >= static_cast<int>(lv.rows.size())) {
        return FALSE;
    }
    // The rectangle that takes the answer also carries the question: left holds the LVIR_ code and
    // top the sub-item. Both must be read before anything is written to it.
    int code = r->left;
    int sub = msg == LVM_GETSUBITEMRECT ? r->top : 0;
    if (msg == LVM_GETSUBITEMRECT && sub > 0) {
        // The caller names a sub-item while CellRect wants a column, so subItems is searched for
        // the value and the position found is the column.
        auto it = std::find(lv.subItems.begin(), lv.subItems.end(), sub);
        if (it == lv.subItems.end()) {
            return FALSE;
        }
        *r = CellRect(hwnd, lv, row, static_cast<int>(it - lv.subItems.begin()));
        return TRUE;
    }
    RECT bounds = RowRect(hwnd, lv, row);
    RECT first = ColumnCount(lv) ? CellRect(hwnd, lv, row, 0) : bounds;
    // Without a small image list the icon has no width, and the label starts right after the
    // margin.
    RECT icon{first.left + kLabelMargin, first.top, first.left + kLabelMargin + IconWidth(lv), first.bottom};
    RECT label{icon.right, first.top, first.right, first.bottom};
    switch (code) {
        case LVIR_BOUNDS:
            *r = bounds;
            return TRUE;
        case LVIR_ICON:
            *r = icon;
            return TRUE;
        case LVIR_LABEL:
            *r = label;
            return TRUE;
        case LVIR_SELECTBOUNDS:
            *r = (lv.exStyle & LVS_EX_FULLROWSELECT) ? bounds
                                                     : RECT{icon.left, first.top, label.right, first.bottom};
            return TRUE;
        default:
            return FALSE;
    }
}

LRESULT Keys(HWND hwnd, ListView& lv, WPARAM key) {
    NMLVKEYDOWN nm{};
    nm.wVKey = static_cast<WORD>(key);
    NotifyParent(hwnd, nm.hdr, LVN_KEYDOWN);
    // Counted after the notification, because the parent may have added or removed rows while
    // handling it.
    int count = static_cast<int>(lv.rows.size());
    if (count == 0) {
        return 0;
    }
    // With no focused row, the moves are reckoned from row 0.
    int focus = std::max(0, NextItem(lv, -1, LVNI_FOCUSED));
    int page = std::max(1, PerPage(hwnd, lv));
    int target = focus;
    switch (key) {
        case VK_UP:
            target = focus - 1;
            break;
        case VK_DOWN:
            target = focus + 1;
            break;
        case 0x21 /* VK_PRIOR */:
            target = focus - page;
            break;
        case 0x22 /* VK_NEXT */:
            target = focus + page;
            break;
        case 0x24 /* VK_HOME */:
            target = 0;
            break;
        case 0x23 /* VK_END */:
            target = count - 1;
            break;
        case VK_RETURN: {
            NMHDR h{};
            NotifyParent(hwnd, h, NM_RETURN);
            return 0;
        }
        default:
            return 0;
    }
    // Clamping once here lets the cases above overshoot: Up on row 0 aims at -1 and stays at 0,
    // and a page down near the end stops on the last row.
    Select(hwnd, lv, std::clamp(target, 0, count - 1), false, (GetKeyState(VK_SHIFT) & 0x8000) != 0);
    return 0;
}

LRESULT Mouse(HWND hwnd, ListView& lv, UINT msg, LPARAM lParam, WPARAM wParam) {
    POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    // Taken before the selection changes, so a list that gains the focus reports NM_SETFOCUS ahead
    // of the item notifications.
    SetFocus(hwnd);
    int column = -1;
    UINT flags = 0;
    int row = HitTest(hwnd, lv, p, column, flags);
    // Without full-row selection, a hit counts only in column 0 or in the column that shows
    // sub-item 0; a click elsewhere in the row is treated like one on empty space.
    bool onRow = row >= 0 && ((lv.exStyle & LVS_EX_FULLROWSELECT) || column == 0 ||
                              (column >= 0 && lv.subItems[static_cast<std::size_t>(column)] == 0));
    if (!onRow) {
        row = -1;
    }
    bool ctrl = (wParam & 0x0008) != 0, shift = (wParam & 0x0004) != 0;
    switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
            if (row >= 0) {
                // A right click on a row that is already selected leaves the selection alone, so
                // that a context menu can apply to all selected rows.
                if (!(msg == WM_RBUTTONDOWN &&
                      (lv.rows[static_cast<std::size_t>(row)].state & LVIS_SELECTED))) {
                    Select(hwnd, lv, row, ctrl, shift);
                }
            } else if (!ctrl) {
                // A click on empty space deselects everything, unless Ctrl is held.
                for (int i = 0; i < static_cast<int>(lv.rows.size()); ++i) {
                    SetState(hwnd, lv, i, 0, LVIS_SELECTED);
                }
            }
            // Sent after the selection has changed, so the parent finds the new state when it
            // handles the click.
            ClickNotify(hwnd, msg == WM_LBUTTONDOWN ? NM_CLICK : NM_RCLICK, row, column, p);
            return 0;
        case WM_LBUTTONDBLCLK:
            ClickNotify(hwnd, NM_DBLCLK, row, column, p);
            if (row >= 0) {
                ClickNotify(hwnd, LVN_ITEMACTIVATE, row, column, p);
            }
            return 0;
        default:
            return 0;
    }
}

void HideInfoTip(ListView& lv) {
    if (lv.tips) {
        TTTOOLINFOA tool{sizeof tool, 0, nullptr, 0, {}, nullptr, nullptr, 0, nullptr};
        SendMessageA(lv.tips, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
    }
}

// The cursor moved: a new item under it starts a wait for it to rest there.
void InfoTipMove(HWND hwnd, ListView& lv, LPARAM lParam) {
    if (!(lv.exStyle & LVS_EX_INFOTIP)) {
        return;
    }
    int column = -1;
    UINT flags = 0;
    const int row = HitTest(hwnd, lv, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, column, flags);
    // Moving about within one cell neither hides the tip nor restarts the wait.
    if (row == lv.tipRow && column == lv.tipColumn) {
        return;
    }
    HideInfoTip(lv);
    lv.tipRow = row;
    lv.tipColumn = column;
    if (row >= 0) {
        // Hover tracking ends once it has fired, so it is requested afresh for each new item.
        // TME_LEAVE brings the WM_MOUSELEAVE that resets tipRow.
        TRACKMOUSEEVENT track{sizeof track, TME_HOVER | TME_LEAVE, hwnd, HOVER_DEFAULT};
        TrackMouseEvent(&track);
    }
}

// The cursor rests on an item: the parent gives the tip's text; an empty one shows nothing.
void InfoTipShow(HWND hwnd, ListView& lv) {
    const int count = static_cast<int>(lv.rows.size());
    // Rows may have been deleted since the cursor came to rest, so tipRow is checked against the
    // current count.
    if (!(lv.exStyle & LVS_EX_INFOTIP) || lv.tipRow < 0 || lv.tipRow >= count) {
        return;
    }
    char text[1024] = "";
    NMLVGETINFOTIPA ask{};
    ask.dwFlags = LVGIT_UNFOLDED;
    ask.pszText = text;
    ask.cchTextMax = sizeof text;
    ask.iItem = lv.tipRow;
    ask.iSubItem = lv.tipColumn >= 0 ? lv.subItems[static_cast<std::size_t>(lv.tipColumn)] : 0;
    ask.lParam = lv.rows[static_cast<std::size_t>(lv.tipRow)].param;
    NotifyParent(hwnd, ask.hdr, LVN_GETINFOTIPA);
    text[sizeof text - 1] = '\0';  // whatever the parent wrote
    if (!text[0]) {
        return;
    }
    // The tooltip window is created when there is first a text to show, and then kept for later
    // tips. Its one tool is identified by hwnd, given again as uId, and the update below must use
    // the same pair to find it.
    if (!lv.tips) {
        lv.tips = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, "", WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                  0, 0, 0, 0, hwnd, nullptr, nullptr, nullptr);
        TTTOOLINFOA tool{sizeof tool, TTF_IDISHWND | TTF_TRACK | TTF_ABSOLUTE,
                         hwnd,        reinterpret_cast<UINT_PTR>(hwnd),
                         {},          nullptr,
                         text,        0,
                         nullptr};
        SendMessageA(lv.tips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    }
    TTTOOLINFOA tool{sizeof tool, 0, hwnd, reinterpret_cast<UINT_PTR>(hwnd), {}, nullptr, text, 0, nullptr};
    SendMessageA(lv.tips, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
    POINT at;
    GetCursorPos(&at);
    // A tracking tip does not place itself. It is put 20 pixels below the cursor in screen
    // coordinates, and moved before it is activated so that it does not appear at its old place
    // first.
    SendMessageA(lv.tips, TTM_TRACKPOSITION, 0,
                 MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y + 20)));
    SendMessageA(lv.tips, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
}

LRESULT ListMessage(HWND hwnd, ListView& lv, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Rows on entry, used to check the indexes that messages carry before anything changes.
    int count = static_cast<int>(lv.rows.size());
    switch (msg) {
        case WM_CREATE:
            // The header has to exist before the first column is added, since the list keeps no
            // widths, formats or order of its own.
            lv.header = CreateWindowExA(0, WC_HEADERA, "", WS_CHILD | WS_VISIBLE | HDS_BUTTONS, 0, 0, 0, 0,
                                        hwnd, nullptr, nullptr, nullptr);
            LayoutHeader(hwnd, lv);
            return 0;
        case WM_SIZE:
            LayoutHeader(hwnd, lv);
            return 0;
        case WM_SETFONT:
            lv.font = reinterpret_cast<HFONT>(wParam);
            // The header's height depends on the font, so it gets the font first and is laid out
            // again afterwards; the rows then start below its new height.
            SendMessageA(lv.header, WM_SETFONT, wParam, lParam);
            LayoutHeader(hwnd, lv);
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(lv.font);
        case WM_GETDLGCODE:
            // Tells a dialog to leave the arrow keys to the list instead of using them to move the
            // focus.
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFOCUS:
        case WM_KILLFOCUS: {
            lv.focused = msg == WM_SETFOCUS;
            NMHDR h{};
            NotifyParent(hwnd, h, lv.focused ? NM_SETFOCUS : NM_KILLFOCUS);
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        }
        case WM_NOTIFY: {
            auto* h = reinterpret_cast<NMHDR*>(lParam);
            // Notifications from other child or owned windows, such as the tooltip, end here.
            if (!h || h->hwndFrom != lv.header) {
                return 0;
            }
            // Reached for each step of a divider drag and for widths set by message, so the header
            // window follows the new total width. The notification still goes on to the parent.
            if (h->code == HDN_ITEMCHANGEDA) {
                LayoutHeader(hwnd, lv);
                InvalidateRect(hwnd, nullptr, TRUE);
            } else if (h->code == HDN_ITEMCLICKA) {
                NMLISTVIEW nm{};
                // A click on a heading becomes LVN_COLUMNCLICK, with -1 because no row is
                // involved. The header's own click notification goes no further.
                nm.iItem = -1;
                nm.iSubItem = reinterpret_cast<NMHEADERA*>(lParam)->iItem;
                NotifyParent(hwnd, nm.hdr, LVN_COLUMNCLICK);
                return 0;
            }
            // The parent sees the header's notifications too (and may refuse tracking).
            HWND parent = GetParent(hwnd);
            return parent ? SendMessageA(parent, WM_NOTIFY, wParam, lParam) : 0;
        }
        case LVM_GETITEMCOUNT:
            return count;
        case LVM_INSERTITEMA:
            return lParam ? InsertRow(hwnd, lv, *reinterpret_cast<LVITEMA*>(lParam)) : -1;
        case LVM_DELETEITEM:
            return DeleteRow(hwnd, lv, static_cast<int>(wParam)) ? TRUE : FALSE;
        case LVM_DELETEALLITEMS: {
            NMLISTVIEW nm{};
            nm.iItem = -1;
            // A nonzero answer means the parent does not want LVN_DELETEITEM for each row, so they
            // are dropped at once. Otherwise they go one at a time from the end, where an erase
            // moves no other rows.
            bool quiet = NotifyParent(hwnd, nm.hdr, LVN_DELETEALLITEMS) != 0;
            if (quiet) {
                lv.rows.clear();
            }
            while (!lv.rows.empty()) {
                DeleteRow(hwnd, lv, static_cast<int>(lv.rows.size()) - 1);
            }
            lv.top = 0;
            lv.mark = -1;
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case LVM_GETITEMA:
            return lParam ? GetItem(hwnd, lv, *reinterpret_cast<LVITEMA*>(lParam)) : FALSE;
        case LVM_SETITEMA:
            return lParam ? SetItem(hwnd, lv, *reinterpret_cast<LVITEMA*>(lParam)) : FALSE;
        case LVM_GETITEMTEXTA: {
            auto* item = reinterpret_cast<LVITEMA*>(lParam);
            int row = static_cast<int>(wParam);
            if (!item || row < 0 || row >= count || !item->pszText) {
                return 0;
            }
            return ui::detail::CopyText(CellText(hwnd, lv, row, item->iSubItem), item->pszText,
                                        item->cchTextMax);
        }
        case LVM_SETITEMTEXTA: {
            auto* item = reinterpret_cast<LVITEMA*>(lParam);
            int row = static_cast<int>(wParam);
            if (!item || row < 0 || row >= count || item->iSubItem < 0) {
                return FALSE;
            }
            SetCellText(lv, row, item->iSubItem, item->pszText);
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case LVM_SETITEMSTATE: {
            auto* item = reinterpret_cast<LVITEMA*>(lParam);
            if (!item) {
                return FALSE;
            }
            int row = static_cast<int>(wParam);
            // Row -1 addresses all rows. Under LVS_SINGLESEL, selecting this way has each row
            // clear the one before it.
            if (row == -1) {
                for (int i = 0; i < count; ++i) {
                    SetState(hwnd, lv, i, item->state, item->stateMask);
                }
                return TRUE;
            }
            if (row < 0 || row >= count) {
                return FALSE;
            }
            SetState(hwnd, lv, row, item->state, item->stateMask);
            return TRUE;
        }
        case LVM_GETITEMSTATE: {
            int row = static_cast<int>(wParam);
            return row >= 0 && row < count
                       ? lv.rows[static_cast<std::size_t>(row)].state & static_cast<UINT>(lParam)
                       : 0;
        }
        case LVM_GETNEXTITEM:
            return NextItem(lv, static_cast<int>(wParam), static_cast<int>(LOWORD(lParam)));
        case LVM_FINDITEMA:
            return lParam
                       ? FindItem(hwnd, lv, static_cast<int>(wParam), *reinterpret_cast<LVFINDINFOA*>(lParam))
                       : -1;
        case LVM_GETSELECTEDCOUNT:
            return std::count_if(lv.rows.begin(), lv.rows.end(),
                                 [](const Row& r) { return (r.state & LVIS_SELECTED) != 0; });
        case LVM_GETSELECTIONMARK:
            return lv.mark;
        case LVM_SETSELECTIONMARK:
            return std::exchange(lv.mark, static_cast<int>(lParam));
        case LVM_GETITEMRECT:
        case LVM_GETSUBITEMRECT:
            return Rects(hwnd, lv, msg, wParam, lParam);
        case LVM_HITTEST:
        case LVM_SUBITEMHITTEST: {
            auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
            if (!info) {
                return -1;
            }
            int column = -1;
            info->iItem = HitTest(hwnd, lv, info->pt, column, info->flags);
            // HitTest finds a column, but the caller is given the sub-item shown there, or -1 when
            // no cell was hit.
            if (msg == LVM_SUBITEMHITTEST) {
                info->iSubItem =
                    info->iItem >= 0 && column >= 0 ? lv.subItems[static_cast<std::size_t>(column)] : -1;
            }
            return info->iItem;
        }
        case LVM_ENSUREVISIBLE:
            if (static_cast<int>(wParam) >= 0 && static_cast<int>(wParam) < count) {
                EnsureVisible(hwnd, lv, static_cast<int>(wParam));
                return TRUE;
            }
            return FALSE;
        case LVM_SCROLL: {
            RECT c;
            GetClientRect(hwnd, &c);
            // Horizontal amounts are in pixels. Scrolling stops where the right end of the columns
            // meets the window's edge, and at 0 when they all fit.
            lv.scrollX =
                std::clamp(lv.scrollX + static_cast<int>(wParam), 0, std::max(0, TotalWidth(lv) - c.right));
            int h = std::max(1, RowHeight(hwnd, lv));
            int dy = static_cast<int>(lParam);
            // Pixels become rows, rounded away from zero so that a small amount still moves: with
            // 16-pixel rows, 20 gives 35 / 16 = 2, and -20 gives -2. The negative case is worked
            // out on the positive amount, since integer division rounds towards zero.
            ScrollRows(hwnd, lv, dy >= 0 ? (dy + h - 1) / h : -((-dy + h - 1) / h));
            // The header window is shifted by scrollX, so it has to be placed again.
            LayoutHeader(hwnd, lv);
            return TRUE;
        }
        case LVM_GETTOPINDEX:
            return lv.top;
        case LVM_GETCOUNTPERPAGE:
            return PerPage(hwnd, lv);
        case LVM_REDRAWITEMS:
        case LVM_UPDATE:
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case LVM_SETITEMCOUNT:
            if (static_cast<int>(wParam) >= 0) {
                // New rows get a single callback cell, so the parent supplies their text when it
                // is needed. Rows that already have cells keep them, and shrinking drops rows
                // without sending LVN_DELETEITEM.
                lv.rows.resize(static_cast<std::size_t>(wParam));
                for (auto& r : lv.rows) {
                    if (r.cells.empty()) {
                        r.cells.resize(1, Cell{"", true});
                    }
                }
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return TRUE;
        case LVM_SORTITEMS: {
            auto compare = reinterpret_cast<PFNLVCOMPARE>(lParam);
            if (!compare) {
                return FALSE;
            }
            // The callback receives the params attached to the two rows, not their indexes, and a
            // negative result puts the first one ahead.
            SortRows(hwnd, lv, [&](const Row& a, const Row& b) {
                return compare(a.param, b.param, static_cast<LPARAM>(wParam)) < 0;
            });
            return TRUE;
        }
        case LVM_SORTITEMSEX: {
            auto compare = reinterpret_cast<PFNLVCOMPARE>(lParam);
            if (!compare) {
                return FALSE;
            }
            // The comparison takes row indexes: sort a permutation, then apply it.
            std::vector<int> order(lv.rows.size());
            for (std::size_t i = 0; i < order.size(); ++i) {
                order[i] = static_cast<int>(i);
            }
            // The rows stay in place while comparing, so the callback can look them up by the
            // indexes it is given. An order of 2, 0, 1 then makes the old row 2 the first.
            std::stable_sort(order.begin(), order.end(),
                             [&](int a, int b) { return compare(a, b, static_cast<LPARAM>(wParam)) < 0; });
            std::vector<Row> sorted;
            sorted.reserve(lv.rows.size());
            for (int i : order) {
                sorted.push_back(std::move(lv.rows[static_cast<std::size_t>(i)]));
            }
            lv.rows = std::move(sorted);
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case LVM_INSERTCOLUMNA:
            return lParam ? InsertColumn(hwnd, lv, static_cast<int>(wParam),
                                         *reinterpret_cast<LVCOLUMNA*>(lParam))
                          : -1;
        case LVM_DELETECOLUMN: {
            int column = static_cast<int>(wParam);
            if (column < 0 || column >= ColumnCount(lv)) {
                return FALSE;
            }
            // The cells stay in the rows, since they belong to sub-items; only the column that
            // showed them is removed, from the header and from subItems.
            SendMessageA(lv.header, HDM_DELETEITEM, wParam, 0);
            lv.subItems.erase(lv.subItems.begin() + column);
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case LVM_GETCOLUMNA:
        case LVM_SETCOLUMNA:
            return ColumnInfo(lv, static_cast<int>(wParam), reinterpret_cast<LVCOLUMNA*>(lParam),
                              msg == LVM_SETCOLUMNA);
        case LVM_GETCOLUMNWIDTH:
            return static_cast<int>(wParam) >= 0 && static_cast<int>(wParam) < ColumnCount(lv)
                       ? ColumnWidth(lv, static_cast<int>(wParam))
                       : 0;
        // The cast to SHORT keeps the sign, so the negative LVSCW_ values survive being passed in
        // a 16-bit word.
        case LVM_SETCOLUMNWIDTH:
            return SetColumnWidth(hwnd, lv, static_cast<int>(wParam), static_cast<SHORT>(LOWORD(lParam)))
                       ? TRUE
                       : FALSE;
        case LVM_GETHEADER:
            return reinterpret_cast<LRESULT>(lv.header);
        case LVM_GETCOLUMNORDERARRAY:
            return SendMessageA(lv.header, HDM_GETORDERARRAY, wParam, lParam);
        case LVM_SETCOLUMNORDERARRAY: {
            // The header accepts only a full permutation of its columns, and its verdict is passed
            // back.
            LRESULT ok = SendMessageA(lv.header, HDM_SETORDERARRAY, wParam, lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return ok;
        }
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            // A zero mask stands for all bits. Otherwise bits outside the mask are kept: style
            // 0x21 with mask 0x20 and value 0 leaves 0x01.
            DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFF;
            DWORD old = lv.exStyle;
            lv.exStyle = (lv.exStyle & ~mask) | (static_cast<DWORD>(lParam) & mask);
            InvalidateRect(hwnd, nullptr, TRUE);
            return old;
        }
        case LVM_GETEXTENDEDLISTVIEWSTYLE:
            return lv.exStyle;
        case LVM_SETIMAGELIST: {
            // Any value other than the small and state ones picks the normal list. The list
            // replaced is returned to the caller and not destroyed here.
            HIMAGELIST* slot = wParam == LVSIL_SMALL   ? &lv.small
                               : wParam == LVSIL_STATE ? &lv.state
                                                       : &lv.normal;
            HIMAGELIST old = std::exchange(*slot, reinterpret_cast<HIMAGELIST>(lParam));
            InvalidateRect(hwnd, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(old);
        }
        case LVM_GETIMAGELIST:
            return reinterpret_cast<LRESULT>(wParam == LVSIL_SMALL   ? lv.small
                                             : wParam == LVSIL_STATE ? lv.state
                                                                     : lv.normal);
        case LVM_GETBKCOLOR:
            return Resolve(lv.background, COLOR_WINDOW);
        case LVM_SETBKCOLOR:
            lv.background = static_cast<COLORREF>(lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case LVM_GETTEXTCOLOR:
            return Resolve(lv.text, COLOR_WINDOWTEXT);
        case LVM_SETTEXTCOLOR:
            lv.text = static_cast<COLORREF>(lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case LVM_GETTEXTBKCOLOR:
            return lv.textBack == CLR_DEFAULT ? Resolve(lv.background, COLOR_WINDOW) : lv.textBack;
        case LVM_SETTEXTBKCOLOR:
            lv.textBack = static_cast<COLORREF>(lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            return Mouse(hwnd, lv, msg, lParam, wParam);
        case WM_MOUSEWHEEL:
            // One full notch of 120 moves three rows, towards the top for a positive value: -120 /
            // 120 * 3 = -3. The division comes first, so less than a full notch moves nothing.
            ScrollRows(hwnd, lv, -static_cast<SHORT>(HIWORD(wParam)) / 120 * kWheelRows);
            return 0;
        case WM_MOUSEMOVE:
            InfoTipMove(hwnd, lv, lParam);
            return 0;
        case WM_MOUSEHOVER:
            InfoTipShow(hwnd, lv);
            return 0;
        case WM_MOUSELEAVE:
            HideInfoTip(lv);
            // Forgotten so that coming back to the same item counts as new and starts a fresh
            // wait.
            lv.tipRow = lv.tipColumn = -1;
            return 0;
        case LVM_GETTOOLTIPS:
            return reinterpret_cast<LRESULT>(lv.tips);
        case WM_DESTROY:
            if (lv.tips) {
                DestroyWindow(lv.tips);
                // Cleared too, so that LVM_GETTOOLTIPS and HideInfoTip do not use the handle of a
                // destroyed window.
                lv.tips = nullptr;
            }
            return 0;
        case WM_KEYDOWN:
            return Keys(hwnd, lv, wParam);
        case WM_ERASEBKGND:
            // Paint fills the area itself, so erasing it beforehand would only add flicker.
            return 1;
        case WM_PAINT:
            PaintWith(hwnd, wParam, [&](HDC hdc) { Paint(hwnd, lv, hdc); });
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

LRESULT ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ControlProc(States(), hwnd, msg, wParam, lParam, ListMessage);
}

}  // namespace ui::controls
