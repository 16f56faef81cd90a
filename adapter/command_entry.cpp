/*
 * Each command ends in one of three ways: Create builds an adapter and stores its id, Destroy
 * takes an id out of the handle table and frees the adapter, and the rest are dispatched on an
 * entered, locked adapter.
 */
#include "adapter/command_entry.h"

#include <memory>

#include "adapter/adapter_handles.h"
#include "adapter/interface/nuvra_adapter_commands.h"

namespace nuvra {
namespace {

HRESULT Create(NuvraParamBlock& params) {
    const auto* block = static_cast<const NuvraCreateBlock*>(params.p[0]);
    auto* handleField = static_cast<NuvraHandle*>(params.p[1]);
    if (block == nullptr || handleField == nullptr) {
        return E_INVALIDARG;
    }
    auto adapter = std::make_unique<CNuvraAdapter>(*block);
    HRESULT hr = adapter->Initialise();
    if (SUCCEEDED(hr)) {
        // If Add answers 0, the pointer must still own the adapter, because Teardown below runs on
        // it.
        const NuvraHandle id = AdapterHandles::Instance().Add(adapter);
        if (id != 0) {
            *handleField = id;
            return S_OK;
        }
        hr = E_OUTOFMEMORY;  // every slot of the table is taken
    }
    adapter->Teardown();
    return hr;
}

HRESULT Destroy(NuvraHandle id) {
    std::unique_ptr<CNuvraAdapter> adapter = AdapterHandles::Instance().Retire(id);
    if (!adapter) {
        return E_INVALIDARG;
    }
    adapter->StopMonitors();
    {
        std::lock_guard lock(adapter->Lock());
        adapter->Teardown();
    }
    // The guard's scope has closed by now: the lock is reached through the adapter, so it must be
    // released before the adapter is freed.
    adapter.reset();
    return S_OK;
}

}  // namespace

HRESULT DoCommand(NuvraHandle id, unsigned command, NuvraParamBlock* params) {
    if (params == nullptr) {
        return E_POINTER;
    }
    if (command == NUVRA_CMD_CREATE) {
        return Create(*params);
    }
    if (id == 0) {
        return E_INVALIDARG;
    }
    // Handled before Enter, since a hold taken here would itself count as a command still inside.
    if (command == NUVRA_CMD_DESTROY) {
        return Destroy(id);
    }
    AdapterHandles::Hold hold = AdapterHandles::Instance().Enter(id);
    if (!hold) {
        return E_INVALIDARG;
    }
    // Declared after the hold, so the lock is released first on return.
    std::lock_guard lock(hold.get()->Lock());
    return hold.get()->Dispatch(command, *params);
}

}  // namespace nuvra
