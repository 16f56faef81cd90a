#pragma once
// Our item id lists: one item holding a marker and either a file-system path or the computer folder, which
// has none; the empty list is the desktop.

#include <optional>
#include <string>

#include "platform/ui/shellapi.h"

namespace shellx {

enum class ItemKind { Desktop, Computer, Path };

struct Item {
    ItemKind kind = ItemKind::Desktop;
    std::string path;  // Path only
};

// A list in task memory (the caller frees it with ILFree or CoTaskMemFree); null when out of memory or the
// path does not fit an item.
LPITEMIDLIST MakeItemIdList(const Item& item);
// What a list names; nothing for a list that is not one of ours.
std::optional<Item> ReadItemIdList(LPCITEMIDLIST pidl);
// The file-system path of an item: the desktop's folder for the desktop, none for the computer.
std::optional<std::string> PathOf(const Item& item);
// The name the shell shows: a drive as "LABEL (C:)", a folder by its last part, the special folders by the
// shell library's strings.
std::string DisplayNameOf(const Item& item);

// The folder a special-folder number names; nothing for an unknown number or one without a path.
std::optional<std::string> SpecialFolderPath(int csidl);
bool IsKnownSpecialFolder(int csidl);
bool FolderExists(const std::string& path);
bool CreateFolderTree(const std::string& path);

}  // namespace shellx
