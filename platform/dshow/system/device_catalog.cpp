/*
 * Builds a category's device list from two sources: registry entries and registered provider
 * callbacks. CatalogOf reads the registry first, then copies the provider list under its lock and
 * calls the copies unlocked, appending what they report. Registering and unregistering change that
 * same shared list under the lock, using ids to tell providers apart.
 */
#include "platform/dshow/system/device_catalog.h"

#include <algorithm>
#include <cwctype>
#include <mutex>

#include "platform/com/guid_text.h"
#include "platform/dshow/system/registry_key.h"

namespace dshow {
namespace {

struct Providers {
    std::mutex lock;
    DWORD nextId = 1;
    std::vector<std::pair<DWORD, DeviceProvider>> list;
};

// Built on first use, so a provider registered from another file's static initializer still finds
// a constructed list.
Providers& TheProviders() {
    static Providers providers;
    return providers;
}

// Puts "alpha" before "Beta"; a plain comparison would put "Beta" first, since 'B' is 66 and 'a'
// is 97.
bool LessIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
        return std::towlower(x) < std::towlower(y);
    });
}

}  // namespace

DWORD RegisterDeviceProvider(DeviceProvider provider) {
    Providers& p = TheProviders();
    std::lock_guard guard(p.lock);
    const DWORD id = p.nextId++;
    p.list.emplace_back(id, std::move(provider));
    return id;
}

// An unknown id removes nothing. CatalogOf works on a copy, so a listing already under way can
// still call the removed provider.
void UnregisterDeviceProvider(DWORD id) {
    Providers& p = TheProviders();
    std::lock_guard guard(p.lock);
    std::erase_if(p.list, [id](const auto& entry) { return entry.first == id; });
}

namespace detail {

std::vector<CatalogEntry> RegistryEntries(REFCLSID category) {
    std::vector<CatalogEntry> entries;
    auto instances = RegistryKey::Open(HKEY_CLASSES_ROOT, CategoryInstancePath(category));
    if (!instances) {
        return entries;
    }
    std::vector<std::wstring> names = instances->SubkeyNames(kMaxInstanceChars);
    std::sort(names.begin(), names.end(), LessIgnoringCase);
    for (const std::wstring& name : names) {
        auto key = RegistryKey::Open(HKEY_CLASSES_ROOT, CategoryInstancePath(category) + L"\\" + name);
        if (!key) {
            continue;
        }
        auto friendly = key->ReadString(L"FriendlyName", kMaxFriendlyNameChars);
        // 38 is the length of a GUID in braces: 32 hex digits, 4 hyphens and 2 braces.
        auto clsidText = key->ReadString(L"CLSID", 38);
        auto clsid = clsidText ? com::ParseGuid(*clsidText) : std::nullopt;
        if (!friendly || !clsid) {
            continue;
        }
        CatalogEntry entry;
        entry.device.displayName = SoftwareDisplayName(category, name);
        entry.device.friendlyName = *friendly;
        entry.device.clsid = *clsid;
        // FilterData is optional, but one that is there must decode. An empty read does not tell
        // "absent" from "wrong kind", so HasValue decides whether the entry stays.
        if (auto bytes = key->ReadBinary(L"FilterData", kMaxFilterDataBytes)) {
            entry.filterData = DecodeFilterData(*bytes);
            if (!entry.filterData) {
                continue;
            }
        } else if (key->HasValue(L"FilterData")) {
            continue;  // present but not binary
        }
        // These texts are optional; a missing one does not drop the device.
        for (const wchar_t* extra : {L"DevicePath", L"Description"}) {
            if (auto text = key->ReadString(extra, kMaxFriendlyNameChars)) {
                entry.device.properties.emplace_back(extra, *text);
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<CatalogEntry> CatalogOf(REFCLSID category) {
    std::vector<CatalogEntry> entries = RegistryEntries(category);
    std::vector<DeviceProvider> providers;
    {
        Providers& p = TheProviders();
        std::lock_guard guard(p.lock);
        for (const auto& [id, provider] : p.list) {
            providers.push_back(provider);
        }
    }
    // Providers run without the list's lock: one may call back into the enumerator.
    for (const DeviceProvider& provider : providers) {
        std::vector<DeviceDescription> devices;
        HRESULT hr = E_FAIL;
        // A provider that throws is treated like one that fails: its partial list is discarded and
        // the others still run.
        try {
            hr = provider(category, &devices);
        } catch (...) {
            hr = E_UNEXPECTED;
        }
        if (FAILED(hr)) {
            continue;
        }
        for (DeviceDescription& device : devices) {
            entries.push_back(CatalogEntry{std::move(device), std::nullopt});
        }
    }
    return entries;
}

}  // namespace detail
}  // namespace dshow
