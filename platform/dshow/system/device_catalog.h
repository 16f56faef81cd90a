#pragma once
// The devices of a category: registry entries under HKCR\CLSID\{category}\Instance by key name, then the
// providers' devices. Entries with a missing or malformed FriendlyName, CLSID or FilterData are skipped.

#include <optional>

#include "platform/dshow/system/device_provider.h"
#include "platform/dshow/system/filter_data.h"
#include "platform/dshow/system/filter_store.h"

namespace dshow::detail {

struct CatalogEntry {
    DeviceDescription device;
    std::optional<RegisteredFilter> filterData;  // registry entries that carry one
};

std::vector<CatalogEntry> RegistryEntries(REFCLSID category);
std::vector<CatalogEntry> CatalogOf(REFCLSID category);

}  // namespace dshow::detail
