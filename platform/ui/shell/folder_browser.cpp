// The folder browser: our own dialog. The list shows the subfolders of the open folder; a click on one
// selects it, a double click opens it; the edit box shows the selection and takes a typed path. The
// caller's callback sees INITIALIZED and then SELCHANGED for each new selection, and may answer with
// SETSELECTION, SETSTATUSTEXT and ENABLEOK.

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
using uiext::kBrowserListId;
using uiext::kBrowserStatusId;
using uiext::kBrowserTitleId;

struct Browser {
    BROWSEINFOA info{};
    HWND dialog = nullptr;
    Item selection;
    std::string openFolder;
    int selections = 0;
};

constexpr UINT kRefill = WM_APP + 0x3740;

void Callback(Browser& b, UINT msg, LPARAM param) {
    if (b.info.lpfn) {
        b.info.lpfn(b.dialog, msg, param, b.info.lParam);
    }
}

void Refill(Browser& b) {
    std::vector<std::string> rows;
    if (!b.openFolder.empty()) {
        for (const auto& entry : ListFolder(b.openFolder)) {
            if (entry.folder) {
                rows.push_back(entry.name);
            }
        }
    }
    FillList(GetDlgItem(b.dialog, kBrowserListId), rows);
}

void Select(Browser& b, const Item& item, bool open) {
    b.selection = item;
    ++b.selections;
    const auto path = PathOf(item);
    if (open) {
        b.openFolder = path.value_or("");
        PostMessageA(b.dialog, kRefill, 0, 0);
    }
    SetDlgItemTextA(b.dialog, kBrowserEditId, path.value_or(DisplayNameOf(item)).c_str());
    if (b.info.ulFlags & BIF_RETURNONLYFSDIRS) {
        EnableWindow(GetDlgItem(b.dialog, IDOK), path.has_value());
    }
    LPITEMIDLIST pidl = MakeItemIdList(item);
    Callback(b, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(pidl));
    ILFree(pidl);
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
            PrepareList(GetDlgItem(dialog, kBrowserListId));
            Item start;
            if (auto root = ReadItemIdList(b->info.pidlRoot)) {
                start = *root;
            }
            b->selection = start;
            b->openFolder = PathOf(start).value_or("");
            PostMessageA(dialog, kRefill, 0, 0);
            SetDlgItemTextA(dialog, kBrowserEditId, PathOf(start).value_or(DisplayNameOf(start)).c_str());
            Callback(*b, BFFM_INITIALIZED, 0);
            if (b->selections == 0) {
                Select(*b, start, false);
            }
            return TRUE;
        }
        case BFFM_SETSELECTIONA:
            if (auto item = ItemFromSelectionRequest(wParam, lParam)) {
                Select(*b, *item, true);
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
        case kRefill:
            Refill(*b);
            return TRUE;
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr->idFrom != kBrowserListId || b->openFolder.empty() ||
                (hdr->code != LVN_ITEMCHANGED && hdr->code != NM_DBLCLK)) {
                return FALSE;
            }
            const auto* item = reinterpret_cast<const NMLISTVIEW*>(lParam);
            if (hdr->code == LVN_ITEMCHANGED && (item->uNewState & LVIS_SELECTED) &&
                !(item->uOldState & LVIS_SELECTED)) {
                const std::string name = ListText(hdr->hwndFrom, item->iItem);
                Select(*b, Item{ItemKind::Path, JoinPath(b->openFolder, name)}, false);
            } else if (hdr->code == NM_DBLCLK && b->selection.kind == ItemKind::Path) {
                b->openFolder = b->selection.path;
                PostMessageA(dialog, kRefill, 0, 0);
            }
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
    builder.Add(WC_LISTVIEWA, "", kBrowserListId, WS_VISIBLE | WS_BORDER | WS_TABSTOP | kListStyle, 7, 36,
                206, 118);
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
