/*
 * Converts shell items (the desktop, the computer, or a path) to and from the byte lists that
 * shell callers hold, and answers questions about them. MakeItemIdList and ReadItemIdList are the
 * two ends of one private format, so a change to either needs the same change in the other. PathOf
 * and DisplayNameOf turn a decoded item into text, and a constant table maps folder ids to paths.
 * The C entry points at the end check arguments, go through these helpers and translate the result
 * into the return codes of the Windows shell API. The only state is in the lists themselves, which
 * the caller owns and releases with ILFree.
 */
#include "platform/ui/shell/item_ids.h"

#include <array>
#include <cstring>

#include "platform/com/runtime.h"
#include "platform/ui/shell/shell_text.h"

namespace shellx {

namespace {

constexpr std::array<BYTE, 4> kMagic = {'V', 'P', 'I', 'D'};
// Comes to 2 + 4 + 1 = 7 bytes; the path follows without a terminating zero, its length being the
// item size minus 7.
constexpr std::size_t kHeader = sizeof(USHORT) + kMagic.size() + 1;  // size, marker, kind

// Copies the bytes because a size field can sit at an odd address: the end marker follows a path
// of any length.
USHORT ReadSize(const BYTE* at) {
    USHORT size;
    std::memcpy(&size, at, sizeof size);
    return size;
}

std::string ShellString(UINT id, const char* fallback) {
    char text[MAX_PATH] = "";
    HMODULE shell = LoadLibraryA("shell32.dll");
    const int length = shell ? LoadStringA(shell, id, text, sizeof text) : 0;
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : fallback;
}

// Prefers the volume's own label; a drive with no label, or one that can't be read, is named by
// its type, so an unlabelled fixed disk C gives "Local Disk (C:)".
std::string DriveName(char letter) {
    const std::string root = {letter, ':', '\\'};
    char label[MAX_PATH] = "";
    std::string name;
    if (GetVolumeInformationA(root.c_str(), label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0) &&
        label[0]) {
        name = label;
    } else {
        switch (GetDriveTypeA(root.c_str())) {
            case DRIVE_CDROM:
                name = "CD Drive";
                break;
            case DRIVE_REMOVABLE:
                name = "Removable Disk";
                break;
            case DRIVE_REMOTE:
                name = "Network Drive";
                break;
            default:
                name = "Local Disk";
                break;
        }
    }
    return name + " (" + letter + ":)";
}

// A path starting with a backslash is relative to kUser; one starting with a drive letter is
// complete. SpecialFolderPath tells them apart by that first character.
struct SpecialFolder {
    int csidl;
    const char* path;  // null: a folder without a file-system path
};
constexpr const char* kUser = "C:\\Documents and Settings\\User";
constexpr SpecialFolder kSpecialFolders[] = {
    {CSIDL_DESKTOP, "\\Desktop"},
    {CSIDL_DESKTOPDIRECTORY, "\\Desktop"},
    {CSIDL_PERSONAL, "\\My Documents"},
    {CSIDL_MYMUSIC, "\\My Documents\\My Music"},
    {CSIDL_MYVIDEO, "\\My Documents\\My Videos"},
    {CSIDL_MYPICTURES, "\\My Documents\\My Pictures"},
    {CSIDL_APPDATA, "\\Application Data"},
    {CSIDL_LOCAL_APPDATA, "\\Local Settings\\Application Data"},
    {CSIDL_PROGRAMS, "\\Start Menu\\Programs"},
    {CSIDL_STARTUP, "\\Start Menu\\Programs\\Startup"},
    {CSIDL_COMMON_APPDATA, "C:\\Documents and Settings\\All Users\\Application Data"},
    {CSIDL_WINDOWS, "C:\\WINDOWS"},
    {CSIDL_SYSTEM, "C:\\WINDOWS\\system32"},
    {CSIDL_PROGRAM_FILES, "C:\\Program Files"},
    {CSIDL_DRIVES, nullptr},
};

const SpecialFolder* FindSpecial(int csidl) {
    for (const auto& f : kSpecialFolders) {
        // The low byte holds the folder id; masking drops flags such as CSIDL_FLAG_CREATE, which
        // SHGetFolderPathA passes along in the same value.
        if (f.csidl == (csidl & 0xFF)) {
            return &f;
        }
    }
    return nullptr;
}

}  // namespace

// Lays out size, marker, kind, path and a zero size that ends the list. For "C:\" the item takes 7
// + 3 = 10 bytes and the allocation 12, with the end marker at offset 10. The desktop is the empty
// list: just the two zero bytes. Returns null when memory runs out or the item is too long.
LPITEMIDLIST MakeItemIdList(const Item& item) {
    const std::size_t itemSize = item.kind == ItemKind::Desktop ? 0 : kHeader + item.path.size();
    // The size field has 16 bits, so a longer item would be cut by the cast below and read back
    // wrongly.
    if (itemSize > 0xFFFF) {
        return nullptr;
    }
    auto* bytes = static_cast<BYTE*>(CoTaskMemAlloc(itemSize + sizeof(USHORT)));
    if (!bytes) {
        return nullptr;
    }
    const USHORT size = static_cast<USHORT>(itemSize);
    std::memcpy(bytes, &size, sizeof size);
    if (itemSize) {
        std::memcpy(bytes + sizeof(USHORT), kMagic.data(), kMagic.size());
        bytes[sizeof(USHORT) + kMagic.size()] = static_cast<BYTE>(item.kind);
        std::memcpy(bytes + kHeader, item.path.data(), item.path.size());
    }
    const USHORT end = 0;
    std::memcpy(bytes + itemSize, &end, sizeof end);
    return reinterpret_cast<LPITEMIDLIST>(bytes);
}

// Accepts only lists in the format of MakeItemIdList; a foreign marker, a second item or an
// unknown kind gives nullopt. The empty list reads back as a default Item.
std::optional<Item> ReadItemIdList(LPCITEMIDLIST pidl) {
    if (!pidl) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const BYTE*>(pidl);
    const USHORT size = ReadSize(bytes);
    if (size == 0) {
        return Item{};
    }
    // Only the item's own size bounds what is read; one item, then the end.
    if (size < kHeader || std::memcmp(bytes + sizeof(USHORT), kMagic.data(), kMagic.size()) != 0 ||
        ReadSize(bytes + size) != 0) {
        return std::nullopt;
    }
    const BYTE kind = bytes[sizeof(USHORT) + kMagic.size()];
    // A computer item carries nothing after the header, while a path item must carry at least one
    // character.
    if (kind == static_cast<BYTE>(ItemKind::Computer) && size == kHeader) {
        return Item{ItemKind::Computer, {}};
    }
    if (kind != static_cast<BYTE>(ItemKind::Path) || size == kHeader) {
        return std::nullopt;
    }
    return Item{ItemKind::Path, std::string(reinterpret_cast<const char*>(bytes + kHeader), size - kHeader)};
}

std::optional<std::string> PathOf(const Item& item) {
    switch (item.kind) {
        case ItemKind::Desktop:
            // The desktop's list stores no path, so it comes from the folder table.
            return SpecialFolderPath(CSIDL_DESKTOP);
        case ItemKind::Computer:
            return std::nullopt;
        case ItemKind::Path:
            return item.path;
    }
    return std::nullopt;
}

std::string DisplayNameOf(const Item& item) {
    if (item.kind == ItemKind::Desktop) {
        return ShellString(9092, "Desktop");
    }
    if (item.kind == ItemKind::Computer) {
        return ShellString(9216, "My Computer");
    }
    std::string path = item.path;
    // Stops at three characters so that "C:\" keeps its root backslash, while "C:\Docs\" becomes
    // "C:\Docs" and is then shown as "Docs".
    while (path.size() > 3 && path.back() == '\\') {
        path.pop_back();
    }
    // Matches both "C:" and "C:\".
    if (path.size() <= 3 && path.size() >= 2 && path[1] == ':') {
        return DriveName(static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))));
    }
    if (path == SpecialFolderPath(CSIDL_PERSONAL)) {
        return ShellString(9227, "My Documents");
    }
    const auto slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Differs from asking for a path: CSIDL_DRIVES is known but has none.
