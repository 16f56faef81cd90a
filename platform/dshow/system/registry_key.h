#pragma once
// A registry key held open for the graph services, with reads bounded by the caller: entries other programs
// wrote are never trusted for their length.

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/windows.h"

namespace dshow::detail {

class RegistryKey {
  public:
    RegistryKey() = default;
    ~RegistryKey();
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    static std::optional<RegistryKey> Open(HKEY root, const std::wstring& path);
    static std::optional<RegistryKey> Create(HKEY root, const std::wstring& path);

    // Subkey names in the store's order; names longer than maxChars are left out.
    std::vector<std::wstring> SubkeyNames(size_t maxChars = 255) const;
    // A REG_SZ value of at most maxChars characters (without its terminating zero); nullopt otherwise.
    std::optional<std::wstring> ReadString(const std::wstring& name, size_t maxChars) const;
    // A REG_BINARY value of at most maxBytes; nullopt otherwise.
    std::optional<std::vector<BYTE>> ReadBinary(const std::wstring& name, size_t maxBytes) const;
    std::optional<DWORD> ReadDword(const std::wstring& name) const;
    bool HasValue(const std::wstring& name) const;

    bool WriteString(const std::wstring& name, const std::wstring& value);
    bool WriteBinary(const std::wstring& name, const std::vector<BYTE>& value);
    bool WriteDword(const std::wstring& name, DWORD value);

  private:
    explicit RegistryKey(HKEY key) : key_(key) {}
    HKEY key_ = nullptr;
};

// Deletes a key and everything below it; true also when it was absent.
bool DeleteKeyTree(HKEY root, const std::wstring& path);

}  // namespace dshow::detail
