#pragma once
// What the shell's own dialogs share: folder listings, path joins and a list view filled with names.

#include <string>
#include <vector>

#include "platform/ui/commctrl.h"

namespace shellx {

struct FolderEntry {
    std::string name;
    bool folder = false;
};
// The folder's entries ("." and ".." left out), folders first, each group in name order.
std::vector<FolderEntry> ListFolder(const std::string& folder);
// `name` taken from `folder` unless it is a full path ("C:\..."); "." and ".." parts resolved.
std::string JoinPath(const std::string& folder, const std::string& name);
std::string ParentOf(const std::string& path);

// Gives a list view of one column, made with kListStyle, its column across the whole width.
void PrepareList(HWND list);
inline constexpr DWORD kListStyle = LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SINGLESEL | LVS_SHOWSELALWAYS;
// Replaces a list view's rows with these texts.
void FillList(HWND list, const std::vector<std::string>& rows);
std::string ListText(HWND list, int row);
std::string WindowText(HWND hwnd);

}  // namespace shellx
