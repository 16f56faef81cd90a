// The tree view: items in a hierarchy, each with text, images, state and item data; expansion asked of the
// parent; one selected item; rows as high as the font (or the images) with the indent, lines and buttons
// of the classic look; hit tests by the same geometry; the window's own scroll bar.

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/controls/control_state.h"
#include "platform/ui/desktop_state.h"

namespace ui::controls {
namespace {

// Keeps each tree window's items in a map from handle to node, with the order of children held in
// vectors of handles, and answers window and TVM_ messages from it. TreeViewProc finds the
// window's Tree and passes the work to the helpers. Scrolling, painting, hit tests and key moves
// work on the flat list of rows that VisibleRows builds afresh from the expanded items. Changes to
// the items or their layout end in Changed, which clamps the top row, sets the scroll bar and
// repaints. Notifications run the parent's code, which may alter the tree, so pointers to nodes
// must be looked up again after them.
constexpr int kDefaultIndent = 19;
constexpr int kButtonSize = 9;
constexpr int kGap = 3;  // between the image and the text
constexpr int kWheelRows = 3;

// A link is held at both ends: parent here, and this item's handle in the parent's children or in
// the tree's roots. Insert and DeleteSubtree change both ends together.
struct Node {
    HTREEITEM parent = nullptr;
    std::vector<HTREEITEM> children;
    std::string text;
    // When set, text stays empty and TextOf asks the parent each time the text is needed.
    bool textCallback = false;
    int image = 0;
    int selectedImage = 0;
    int childrenFlag = 0;  // cChildren: 1 shows a button without children, I_CHILDRENCALLBACK asks
    // TVIS_SELECTED follows the caret and is written by Select and Delete; Insert and SetItem mask
    // it out of what callers pass.
    UINT state = 0;
    LPARAM data = 0;
};

// The state of one window, made at WM_NCCREATE and dropped at WM_NCDESTROY. A std::map keeps
// references to a node valid while other nodes come and go, which the helpers depend on.
struct Tree {
    std::map<HTREEITEM, Node> nodes;
    std::vector<HTREEITEM> roots;
    std::uintptr_t nextHandle = 1;  // never reused, so a deleted item's handle stays invalid
    HTREEITEM caret = nullptr;
    // The image list and the font belong to the caller: they are used here but not destroyed, and
    // TVM_SETIMAGELIST hands the previous list back.
    HIMAGELIST images = nullptr;
    HFONT font = nullptr;
    int indent = kDefaultIndent;
    int itemHeight = 0;  // 0: from the font and the images
    // UpdateScrollBar clamps it again after changes, so that collapsing or deleting rows does not
    // leave the view beyond the end.
    int top = 0;         // first visible row
    COLORREF background = CLR_DEFAULT;
    COLORREF textColour = CLR_DEFAULT;
    bool focused = false;
};

StateTable<Tree>& Trees() {
    static StateTable<Tree> table;
    return table;
}

DWORD StyleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
}

// Handles start at 1, so null is not a key and callers may look up an empty caret or parent and
// get null back.
Node* Find(Tree& t, HTREEITEM item) {
    auto it = t.nodes.find(item);
    return it == t.nodes.end() ? nullptr : &it->second;
}

// Null stands for the top level. Any other parent must exist, since at() throws for an unknown
// handle; Insert and Sort check that first.
std::vector<HTREEITEM>& SiblingsOf(Tree& t, HTREEITEM parent) {
    return parent ? t.nodes.at(parent).children : t.roots;
}

// Counts the steps up to a root, so a root gives 0 and its child 1.
int Depth(Tree& t, HTREEITEM item) {
    int depth = 0;
    for (const Node* n = Find(t, item); n && n->parent; n = Find(t, n->parent)) {
        ++depth;
    }
    return depth;
}

bool Expanded(const Node& n) {
    return (n.state & TVIS_EXPANDED) != 0;
}

// The rows shown: items whose ancestors are all expanded, in order.
std::vector<HTREEITEM> VisibleRows(Tree& t) {
    std::vector<HTREEITEM> rows;
    // A std::function, because the lambda has to call itself. Each item comes before its children:
    // with A expanded over B and C, followed by root D, the rows are A, B, C, D.
    std::function<void(const std::vector<HTREEITEM>&)> walk = [&](const std::vector<HTREEITEM>& items) {
        for (HTREEITEM item : items) {
            rows.push_back(item);
            const Node& n = t.nodes.at(item);
            if (Expanded(n)) {
                walk(n.children);
            }
        }
    };
    walk(t.roots);
    return rows;
}

int FontHeight(HWND hwnd, HFONT font) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return tm.tmHeight;
}

// Gives 0 without an image list, which makes LayoutRow leave out the gap as well.
int ImageWidth(const Tree& t) {
    int cx = 0;
    int cy = 0;
    return t.images && ImageList_GetIconSize(t.images, &cx, &cy) ? cx : 0;
}

// A height set by the program wins. Otherwise a font 13 high asks for 16 and images 16 high ask
// for 17, and the larger, 17, is taken.
int ItemHeight(HWND hwnd, const Tree& t) {
    if (t.itemHeight > 0) {
        return t.itemHeight;
    }
    int height = FontHeight(hwnd, t.font) + 3;
    int cx = 0;
    int cy = 0;
    if (t.images && ImageList_GetIconSize(t.images, &cx, &cy)) {
        height = std::max(height, cy + 1);
    }
    return height;
}

int RowsPerPage(HWND hwnd, const Tree& t) {
    RECT c;
    GetClientRect(hwnd, &c);
    // Counts whole rows only: 100 pixels with rows of 16 give 6. The result is at least 1, so
    // paging still moves in a window too low for one row.
    return std::max(1, static_cast<int>(c.bottom) / std::max(1, ItemHeight(hwnd, t)));
}

