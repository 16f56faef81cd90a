// The file dialogs: our own dialog. The list shows the folders and the files of the current folder that
// match the chosen type; the name box takes a name, a path, a folder to go to or a pattern. Checks the
// caller's flags ask for (path and file must exist, overwrite prompt) run when OK is pressed, and the result
// is written only into buffers large enough for it. With multiple selection, choosing several files puts
// their quoted names in the name box, and the result is the folder and the names, each ended by a zero.

#include <cstring>
#include <string>
#include <utility>

#include "platform/ui/commctrl.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/desktop_state.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/shell/item_ids.h"
#include "platform/ui/shell/shell_dialogs.h"
#include "platform/ui/shell/shell_text.h"

namespace {

using namespace shellx;

// Builds and runs the open and save dialogs, then writes the choice back to the caller. Run copies
// the caller's structure into a FileDialog on its stack and passes its address to FileDialogProc,
// which keeps it in the dialog's user data while the modal loop lasts. List events fill the name
// box, and OK goes through Accept, which moves to a folder, applies a pattern or settles the path.
// WriteResult touches the caller's structure only after OK. Failures leave a code in this
// per-thread variable for CommDlgExtendedError; each run clears it first.
thread_local DWORD tExtendedError = 0;

struct Filter {
    std::string description;
    std::string patterns;  // "*.mpg;*.mpa"
};

struct FileDialog {
    OPENFILENAMEA ofn{};
    bool save = false;
    HWND dialog = nullptr;
    std::vector<Filter> filters;
    // Zero-based index into `filters`; the caller's nFilterIndex counts from one.
    std::size_t filter = 0;
    std::string typedPattern;  // a pattern typed in the name box, until another type is chosen
    std::string folder;
    // In the order of the list's items, so an item index from a notification is also an index
    // here.
    std::vector<FolderEntry> rows;
    std::string chosen;
    std::vector<std::string> chosenNames;  // several files of `folder` chosen at once
    bool multiple = false;
};

constexpr std::size_t kMaxFilters = 64;

// The pairs of a "\0"-separated filter list, read up to the empty string that ends it.
std::vector<Filter> ReadFilters(const char* list) {
    std::vector<Filter> filters;
    // "Video\0*.mpg\0\0" gives one pair. A description with no pattern after it ends the list and
    // is dropped, and the cap bounds the pairs taken.
    while (list && *list && filters.size() < kMaxFilters) {
        Filter f;
        f.description = list;
        list += f.description.size() + 1;
        if (!*list) {
            break;
        }
        f.patterns = list;
        list += f.patterns.size() + 1;
        filters.push_back(std::move(f));
    }
    return filters;
}

// The cast matters because std::tolower is undefined for negative values, which a signed char
// gives for bytes above 127.
char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Matches the whole name, ignoring case. A star tries the rest of the pattern at each remaining
// place, the end included, so "*.mpg" fails at "a.mpg" and succeeds one byte later. A question
// mark takes exactly one byte.
bool Matches(const char* pattern, const char* name) {
    if (!*pattern) {
        return !*name;
    }
    if (*pattern == '*') {
        for (const char* at = name;; ++at) {
            if (Matches(pattern + 1, at)) {
                return true;
            }
            if (!*at) {
                return false;
            }
        }
    }
    return *name && (*pattern == '?' || Lower(*pattern) == Lower(*name)) && Matches(pattern + 1, name + 1);
}

bool MatchesAny(const std::string& patterns, const std::string& name) {
    std::size_t start = 0;
    // The last pattern has no semicolon, so its end is clamped to the string's length; `start`
    // then goes one past it and ends the loop.
    while (start <= patterns.size()) {
        const auto end = std::min(patterns.find(';', start), patterns.size());
        std::string one = patterns.substr(start, end - start);
        // "*.*" stands for every name, with or without a dot.
        if (one == "*.*" || Matches(one.c_str(), name.c_str())) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::string CurrentPatterns(const FileDialog& d) {
    if (!d.typedPattern.empty()) {
        return d.typedPattern;
    }
    // Without any filters from the caller, every file is shown.
    return d.filter < d.filters.size() ? d.filters[d.filter].patterns : "*.*";
}

void Refill(FileDialog& d) {
    d.rows.clear();
    const std::string patterns = CurrentPatterns(d);
    for (auto& entry : ListFolder(d.folder)) {
        // Folders stay whatever the pattern, or the user could not browse while a filter is on.
        if (entry.folder || MatchesAny(patterns, entry.name)) {
            d.rows.push_back(std::move(entry));
        }
    }
    std::vector<std::string> names;
    for (const auto& row : d.rows) {
        names.push_back(row.name);
    }
    FillList(GetDlgItem(d.dialog, lst1), names);
    SetDlgItemTextA(d.dialog, stc4, d.folder.c_str());
}

// Clears the name box, so the name just opened is not taken again in the new folder. A typed
// pattern stays in force.
void GoTo(FileDialog& d, const std::string& folder) {
    d.folder = folder;
    SetDlgItemTextA(d.dialog, edt1, "");
    Refill(d);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Looks at the last component only, so the dot in "C:\v1.2\clip" does not count, and neither does
// a dot that ends the name.
bool HasExtension(const std::string& path) {
    const std::string name = NameOf(path);
    const auto dot = name.find_last_of('.');
    return dot != std::string::npos && dot + 1 < name.size();
}

// True only for a Yes answer, so the result means something just for MB_YESNO; callers that pass
// MB_OK ignore it.
bool Warn(FileDialog& d, const std::string& text, UINT type) {
    const std::string caption = d.ofn.lpstrTitle ? d.ofn.lpstrTitle : (d.save ? "Save As" : "Open");
    return MessageBoxA(d.dialog, text.c_str(), caption.c_str(), type | MB_ICONWARNING) == IDYES;
}

// The names of a name box holding quoted names ("a.mpg" "b.mpg"); none when it holds no quote.
std::vector<std::string> QuotedNames(const std::string& typed) {
    std::vector<std::string> names;
    std::size_t at = typed.find('"');
    while (at != std::string::npos) {
        const std::size_t end = typed.find('"', at + 1);
        // An opening quote without its partner ends the search; the names before it are kept.
        if (end == std::string::npos) {
            break;
        }
        if (end > at + 1) {
            names.push_back(typed.substr(at + 1, end - at - 1));
        }
        at = typed.find('"', end + 1);
    }
    return names;
}

// OK with several quoted names: every one must be a file of the folder when the caller asks for it.
bool AcceptMany(FileDialog& d, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        // The first missing file stops the check and keeps the dialog open, with `chosenNames`
        // untouched.
        const std::string path = JoinPath(d.folder, name);
        if ((d.ofn.Flags & OFN_FILEMUSTEXIST) &&
            GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            Warn(d, name + "\nFile not found.\nCheck the file name and try again.", MB_OK);
            return false;
        }
    }
    d.chosenNames = names;
    return true;
}

// OK: true when the dialog may end with `d.chosen` (or `d.chosenNames`) set.
bool Accept(FileDialog& d) {
    std::string typed = WindowText(GetDlgItem(d.dialog, edt1));
    while (!typed.empty() && typed.back() == ' ') {
        typed.pop_back();
    }
    if (d.multiple) {
        const std::vector<std::string> names = QuotedNames(typed);
        if (names.size() > 1) {
            return AcceptMany(d, names);
        }
        // A single quoted name loses its quotes and is handled like plain text.
        if (names.size() == 1) {
            typed = names.front();
        }
    }
    if (typed.empty()) {
        return false;
    }
    if (typed.find_first_of("*?") != std::string::npos) {
        d.typedPattern = typed;
        Refill(d);
        return false;
    }
    std::string path = JoinPath(d.folder, typed);
    // Tested before the default extension is added; otherwise typing the folder "clips" could turn
    // into the file "clips.mpg".
    if (FolderExists(path)) {
        GoTo(d, path);
        return false;
    }
    if (d.ofn.lpstrDefExt && *d.ofn.lpstrDefExt && !HasExtension(path)) {
        path += std::string(".") + d.ofn.lpstrDefExt;
    }
    // Read after the extension is added, so the checks below concern the path that will be
    // returned.
    const bool exists = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    // Opening always needs the parent folder; saving needs it only with OFN_PATHMUSTEXIST.
    if (!FolderExists(ParentOf(path)) && (!d.save || (d.ofn.Flags & OFN_PATHMUSTEXIST))) {
        Warn(d, path + "\nPath does not exist.\nCheck the path and try again.", MB_OK);
        return false;
    }
    if (!d.save && (d.ofn.Flags & OFN_FILEMUSTEXIST) && !exists) {
        Warn(d, NameOf(path) + "\nFile not found.\nCheck the file name and try again.", MB_OK);
        return false;
    }
    // Anything but Yes returns to the dialog, so another name can be typed.
    if (d.save && (d.ofn.Flags & OFN_OVERWRITEPROMPT) && exists &&
        !Warn(d, NameOf(path) + " already exists.\nDo you want to replace it?", MB_YESNO)) {
        return false;
    }
    d.chosen = path;
    return true;
}

// The selected files in the name box: one as its name, several as quoted names.
void ShowSelectedFiles(FileDialog& d) {
    HWND list = GetDlgItem(d.dialog, lst1);
    std::vector<std::string> names;
    // Starting from -1 includes the first item, and each answer is the start of the next search
    // until -1 ends it. The bound on `rows` guards the indexing.
    for (int i =
             static_cast<int>(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
         i >= 0 && static_cast<std::size_t>(i) < d.rows.size();
         i = static_cast<int>(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) {
        if (!d.rows[static_cast<std::size_t>(i)].folder) {
            names.push_back(d.rows[static_cast<std::size_t>(i)].name);
        }
    }
    std::string text = names.size() == 1 ? names.front() : "";
    for (std::size_t i = 0; names.size() > 1 && i < names.size(); ++i) {
        text += (i ? " \"" : "\"") + names[i] + "\"";
    }
    // With only folders selected, or nothing, the name box keeps its text.
    if (!names.empty()) {
        SetDlgItemTextA(d.dialog, edt1, text.c_str());
    }
}

void OnListNotify(FileDialog& d, const NMHDR* hdr) {
    // Only these two carry an item; the others are a bare header.
    if (hdr->code != LVN_ITEMCHANGED && hdr->code != NM_DBLCLK) {
        return;
    }
    const auto* item = reinterpret_cast<const NMLISTVIEW*>(hdr);
    // A double click on empty space comes with item -1.
    if (item->iItem < 0 || static_cast<std::size_t>(item->iItem) >= d.rows.size()) {
        return;
    }
    const FolderEntry& row = d.rows[static_cast<std::size_t>(item->iItem)];
    // The exclusive or catches selecting and deselecting alike, because a name that is deselected
    // must leave the name box too.
    if (hdr->code == LVN_ITEMCHANGED && d.multiple && ((item->uNewState ^ item->uOldState) & LVIS_SELECTED)) {
        ShowSelectedFiles(d);
    } else if (hdr->code == LVN_ITEMCHANGED && (item->uNewState & LVIS_SELECTED) && !row.folder) {
        SetDlgItemTextA(d.dialog, edt1, row.name.c_str());
    } else if (hdr->code == NM_DBLCLK && row.folder) {
        // `row` refers into `d.rows`, which GoTo refills, so it must not be used after this call.
        GoTo(d, JoinPath(d.folder, row.name));
    } else if (hdr->code == NM_DBLCLK) {
        SetDlgItemTextA(d.dialog, edt1, row.name.c_str());
        // Posted rather than called, so the list finishes its notification first; the file then
        // passes the same checks as a press of OK.
        PostMessageA(d.dialog, WM_COMMAND, IDOK, 0);
    }
}

void Start(FileDialog& d, HWND dialog) {
    d.dialog = dialog;
    PrepareList(GetDlgItem(dialog, lst1));
    HWND types = GetDlgItem(dialog, cmb1);
    for (const auto& f : d.filters) {
        SendMessageA(types, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.description.c_str()));
    }
    // Setting the selection from code raises no CBN_SELCHANGE, so the list is filled by the Refill
    // below.
    SendMessageA(types, CB_SETCURSEL, d.filter, 0);
    // The initial name may carry its own folder; else the initial folder; else the user's documents.
    std::string name = d.ofn.lpstrFile ? FieldText(d.ofn.lpstrFile, d.ofn.nMaxFile) : "";
    std::string folder;
    if (name.find('\\') != std::string::npos) {
        // Only the name part goes into the name box; its folder becomes the current one.
        folder = ParentOf(JoinPath("", name));
        name = NameOf(name);
    } else if (d.ofn.lpstrInitialDir && *d.ofn.lpstrInitialDir) {
        folder = JoinPath("", d.ofn.lpstrInitialDir);
    } else {
        folder = SpecialFolderPath(CSIDL_PERSONAL).value_or("C:\\");
    }
    // A starting folder that does not exist is replaced by the root of C:.
    d.folder = FolderExists(folder) ? folder : "C:\\";
    Refill(d);
    SetDlgItemTextA(dialog, edt1, name.c_str());
}

INT_PTR CALLBACK FileDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* d = reinterpret_cast<FileDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG:
            // Stored before Start, because filling the controls can send notifications back to
            // this procedure, which then needs the pointer.
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            Start(*reinterpret_cast<FileDialog*>(lParam), dialog);
            return TRUE;
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr->idFrom == static_cast<UINT_PTR>(lst1)) {
                OnListNotify(*d, hdr);
            }
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == cmb1 && HIWORD(wParam) == CBN_SELCHANGE) {
                const auto index = SendDlgItemMessageA(dialog, cmb1, CB_GETCURSEL, 0, 0);
                // CB_GETCURSEL gives a negative value when nothing is selected.
                if (index >= 0) {
                    d->filter = static_cast<std::size_t>(index);
                    // Choosing a type drops a typed pattern, which would otherwise win in
                    // CurrentPatterns.
                    d->typedPattern.clear();
                    Refill(*d);
                }
            } else if (LOWORD(wParam) == IDOK && Accept(*d)) {
                EndDialog(dialog, IDOK);
            } else if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
            }
            return TRUE;
        default:
            return FALSE;
    }
}

