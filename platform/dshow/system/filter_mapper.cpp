/*
 * Registers filters in the registry and answers searches over them. The CFilterMapper2 methods
 * translate COM arguments: registration goes through FromRegFilter2 to the filter store, and a
 * search becomes a MatchCriteria for MatchingFilters. That function pools the registry entries
 * with the media object decoders, tests each with FilterMatches and sorts the survivors by merit.
 * It stands apart from the COM class so that graph building can call it directly.
 */
#include "platform/dshow/system/filter_mapper.h"

#include <algorithm>
#include <new>

#include "platform/com/guid_text.h"
#include "platform/dshow/system/device_moniker.h"
#include "platform/dshow/system/dmo_registry.h"
#include "platform/dshow/system/registry_key.h"

namespace dshow::detail {
namespace {

// The category of categories, under which CreateCategory describes one.
constexpr CLSID kActiveMovieCategories = com::GuidLiteral("{DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}");

// The two wildcards differ: a wanted GUID_NULL accepts anything even in an exact match, while a
// registered GUID_NULL accepts a specific request only when the match is not exact.
bool GuidMatches(const GUID& registered, const GUID& wanted, bool exact) {
    if (wanted == GUID_NULL) {
        return true;
    }
    if (registered == GUID_NULL) {
        return !exact;
    }
    return registered == wanted;
}

// A category, when given, must be equal; the wildcard rule for types does not apply to it. A pin
// that registered no types passes only when the caller asks for none.
bool PinMatches(const RegisteredPin& pin, const std::vector<std::pair<GUID, GUID>>& types,
                const GUID& category, bool exact) {
    if (category != GUID_NULL && pin.category != category) {
        return false;
    }
    if (types.empty()) {
        return true;
    }
    for (const auto& [major, sub] : pin.types) {
        for (const auto& [wantMajor, wantSub] : types) {
            // Major type and subtype must match within one registered pair. A pin with (video, A)
            // and (audio, B) does not match a request for (video, B).
            if (GuidMatches(major, wantMajor, exact) && GuidMatches(sub, wantSub, exact)) {
                return true;
            }
        }
    }
    return false;
}

// Input and output demands are each met by some pin of the filter. A merit equal to the minimum
// passes.
bool FilterMatches(const RegisteredFilter& filter, const MatchCriteria& c) {
    if (filter.merit < c.minMerit) {
        return false;
    }
    // Any one input condition is enough to require an input pin. With none of them set, a filter
    // without inputs passes too.
    const bool checkInput =
        c.inputNeeded || !c.inputTypes.empty() || c.inputCategory != GUID_NULL || c.render;
    if (checkInput) {
        // One pin has to meet all the input conditions together: a rendered pin of the wrong type
        // and an unrendered pin of the right type do not add up to a match.
        const bool found = std::any_of(filter.pins.begin(), filter.pins.end(), [&](const RegisteredPin& pin) {
            return !pin.IsOutput() && (!c.render || pin.IsRendered()) &&
                   PinMatches(pin, c.inputTypes, c.inputCategory, c.exactMatch);
        });
        if (!found) {
            return false;
        }
    }
    const bool checkOutput = c.outputNeeded || !c.outputTypes.empty() || c.outputCategory != GUID_NULL;
    if (checkOutput) {
        const bool found = std::any_of(filter.pins.begin(), filter.pins.end(), [&](const RegisteredPin& pin) {
            return pin.IsOutput() && PinMatches(pin, c.outputTypes, c.outputCategory, c.exactMatch);
        });
        if (!found) {
            return false;
        }
    }
    return true;
}

// The count is in pairs, so the array must hold twice as many GUIDs: a count of 2 reads indexes 0
// to 3. A null array gives an empty list, which means any type.
std::vector<std::pair<GUID, GUID>> TypePairs(DWORD count, const GUID* types) {
    std::vector<std::pair<GUID, GUID>> pairs;
    for (DWORD i = 0; types && i < count; ++i) {
        pairs.emplace_back(types[2 * i], types[2 * i + 1]);
    }
    return pairs;
}

}  // namespace

std::vector<CatalogEntry> MatchingFilters(const MatchCriteria& criteria) {
    // Registry entries come before the media objects, and this order decides between equal merits.
    std::vector<CatalogEntry> entries = RegistryEntries(CLSID_LegacyAmFilterCategory);
    for (CatalogEntry& dmo : DmoDecoderEntries()) {
        entries.push_back(std::move(dmo));
    }
    // Highest merit first, registry order among equals. The order is sorted as indices: the entries
    // themselves move only once, into the result.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entries without filter data are left out here, which lets the sort below dereference it
        // unchecked.
        if (entries[i].filterData && FilterMatches(*entries[i].filterData, criteria)) {
            order.push_back(i);
        }
    }
    // The sort must be stable to keep the order among equals: merits 5, 9, 5 give the indices 1,
    // 0, 2.
    std::stable_sort(order.begin(), order.end(), [&entries](std::size_t a, std::size_t b) {
        return entries[a].filterData->merit > entries[b].filterData->merit;
    });
    std::vector<CatalogEntry> matches;
    matches.reserve(order.size());
    for (std::size_t i : order) {
        // Moving empties the entry, so it has to wait until the comparisons, which read the
        // merits, are over.
        matches.push_back(std::move(entries[i]));
    }
    return matches;
}

}  // namespace dshow::detail