// Whether the item shows an expand button.
bool HasButton(const Node& n) {
    // Real children count whatever the flag says, so an item that gains a child gets its button
    // without a change to childrenFlag.
    return !n.children.empty() || n.childrenFlag == 1 || n.childrenFlag == I_CHILDRENCALLBACK;
}

// Roots get an indent slot of their own only if there is a line or a button to put in it.
bool RootsIndented(HWND hwnd) {
    const DWORD style = StyleOf(hwnd);
    return (style & TVS_LINESATROOT) && (style & (TVS_HASLINES | TVS_HASBUTTONS));
}

// The horizontal layout of one item's row.
struct RowLayout {
    int slot = 0;  // left edge of the item's own indent slot (where its button sits), -1: none
    int image = 0;
    int text = 0;
    int textRight = 0;
};

std::string TextOf(HWND hwnd, Tree& t, HTREEITEM item);

// Must use the same font as Paint, or the label's rectangle would not fit the text drawn in it.
int TextWidth(HWND hwnd, const Tree& t, const std::string& text) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, t.font ? t.font : GetStockObject(DEFAULT_GUI_FONT));
    SIZE size{};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return size.cx;
}

// Painting, hit tests and TVM_GETITEMRECT share this layout. With an indent of 19 and indented
// roots, a child of a root is at level 2: its slot starts at 19, its image at 38, and with images
// 16 wide its text at 57. At level 0 there is no slot, so neither lines nor a button are drawn.
RowLayout LayoutRow(HWND hwnd, Tree& t, HTREEITEM item) {
    RowLayout r;
    const int level = Depth(t, item) + (RootsIndented(hwnd) ? 1 : 0);
    r.slot = level > 0 ? (level - 1) * t.indent : -1;
    r.image = level * t.indent;
    r.text = r.image + (ImageWidth(t) ? ImageWidth(t) + kGap : 0);
    // The 4 extra pixels leave room on both sides, as Paint starts the text 2 pixels in.
    r.textRight = r.text + TextWidth(hwnd, t, TextOf(hwnd, t, item)) + 4;
    return r;
}

LRESULT Notify(HWND hwnd, NMHDR& header, UINT code) {
    return NotifyParent(hwnd, header, code);
}

// An unknown or null item gives a zeroed record, which is how Select describes having no old or
// new selection. The text is not included.
TVITEMA ItemRecord(Tree& t, HTREEITEM item) {
    TVITEMA out{};
    if (const Node* n = Find(t, item)) {
        out.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
        out.hItem = item;
        out.state = n->state;
        out.stateMask = 0xFFFF;
        out.lParam = n->data;
        out.iImage = n->image;
        out.iSelectedImage = n->selectedImage;
    }
    return out;
}

std::string TextOf(HWND hwnd, Tree& t, HTREEITEM item) {
    Node* n = Find(t, item);
    if (!n) {
        return {};
    }
    if (!n->textCallback) {
        return n->text;
    }
    // The parent may fill this buffer or point pszText at a string of its own, so the answer is
    // read through pszText and not from the buffer.
    char buffer[260] = "";
    NMTVDISPINFOA info{};
    info.item = ItemRecord(t, item);
    info.item.mask = TVIF_TEXT;
    info.item.pszText = buffer;
    info.item.cchTextMax = sizeof buffer;
    Notify(hwnd, info.hdr, TVN_GETDISPINFOA);
    if (!info.item.pszText) {
        return {};
    }
    // Reads 259 characters at most, so an answer without a terminator does not run past the
    // buffer.
    return std::string(info.item.pszText, strnlen(info.item.pszText, sizeof buffer - 1));
}

void UpdateScrollBar(HWND hwnd, Tree& t) {
    const int rows = static_cast<int>(VisibleRows(t).size());
    const int page = RowsPerPage(hwnd, t);
    // The clamp comes before the style test because painting and hit tests use top even when there
    // is no scroll bar. With 50 rows and a page of 10 the last top is 40, the same end the scroll
    // bar gets from a range of 0 to 49.
    t.top = std::clamp(t.top, 0, std::max(0, rows - page));
    if (StyleOf(hwnd) & TVS_NOSCROLL) {
        return;
    }
    SCROLLINFO info{sizeof info,
                    SIF_RANGE | SIF_PAGE | SIF_POS,
                    0,
                    std::max(0, rows - 1),
                    static_cast<UINT>(page),
                    t.top,
                    0};
    SetScrollInfo(hwnd, SB_VERT, &info, TRUE);
}