// Writes the chosen path into the caller's buffers; FNERR_BUFFERTOOSMALL (the size needed in the first two
// bytes of the file buffer) when it does not fit.
bool TooSmall(OPENFILENAMEA* ofn, std::size_t needed) {
    if (ofn->lpstrFile && ofn->nMaxFile >= sizeof(WORD)) {
        // The field holds 16 bits, so larger sizes are reported as 65535.
        const WORD size = static_cast<WORD>(std::min<std::size_t>(needed, 0xFFFF));
        std::memcpy(ofn->lpstrFile, &size, sizeof size);
    }
    tExtendedError = FNERR_BUFFERTOOSMALL;
    return false;
}

// Several files: the folder, then each name, each ended by a zero, and a last zero.
bool WriteMany(const FileDialog& d, OPENFILENAMEA* ofn) {
    std::string block = d.folder;
    block += '\0';
    for (const auto& name : d.chosenNames) {
        block += name;
        block += '\0';
    }
    block += '\0';
    // For folder "C:\v" with "a.mpg" and "b.mpg" the block is 5 + 6 + 6 + 1 = 18 bytes, and the
    // first name starts at offset 5.
    if (!ofn->lpstrFile || ofn->nMaxFile < block.size()) {
        return TooSmall(ofn, block.size());
    }
    std::memcpy(ofn->lpstrFile, block.data(), block.size());
    ofn->nFileOffset = static_cast<WORD>(d.folder.size() + 1);
    ofn->nFileExtension = 0;
    ofn->nFilterIndex = static_cast<DWORD>(d.filter + 1);
    return true;
}

