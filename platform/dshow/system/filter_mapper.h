#pragma once
// The filter mapper: registers filters under a category with their FilterData, and finds the registered
// filters that match what a graph needs, highest merit first.

#include <vector>

#include "platform/dshow/base/unknown.h"
#include "platform/dshow/system/device_catalog.h"

namespace dshow::detail {

struct MatchCriteria {
    bool exactMatch = false;
    DWORD minMerit = 0;
    bool inputNeeded = false;
    std::vector<std::pair<GUID, GUID>> inputTypes;  // any of them; empty: any type
    GUID inputCategory{};
    bool render = false;
    bool outputNeeded = false;
    std::vector<std::pair<GUID, GUID>> outputTypes;
    GUID outputCategory{};
};

// Registered filters of the legacy filter category that meet the criteria, by merit (highest first, then
// registry order).
std::vector<CatalogEntry> MatchingFilters(const MatchCriteria& criteria);

}  // namespace dshow::detail

class CFilterMapper2 final : public CUnknown, public IFilterMapper2 {
  public:
    CFilterMapper2(LPUNKNOWN outer, HRESULT* phr) : CUnknown(L"Filter Mapper", outer, phr) {}
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) override;
    // S_OK also when the entry was absent.
    HRESULT UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) override;
    HRESULT RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                           LPCOLESTR instance, const REGFILTER2* data) override;
    HRESULT EnumMatchingFilters(IEnumMoniker** result, DWORD flags, BOOL exactMatch, DWORD minMerit,
                                BOOL inputNeeded, DWORD inputTypeCount, const GUID* inputTypes,
                                const REGPINMEDIUM* inputMedium, const CLSID* inputCategory, BOOL render,
                                BOOL outputNeeded, DWORD outputTypeCount, const GUID* outputTypes,
                                const REGPINMEDIUM* outputMedium, const CLSID* outputCategory) override;
};
