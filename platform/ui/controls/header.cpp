// The header control: a row of column buttons with widths, formats, an order of their own and dividers the
// user drags. Owner-drawn items go to the parent as WM_DRAWITEM.

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/controls/control_state.h"
#include "platform/ui/desktop_state.h"

namespace ui::controls {
namespace {

// Draws a row of column headings and lets the user resize or click them. HeaderMessage works on
// the window's Header: items holds the columns by index, and order holds the same indexes from
// left to right, so positions are found by walking order and adding up widths. Inserting, deleting
// and reordering must keep order a permutation of 0 to count - 1, because its values index items
// directly. A mouse press becomes either a divider drag or a pressed button, and the release ends
// it. The parent is notified along the way and can refuse a drag or an item change.
constexpr int kTextMargin = 6;
// Pixels on either side of a divider that still grab it, both ends included: a divider at x = 80
// answers from 77 to 83.
constexpr int kDividerGrip = 3;

struct Item {
    int width = 0;
    std::string text;
    int format = HDF_LEFT | HDF_STRING;
    // The caller's own value, handed back by HDM_GETITEMA and passed to the parent as itemData
    // when the item is owner-drawn.
    LPARAM param = 0;
    int image = 0;
    HBITMAP bitmap = nullptr;
};

// The font and image list are stored as given, and nothing here frees them.
struct Header {
    std::vector<Item> items;
    std::vector<int> order;  // item indexes left to right
    HFONT font = nullptr;
    HIMAGELIST images = nullptr;
    // Item whose divider is being dragged, or -1. The drag works from the x and width saved at the
    // press, so clamping on one move does not carry over into the next.
    int tracking = -1;
    int trackStartX = 0;
    int trackStartWidth = 0;
    // Item held down as a button, or -1; a press sets either this or tracking.
    int pressed = -1;
};

StateTable<Header>& States() {
    static StateTable<Header> table;
    return table;
}

// Sums the widths of the items that stand before index in order. With widths 50, 80 and 30 and
// order 2, 0, 1, item 1 starts at 30 + 50 = 80 and ends at 160. An index not in order gives an
// empty rectangle.
RECT ItemRect(HWND hwnd, const Header& h, int index) {
    RECT c;
    GetClientRect(hwnd, &c);
    int left = 0;
    for (int i : h.order) {
        if (i == index) {
            return RECT{left, 0, left + h.items[static_cast<std::size_t>(i)].width, c.bottom};
        }
        left += h.items[static_cast<std::size_t>(i)].width;
    }
    return RECT{};
}

// The item under x, and whether x is on its right divider.
int HitTest(HWND hwnd, const Header& h, POINT p, bool& onDivider) {
    onDivider = false;
    RECT c;
    GetClientRect(hwnd, &c);
    // Matters while the mouse is captured: a release above or below the control hits nothing, so
    // it does not count as a click.
    if (p.y < 0 || p.y >= c.bottom) {
        return -1;
    }
    int left = 0;
    // Dividers first: a grip belongs to the item on its left, even where the next item begins.
    for (int i : h.order) {
        int right = left + h.items[static_cast<std::size_t>(i)].width;
        // With a first item 80 wide, x = 82 already lies inside the second item, yet the first is
        // returned with onDivider set. Where grips overlap, as with very narrow items, the first
        // in order wins.
        if (p.x >= right - kDividerGrip && p.x <= right + kDividerGrip) {
            onDivider = true;
            return i;
        }
        left = right;
    }
    left = 0;
    for (int i : h.order) {
        int right = left + h.items[static_cast<std::size_t>(i)].width;
        // The range is half-open, so a shared edge belongs to one item, and an item of no width
        // matches nothing here.
        if (p.x >= left && p.x < right) {
            return i;
        }
        left = right;
    }
    return -1;
}

// Returns the parent's answer, which callers take as a refusal when it is nonzero for
// HDN_ITEMCHANGING, HDN_BEGINTRACK and HDN_TRACK. The parent gets a pointer to the caller's
// structure, so for a change or a drag step the values it leaves there are the ones then applied.
// A click has no values and passes null.
LRESULT NotifyItem(HWND hwnd, UINT code, int item, HDITEMA* changed) {
    NMHEADERA nm{};
    nm.iItem = item;
    nm.pitem = changed;
    return NotifyParent(hwnd, nm.hdr, code);
}

// Copies only the fields whose mask bits are set. HDI_ORDER is not handled here, since the
// position lives in Header::order and both callers place it themselves. index must be valid.
void ApplyItem(Header& h, std::size_t index, const HDITEMA& in) {
    Item& item = h.items[index];
    if (in.mask & HDI_WIDTH) {
        // A negative width would make the following items run leftwards in ItemRect and HitTest.
        item.width = std::max(0, in.cxy);
    }
    // Neither a null pointer nor the callback marker is text that can be read, so the old text
    // stays.
    if ((in.mask & HDI_TEXT) && in.pszText && in.pszText != LPSTR_TEXTCALLBACKA) {
        item.text = in.pszText;
    }
    if (in.mask & HDI_FORMAT) {
        item.format = in.fmt;
    }
    if (in.mask & HDI_LPARAM) {
        item.param = in.lParam;
    }
    if (in.mask & HDI_IMAGE) {
        item.image = in.iImage;
    }
    if (in.mask & HDI_BITMAP) {
        item.bitmap = in.hbm;
    }
}

void PaintItem(HWND hwnd, HDC hdc, const Header& h, int index, RECT r) {
    const Item& item = h.items[static_cast<std::size_t>(index)];
    bool pressed = h.pressed == index;
    // This branch returns before anything is drawn here, so the parent has to paint the whole
    // item, frame included.
    if (item.format & HDF_OWNERDRAW) {
        DRAWITEMSTRUCT dis{};
        dis.CtlType = ODT_HEADER;
        dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
        dis.itemID = static_cast<UINT>(index);
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = pressed ? ODS_SELECTED : 0;
        dis.hwndItem = hwnd;
        dis.hDC = hdc;
        dis.rcItem = r;
        dis.itemData = static_cast<ULONG_PTR>(item.param);
        SendMessageA(GetParent(hwnd), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
        return;
    }
    RECT edge = r;
    DrawEdge(hdc, &edge, pressed ? EDGE_SUNKEN : EDGE_RAISED,
             BF_RECT | BF_MIDDLE | BF_SOFT | (pressed ? BF_FLAT : 0));
    RECT text{r.left + kTextMargin, r.top, r.right - kTextMargin, r.bottom};
    if ((item.format & HDF_IMAGE) && h.images) {
        int cx = 0, cy = 0;
        ImageList_GetIconSize(h.images, &cx, &cy);
        ImageList_Draw(h.images, item.image, hdc, text.left, r.top + (r.bottom - r.top - cy) / 2,
                       ILD_TRANSPARENT);
        // The image takes its room from the text: a 16-pixel icon moves the text start from 6 to 6
        // + 16 + 6 = 28 pixels from the item's left edge.
        text.left += cx + kTextMargin;
    }
    if (item.format & HDF_STRING) {
        UINT align = (item.format & HDF_JUSTIFYMASK) == HDF_CENTER  ? DT_CENTER
                     : (item.format & HDF_JUSTIFYMASK) == HDF_RIGHT ? DT_RIGHT
                                                                    : DT_LEFT;
        if (pressed) {
            OffsetRect(&text, 1, 1);
        }
        // DT_NOPREFIX shows an ampersand in a heading as itself, and text that is too long ends in
        // an ellipsis.
        DrawTextA(hdc, item.text.c_str(), -1, &text,
                  align | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
}

void Paint(HWND hwnd, HDC hdc, const Header& h) {
    RECT c;
    GetClientRect(hwnd, &c);
    FillRect(hdc, &c, GetSysColorBrush(COLOR_BTNFACE));
    HGDIOBJ oldFont = SelectObject(hdc, h.font ? h.font : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
    int right = 0;
    for (int i : h.order) {
        RECT r = ItemRect(hwnd, h, i);
        right = r.right;
        PaintItem(hwnd, hdc, h, i, r);
    }
    // right is the end of the last item, or 0 with no items. What remains is drawn as one blank
    // raised button, so the bar reaches the window's edge.
    if (right < c.right) {
        RECT rest{right, 0, c.right, c.bottom};
        DrawEdge(hdc, &rest, EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_SOFT);
    }
    SelectObject(hdc, oldFont);
}

// Measures the font in use, or the default GUI font when none is set; a font 13 pixels high gives
// a bar of 19.
int Height(HWND hwnd, const Header& h) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, h.font ? h.font : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return tm.tmHeight + 6;
}

LRESULT HeaderMessage(HWND hwnd, Header& h, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Taken before any change, so in the insert and delete cases it is still the old number of
    // items.
    int count = static_cast<int>(h.items.size());
    switch (msg) {
        case HDM_GETITEMCOUNT:
            return count;
        case HDM_INSERTITEMA: {
            auto* in = reinterpret_cast<const HDITEMA*>(lParam);
            if (!in) {
                return -1;
            }
            // Positions out of range are clamped, so inserting at 99 into 3 items appends at 3.
            int index = std::clamp(static_cast<int>(wParam), 0, count);
            h.items.insert(h.items.begin() + index, Item{});
            // Indexes at or after the new item move up by one before it is placed. Order 0, 1, 2
            // with an insert at 1 becomes 0, 2, 3, and then 0, 2, 3, 1 when no HDI_ORDER is given.
            for (int& o : h.order) {
                o += o >= index ? 1 : 0;
            }
            int at = (in->mask & HDI_ORDER) ? std::clamp(in->iOrder, 0, count) : count;
            h.order.insert(h.order.begin() + at, index);
            HDITEMA copy = *in;
            ApplyItem(h, static_cast<std::size_t>(index), copy);
            InvalidateRect(hwnd, nullptr, TRUE);
            return index;
        }
        case HDM_DELETEITEM: {
            int index = static_cast<int>(wParam);
            if (index < 0 || index >= count) {
                return FALSE;
            }
            h.items.erase(h.items.begin() + index);
            // Drops the deleted index and then closes the gap: deleting 1 from order 2, 1, 0
            // leaves 2, 0 and then 1, 0. Without the second step an entry would point past the end
            // of items.
            std::erase(h.order, index);
            for (int& o : h.order) {
                o -= o > index ? 1 : 0;
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case HDM_GETITEMA: {
            int index = static_cast<int>(wParam);
            auto* out = reinterpret_cast<HDITEMA*>(lParam);
            if (!out || index < 0 || index >= count) {
                return FALSE;
            }
            const Item& item = h.items[static_cast<std::size_t>(index)];
            if (out->mask & HDI_WIDTH) {
                out->cxy = item.width;
            }
            if ((out->mask & HDI_TEXT) && out->pszText) {
                ui::detail::CopyText(item.text, out->pszText, out->cchTextMax);
            }
            if (out->mask & HDI_FORMAT) {
                out->fmt = item.format;
            }
            if (out->mask & HDI_LPARAM) {
                out->lParam = item.param;
            }
            if (out->mask & HDI_IMAGE) {
                out->iImage = item.image;
            }
            if (out->mask & HDI_BITMAP) {
                out->hbm = item.bitmap;
            }
            if (out->mask & HDI_ORDER) {
                // order leads from position to index, so the reverse needs a search.
                out->iOrder =
                    static_cast<int>(std::find(h.order.begin(), h.order.end(), index) - h.order.begin());
            }
            return TRUE;
        }
        case HDM_SETITEMA: {
            int index = static_cast<int>(wParam);
            auto* in = reinterpret_cast<HDITEMA*>(lParam);
            if (!in || index < 0 || index >= count) {
                return FALSE;
            }
            // The parent is asked before anything changes; a nonzero answer leaves the item as it
            // was.
            if (NotifyItem(hwnd, HDN_ITEMCHANGINGA, index, in)) {
                return FALSE;
            }
            ApplyItem(h, static_cast<std::size_t>(index), *in);
            if (in->mask & HDI_ORDER) {
                std::erase(h.order, index);
                // The index has just been removed, so count - 1 is the last valid insert position.
                // Moving item 0 to position 2 in 0, 1, 2 goes through 1, 2 to 1, 2, 0.
                h.order.insert(h.order.begin() + std::clamp(in->iOrder, 0, count - 1), index);
            }
            NotifyItem(hwnd, HDN_ITEMCHANGEDA, index, in);
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case HDM_LAYOUT: {
            auto* layout = reinterpret_cast<HDLAYOUT*>(lParam);
            if (!layout || !layout->prc || !layout->pwpos) {
                return FALSE;
            }
            // A hidden header still answers, but with height 0, so it takes nothing from the
            // caller's rectangle.
            int height = (GetWindowLongA(hwnd, GWL_STYLE) & 0x0008 /* HDS_HIDDEN */) ? 0 : Height(hwnd, h);
            RECT& r = *layout->prc;
            *layout->pwpos = WINDOWPOS{hwnd, nullptr, r.left, r.top, r.right - r.left, height, SWP_NOZORDER};
            // Leaves the caller with the area under the header. It has to come after the WINDOWPOS
            // is filled, which needs the old top.
            r.top += height;
            return TRUE;
        }
        case HDM_GETITEMRECT: {
            int index = static_cast<int>(wParam);
            if (!lParam || index < 0 || index >= count) {
                return FALSE;
            }
            *reinterpret_cast<RECT*>(lParam) = ItemRect(hwnd, h, index);
            return TRUE;
        }
        case HDM_HITTEST: {
            auto* info = reinterpret_cast<HDHITTESTINFO*>(lParam);
            if (!info) {
                return -1;
            }
            bool divider = false;
            info->iItem = HitTest(hwnd, h, info->pt, divider);
            info->flags = info->iItem < 0 ? HHT_NOWHERE : divider ? HHT_ONDIVIDER : HHT_ONHEADER;
            return info->iItem;
        }
        case HDM_SETIMAGELIST:
            return reinterpret_cast<LRESULT>(std::exchange(h.images, reinterpret_cast<HIMAGELIST>(lParam)));
        case HDM_GETIMAGELIST:
            return reinterpret_cast<LRESULT>(h.images);
        case HDM_ORDERTOINDEX: {
            auto at = static_cast<std::size_t>(wParam);
            // A position past the end is given back unchanged.
            return at < h.order.size() ? h.order[at] : static_cast<LRESULT>(wParam);
        }
        case HDM_GETORDERARRAY: {
            auto* out = reinterpret_cast<int*>(lParam);
            // wParam says how many entries the caller has room for; the copy would overrun a
            // smaller array.
            if (!out || static_cast<int>(wParam) < count) {
                return FALSE;
            }
            std::copy(h.order.begin(), h.order.end(), out);
            return TRUE;
        }
        case HDM_SETORDERARRAY: {
            auto* in = reinterpret_cast<const int*>(lParam);
            if (!in || static_cast<int>(wParam) != count) {
                return FALSE;
            }
            std::vector<int> order(in, in + count);
            // Sorted, a valid order is exactly 0 to count - 1: 2, 0, 1 passes, while 0, 0, 2
            // fails. A bad entry stored here would later index items out of range.
            std::vector<int> sorted = order;
            std::sort(sorted.begin(), sorted.end());
            std::vector<int> expected(static_cast<std::size_t>(count));
            std::iota(expected.begin(), expected.end(), 0);
            if (sorted != expected) {
                return FALSE;  // not a permutation of the items
            }
            h.order = std::move(order);
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case WM_SETFONT:
            h.font = reinterpret_cast<HFONT>(wParam);
            if (lParam) {
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(h.font);
        case WM_LBUTTONDOWN: {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            bool divider = false;
            int item = HitTest(hwnd, h, p, divider);
            if (item < 0) {
                return 0;
            }
            SetCapture(hwnd);
            if (divider) {
                HDITEMA info{HDI_WIDTH, h.items[static_cast<std::size_t>(item)].width};
                // If the parent refuses, tracking has not been set yet, so later moves do nothing.
                if (NotifyItem(hwnd, HDN_BEGINTRACKA, item, &info)) {
                    ReleaseCapture();
                    return 0;
                }
                h.tracking = item;
                h.trackStartX = p.x;
                h.trackStartWidth = h.items[static_cast<std::size_t>(item)].width;
            } else if (GetWindowLongA(hwnd, GWL_STYLE) & HDS_BUTTONS) {
                h.pressed = item;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        }
        case WM_MOUSEMOVE:
            if (h.tracking >= 0) {
                HDITEMA info{};
                info.mask = HDI_WIDTH;
                // A width of 80 grabbed at x = 100 and moved to x = 70 gives 80 + 70 - 100 = 50;
                // further left it stops at 0. The coordinate must be read as signed, since
                // captured moves can lie left of the window.
                info.cxy = std::max(0, h.trackStartWidth + GET_X_LPARAM(lParam) - h.trackStartX);
                if (NotifyItem(hwnd, HDN_TRACKA, h.tracking, &info) == 0) {
                    // Goes through HDM_SETITEMA instead of storing the width, so that the parent
                    // also gets the changing and changed notifications; the list view lays out its
                    // header again on the latter.
                    HeaderMessage(hwnd, h, HDM_SETITEMA, static_cast<WPARAM>(h.tracking),
                                  reinterpret_cast<LPARAM>(&info));
                }
            }
            return 0;
        case WM_LBUTTONUP: {
            if (h.tracking >= 0) {
                int item = h.tracking;
                // Cleared before the calls that may send messages back here, so these no longer
                // see a drag in progress.
                h.tracking = -1;
                ReleaseCapture();
                HDITEMA info{HDI_WIDTH, h.items[static_cast<std::size_t>(item)].width};
                NotifyItem(hwnd, HDN_ENDTRACKA, item, &info);
            } else if (h.pressed >= 0) {
                int item = h.pressed;
                h.pressed = -1;
                ReleaseCapture();
                InvalidateRect(hwnd, nullptr, TRUE);
                bool divider = false;
                // A click counts only if the button is released over the item it was pressed on.
                if (HitTest(hwnd, h, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, divider) == item) {
                    NotifyItem(hwnd, HDN_ITEMCLICKA, item, nullptr);
                }
            }
            return 0;
        }
        case WM_ERASEBKGND:
            // Reports the background as erased, since Paint fills the whole client area itself.
            return 1;
        case WM_PAINT:
            PaintWith(hwnd, wParam, [&](HDC hdc) { Paint(hwnd, hdc, h); });
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

// listview.cpp repeats this declaration by hand, so a change of signature has to be made there
// too.
LRESULT HeaderProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ControlProc(States(), hwnd, msg, wParam, lParam, HeaderMessage);
}

}  // namespace ui::controls
