// The folder browser: our own dialog. A tree shows the desktop, the computer with its drives and their
// folders (or the caller's root and its folders), each level listed when it is first expanded; a click on
// a folder selects it; the edit box shows the selection and takes a typed path. The caller's callback sees
// INITIALIZED and then SELCHANGED for each new selection, and may answer with SETSELECTION (which opens the
// tree down to that folder), SETSTATUSTEXT and ENABLEOK.

#include <strings.h>

#include <string>

#include "platform/ui/commctrl.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/shell/item_ids.h"
#include "platform/ui/shell/shell_dialogs.h"
#include "platform/ui/shell/shell_ext.h"
#include "platform/ui/shell/shell_text.h"

namespace {

using namespace shellx;
using uiext::kBrowserEditId;
using uiext::kBrowserStatusId;
using uiext::kBrowserTitleId;
using uiext::kBrowserTreeId;

// What a tree node stands for; its item data is its index here.
struct Node {
    Item item;
    bool listed = false;
};

struct Browser {
    BROWSEINFOA info{};
    HWND dialog = nullptr;
    HWND tree = nullptr;
    std::vector<Node> nodes;
    Item selection;
    int selections = 0;
};

void Callback(Browser& b, UINT msg, LPARAM param) {
    if (b.info.lpfn) {
        b.info.lpfn(b.dialog, msg, param, b.info.lParam);
    }
}

HTREEITEM AddNode(Browser& b, HTREEITEM parent, const Item& item, const std::string& text) {
    b.nodes.push_back(Node{item, false});
    TVINSERTSTRUCTA insert{};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
    insert.item.pszText = const_cast<char*>(text.c_str());
    insert.item.lParam = static_cast<LPARAM>(b.nodes.size() - 1);
    insert.item.cChildren = 1;  // a button until the folder is listed
    return reinterpret_cast<HTREEITEM>(
        SendMessageA(b.tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
}

std::size_t IndexOf(const Browser& b, HTREEITEM node) {
    TVITEMA item{};
    item.mask = TVIF_PARAM | TVIF_HANDLE;
    item.hItem = node;
    SendMessageA(b.tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    return static_cast<std::size_t>(item.lParam);
}

HTREEITEM Next(const Browser& b, HTREEITEM node, WPARAM how) {
    return reinterpret_cast<HTREEITEM>(
        SendMessageA(b.tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(node)));
}

// Lists a node's children the first time it opens; a folder without subfolders loses its button.
void List(Browser& b, HTREEITEM node) {
    const std::size_t index = IndexOf(b, node);
    if (index >= b.nodes.size() || b.nodes[index].listed) {
        return;
    }
    b.nodes[index].listed = true;
    const Item item = b.nodes[index].item;  // the table grows below
    if (item.kind == ItemKind::Computer) {
        const DWORD drives = GetLogicalDrives();
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            if (drives & (1u << (letter - 'A'))) {
                const Item drive{ItemKind::Path, std::string(1, letter) + ":\\"};
                AddNode(b, node, drive, DisplayNameOf(drive));
            }
        }
    } else {
        if (item.kind == ItemKind::Desktop) {
            const Item computer{ItemKind::Computer, ""};
            AddNode(b, node, computer, DisplayNameOf(computer));
        }
        if (auto path = PathOf(item)) {
            for (const auto& entry : ListFolder(*path)) {
                if (entry.folder) {
                    AddNode(b, node, Item{ItemKind::Path, JoinPath(*path, entry.name)}, entry.name);
                }
            }
        }
    }
    if (!Next(b, node, TVGN_CHILD)) {
        TVITEMA none{};
        none.mask = TVIF_CHILDREN | TVIF_HANDLE;
        none.hItem = node;
        SendMessageA(b.tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&none));
    }
}

bool SamePath(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Whether `folder` is `path` or holds it.
bool Holds(const std::string& folder, const std::string& path) {
    if (folder.empty() || folder.size() > path.size() ||
        strncasecmp(folder.c_str(), path.c_str(), folder.size())) {
        return false;
    }
    return folder.size() == path.size() || folder.back() == '\\' || path[folder.size()] == '\\';
}

// The node of `item` among `from` and its next siblings and their trees, listing the levels on the way;
// null when the tree does not hold it.
HTREEITEM FindNode(Browser& b, HTREEITEM from, const Item& item) {
    for (HTREEITEM node = from; node; node = Next(b, node, TVGN_NEXT)) {
        const Item here = b.nodes[IndexOf(b, node)].item;
        if (here.kind == item.kind && (here.kind != ItemKind::Path || SamePath(here.path, item.path))) {
            return node;
        }
        const bool onTheWay =
            here.kind == ItemKind::Desktop ||
            (here.kind == ItemKind::Computer && item.kind == ItemKind::Path) ||
            (here.kind == ItemKind::Path && item.kind == ItemKind::Path && Holds(here.path, item.path));
        if (!onTheWay) {
            continue;
        }
        List(b, node);
        if (HTREEITEM found = FindNode(b, Next(b, node, TVGN_CHILD), item)) {
            return found;
        }
    }
    return nullptr;
}

void Select(Browser& b, const Item& item) {
    b.selection = item;
    ++b.selections;
    const auto path = PathOf(item);
    SetDlgItemTextA(b.dialog, kBrowserEditId, path.value_or(DisplayNameOf(item)).c_str());
    if (b.info.ulFlags & BIF_RETURNONLYFSDIRS) {
        EnableWindow(GetDlgItem(b.dialog, IDOK), path.has_value());
    }
    LPITEMIDLIST pidl = MakeItemIdList(item);
    Callback(b, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(pidl));
    ILFree(pidl);
}

// Selects the item's node, opened, through the tree (whose notice selects it here); an item the tree does
// not hold is selected alone.
void SelectInTree(Browser& b, const Item& item) {
    HTREEITEM node = FindNode(b, Next(b, nullptr, TVGN_ROOT), item);
    if (!node) {
        Select(b, item);
        return;
    }
    List(b, node);
    SendMessageA(b.tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(node));
    SendMessageA(b.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node));
    SendMessageA(b.tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(node));
}

std::optional<Item> ItemFromSelectionRequest(WPARAM byPath, LPARAM param) {
    if (!byPath) {
        return ReadItemIdList(reinterpret_cast<LPCITEMIDLIST>(param));
    }
    const char* path = reinterpret_cast<const char*>(param);
    if (!path || !FolderExists(path)) {
        return std::nullopt;
    }
    return Item{ItemKind::Path, JoinPath("", path)};
}

// OK: a typed path that names a folder wins over the selection; one that does not is the callback's to
// judge when it asked to validate. False keeps the dialog open.
bool Accept(Browser& b) {
    const std::string typed = WindowText(GetDlgItem(b.dialog, kBrowserEditId));
    const auto selected = PathOf(b.selection);
    if (typed.empty() || (selected && typed == *selected)) {
        return true;
    }
    if (FolderExists(typed)) {
        b.selection = Item{ItemKind::Path, JoinPath("", typed)};
        return true;
    }
    if (b.info.ulFlags & BIF_VALIDATE) {
        const bool keepOpen =
            b.info.lpfn && b.info.lpfn(b.dialog, BFFM_VALIDATEFAILEDA,
                                       reinterpret_cast<LPARAM>(typed.c_str()), b.info.lParam) != 0;
        if (!keepOpen) {
            EndDialog(b.dialog, IDCANCEL);
        }
        return false;
    }
    return true;
}

INT_PTR CALLBACK BrowserProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* b = reinterpret_cast<Browser*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            b = reinterpret_cast<Browser*>(lParam);
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            b->dialog = dialog;
            b->tree = GetDlgItem(dialog, kBrowserTreeId);
            Item start;
            if (auto root = ReadItemIdList(b->info.pidlRoot)) {
                start = *root;
            }
            HTREEITEM root = AddNode(*b, TVI_ROOT, start, DisplayNameOf(start));
            List(*b, root);
            SendMessageA(b->tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
            b->selection = start;
            SetDlgItemTextA(dialog, kBrowserEditId, PathOf(start).value_or(DisplayNameOf(start)).c_str());
            Callback(*b, BFFM_INITIALIZED, 0);
            if (b->selections == 0) {
                SelectInTree(*b, start);
            }
            return TRUE;
        }
        case BFFM_SETSELECTIONA:
            if (auto item = ItemFromSelectionRequest(wParam, lParam)) {
                SelectInTree(*b, *item);
            }
            return TRUE;
        case BFFM_SETSTATUSTEXTA:
            if (b->info.ulFlags & BIF_STATUSTEXT) {
                SetDlgItemTextA(dialog, kBrowserStatusId,
                                lParam ? reinterpret_cast<const char*>(lParam) : "");
            }
            return TRUE;
        case BFFM_ENABLEOK:
            EnableWindow(GetDlgItem(dialog, IDOK), lParam != 0);
            return TRUE;
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr->idFrom != static_cast<UINT_PTR>(kBrowserTreeId)) {
                return FALSE;
            }
            const auto* change = reinterpret_cast<const NMTREEVIEWA*>(lParam);
            if (hdr->code == TVN_ITEMEXPANDINGA && (change->action & TVE_EXPAND)) {
                List(*b, change->itemNew.hItem);
            } else if (hdr->code == TVN_SELCHANGEDA && change->itemNew.hItem) {
                const std::size_t index = IndexOf(*b, change->itemNew.hItem);
                if (index < b->nodes.size()) {
                    Select(*b, b->nodes[index].item);
                }
            }
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK && Accept(*b)) {
                EndDialog(dialog, IDOK);
            } else if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
            }
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

