/*
 * Keeps a registry in memory as a map from folded path to key, each key holding a map from folded
 * name to typed bytes, and picks the backend that the kernel calls reach. Paths and names pass
 * through FoldRegistryName before a lookup, so a difference in case finds the same entry. The maps
 * are guarded by mutex_, taken inside the methods, while the chosen backend is a separate atomic
 * pointer. The seeding helpers build the key path first and then store through SetValue, which
 * refuses a missing key.
 */
#include "platform/kernel/registry_backend.h"

#include <atomic>
#include <cstring>
#include <cwctype>

namespace kernel {
namespace {

constexpr ULONG kRegDword = 4;
constexpr ULONG kRegSz = 1;

// "\registry\machine" gives "\registry". A first-level name such as "\registry" has its only
// separator at 0 and gives an empty string, which CreateKey takes as having no parent.
std::wstring ParentOf(const std::wstring& folded) {
    const std::size_t cut = folded.rfind(L'\\');
    return cut == std::wstring::npos || cut == 0 ? std::wstring() : folded.substr(0, cut);
}

std::atomic<RegistryBackend*> gBackend{nullptr};

}  // namespace

std::wstring FoldRegistryName(const std::wstring& name) {
    std::wstring out;
    out.reserve(name.size());
    for (wchar_t c : name) {
        out.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))));
    }
    // Stops at one character, so a name that is just "\" does not become empty.
    while (out.size() > 1 && out.back() == L'\\') {
        out.pop_back();
    }
    return out;
}

InMemoryRegistry::InMemoryRegistry() {
    Clear();
}

void InMemoryRegistry::Clear() {
    std::lock_guard lock(mutex_);
    keys_.clear();
    // These literals bypass FoldRegistryName and so must be written already folded. Without the
    // roots CreateKey would find no parent for any path.
    keys_[L"\\registry"];
    keys_[L"\\registry\\machine"];
    keys_[L"\\registry\\user"];
}

bool InMemoryRegistry::KeyExists(const std::wstring& path) const {
    std::lock_guard lock(mutex_);
    return keys_.contains(FoldRegistryName(path));
}

bool InMemoryRegistry::CreateKey(const std::wstring& path) {
    const std::wstring folded = FoldRegistryName(path);
    std::lock_guard lock(mutex_);
    if (keys_.contains(folded)) {
        return true;
    }
    const std::wstring parent = ParentOf(folded);
    if (parent.empty() || !keys_.contains(parent)) {
        return false;
    }
    keys_[folded];
    return true;
}

void InMemoryRegistry::CreateKeyPath(const std::wstring& path) {
    const std::wstring folded = FoldRegistryName(path);
    std::lock_guard lock(mutex_);
    // Starts at 1 to skip the leading separator. For "\registry\machine\foo" the cuts fall at 9
    // and 17, then npos makes substr return the whole path, so parents are made before the key
    // itself.
    for (std::size_t pos = folded.find(L'\\', 1);; pos = folded.find(L'\\', pos + 1)) {
        keys_[folded.substr(0, pos)];
        if (pos == std::wstring::npos) {
            break;
        }
    }
}

bool InMemoryRegistry::SetValue(const std::wstring& keyPath, const std::wstring& name, ULONG type,
                                std::vector<UCHAR> data) {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(FoldRegistryName(keyPath));
    if (it == keys_.end()) {
        return false;
    }
    it->second.values[FoldRegistryName(name)] = RegistryValue{name, type, std::move(data)};
    return true;
}

std::optional<RegistryValue> InMemoryRegistry::GetValue(const std::wstring& keyPath,
                                                        const std::wstring& name) const {
    std::lock_guard lock(mutex_);
    auto key = keys_.find(FoldRegistryName(keyPath));
    if (key == keys_.end()) {
        return std::nullopt;
    }
    auto value = key->second.values.find(FoldRegistryName(name));
    if (value == key->second.values.end()) {
        return std::nullopt;
    }
    // Returns a copy made under the lock, so a later SetValue or Clear does not affect the
    // caller's result.
    return value->second;
}

void InMemoryRegistry::SetDword(const std::wstring& keyPath, const std::wstring& name, ULONG value) {
    CreateKeyPath(keyPath);
    std::vector<UCHAR> data(sizeof(value));
    std::memcpy(data.data(), &value, sizeof(value));
    SetValue(keyPath, name, kRegDword, std::move(data));
}

void InMemoryRegistry::SetString(const std::wstring& keyPath, const std::wstring& name,
                                 const std::wstring& text) {
    // CreateKeyPath and SetValue each take mutex_ themselves, so it must not be held here.
    CreateKeyPath(keyPath);
    std::vector<UCHAR> data((text.size() + 1) * sizeof(wchar_t));
    std::memcpy(data.data(), text.c_str(), data.size());
    SetValue(keyPath, name, kRegSz, std::move(data));
}

InMemoryRegistry& BuiltInRegistry() {
    static InMemoryRegistry registry;
    return registry;
}

// The pointer is stored without taking ownership: the backend must stay alive until it is replaced
// and no caller still uses a reference from CurrentRegistry.
void SetRegistryBackend(RegistryBackend* backend) {
    gBackend.store(backend);
}

RegistryBackend& CurrentRegistry() {
    RegistryBackend* backend = gBackend.load();
    return backend ? *backend : BuiltInRegistry();
}

}  // namespace kernel
