// Version information. The block GetFileVersionInfoA hands out is the module's version tree followed by room
// for its strings as UTF-8: each string's UTF-8 copy sits at twice the offset of its UTF-16 value, so the
// copies never overlap and VerQueryValueA only reads.

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/resources/module_resources.h"
#include "platform/win32/resources/resource_table.h"
#include "platform/win32/resources/utf16.h"
#include "platform/win32/windows.h"

namespace win32::detail {
namespace {

// One node of the version tree: length, value length (bytes, or units for text), type, key, value, children.
struct VersionNode {
    // Offsets count from the start of the block, and alignment is reckoned from there too, so a
    // node reads the same in the file's copy and in the caller's block.
    std::size_t offset = 0;
    std::size_t end = 0;  // offset + length
    std::uint16_t valueLength = 0;
    bool text = false;
    std::u16string key;
    std::size_t valueOffset = 0;
    std::size_t valueBytes = 0;
    std::size_t childrenOffset = 0;
};

// Copied bytewise, so the block needs no alignment; callers make sure that both bytes are inside
// it.
std::uint16_t WordAt(const std::uint8_t* block, std::size_t offset) {
    std::uint16_t w;
    std::memcpy(&w, block + offset, sizeof w);
    return w;
}

// Rounds up to a multiple of four: 38 gives 40, and 40 stays 40.
std::size_t Align4(std::size_t offset) {
    return (offset + 3) & ~std::size_t{3};
}

// The node at `offset`, which must lie whole before `limit`.
std::optional<VersionNode> ReadNode(const std::uint8_t* block, std::size_t offset, std::size_t limit) {
    if (offset + 6 > limit) {
        return std::nullopt;
    }
    VersionNode node;
    node.offset = offset;
    std::size_t length = WordAt(block, offset);
    node.valueLength = WordAt(block, offset + 2);
    node.text = WordAt(block, offset + 4) == 1;
    // The length must cover the 6-byte header and end by the limit. Children passes the parent's
    // end as limit, so a child cannot reach out of its parent.
    if (length < 6 || length > limit - offset) {
        return std::nullopt;
    }
    node.end = offset + length;
    std::size_t pos = offset + 6;
    for (;;) {
        // The key's terminator has to come before the node's end; otherwise the scan would run
        // into the next node.
        if (pos + 2 > node.end) {
            return std::nullopt;
        }
        std::uint16_t c = WordAt(block, pos);
        pos += 2;
        if (c == 0) {
            break;
        }
        node.key.push_back(static_cast<char16_t>(c));
    }
    // For the root, the key VS_VERSION_INFO takes 32 bytes with its terminator, so pos is 38 and
    // the value starts at 40. A value of 52 bytes then puts the children at 92.
    node.valueOffset = Align4(pos);
    node.valueBytes = node.text ? std::size_t{node.valueLength} * 2 : node.valueLength;
    if (node.valueOffset > node.end || node.valueBytes > node.end - node.valueOffset) {
        // A node without a value may end right after its key, before the padding: at length 38 the
        // aligned offset 40 lies past the end. That is accepted, and the offset is pulled back to
        // the end.
        if (node.valueBytes != 0) {
            return std::nullopt;
        }
        node.valueOffset = node.end;
    }
    node.childrenOffset = Align4(node.valueOffset + node.valueBytes);
    return node;
}

// Reads the direct children in order. A bad child sets damaged and stops the walk, since its
// length cannot lead to the next one, but the children before it are still returned. Each length
// is at least 6, so the walk moves on, and a rest shorter than a header is taken as padding.
std::vector<VersionNode> Children(const std::uint8_t* block, const VersionNode& parent, bool* damaged) {
    std::vector<VersionNode> children;
    for (std::size_t pos = parent.childrenOffset; pos + 6 <= parent.end;) {
        auto child = ReadNode(block, pos, parent.end);
        if (!child) {
            *damaged = true;
            break;
        }
        children.push_back(*child);
        pos = Align4(child->end);
    }
    return children;
}

// Ignores case for ASCII letters only; other characters must match exactly.
bool SameKey(const std::u16string& key, std::string_view wanted) {
    if (key.size() != wanted.size()) {
        return false;
    }
    for (std::size_t i = 0; i < key.size(); ++i) {
        char16_t a = key[i];
        char16_t b = static_cast<unsigned char>(wanted[i]);
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
        if (lower(a) != lower(b)) {
            return false;
        }
    }
    return true;
}

// Writes the UTF-8 copies of every text value below `node` into the room after the tree.
bool ConvertTexts(std::uint8_t* block, std::size_t room, const VersionNode& node) {
    // A value of n bytes at offset o gets the 2n bytes at room + 2o. Its n / 2 units need at most
    // 3n / 2 bytes of UTF-8, so with n at least 2 the limit of 2n - 1 cuts nothing and leaves
    // space for the terminator.
    if (node.text && node.valueBytes >= 2) {
        std::u16string value(node.valueBytes / 2, u'\0');
        std::memcpy(value.data(), block + node.valueOffset, node.valueBytes);
        // Drops the terminator and whatever follows it inside the value.
        value.resize(std::u16string_view(value.c_str()).size());
        std::string utf8 = Utf8FromUtf16(value, 2 * node.valueBytes - 1);
        std::memcpy(block + room + 2 * node.valueOffset, utf8.c_str(), utf8.size() + 1);
    }
    bool damaged = false;
    for (const VersionNode& child : Children(block, node, &damaged)) {
        // The call stands before the || so that a damaged child does not keep its later siblings
        // from being converted.
        damaged = !ConvertTexts(block, room, child) || damaged;
    }
    return !damaged;
}

// The version tree of the module file, checked; the module is released again before returning (the bytes
// are copied while it is held).
std::optional<std::vector<std::uint8_t>> ReadVersionTree(LPCSTR fileName) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    bool counted = false;
    HMODULE module = LoadModuleForResources(fileName, &counted);
    if (!module) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> tree;
    if (auto table = ModuleResources(module)) {
        for (const ResourceEntry& e : table->entries()) {
            // The first version resource is taken, whatever its name or language.
            if (e.type.ordinal == resource_type::kVersion && e.type.text.empty()) {
                tree.emplace(e.data.begin(), e.data.end());
                break;
            }
        }
    }
    // Only a reference that the load above counted is given back.
    if (counted) {
        FreeLibrary(module);
    }
    if (!tree) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return std::nullopt;
    }
    auto root = ReadNode(tree->data(), 0, tree->size());
    if (!root || !SameKey(root->key, "VS_VERSION_INFO")) {
        std::fprintf(stderr, "resources: version information of %s refused\n", fileName);
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return std::nullopt;
    }
    // Cuts off bytes after the root, so the tree's size equals the length word at its start.
    // VerQueryValueA gets no size and finds the UTF-8 room from that word alone.
    tree->resize(root->end);
    return tree;
}