void Changed(HWND hwnd, Tree& t) {
    UpdateScrollBar(hwnd, t);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Takes any row number and clamps it, so callers need not check the ends. Nothing is repainted
// when the top row stays the same.
void ScrollTo(HWND hwnd, Tree& t, int top) {
    const int rows = static_cast<int>(VisibleRows(t).size());
    const int clamped = std::clamp(top, 0, std::max(0, rows - RowsPerPage(hwnd, t)));
    if (clamped != t.top) {
        t.top = clamped;
        Changed(hwnd, t);
    }
}

// Declared ahead because the calls form a ring: Expand may call Select, Select calls
// EnsureVisible, and that calls Expand.
bool Expand(HWND hwnd, Tree& t, HTREEITEM item, WPARAM how, bool byUser);

void EnsureVisible(HWND hwnd, Tree& t, HTREEITEM item) {
    // Opens the collapsed ancestors from the nearest one upwards. These are not user actions, so
    // the parent is asked only about items not yet expanded once.
    for (HTREEITEM p = Find(t, item) ? t.nodes.at(item).parent : nullptr; p; p = t.nodes.at(p).parent) {
        if (!Expanded(t.nodes.at(p))) {
            Expand(hwnd, t, p, TVE_EXPAND, false);
        }
    }
    const auto rows = VisibleRows(t);
    const auto at = std::find(rows.begin(), rows.end(), item);
    // Still hidden if the parent refused to expand an ancestor, or if the item is unknown; the
    // view then stays where it is.
    if (at == rows.end()) {
        return;
    }
    const int row = static_cast<int>(at - rows.begin());
    const int page = RowsPerPage(hwnd, t);
    if (row < t.top) {
        ScrollTo(hwnd, t, row);
    } else if (row >= t.top + page) {
        // Scrolls just far enough to make the item the last full row: row 25 with a page of 10
        // gives a top of 16, showing rows 16 to 25.
        ScrollTo(hwnd, t, row - page + 1);
    }
}

// Moves the selection; false when the parent refuses.
bool Select(HWND hwnd, Tree& t, HTREEITEM item, UINT action) {
    // Selecting the current item again succeeds without any notification.
    if (item == t.caret) {
        return true;
    }
    NMTREEVIEWA change{};
    change.action = action;
    change.itemOld = ItemRecord(t, t.caret);
    change.itemNew = ItemRecord(t, item);
    // Nothing has been changed yet, so a refusal needs no undoing.
    if (Notify(hwnd, change.hdr, TVN_SELCHANGINGA)) {
        return false;
    }
    if (Node* old = Find(t, t.caret)) {
        old->state &= ~TVIS_SELECTED;
    }
    // Looked up again because the parent may have deleted the item during the notification; the
    // selection then becomes empty.
    t.caret = Find(t, item) ? item : nullptr;
    if (Node* now = Find(t, t.caret)) {
        now->state |= TVIS_SELECTED;
        EnsureVisible(hwnd, t, t.caret);
    }
    // The old item's record was taken while it was still selected. Its bit is cleared and the new
    // item is read again, so that TVN_SELCHANGED describes the state after the move.
    change.itemOld.state &= ~TVIS_SELECTED;
    change.itemNew = ItemRecord(t, t.caret);
    Notify(hwnd, change.hdr, TVN_SELCHANGEDA);
    InvalidateRect(hwnd, nullptr, TRUE);
    return true;
}

// An item does not count as its own ancestor, which is why Delete tests for the item itself too. A
// null item gives false.
bool IsAncestor(Tree& t, HTREEITEM ancestor, HTREEITEM item) {
    for (const Node* n = Find(t, item); n && n->parent; n = Find(t, n->parent)) {
        if (n->parent == ancestor) {
            return true;
        }
    }
    return false;
}

// Deletes an item and its subtree, children first, telling the parent of each.
void DeleteSubtree(HWND hwnd, Tree& t, HTREEITEM item) {
    Node* n = Find(t, item);
    if (!n) {
        return;
    }
    // A copy, because each recursive call removes its item from the list being walked.
    const std::vector<HTREEITEM> children = n->children;
    for (HTREEITEM child : children) {
        DeleteSubtree(hwnd, t, child);
    }
    NMTREEVIEWA gone{};
    // The node is still in the map during this notification, so the parent can query the item and
    // release what its item data refers to.
    gone.itemOld = ItemRecord(t, item);
    Notify(hwnd, gone.hdr, TVN_DELETEITEMA);
    n = Find(t, item);
    if (!n) {
        return;  // the parent deleted it meanwhile
    }
    // The list is found through the node's parent, so the handle has to be unlinked before the
    // node is erased.
    auto& siblings = SiblingsOf(t, n->parent);
    siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
    t.nodes.erase(item);
}

bool Delete(HWND hwnd, Tree& t, HTREEITEM item) {
    // Null and TVI_ROOT both empty the whole tree, which is how WM_DESTROY reports each item
    // before the window goes.
    if (!item || item == TVI_ROOT) {
        const std::vector<HTREEITEM> roots = t.roots;
        // Cleared first, so no selection notifications are sent while the tree is emptied.
        t.caret = nullptr;
        for (HTREEITEM root : roots) {
            DeleteSubtree(hwnd, t, root);
        }
        t.top = 0;
        Changed(hwnd, t);
        return true;
    }
    Node* n = Find(t, item);
    if (!n) {
        return false;
    }
    // A selection inside the subtree moves to the next sibling, else the previous one, else the parent.
    HTREEITEM successor = nullptr;
    if (t.caret == item || IsAncestor(t, item, t.caret)) {
        // The successor is chosen before the deletion, while the item still has its place among
        // its siblings. Of A, B and C, deleting B picks C and deleting C picks B; a lone root
        // leaves nothing to pick.
        const auto& siblings = SiblingsOf(t, n->parent);
        const auto at = std::find(siblings.begin(), siblings.end(), item);
        if (at + 1 != siblings.end()) {
            successor = *(at + 1);
        } else if (at != siblings.begin()) {
            successor = *(at - 1);
        } else {
            successor = n->parent;
        }
        if (Node* old = Find(t, t.caret)) {
            old->state &= ~TVIS_SELECTED;
        }
        // Emptied directly and not through Select, so the parent cannot refuse to leave an item
        // that is going away. The later Select then reports an empty old item, and if it is
        // refused, nothing is selected.
        t.caret = nullptr;
    }
    DeleteSubtree(hwnd, t, item);
    if (successor) {
        Select(hwnd, t, successor, TVC_UNKNOWN);
    }
    Changed(hwnd, t);
    return true;
}

// Expands or collapses; the parent may refuse an expansion it is asked about. A TVM_EXPAND after the
// first expansion is not asked about, as users of the control expect.
bool Expand(HWND hwnd, Tree& t, HTREEITEM item, WPARAM how, bool byUser) {
    Node* n = Find(t, item);
    if (!n) {
        return false;
    }
    // The action sits in the two low bits; TVE_COLLAPSERESET is a separate flag above them and is
    // tested on its own.
    const WPARAM action = how & 0x3;
    const bool expand = action == TVE_EXPAND || (action == TVE_TOGGLE && !Expanded(*n));
    // An item already in the state asked for needs no work, except that a reset must still drop
    // the children of a collapsed one.
    if (expand == Expanded(*n) && !(how & TVE_COLLAPSERESET)) {
        return false;
    }
    const bool ask = byUser || !(n->state & TVIS_EXPANDEDONCE);
    NMTREEVIEWA change{};
    change.action = static_cast<UINT>(expand ? TVE_EXPAND : TVE_COLLAPSE);
    change.itemNew = ItemRecord(t, item);
    if (ask && Notify(hwnd, change.hdr, TVN_ITEMEXPANDINGA)) {
        return false;
    }
    // While handling TVN_ITEMEXPANDING the parent may add children or delete the item itself, so
    // the old pointer cannot be used.
    n = Find(t, item);
    if (!n) {
        return false;
    }
    if (expand) {
        n->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    } else {
        n->state &= ~TVIS_EXPANDED;
        if (t.caret && IsAncestor(t, item, t.caret)) {
            Select(hwnd, t, item, TVC_UNKNOWN);  // the selection may not hide
        }
        if (how & TVE_COLLAPSERESET) {
            const std::vector<HTREEITEM> children = n->children;
            for (HTREEITEM child : children) {
                DeleteSubtree(hwnd, t, child);
            }
            if ((n = Find(t, item))) {
                // With the bit cleared, the next TVM_EXPAND asks the parent again, which gives it
                // the chance to supply the children anew.
                n->state &= ~TVIS_EXPANDEDONCE;
            }
        }
    }
    if (ask) {
        change.itemNew = ItemRecord(t, item);
        Notify(hwnd, change.hdr, TVN_ITEMEXPANDEDA);
    }
    Changed(hwnd, t);
    return true;
}

// Compares the folded forms of both strings; TVI_SORT and TVM_SORTCHILDREN share it, so they order
// text alike.
bool FoldedLess(const std::string& a, const std::string& b) {
    return ui::detail::Fold(a) < ui::detail::Fold(b);
}

HTREEITEM Insert(HWND hwnd, Tree& t, const TVINSERTSTRUCTA& in) {
    HTREEITEM parent = in.hParent == TVI_ROOT ? nullptr : in.hParent;
    if (parent && !Find(t, parent)) {
        return nullptr;
    }
    Node node;
    node.parent = parent;
    const TVITEMA& item = in.item;
    if (item.mask & TVIF_TEXT) {
        // LPSTR_TEXTCALLBACKA is a marker and not the address of a string, so it has to be
        // recognised before the pointer is read.
        node.textCallback = item.pszText == LPSTR_TEXTCALLBACKA;
        if (!node.textCallback && item.pszText) {
            node.text = item.pszText;
        }
    }
    if (item.mask & TVIF_IMAGE) {
        node.image = item.iImage;
    }
    if (item.mask & TVIF_SELECTEDIMAGE) {
        node.selectedImage = item.iSelectedImage;
    }
    if (item.mask & TVIF_CHILDREN) {
        node.childrenFlag = item.cChildren;
    }
    if (item.mask & TVIF_PARAM) {
        node.data = item.lParam;
    }
    if (item.mask & TVIF_STATE) {
        // Takes only the bits named in stateMask, and leaves out the selected one, so that an
        // insertion cannot create a second selection.
        node.state = item.state & item.stateMask & ~TVIS_SELECTED;
    }
    auto& siblings = SiblingsOf(t, parent);
    auto at = siblings.end();
    if (in.hInsertAfter == TVI_FIRST) {
        at = siblings.begin();
    } else if (in.hInsertAfter == TVI_SORT) {
        // Finds the first sibling that sorts after the new text, which counts on siblings already
        // in order: C goes between B and D, and equal text goes after what is there.
        at = std::find_if(siblings.begin(), siblings.end(),
                          [&](HTREEITEM s) { return FoldedLess(node.text, t.nodes.at(s).text); });
    } else if (in.hInsertAfter && in.hInsertAfter != TVI_LAST) {
        auto after = std::find(siblings.begin(), siblings.end(), in.hInsertAfter);
        // An unknown hInsertAfter fails here, before a handle is used up or either end of the link
        // is stored.
        if (after == siblings.end()) {
            return nullptr;
        }
        at = after + 1;
    }
    auto handle = reinterpret_cast<HTREEITEM>(t.nextHandle++);
    siblings.insert(at, handle);  // `siblings` stays valid: the map does not move its nodes
    t.nodes.emplace(handle, std::move(node));
    Changed(hwnd, t);
    return handle;
}

LRESULT GetItem(HWND hwnd, Tree& t, TVITEMA* item) {
    Node* n = item ? Find(t, item->hItem) : nullptr;
    if (!n) {
        return FALSE;
    }
    if (item->mask & TVIF_TEXT) {
        ui::detail::CopyText(TextOf(hwnd, t, item->hItem), item->pszText, item->cchTextMax);
    }
    if (item->mask & TVIF_IMAGE) {
        item->iImage = n->image;
    }
    if (item->mask & TVIF_SELECTEDIMAGE) {
        item->iSelectedImage = n->selectedImage;
    }
    if (item->mask & TVIF_CHILDREN) {
        // Reports 1 for an item with children whatever the stored flag, which is passed back as it
        // is only for an item without any.
        item->cChildren = !n->children.empty() ? 1 : n->childrenFlag;
    }
    if (item->mask & TVIF_PARAM) {
        item->lParam = n->data;
    }
    if (item->mask & TVIF_STATE) {
        item->state = n->state & item->stateMask;
    }
    return TRUE;
}

LRESULT SetItem(HWND hwnd, Tree& t, const TVITEMA* item) {
    Node* n = item ? Find(t, item->hItem) : nullptr;
    if (!n) {
        return FALSE;
    }
    if (item->mask & TVIF_TEXT) {
        n->textCallback = item->pszText == LPSTR_TEXTCALLBACKA;
        // A null text empties the label, and so does switching to callback text, so no old text is
        // kept beside the callback.
        n->text = n->textCallback || !item->pszText ? std::string() : std::string(item->pszText);
    }
    if (item->mask & TVIF_IMAGE) {
        n->image = item->iImage;
    }
    if (item->mask & TVIF_SELECTEDIMAGE) {
        n->selectedImage = item->iSelectedImage;
    }
    if (item->mask & TVIF_CHILDREN) {
        n->childrenFlag = item->cChildren;
    }
    if (item->mask & TVIF_PARAM) {
        n->data = item->lParam;
    }
    if (item->mask & TVIF_STATE) {
        const UINT mask = item->stateMask & ~TVIS_SELECTED;  // the selection moves by TVM_SELECTITEM
        // Bits outside the mask survive: state 0x60 with mask 0x20 and new state 0 gives 0x40.
        n->state = (n->state & ~mask) | (item->state & mask);
    }
    Changed(hwnd, t);
    return TRUE;
}

HTREEITEM Next(Tree& t, HTREEITEM item, WPARAM how) {
    // The root, caret and first or last visible requests do not depend on an item, so they are
    // answered before the lookup that rejects an unknown one.
    if (how == TVGN_ROOT) {
        return t.roots.empty() ? nullptr : t.roots.front();
    }
    if (how == TVGN_CARET) {
        return t.caret;
    }
    if (how == TVGN_FIRSTVISIBLE || how == TVGN_LASTVISIBLE) {
        // Here the last visible item is the last row of the whole expanded list, which may lie
        // below the window, while the first is the row at the top of the view.
        const auto rows = VisibleRows(t);
        if (rows.empty()) {
            return nullptr;
        }
        return how == TVGN_LASTVISIBLE
                   ? rows.back()
                   : rows[static_cast<std::size_t>(std::min<int>(t.top, static_cast<int>(rows.size()) - 1))];
    }
    Node* n = Find(t, item);
    if (!n) {
        return nullptr;
    }
    switch (how) {
        case TVGN_PARENT:
            return n->parent;
        case TVGN_CHILD:
            return n->children.empty() ? nullptr : n->children.front();
        case TVGN_NEXT:
        case TVGN_PREVIOUS: {
            const auto& siblings = SiblingsOf(t, n->parent);
            auto at = std::find(siblings.begin(), siblings.end(), item);
            if (how == TVGN_NEXT) {
                return at + 1 == siblings.end() ? nullptr : *(at + 1);
            }
            return at == siblings.begin() ? nullptr : *(at - 1);
        }
        case TVGN_NEXTVISIBLE:
        case TVGN_PREVIOUSVISIBLE: {
            const auto rows = VisibleRows(t);
            auto at = std::find(rows.begin(), rows.end(), item);
            // An item under a collapsed ancestor has no row, hence no visible neighbours.
            if (at == rows.end()) {
                return nullptr;
            }
            if (how == TVGN_NEXTVISIBLE) {
                return at + 1 == rows.end() ? nullptr : *(at + 1);
            }
            return at == rows.begin() ? nullptr : *(at - 1);
        }
        default:
            return nullptr;
    }
}

void Sort(Tree& t, HTREEITEM parent, const std::function<bool(HTREEITEM, HTREEITEM)>& less) {
    if (parent && parent != TVI_ROOT && !Find(t, parent)) {
        return;
    }
    auto& siblings = SiblingsOf(t, parent == TVI_ROOT ? nullptr : parent);
    // Orders one level only; the children of each sibling keep their order. The sort is stable, so
    // items that compare equal stay as they were.
    std::stable_sort(siblings.begin(), siblings.end(), less);
}

LRESULT HitTest(HWND hwnd, Tree& t, TVHITTESTINFO* info) {
    if (!info) {
        return 0;
    }
    info->hItem = nullptr;
    RECT c;
    GetClientRect(hwnd, &c);
    const POINT p = info->pt;
    if (p.y < 0 || p.y >= c.bottom || p.x < 0 || p.x >= c.right) {
        // A point can be outside on two sides at once, so the flags are combined: above and to the
        // left sets both.
        info->flags = (p.y < 0 ? TVHT_ABOVE : 0) | (p.y >= c.bottom ? TVHT_BELOW : 0) |
                      (p.x < 0 ? TVHT_TOLEFT : 0) | (p.x >= c.right ? TVHT_TORIGHT : 0);
        return 0;
    }
    const auto rows = VisibleRows(t);
    // Counts from the top of the view: with top 5 and rows of 16, y = 40 is in row 5 + 2 = 7.
    const int row = t.top + p.y / std::max(1, ItemHeight(hwnd, t));
    if (row >= static_cast<int>(rows.size())) {
        info->flags = TVHT_NOWHERE;
        return 0;
    }
    HTREEITEM item = rows[static_cast<std::size_t>(row)];
    const RowLayout r = LayoutRow(hwnd, t, item);
    info->hItem = item;
    const bool button = (StyleOf(hwnd) & TVS_HASBUTTONS) && HasButton(t.nodes.at(item)) && r.slot >= 0;
    if (p.x < r.image) {
        // The button answers over the rest of the row's indent from the slot's left edge, which is
        // wider than the 9-pixel box that is drawn.
        info->flags = button && p.x >= r.slot ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT;
    } else if (p.x < r.text) {
        info->flags = TVHT_ONITEMICON;
    } else if (p.x < r.textRight) {
        info->flags = TVHT_ONITEMLABEL;
    } else {
        info->flags = TVHT_ONITEMRIGHT;
    }
    return reinterpret_cast<LRESULT>(item);
}

// Dotted lines of the classic look: every other pixel.
void DottedLine(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour) {
    // The start is moved so that x + y is even for each dot, which makes segments drawn for
    // separate rows join without a break in the pattern. At x = 9 from y = 16 the first dot is at
    // 17. The end coordinate is not drawn.
    if (x0 == x1) {
        for (int y = y0 + ((y0 + x0) & 1); y < y1; y += 2) {
            SetPixelV(dc, x0, y, colour);
        }
    } else {
        for (int x = x0 + ((x0 + y0) & 1); x < x1; x += 2) {
            SetPixelV(dc, x, y0, colour);
        }
    }
}

// The odd size leaves a true centre pixel: the box runs from cx - 4 up to, but not including, cx +
// 5. It is filled first to cover the dotted lines behind it, so Paint draws the lines before the
// button.
void PaintButton(HDC dc, int cx, int cy, bool expanded) {
    RECT box{cx - kButtonSize / 2, cy - kButtonSize / 2, cx - kButtonSize / 2 + kButtonSize,
             cy - kButtonSize / 2 + kButtonSize};
    FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(dc, &box, GetSysColorBrush(COLOR_GRAYTEXT));
    HBRUSH ink = GetSysColorBrush(COLOR_WINDOWTEXT);
    RECT minus{cx - 2, cy, cx + 3, cy + 1};
    FillRect(dc, &minus, ink);
    // The upright bar turns the minus into a plus for a collapsed item.
    if (!expanded) {
        RECT bar{cx, cy - 2, cx + 1, cy + 3};
        FillRect(dc, &bar, ink);
    }
}

void Paint(HWND hwnd, Tree& t, HDC dc) {
    RECT c;
    GetClientRect(hwnd, &c);
    const COLORREF back = t.background == CLR_DEFAULT ? GetSysColor(COLOR_WINDOW) : t.background;
    HBRUSH ground = CreateSolidBrush(back);
    FillRect(dc, &c, ground);
    DeleteObject(ground);
    const DWORD style = StyleOf(hwnd);
    const int h = ItemHeight(hwnd, t);
    const auto rows = VisibleRows(t);
    HGDIOBJ oldFont = SelectObject(dc, t.font ? t.font : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    const COLORREF lines = GetSysColor(COLOR_GRAYTEXT);
    // Stops at the first row that starts below the client area, so a row cut off at the bottom is
    // still drawn.
    for (int row = t.top; row < static_cast<int>(rows.size()) && (row - t.top) * h < c.bottom; ++row) {
        HTREEITEM item = rows[static_cast<std::size_t>(row)];
        const Node& n = t.nodes.at(item);
        const RowLayout r = LayoutRow(hwnd, t, item);
        const int y = (row - t.top) * h;
        const int mid = y + h / 2;
        if ((style & TVS_HASLINES) && r.slot >= 0) {
            const int x = r.slot + t.indent / 2;
            const auto& siblings = SiblingsOf(t, n.parent);
            const bool last = siblings.back() == item;
            const bool first = !n.parent && siblings.front() == item;
            // The line begins at the middle for the very first root, which has nothing above it,
            // and ends at the middle for a last sibling. The + 1 includes the middle pixel, as
            // DottedLine leaves out its end.
            DottedLine(dc, x, first ? mid : y, x, last ? mid + 1 : y + h, lines);
            DottedLine(dc, x, mid, r.image, mid, lines);
            // The lines of the ancestors that have siblings still to come.
            HTREEITEM a = n.parent;
            // Each step goes up one ancestor and one slot to the left: from slot 38 with an indent
            // of 19 it visits 19 and then 0. The line is drawn only where that ancestor has a
            // later sibling to lead to.
            for (int slot = r.slot - t.indent; a && slot >= 0; slot -= t.indent) {
                const Node& an = t.nodes.at(a);
                const auto& around = SiblingsOf(t, an.parent);
                if (around.back() != a) {
                    DottedLine(dc, slot + t.indent / 2, y, slot + t.indent / 2, y + h, lines);
                }
                a = an.parent;
            }
        }
        if ((style & TVS_HASBUTTONS) && HasButton(n) && r.slot >= 0) {
            PaintButton(dc, r.slot + t.indent / 2, mid, Expanded(n));
        }
        const bool selected = item == t.caret;
        if (t.images) {
            int cx = 0;
            int cy = 0;
            ImageList_GetIconSize(t.images, &cx, &cy);
            ImageList_Draw(t.images, selected ? n.selectedImage : n.image, dc, r.image, y + (h - cy) / 2,
                           ILD_TRANSPARENT);
        }
        RECT label{r.text, y, r.textRight, y + h};
        if (style & TVS_FULLROWSELECT) {
            label.right = c.right;
        }
        COLORREF ink = t.textColour == CLR_DEFAULT ? GetSysColor(COLOR_WINDOWTEXT) : t.textColour;
        // Without the focus the selection shows only under TVS_SHOWSELALWAYS, on the button face
        // and in the normal text colour.
        if (selected && (t.focused || (style & TVS_SHOWSELALWAYS))) {
            FillRect(dc, &label, GetSysColorBrush(t.focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
            if (t.focused) {
                ink = GetSysColor(COLOR_HIGHLIGHTTEXT);
            }
        }
        SetTextColor(dc, ink);
        RECT text{r.text + 2, y, r.textRight, y + h};
        const std::string s = TextOf(hwnd, t, item);
        DrawTextA(dc, s.c_str(), static_cast<int>(s.size()), &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        if (selected && t.focused) {
            DrawFocusRect(dc, &label);
        }
    }
    // The font must not stay selected here, since its owner may delete it.
    SelectObject(dc, oldFont);
}

void Key(HWND hwnd, Tree& t, UINT vk) {
    NMTVKEYDOWN key{};
    key.wVKey = static_cast<WORD>(vk);
    // Sent before the caret and the rows are read, because the parent may change the tree in
    // answer to the key.
    Notify(hwnd, key.hdr, TVN_KEYDOWN);
    HTREEITEM caret = t.caret;
    Node* n = Find(t, caret);
    const auto rows = VisibleRows(t);
    switch (vk) {
        case VK_UP:
        case VK_DOWN: {
            // With nothing selected, either arrow selects the first row.
            HTREEITEM next = caret ? Next(t, caret, vk == VK_UP ? TVGN_PREVIOUSVISIBLE : TVGN_NEXTVISIBLE)
                                   : (rows.empty() ? nullptr : rows.front());
            if (next) {
                Select(hwnd, t, next, TVC_BYKEYBOARD);
            }
            break;
        }
        case VK_HOME:
        case VK_END:
            if (!rows.empty()) {
                Select(hwnd, t, vk == VK_HOME ? rows.front() : rows.back(), TVC_BYKEYBOARD);
            }
            break;
        case VK_LEFT:
            // Left closes an open item first, and only on a closed one does it move to the parent.
            // Right mirrors this: it opens first, then moves to the first child.
            if (n && Expanded(*n)) {
                Expand(hwnd, t, caret, TVE_COLLAPSE, true);
            } else if (n && n->parent) {
                Select(hwnd, t, n->parent, TVC_BYKEYBOARD);
            }
            break;
        case VK_RIGHT:
            if (n && HasButton(*n) && !Expanded(*n)) {
                Expand(hwnd, t, caret, TVE_EXPAND, true);
            } else if (n && !n->children.empty()) {
                Select(hwnd, t, n->children.front(), TVC_BYKEYBOARD);
            }
            break;
        case VK_ADD:
        case VK_SUBTRACT:
            if (n) {
                Expand(hwnd, t, caret, vk == VK_ADD ? TVE_EXPAND : TVE_COLLAPSE, true);
            }
            break;
        case VK_RETURN: {
            NMHDR header{};
            Notify(hwnd, header, NM_RETURN);
            break;
        }
        default:
            break;
    }
}

void Click(HWND hwnd, Tree& t, LPARAM lParam, bool twice) {
    if (GetFocus() != hwnd) {
        SetFocus(hwnd);
    }
    TVHITTESTINFO hit{{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, 0, nullptr};
    HitTest(hwnd, t, &hit);
    // TVHT_ONITEM covers the icon and the label but not the button, so a button press toggles the
    // item without selecting it, and its double click does not toggle a second time below.
    const bool onRow = hit.hItem && ((hit.flags & TVHT_ONITEM) ||
                                     ((StyleOf(hwnd) & TVS_FULLROWSELECT) && (hit.flags & TVHT_ONITEMRIGHT)));
    if (hit.hItem && (hit.flags & TVHT_ONITEMBUTTON)) {
        Expand(hwnd, t, hit.hItem, TVE_TOGGLE, true);
    } else if (onRow) {
        Select(hwnd, t, hit.hItem, TVC_BYMOUSE);
    }
    NMHDR header{};
    // A parent that returns nonzero for a double click suppresses the default toggle.
    if (Notify(hwnd, header, twice ? NM_DBLCLK : NM_CLICK) == 0 && twice && onRow) {
        Expand(hwnd, t, hit.hItem, TVE_TOGGLE, true);
    }
}

void VScroll(HWND hwnd, Tree& t, WORD code) {
    const int page = RowsPerPage(hwnd, t);
    const int rows = static_cast<int>(VisibleRows(t).size());
    switch (code) {
        case SB_LINEUP:
            ScrollTo(hwnd, t, t.top - 1);
            break;
        case SB_LINEDOWN:
            ScrollTo(hwnd, t, t.top + 1);
            break;
        case SB_PAGEUP:
            ScrollTo(hwnd, t, t.top - page);
            break;
        case SB_PAGEDOWN:
            ScrollTo(hwnd, t, t.top + page);
            break;
        case SB_TOP:
            ScrollTo(hwnd, t, 0);
            break;
        case SB_BOTTOM:
            // The row count lies past the last valid top, and ScrollTo clamps it to the end.
            ScrollTo(hwnd, t, rows);
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
            // The scroll message carries only 16 bits of position, so the full thumb position is
            // read from the scroll bar.
            SCROLLINFO info{sizeof info, SIF_TRACKPOS, 0, 0, 0, 0, 0};
            GetScrollInfo(hwnd, SB_VERT, &info);
            ScrollTo(hwnd, t, info.nTrackPos);
            break;
        }
        default:
            break;
    }
}

}  // namespace

LRESULT TreeViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The record has to exist before the other messages are handled; those arriving earlier, or
    // after WM_NCDESTROY has dropped it, get the default handling.
    if (msg == WM_NCCREATE) {
        Trees().Make(hwnd);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    Tree* tp = Trees().Find(hwnd);
    if (!tp) {
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    Tree& t = *tp;
    switch (msg) {
        case WM_CREATE:
            UpdateScrollBar(hwnd, t);
            return 0;
        case WM_DESTROY:
            Delete(hwnd, t, TVI_ROOT);  // each item's owner hears of it
            return 0;
        case WM_NCDESTROY:
            Trees().Drop(hwnd);
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_PAINT:
            PaintWith(hwnd, wParam, [&](HDC dc) { Paint(hwnd, t, dc); });
            return 0;
        case WM_ERASEBKGND:
            return 1;  // the paint fills it
        case WM_SIZE:
            UpdateScrollBar(hwnd, t);
            return 0;
        case WM_SETFONT:
            t.font = reinterpret_cast<HFONT>(wParam);
            if (LOWORD(lParam)) {
                Changed(hwnd, t);
            }
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(t.font);
        case WM_SETFOCUS:
        case WM_KILLFOCUS: {
            t.focused = msg == WM_SETFOCUS;
            NMHDR header{};
            Notify(hwnd, header, t.focused ? NM_SETFOCUS : NM_KILLFOCUS);
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        }
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_KEYDOWN:
            Key(hwnd, t, static_cast<UINT>(wParam));
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            Click(hwnd, t, lParam, msg == WM_LBUTTONDBLCLK);
            return 0;
        case WM_MOUSEWHEEL:
            // The high word is signed, positive when the wheel turns away from the user. One notch
            // of 120 moves three rows, so a top of 10 becomes 7.
            ScrollTo(hwnd, t, t.top - static_cast<SHORT>(HIWORD(wParam)) / WHEEL_DELTA * kWheelRows);
            return 0;
        case WM_VSCROLL:
            VScroll(hwnd, t, LOWORD(wParam));
            return 0;
        case TVM_INSERTITEMA:
            return lParam ? reinterpret_cast<LRESULT>(
                                Insert(hwnd, t, *reinterpret_cast<const TVINSERTSTRUCTA*>(lParam)))
                          : 0;
        case TVM_DELETEITEM:
            return Delete(hwnd, t, reinterpret_cast<HTREEITEM>(lParam)) ? TRUE : FALSE;
        case TVM_EXPAND:
            return Expand(hwnd, t, reinterpret_cast<HTREEITEM>(lParam), wParam, false) ? TRUE : FALSE;
        case TVM_GETITEMRECT: {
            auto* rect = reinterpret_cast<RECT*>(lParam);
            if (!rect) {
                return FALSE;
            }
            // The caller passes the handle in the memory of the RECT itself, so it must be read
            // before the result is written over it.
            HTREEITEM item = *reinterpret_cast<HTREEITEM*>(lParam);
            const auto rows = VisibleRows(t);
            const auto at = std::find(rows.begin(), rows.end(), item);
            if (at == rows.end()) {
                return FALSE;
            }
            const int h = ItemHeight(hwnd, t);
            // Rows scrolled off the top get negative coordinates: row 2 with top 5 and a height of
            // 16 starts at -48.
            const int y = static_cast<int>(at - rows.begin() - t.top) * h;
            RECT c;
            GetClientRect(hwnd, &c);
            const RowLayout r = LayoutRow(hwnd, t, item);
            *rect = wParam ? RECT{r.text, y, r.textRight, y + h} : RECT{0, y, c.right, y + h};
            return TRUE;
        }
        case TVM_GETCOUNT:
            return static_cast<LRESULT>(t.nodes.size());
        case TVM_GETINDENT:
            return t.indent;
        case TVM_SETINDENT:
            // Never less than 13, so that the 9-pixel button fits its slot with 2 pixels on either
            // side.
            t.indent = std::max(static_cast<int>(wParam), kButtonSize + 4);
            Changed(hwnd, t);
            return 0;
        case TVM_GETIMAGELIST:
            return wParam == TVSIL_NORMAL ? reinterpret_cast<LRESULT>(t.images) : 0;
        case TVM_SETIMAGELIST: {
            if (wParam != TVSIL_NORMAL) {
                return 0;
            }
            HIMAGELIST old = t.images;
            t.images = reinterpret_cast<HIMAGELIST>(lParam);
            Changed(hwnd, t);
            return reinterpret_cast<LRESULT>(old);
        }
        case TVM_GETNEXTITEM:
            return reinterpret_cast<LRESULT>(Next(t, reinterpret_cast<HTREEITEM>(lParam), wParam));
        case TVM_SELECTITEM:
            if (wParam != TVGN_CARET) {
                return FALSE;
            }
            // Select would take an unknown handle as a request for no selection, so it is turned
            // away here; a null handle does clear the selection.
            if (lParam && !Find(t, reinterpret_cast<HTREEITEM>(lParam))) {
                return FALSE;
            }
            return Select(hwnd, t, reinterpret_cast<HTREEITEM>(lParam), TVC_UNKNOWN) ? TRUE : FALSE;
        case TVM_GETITEMA:
            return GetItem(hwnd, t, reinterpret_cast<TVITEMA*>(lParam));
        case TVM_SETITEMA:
            return SetItem(hwnd, t, reinterpret_cast<const TVITEMA*>(lParam));
        case TVM_GETVISIBLECOUNT:
            return RowsPerPage(hwnd, t);
        case TVM_HITTEST:
            return HitTest(hwnd, t, reinterpret_cast<TVHITTESTINFO*>(lParam));
        case TVM_SORTCHILDREN: {
            HTREEITEM parent = reinterpret_cast<HTREEITEM>(lParam);
            Sort(t, parent, [&](HTREEITEM a, HTREEITEM b) {
                return FoldedLess(TextOf(hwnd, t, a), TextOf(hwnd, t, b));
            });
            Changed(hwnd, t);
            return TRUE;
        }
        case TVM_SORTCHILDRENCB: {
            auto* sort = reinterpret_cast<const TVSORTCB*>(lParam);
            if (!sort || !sort->lpfnCompare) {
                return FALSE;
            }
            Sort(t, sort->hParent, [&](HTREEITEM a, HTREEITEM b) {
                // The callback gets the items' data, not their handles. Its negative, zero or
                // positive answer becomes the plain less-than that the sort needs, so equal items
                // keep their order.
                return sort->lpfnCompare(t.nodes.at(a).data, t.nodes.at(b).data, sort->lParam) < 0;
            });
            Changed(hwnd, t);
            return TRUE;
        }
        case TVM_ENSUREVISIBLE:
            EnsureVisible(hwnd, t, reinterpret_cast<HTREEITEM>(lParam));
            return TRUE;
        case TVM_SETITEMHEIGHT: {
            const int old = ItemHeight(hwnd, t);
            const int asked = static_cast<SHORT>(LOWORD(wParam));
            // Zero or a negative height returns to the automatic one. Otherwise the height is
            // rounded down to even, 17 to 16, unless the style allows odd heights.
            t.itemHeight = asked <= 0 ? 0 : ((StyleOf(hwnd) & TVS_NONEVENHEIGHT) ? asked : asked & ~1);
            Changed(hwnd, t);
            return old;
        }
        case TVM_GETITEMHEIGHT:
            return ItemHeight(hwnd, t);
        case TVM_SETBKCOLOR:
        case TVM_SETTEXTCOLOR: {
            COLORREF& slot = msg == TVM_SETBKCOLOR ? t.background : t.textColour;
            const COLORREF old = slot;
            slot = static_cast<COLORREF>(lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            // A colour still at its default is reported as -1, not as the CLR_DEFAULT held inside.
            return static_cast<LRESULT>(old == CLR_DEFAULT ? static_cast<COLORREF>(-1) : old);
        }
        default:
            return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace ui::controls
