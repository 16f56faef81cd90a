// FindResource and friends, strings and version information over the modules' resource tables.

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/resources/module_resources.h"
#include "platform/win32/resources/resource_table.h"
#include "platform/win32/resources/utf16.h"
#include "platform/win32/windows.h"

namespace win32::detail {
namespace {

void LogResourceFault(const char* what, UINT id) {
    std::fprintf(stderr, "resources: %s %u refused\n", what, id);
}

// Type and name are each an ordinal or a text; the ordinal 0 arrives as a null pointer and is
// refused with it. When the module has no table, no last error is set here.
HRSRC Find(HMODULE module, LPCSTR type, LPCSTR name, std::optional<WORD> language) {
    if (!type || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto table = ModuleResources(module);
    if (!table) {
        return nullptr;
    }
    ResourceId wantedType = ResourceId::FromName(type);
    // ResourceTable::Find gives null for a missing type and a missing name alike, so this pass
    // over the entries decides which of the two errors is reported.
    bool typeSeen = false;
    for (const ResourceEntry& e : table->entries()) {
        typeSeen = typeSeen || e.type == wantedType;
    }
    if (!typeSeen) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    const ResourceEntry* entry = table->Find(wantedType, ResourceId::FromName(name), language);
    if (!entry) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // The handle is the address of the table's own entry, not of a copy, which is what lets
    // EntryOf check it with Owns later.
    return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(entry));
}

// Turns a handle from Find back into its entry. Owns is asked before the pointer is read through,
// so a handle that is not from this module's table ends in an error.
const ResourceEntry* EntryOf(HMODULE module, HRSRC resource) {
    auto table = ModuleResources(module);
    auto* entry = reinterpret_cast<const ResourceEntry*>(resource);
    if (!table || !resource || !table->Owns(entry)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return entry;
}

// The string `id` of the module: strings are kept sixteen to a block, each a count and UTF-16 units.
std::optional<std::u16string_view> FindString(HINSTANCE instance, UINT id) {
    if (id > 0xFFFF) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return std::nullopt;
    }
    // For id 37 the block is (37 >> 4) + 1 = 3, as blocks are named from 1, and the string is
    // number 37 & 15 = 5 in it.
    HRSRC block = Find(instance, RT_STRING, MAKEINTRESOURCEA((id >> 4) + 1), GetUserDefaultLangID());
    const ResourceEntry* entry = block ? EntryOf(instance, block) : nullptr;
    if (!entry) {
        return std::nullopt;
    }
    std::span<const std::uint8_t> data = entry->data;
    std::size_t pos = 0;
    for (UINT index = 0;; ++index) {
        std::uint16_t length = 0;
        // pos never passes data.size(), so the subtraction cannot wrap. The loop ends at the
        // wanted index, 15 at most, or where the block runs short.
        if (data.size() - pos < sizeof length) {
            LogResourceFault("string block of string", id);
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return std::nullopt;
        }
        std::memcpy(&length, data.data() + pos, sizeof length);
        pos += sizeof length;
        if (std::size_t{length} * 2 > data.size() - pos) {
            LogResourceFault("string block of string", id);
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return std::nullopt;
        }
        if (index == (id & 15)) {
            // A block has a slot for each of its sixteen ids, so a count of zero means that this
            // id has no string.
            if (length == 0) {
                SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
                return std::nullopt;
            }
            // The view points into the resource bytes, so callers must convert it while those
            // bytes live.
            return std::u16string_view(reinterpret_cast<const char16_t*>(data.data() + pos), length);
        }
        pos += std::size_t{length} * 2;
    }
}

}  // namespace
}  // namespace win32::detail

using namespace win32::detail;

extern "C" {

// The name comes before the type here, the other way round from FindResourceExA and Find.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    return Find(module, type, name, GetUserDefaultLangID());
}

HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
    return Find(module, type, name, language);
}

// The result is the plain address of the entry's bytes, with nothing allocated, so LockResource
// can return it as it is.
HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    const ResourceEntry* entry = EntryOf(module, resource);
    return entry ? const_cast<std::uint8_t*>(entry->data.data()) : nullptr;
}

LPVOID LockResource(HGLOBAL data) {
    return data;
}

// 0 stands for a failure and for an empty resource; EntryOf sets the last error only for the
// failure.
DWORD SizeofResource(HMODULE module, HRSRC resource) {
    const ResourceEntry* entry = EntryOf(module, resource);
    return entry ? static_cast<DWORD>(entry->data.size()) : 0;
}

BOOL FreeResource(HGLOBAL) {
    return FALSE;  // resources live as long as their module
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
    if (!buffer || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Done before the lookup, so that a missing string leaves an empty text in the buffer.
    buffer[0] = '\0';
    auto text = FindString(instance, id);
    if (!text) {
        return 0;
    }
    // One byte is kept for the terminator: with size 4, a text of a 1-byte, a 2-byte and a 3-byte
    // character gives the first two, and 3 is returned.
    std::string utf8 = Utf8FromUtf16(*text, static_cast<std::size_t>(size) - 1);
    std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
    return static_cast<int>(utf8.size());
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
    if (!buffer || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto text = FindString(instance, id);
    if (size == 0) {
        // A read-only copy that lives as long as the process, as the module's own text would.
        static std::mutex mutex;
        // Keyed by the text, so asking again for a string adds nothing. Map nodes do not move, so
        // pointers handed out earlier stay valid while the map grows.
        static std::map<std::u16string, std::wstring> kept;
        if (!text) {
            return 0;
        }
        std::lock_guard lock(mutex);
        auto [it, added] = kept.try_emplace(std::u16string(*text), WideFromUtf16(*text));
        *reinterpret_cast<const wchar_t**>(buffer) = it->second.c_str();
        return static_cast<int>(it->second.size());
    }
    buffer[0] = L'\0';
    if (!text) {
        return 0;
    }
    std::wstring wide = WideFromUtf16(*text);
    std::size_t stored = std::min(wide.size(), static_cast<std::size_t>(size) - 1);
    std::wmemcpy(buffer, wide.data(), stored);
    buffer[stored] = L'\0';
    return static_cast<int>(stored);
}

}  // extern "C"