// A tree of 830 bytes needs 832 + 1660 = 2492.
std::size_t BlockSize(std::size_t treeLength) {
    return Align4(treeLength) + 2 * treeLength;
}

}  // namespace
}  // namespace win32::detail

using namespace win32::detail;

extern "C" {

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
    if (handle) {
        *handle = 0;
    }
    auto tree = ReadVersionTree(fileName);
    return tree ? static_cast<DWORD>(BlockSize(tree->size())) : 0;
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD size, LPVOID data) {
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto tree = ReadVersionTree(fileName);
    if (!tree) {
        return FALSE;
    }
    if (size < BlockSize(tree->size())) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* block = static_cast<std::uint8_t*>(data);
    // Zeroes the room too, so a text that ConvertTexts does not reach reads as an empty string.
    std::memset(block, 0, BlockSize(tree->size()));
    std::memcpy(block, tree->data(), tree->size());
    // Cannot fail: the same bytes passed this check in ReadVersionTree.
    auto root = ReadNode(block, 0, tree->size());
    if (!ConvertTexts(block, Align4(tree->size()), *root)) {
        std::fprintf(stderr, "resources: version information of %s is damaged; its good part is kept\n",
                     fileName);
    }
    return TRUE;
}

// Takes a block filled by GetFileVersionInfoA and returns pointers into it, so they last as long
// as the caller's block. On failure neither value nor length is written.
BOOL VerQueryValueA(LPCVOID data, LPCSTR subBlock, LPVOID* value, PUINT length) {
    if (!data || !subBlock || !value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* block = static_cast<const std::uint8_t*>(data);
    const std::size_t treeLength = WordAt(block, 0);
    auto node = ReadNode(block, 0, treeLength);
    std::string_view path(subBlock);
    while (node && !path.empty()) {
        // Leading and repeated backslashes are skipped, so a lone backslash or an empty path
        // leaves the root, whose value is the fixed information.
        if (path.front() == '\\') {
            path.remove_prefix(1);
            continue;
        }
        std::size_t slash = path.find('\\');
        std::string_view part = path.substr(0, slash);
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash);
        bool damaged = false;
        std::optional<VersionNode> next;
        // Damage is not reported here; children read before the bad one can still be found.
        for (const VersionNode& child : Children(block, *node, &damaged)) {
            if (SameKey(child.key, part)) {
                next = child;
                break;
            }
        }
        node = next;
    }
    if (!node || node->valueBytes == 0) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    if (node->text) {
        // The same place ConvertTexts wrote to; both sides must keep this formula. The length is
        // in UTF-8 bytes with the terminator.
        auto* text = reinterpret_cast<const char*>(block + Align4(treeLength) + 2 * node->valueOffset);
        *value = const_cast<char*>(text);
        if (length) {
            *length = static_cast<UINT>(std::strlen(text) + 1);
        }
        return TRUE;
    }
    *value = const_cast<std::uint8_t*>(block + node->valueOffset);
    if (length) {
        *length = static_cast<UINT>(node->valueBytes);
    }
    return TRUE;
}

}  // extern "C"
