#pragma once
// What the registry calls stand on: keys by path ("\Registry\Machine\..."), names compared without case,
// typed values kept as bytes. The in-memory implementation is what tests and the device host seed.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/kernel/lock_rank.h"

namespace kernel {

struct RegistryValue {
    std::wstring name;
    ULONG type = 0;
    std::vector<UCHAR> data;
};

class RegistryBackend {
  public:
    virtual ~RegistryBackend() = default;
    virtual bool KeyExists(const std::wstring& path) const = 0;
    // Creates one key below an existing parent; false when the parent is missing. An existing key stays.
    virtual bool CreateKey(const std::wstring& path) = 0;
    // False when the key is missing.
    virtual bool SetValue(const std::wstring& keyPath, const std::wstring& name, ULONG type,
                          std::vector<UCHAR> data) = 0;
    virtual std::optional<RegistryValue> GetValue(const std::wstring& keyPath,
                                                  const std::wstring& name) const = 0;
};

class InMemoryRegistry final : public RegistryBackend {
  public:
    InMemoryRegistry();
    bool KeyExists(const std::wstring& path) const override;
    bool CreateKey(const std::wstring& path) override;
    bool SetValue(const std::wstring& keyPath, const std::wstring& name, ULONG type,
                  std::vector<UCHAR> data) override;
    std::optional<RegistryValue> GetValue(const std::wstring& keyPath,
                                          const std::wstring& name) const override;

    // Seeding: creates the key and every missing parent.
    void CreateKeyPath(const std::wstring& path);
    void SetDword(const std::wstring& keyPath, const std::wstring& name, ULONG value);
    // REG_SZ: wchar_t text with its terminator.
    void SetString(const std::wstring& keyPath, const std::wstring& name, const std::wstring& text);
    void Clear();

  private:
    struct Key {
        std::map<std::wstring, RegistryValue> values;  // by folded name
    };
    mutable RankedMutex mutex_{lock_rank::kRegistry, "registry"};
    std::map<std::wstring, Key> keys_;  // by folded path
};

// The registry the kernel calls use; null restores the built-in in-memory one.
void SetRegistryBackend(RegistryBackend* backend);
RegistryBackend& CurrentRegistry();
InMemoryRegistry& BuiltInRegistry();

// A path in one spelling: case folded, no trailing separator.
std::wstring FoldRegistryName(const std::wstring& name);

}  // namespace kernel