bool IsKnownSpecialFolder(int csidl) {
    return FindSpecial(csidl) != nullptr;
}

std::optional<std::string> SpecialFolderPath(int csidl) {
    const SpecialFolder* f = FindSpecial(csidl);
    if (!f || !f->path) {
        return std::nullopt;
    }
    return f->path[0] == '\\' ? std::string(kUser) + f->path : std::string(f->path);
}

bool FolderExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateFolderTree(const std::string& path) {
    // Starts at index 3 to skip the root, then creates parents before children: "C:\A\B" makes
    // "C:\A" first. Failures along the way are ignored, since the check at the end decides the
    // result.
    for (std::size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1)) {
        const std::string part = path.substr(0, at);
        if (!FolderExists(part)) {
            CreateDirectoryA(part.c_str(), nullptr);
        }
    }
    if (!FolderExists(path)) {
        CreateDirectoryA(path.c_str(), nullptr);
    }
    return FolderExists(path);
}

}  // namespace shellx

using namespace shellx;

extern "C" {

void ILFree(LPITEMIDLIST pidl) {
    CoTaskMemFree(pidl);
}

// Counts the item plus the end marker: 12 for "C:\", 2 for the desktop, 0 for null.
UINT ILGetSize(LPCITEMIDLIST pidl) {
    if (!pidl) {
        return 0;
    }
    return ReadSize(reinterpret_cast<const BYTE*>(pidl)) + sizeof(USHORT);
}

// Takes files as well as folders, but they must exist; the path is stored as given.
LPITEMIDLIST ILCreateFromPathA(LPCSTR path) {
    if (!path || !*path || GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
        return nullptr;
    }
    return MakeItemIdList({ItemKind::Path, path});
}

BOOL SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR path) {
    if (!path) {
        return FALSE;
    }
    // Cleared first, so a list that can't be read or has no path, such as the computer's, leaves
    // an empty string.
    path[0] = '\0';
    auto item = ReadItemIdList(pidl);
    auto text = item ? PathOf(*item) : std::nullopt;
    return text && CopyWhole(*text, path, MAX_PATH) ? TRUE : FALSE;
}

