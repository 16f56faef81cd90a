/*
 * Finds a control by its id, reads its state and geometry with synchronous messages, then hands
 * clicks, characters or keys to Input, which queues them. A result of true therefore means that
 * the input was queued, or that none was needed, not that the control has changed. Select branches
 * on the window class, makes the entry visible where the control scrolls, and turns its rectangle
 * into a click; a class it does not recognise is worked as a combo box. A missing control or entry
 * gives false.
 */
#include "platform/ui/testing/dialog_user.h"

#include <cstring>

#include "platform/ui/commctrl.h"
#include "platform/ui/testing/input.h"

namespace ui::testing {
namespace {

bool ClassIs(HWND hwnd, const char* name) {
    char cls[64] = "";
    GetClassNameA(hwnd, cls, sizeof cls);
    return strcasecmp(cls, name) == 0;
}

bool ClickAt(HWND control, POINT at) {
    return Input::Click(control, at.x, at.y);
}

// The first item with this text, depth first.
HTREEITEM FindTreeItem(HWND tree, HTREEITEM from, const std::string& text) {
    // A null start skips the loop and gives null, which ends the recursion at a leaf and covers an
    // empty tree. An item's whole subtree is searched before its next sibling.
    for (HTREEITEM item = from; item;
         item = reinterpret_cast<HTREEITEM>(
             SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
        char label[260] = "";
        TVITEMA data{};
        data.mask = TVIF_TEXT | TVIF_HANDLE;
        data.hItem = item;
        data.pszText = label;
        data.cchTextMax = sizeof label;
        if (SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&data)) && text == label) {
            return item;
        }
        auto child = reinterpret_cast<HTREEITEM>(
            SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
        if (HTREEITEM found = FindTreeItem(tree, child, text)) {
            return found;
        }
    }
    return nullptr;
}

POINT Centre(HWND control) {
    RECT r{};
    GetClientRect(control, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

}  // namespace

bool Dlg::Click(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control && ClickAt(control, Centre(control));
}

bool Dlg::Type(HWND dialog, int id, const std::string& text) {
    HWND control = GetDlgItem(dialog, id);
    if (!control) {
        return false;
    }
    // As a user tabbing to the field: focused with its whole text chosen, then typed over.
    SetFocus(control);
    // The first character then replaces the old text. With an empty text no character is queued,
    // so the old text stays.
    SendMessageA(control, EM_SETSEL, 0, -1);
    return Input::Chars(control, text);
}

bool Dlg::Check(HWND dialog, int id, bool checked) {
    HWND control = GetDlgItem(dialog, id);
    if (!control) {
        return false;
    }
    // An indeterminate box counts as not checked.
    const bool now = SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
    return now == checked || Click(dialog, id);
}

bool Dlg::Select(HWND dialog, int id, const std::string& text) {
    HWND control = GetDlgItem(dialog, id);
    if (!control) {
        return false;
    }
    if (ClassIs(control, WC_LISTVIEWA)) {
        LVFINDINFOA find{};
        find.flags = LVFI_STRING;
        find.psz = text.c_str();
        const auto row = static_cast<int>(
            SendMessageA(control, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
        RECT r{};
        r.left = LVIR_BOUNDS;
        // Scrolling comes before the rectangle is read, because the rectangle follows the scroll
        // position; a row of -1 stops the chain first.
        if (row < 0 || !SendMessageA(control, LVM_ENSUREVISIBLE, row, FALSE) ||
            !SendMessageA(control, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r))) {
            return false;
        }
        // Two pixels in from the left lies in the first column, so the row is hit even without
        // full-row selection. A row with bounds (0,29)-(190,42) is clicked at (2,35).
        return ClickAt(control, POINT{r.left + 2, (r.top + r.bottom) / 2});
    }
    if (ClassIs(control, WC_TREEVIEWA)) {
        auto root = reinterpret_cast<HTREEITEM>(SendMessageA(control, TVM_GETNEXTITEM, TVGN_ROOT, 0));
        HTREEITEM item = FindTreeItem(control, root, text);
        // TVM_GETITEMRECT takes the item's handle from the start of this rectangle and overwrites
        // it with coordinates. TRUE asks for the label alone, so the middle misses the indent and
        // the expand button.
        RECT r{};
        *reinterpret_cast<HTREEITEM*>(&r) = item;
        if (!item || !SendMessageA(control, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item)) ||
            !SendMessageA(control, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r))) {
            return false;
        }
        return ClickAt(control, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    }
    if (ClassIs(control, WC_TABCONTROLA)) {
        const auto count = static_cast<int>(SendMessageA(control, TCM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            char label[128] = "";
            TCITEMA item{};
            item.mask = TCIF_TEXT;
            item.pszText = label;
            item.cchTextMax = sizeof label;
            RECT r{};
            // The comparison is exact in case here and in the tree, while the list view and combo
            // box searches ignore case.
            if (SendMessageA(control, TCM_GETITEMA, static_cast<WPARAM>(i),
                             reinterpret_cast<LPARAM>(&item)) &&
                text == label &&
                SendMessageA(control, TCM_GETITEMRECT, static_cast<WPARAM>(i),
                             reinterpret_cast<LPARAM>(&r))) {
                return ClickAt(control, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
            }
        }
        return false;
    }
    const auto target = static_cast<int>(SendMessageA(control, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                      reinterpret_cast<LPARAM>(text.c_str())));
    if (target < 0) {
        return false;
    }
    // Keys go to the focus window, so the combo box must have the focus before they are queued.
    SetFocus(control);
    auto current = static_cast<int>(SendMessageA(control, CB_GETCURSEL, 0, 0));
    const UINT key = current < 0 || current < target ? VK_DOWN : VK_UP;
    // The selection is read once, as queued keys have not moved it yet. With nothing selected,
    // entry 2 takes three Downs, the first of them reaching entry 0; from 4 to 1 takes three Ups.
    for (int steps = current < 0 ? target + 1 : std::abs(target - current); steps > 0; --steps) {
        if (!Input::Key(control, key)) {
            return false;
        }
    }
    return true;
}

}  // namespace ui::testing
