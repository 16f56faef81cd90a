/*
 * Lists folders, works out paths and moves text between strings and windows. JoinPath and ParentOf
 * handle paths purely as text, without looking at the disk; ListFolder is the one that reads the
 * file system. For a list view, PrepareList comes first, because a report view shows no rows
 * without a column; FillList and ListText then write and read its rows.
 */
#include "platform/ui/shell/shell_dialogs.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/commctrl.h"

namespace shellx {

namespace {

std::string Folded(std::string text) {
    for (char& c : text) {
        // The cast matters: a negative char passed to tolower is undefined behaviour.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

std::vector<FolderEntry> ListFolder(const std::string& folder) {
    std::vector<FolderEntry> entries;
    std::string pattern = folder;
    // "C:\Rec" becomes "C:\Rec\*.*", while "C:\" gets no second backslash.
    if (pattern.empty() || pattern.back() != '\\') {
        pattern += '\\';
    }
    pattern += "*.*";
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    // A folder that cannot be searched gives the same empty list as one without entries.
    if (find == INVALID_HANDLE_VALUE) {
        return entries;
    }
    do {
        const std::string name = data.cFileName;
        if (name != "." && name != "..") {
            entries.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
        }
    } while (FindNextFileA(find, &data));
    FindClose(find);
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return a.folder != b.folder ? a.folder : Folded(a.name) < Folded(b.name);
    });
    return entries;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    const bool full = name.size() >= 2 && name[1] == ':';
    std::string joined = full ? name : folder + (folder.empty() || folder.back() == '\\' ? "" : "\\") + name;
    // Resolve "." and ".." parts, keeping the drive.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        // At the last part find returns npos, which min turns into the size; start then passes the
        // size and the loop ends.
        const auto end = std::min(joined.find('\\', start), joined.size());
        const std::string part = joined.substr(start, end - start);
        if (part == "..") {
            // The first part, the drive, is never removed: ".." at "C:\" stays at "C:\".
            if (parts.size() > 1) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        out += parts[i];
        // A drive alone needs its backslash: "C:\Rec" with ".." gives "C:\", whereas "C:\Rec" with
        // "2026" gives "C:\Rec\2026" with none at the end.
        if (i + 1 < parts.size() || parts.size() == 1) {
            out += '\\';
        }
    }
    return out;
}

std::string ParentOf(const std::string& path) {
    std::string trimmed = path;
    // Stops at three characters so that "C:\" keeps its backslash.
    while (trimmed.size() > 3 && trimmed.back() == '\\') {
        trimmed.pop_back();
    }
    const auto slash = trimmed.find_last_of('\\');
    if (slash == std::string::npos || trimmed.size() <= 3) {
        return trimmed;
    }
    // A slash at index 2 follows the drive: "C:\Rec" gives "C:\", and "C:\Rec\2026" gives
    // "C:\Rec". A root is returned as its own parent above.
    return slash == 2 ? trimmed.substr(0, 3) : trimmed.substr(0, slash);
}

void PrepareList(HWND list) {
    RECT client{};
    GetClientRect(list, &client);
    LVCOLUMNA column{};
    column.mask = LVCF_WIDTH;
    column.cx = client.right - client.left;
    SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
}

void FillList(HWND list, const std::vector<std::string>& rows) {
    SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
    int index = 0;
    for (const auto& row : rows) {
        LVITEMA item{};
        item.mask = LVIF_TEXT;
        item.iItem = index++;
        item.pszText = const_cast<char*>(row.c_str());
        SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    }
}

std::string ListText(HWND list, int row) {
    char text[MAX_PATH] = "";
    LVITEMA item{};
    item.iSubItem = 0;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return text;
}

std::string WindowText(HWND hwnd) {
    const int length = GetWindowTextLengthA(hwnd);
    // One byte extra for the terminator; the resize below keeps just what was copied.
    std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    const int got = GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return text;
}

}  // namespace shellx