HRESULT SHGetSpecialFolderLocation(HWND, int csidl, LPITEMIDLIST* pidl) {
    if (!pidl) {
        return E_INVALIDARG;
    }
    *pidl = nullptr;
    if (!IsKnownSpecialFolder(csidl)) {
        return E_INVALIDARG;
    }
    Item item;
    if (csidl == CSIDL_DRIVES) {
        item.kind = ItemKind::Computer;
    } else if (csidl != CSIDL_DESKTOP) {
        item = {ItemKind::Path, *SpecialFolderPath(csidl)};
    }
    *pidl = MakeItemIdList(item);
    return *pidl ? S_OK : E_OUTOFMEMORY;
}

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR path) {
    if (!path) {
        return E_INVALIDARG;
    }
    path[0] = '\0';
    auto folder = SpecialFolderPath(csidl);
    if (!folder) {
        return E_FAIL;
    }
    if ((csidl & CSIDL_FLAG_CREATE) && !CreateFolderTree(*folder)) {
        return E_FAIL;
    }
    if (!CopyWhole(*folder, path, MAX_PATH)) {
        return E_FAIL;
    }
    // The path is filled in either way; S_FALSE tells the caller that the folder isn't there.
    return FolderExists(*folder) ? S_OK : S_FALSE;
}

BOOL SHGetSpecialFolderPathA(HWND owner, LPSTR path, int csidl, BOOL create) {
    // S_FALSE counts as success here, so TRUE doesn't mean that the folder exists.
    return SUCCEEDED(SHGetFolderPathA(owner, csidl | (create ? CSIDL_FLAG_CREATE : 0), nullptr, 0, path))
               ? TRUE
               : FALSE;
}

DWORD_PTR SHGetFileInfoA(LPCSTR path, DWORD attributes, SHFILEINFOA* info, UINT infoSize, UINT flags) {
    if (!path || (info && infoSize < sizeof(SHFILEINFOA))) {
        return 0;
    }
    std::optional<Item> item;
    // With SHGFI_PIDL the path argument is really an item list and mustn't be read as text.
    if (flags & SHGFI_PIDL) {
        item = ReadItemIdList(reinterpret_cast<LPCITEMIDLIST>(path));
    } else if (*path) {
        item = Item{ItemKind::Path, path};
    }
    if (!item) {
        return 0;
    }
    DWORD fileAttributes = attributes;
    // SHGFI_USEFILEATTRIBUTES takes the caller's attributes and leaves the disk alone, so the path
    // need not exist; otherwise a missing path fails the call.
    if (item->kind == ItemKind::Path && !(flags & SHGFI_USEFILEATTRIBUTES)) {
        fileAttributes = GetFileAttributesA(item->path.c_str());
        if (fileAttributes == INVALID_FILE_ATTRIBUTES) {
            return 0;
        }
    }
    if (!info) {
        return 1;
    }
    *info = SHFILEINFOA{};
    if (flags & SHGFI_DISPLAYNAME) {
        std::string name(CutUtf8(DisplayNameOf(*item), MAX_PATH - 1));
        CopyWhole(name, info->szDisplayName, sizeof info->szDisplayName);
    }
    if (flags & SHGFI_TYPENAME) {
        std::string type = "File Folder";
        if (item->kind == ItemKind::Path && !(fileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // Searching for either character keeps a dot in a folder name from counting:
            // "C:\a.b\readme" stops at the backslash and gives "File", while "notes.txt" gives
            // "TXT File".
            const auto dot = item->path.find_last_of(".\\");
            std::string extension =
                dot != std::string::npos && item->path[dot] == '.' ? item->path.substr(dot + 1) : "";
            for (char& c : extension) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            type = extension.empty() ? "File" : extension + " File";
        }
        CopyWhole(CutUtf8(type, sizeof info->szTypeName - 1), info->szTypeName, sizeof info->szTypeName);
    }
    if (flags & SHGFI_ATTRIBUTES) {
        info->dwAttributes = fileAttributes;
    }
    return 1;
}

}  // extern "C"