bool WriteResult(const FileDialog& d, OPENFILENAMEA* ofn) {
    if (d.chosenNames.size() > 1) {
        return WriteMany(d, ofn);
    }
    const std::string& path = d.chosen;
    const std::string name = NameOf(path);
    const std::size_t needed = path.size() + 1;
    // Both buffers are checked before either is written, so a short title buffer does not leave a
    // half-written result.
    if (!ofn->lpstrFile || ofn->nMaxFile < needed ||
        (ofn->lpstrFileTitle && ofn->nMaxFileTitle < name.size() + 1)) {
        // The needed size is written only when the file buffer is the short one; a short title
        // buffer leaves the file buffer alone.
        if (ofn->lpstrFile && ofn->nMaxFile >= sizeof(WORD) && ofn->nMaxFile < needed) {
            const WORD size = static_cast<WORD>(std::min<std::size_t>(needed, 0xFFFF));
            std::memcpy(ofn->lpstrFile, &size, sizeof size);
        }
        tExtendedError = FNERR_BUFFERTOOSMALL;
        return false;
    }
    CopyWhole(path, ofn->lpstrFile, ofn->nMaxFile);
    if (ofn->lpstrFileTitle) {
        CopyWhole(name, ofn->lpstrFileTitle, ofn->nMaxFileTitle);
    }
    ofn->nFileOffset = static_cast<WORD>(path.size() - name.size());
    const auto dot = name.find_last_of('.');
    // Offset just past the last dot: "C:\v\a.mpg" has its name at 5 and extension at 7. Without a
    // dot it points at the final zero, and a name ending in a dot gives 0.
    ofn->nFileExtension = static_cast<WORD>(dot == std::string::npos ? path.size()
                                            : dot + 1 == name.size() ? 0
                                                                     : ofn->nFileOffset + dot + 1);
    ofn->nFilterIndex = static_cast<DWORD>(d.filter + 1);
    return true;
}