using namespace dshow::detail;

// Returns null when memory runs out, since the allocation does not throw.
CUnknown* CFilterMapper2::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) CFilterMapper2(outer, phr);
}

HRESULT CFilterMapper2::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IFilterMapper2) {
        return GetInterface(static_cast<IFilterMapper2*>(this), object);
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// A category is described by an entry of its own under the category of categories, named by its
// GUID. Its merit is a plain DWORD value, not part of a FilterData record.
HRESULT CFilterMapper2::CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) {
    if (!description) {
        return E_POINTER;
    }
    return com::Guard([&] {
        auto key = RegistryKey::Create(HKEY_CLASSES_ROOT, CategoryInstancePath(kActiveMovieCategories) +
                                                              L"\\" + com::GuidText(category));
        if (!key || !key->WriteString(L"FriendlyName", description) ||
            !key->WriteString(L"CLSID", com::GuidText(category)) || !key->WriteDword(L"Merit", merit)) {
            return E_FAIL;
        }
        return S_OK;
    });
}

// The defaults for a null category and a null instance must stay the same as in RegisterFilter;
// otherwise a filter registered with nulls would not be found here.
HRESULT CFilterMapper2::UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) {
    return com::Guard([&] {
        const CLSID& where = category ? *category : CLSID_LegacyAmFilterCategory;
        const std::wstring name = instance ? std::wstring(instance) : com::GuidText(filter);
        return RemoveFilterEntry(where, name);
    });
}

HRESULT CFilterMapper2::RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker,
                                       const CLSID* category, LPCOLESTR instance, const REGFILTER2* data) {
    if (!name) {
        return E_POINTER;
    }
    return com::Guard([&] {
        const CLSID& where = category ? *category : CLSID_LegacyAmFilterCategory;
        const std::wstring key = instance ? std::wstring(instance) : com::GuidText(filter);
        // The record is converted before anything is written, so an unknown version leaves the
        // registry untouched. Without data the entry is written with no FilterData.
        std::optional<RegisteredFilter> record;
        if (data) {
            record = FromRegFilter2(*data);
            if (!record) {
                return E_INVALIDARG;
            }
        }
        const HRESULT hr = WriteFilterEntry(where, key, filter, name, record ? &*record : nullptr);
        if (FAILED(hr)) {
            return hr;
        }
        // Built only after the entry was written, and from the same category and key, so its
        // display name refers to that entry. The caller owns the reference.
        if (moniker) {
            dshow::DeviceDescription device;
            device.displayName = SoftwareDisplayName(where, key);
            device.friendlyName = name;
            device.clsid = filter;
            *moniker = MakeDeviceMoniker(std::move(device)).Detach();
        }
        return S_OK;
    });
}

// The flags and both mediums take no part in the matching. Finding nothing is not an error: the
// result is S_OK with an enumerator over an empty list.
HRESULT CFilterMapper2::EnumMatchingFilters(IEnumMoniker** result, DWORD, BOOL exactMatch, DWORD minMerit,
                                            BOOL inputNeeded, DWORD inputTypeCount, const GUID* inputTypes,
                                            const REGPINMEDIUM*, const CLSID* inputCategory, BOOL render,
                                            BOOL outputNeeded, DWORD outputTypeCount, const GUID* outputTypes,
                                            const REGPINMEDIUM*, const CLSID* outputCategory) {
    if (!result) {
        return E_POINTER;
    }
    *result = nullptr;
    return com::Guard([&] {
        MatchCriteria c;
        c.exactMatch = exactMatch != FALSE;
        c.minMerit = minMerit;
        c.inputNeeded = inputNeeded != FALSE;
        c.inputTypes = TypePairs(inputTypeCount, inputTypes);
        c.inputCategory = inputCategory ? *inputCategory : GUID_NULL;
        c.render = render != FALSE;
        c.outputNeeded = outputNeeded != FALSE;
        c.outputTypes = TypePairs(outputTypeCount, outputTypes);
        c.outputCategory = outputCategory ? *outputCategory : GUID_NULL;
        std::vector<com::ComPtr<IMoniker>> monikers;
        // The list comes sorted, so the enumerator hands out the highest merit first.
        for (CatalogEntry& entry : MatchingFilters(c)) {
            monikers.push_back(MakeDeviceMoniker(std::move(entry.device)));
        }
        *result = MakeMonikerEnumerator(std::move(monikers)).Detach();
        return S_OK;
    });
}
