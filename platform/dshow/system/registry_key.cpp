/*
 * Wraps a registry handle in a move-only owner that closes it, and lists, reads and writes what
 * lies under the key. Opening or creating gives either an owner or nullopt, and the other methods
 * work on the handle obtained that way. String and binary reads ask for type and size first, turn
 * away what does not fit the caller's bound, and only then allocate and fetch. Deleting a tree
 * needs no instance, just a root and a path.
 */
#include "platform/dshow/system/registry_key.h"

#include <utility>

namespace dshow::detail {

RegistryKey::~RegistryKey() {
    if (key_) {
        RegCloseKey(key_);
    }
}

// The source is left with a null handle, so its destructor closes nothing and the key is closed
// once.
RegistryKey::RegistryKey(RegistryKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    // Without this test a self-move would close the handle and then keep the closed value.
    if (this != &other) {
        if (key_) {
            RegCloseKey(key_);
        }
        key_ = std::exchange(other.key_, nullptr);
    }
    return *this;
}

std::optional<RegistryKey> RegistryKey::Open(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    // Asks for read access only, so the write methods need a key from Create.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return RegistryKey(key);
}

std::optional<RegistryKey> RegistryKey::Create(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    // A key that already exists is opened with its content kept.
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return RegistryKey(key);
}

std::vector<std::wstring> RegistryKey::SubkeyNames(size_t maxChars) const {
    std::vector<std::wstring> names;
    std::vector<WCHAR> buffer(maxChars + 1);
    for (DWORD index = 0;; ++index) {
        // Reset on each round: the call takes the capacity with the terminating zero and gives
        // back the length without it.
        DWORD size = static_cast<DWORD>(buffer.size());
        const LSTATUS rc =
            RegEnumKeyExW(key_, index, buffer.data(), &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (rc == ERROR_SUCCESS) {
            names.emplace_back(buffer.data(), size);
        }
        // A name too long for the bound is skipped, the walk goes on.
    }
    return names;
}

std::optional<std::wstring> RegistryKey::ReadString(const std::wstring& name, size_t maxChars) const {
    DWORD type = 0;
    DWORD size = 0;
    // With no buffer the call reports only type and size. For maxChars 10 the bound is 11
    // characters, 22 bytes, the zero included.
    if (RegQueryValueExW(key_, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ || size > (maxChars + 1) * sizeof(WCHAR)) {
        return std::nullopt;
    }
    // The extra character also covers an odd size: 7 bytes give 3 + 1 characters, 8 bytes of room.
    std::vector<WCHAR> text(size / sizeof(WCHAR) + 1, L'\0');
    DWORD got = size;
    // The value may have changed since the first call, so type and size are checked again.
    if (RegQueryValueExW(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got) !=
            ERROR_SUCCESS ||
        type != REG_SZ || got > size) {
        return std::nullopt;
    }
    std::wstring value(text.data(), got / sizeof(WCHAR));
    while (!value.empty() && value.back() == L'\0') {
        value.pop_back();
    }
    // The byte bound leaves room for a zero that may not be stored: with maxChars 10, 11
    // characters without one get this far and are refused here.
    if (value.size() > maxChars || value.find(L'\0') != std::wstring::npos) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::vector<BYTE>> RegistryKey::ReadBinary(const std::wstring& name, size_t maxBytes) const {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key_, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_BINARY || size > maxBytes) {
        return std::nullopt;
    }
    std::vector<BYTE> data(size);
    DWORD got = size;
    if (RegQueryValueExW(key_, name.c_str(), nullptr, &type, data.data(), &got) != ERROR_SUCCESS ||
        type != REG_BINARY || got > size) {
        return std::nullopt;
    }
    data.resize(got);
    return data;
}

std::optional<DWORD> RegistryKey::ReadDword(const std::wstring& name) const {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value)) {
        return std::nullopt;
    }
    return value;
}

bool RegistryKey::HasValue(const std::wstring& name) const {
    DWORD size = 0;
    return RegQueryValueExW(key_, name.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
}

bool RegistryKey::WriteString(const std::wstring& name, const std::wstring& value) {
    return RegSetValueExW(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

bool RegistryKey::WriteBinary(const std::wstring& name, const std::vector<BYTE>& value) {
    // An empty vector may have a null data pointer, so a real address goes along with the length
    // of 0.
    static const BYTE kNothing = 0;
    return RegSetValueExW(key_, name.c_str(), 0, REG_BINARY, value.empty() ? &kNothing : value.data(),
                          static_cast<DWORD>(value.size())) == ERROR_SUCCESS;
}

bool RegistryKey::WriteDword(const std::wstring& name, DWORD value) {
    return RegSetValueExW(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value)) == ERROR_SUCCESS;
}

bool DeleteKeyTree(HKEY root, const std::wstring& path) {
    const LSTATUS rc = RegDeleteTreeW(root, path.c_str());
    if (rc == ERROR_FILE_NOT_FOUND) {
        return true;
    }
    if (rc != ERROR_SUCCESS) {
        return false;
    }
    // The key itself may already be gone with its tree, which counts as success.
    const LSTATUS last = RegDeleteKeyW(root, path.c_str());
    return last == ERROR_SUCCESS || last == ERROR_FILE_NOT_FOUND;
}

}  // namespace dshow::detail