extern "C" {

LPITEMIDLIST SHBrowseForFolderA(LPBROWSEINFOA info) {
    if (!info) {
        return nullptr;
    }
    InitCommonControls();
    Browser b;
    b.info = *info;
    uiext::DialogTemplateBuilder builder(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, 0,
                                         220, 200, "Browse for Folder");
    builder.Add(uiext::ControlClass::Static, info->lpszTitle ? info->lpszTitle : "", kBrowserTitleId,
                WS_VISIBLE | SS_LEFT, 7, 5, 206, 18);
    builder.Add(uiext::ControlClass::Static, "", kBrowserStatusId,
                ((info->ulFlags & BIF_STATUSTEXT) ? WS_VISIBLE : 0) | SS_LEFT, 7, 24, 206, 10);
    builder.Add(WC_TREEVIEWA, "", kBrowserTreeId,
                WS_VISIBLE | WS_BORDER | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
                    TVS_SHOWSELALWAYS,
                7, 36, 206, 118);
    builder.Add(uiext::ControlClass::Edit, "", kBrowserEditId,
                WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 7, 158, 206, 12);
    builder.Add(uiext::ControlClass::Button, "OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 109, 178,
                50, 14);
    builder.Add(uiext::ControlClass::Button, "Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 163,
                178, 50, 14);
    const INT_PTR result = DialogBoxIndirectParamA(nullptr, builder.Get(), info->hwndOwner, BrowserProc,
                                                   reinterpret_cast<LPARAM>(&b));
    if (result != IDOK) {
        return nullptr;
    }
    if (info->pszDisplayName) {
        // The caller's buffer holds MAX_PATH bytes; a longer name ends early on a whole character.
        CopyWhole(CutUtf8(DisplayNameOf(b.selection), MAX_PATH - 1), info->pszDisplayName, MAX_PATH);
    }
    info->iImage = 0;
    return MakeItemIdList(b.selection);
}

}  // extern "C"