BOOL Run(LPOPENFILENAMEA ofn, bool save) {
    tExtendedError = 0;
    if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEA)) {
        tExtendedError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    // These flags are logged and otherwise ignored; the dialog still opens.
    if (ofn->Flags & (OFN_ENABLEHOOK | OFN_ENABLETEMPLATE)) {
        ui::detail::Log("file dialog: hooks and templates are not offered; flags 0x%lx",
                        static_cast<unsigned long>(ofn->Flags));
    }
    InitCommonControls();
    FileDialog d;
    d.ofn = *ofn;
    d.save = save;
    // Saving yields one path, so the multiple-selection flag counts only for opening.
    d.multiple = !save && (ofn->Flags & OFN_ALLOWMULTISELECT);
    d.filters = ReadFilters(ofn->lpstrFilter);
    // An index of 0 or beyond the list selects the first filter.
    d.filter = ofn->nFilterIndex >= 1 && ofn->nFilterIndex <= d.filters.size() ? ofn->nFilterIndex - 1 : 0;
    const std::string caption = ofn->lpstrTitle ? ofn->lpstrTitle : (save ? "Save As" : "Open");
    uiext::DialogTemplateBuilder builder(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, 0,
                                         280, 200, caption);
    builder.Add(uiext::ControlClass::Static, "", stc4, WS_VISIBLE | SS_LEFT, 7, 7, 266, 10);
    builder.Add(WC_LISTVIEWA, "", lst1,
                WS_VISIBLE | WS_BORDER | WS_TABSTOP | (d.multiple ? kListStyle & ~LVS_SINGLESEL : kListStyle),
                7, 20, 266, 120);
    builder.Add(uiext::ControlClass::Edit, "", edt1, WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 60,
                146, 155, 12);
    builder.Add("COMBOBOX", "", cmb1, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 60, 164, 155, 60);
    builder.Add(uiext::ControlClass::Button, save ? "&Save" : "&Open", IDOK,
                WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 223, 146, 50, 14);
    builder.Add(uiext::ControlClass::Button, "Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 223,
                164, 50, 14);
    const INT_PTR result = DialogBoxIndirectParamA(nullptr, builder.Get(), ofn->hwndOwner, FileDialogProc,
                                                   reinterpret_cast<LPARAM>(&d));
    if (result == -1) {
        tExtendedError = CDERR_INITIALIZATION;
        return FALSE;
    }
    // Cancel returns FALSE with the error still 0, which lets the caller tell it from a failure.
    return result == IDOK && WriteResult(d, ofn) ? TRUE : FALSE;
}

}  // namespace

extern "C" {

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) {
    return Run(ofn, false);
}

BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) {
    return Run(ofn, true);
}

DWORD CommDlgExtendedError() {
    return tExtendedError;
}

}  // extern "C"
