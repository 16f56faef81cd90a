/*
 * Turns a category's devices into COM monikers: CreateClassEnumerator fetches the catalog, moves
 * each device description into a moniker and hands the caller one enumerator over them.
 */
#include "platform/dshow/system/device_enumerator.h"

#include <new>

#include "platform/dshow/system/device_catalog.h"
#include "platform/dshow/system/device_moniker.h"

CUnknown* CSystemDeviceEnum::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) CSystemDeviceEnum(outer, phr);
}

HRESULT CSystemDeviceEnum::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_ICreateDevEnum) {
        return GetInterface(static_cast<ICreateDevEnum*>(this), object);
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CSystemDeviceEnum::CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers, DWORD) {
    if (!monikers) {
        return E_POINTER;
    }
    *monikers = nullptr;
    return com::Guard([&] {
        std::vector<com::ComPtr<IMoniker>> list;
        // The list is fixed here, so devices that appear later need a new enumerator. The entry's
        // filterData is not passed on, as a moniker carries the description alone.
        for (auto& entry : dshow::detail::CatalogOf(category)) {
            list.push_back(dshow::detail::MakeDeviceMoniker(std::move(entry.device)));
        }
        if (list.empty()) {
            return S_FALSE;
        }
        *monikers = dshow::detail::MakeMonikerEnumerator(std::move(list)).Detach();
        return S_OK;
    });
}
