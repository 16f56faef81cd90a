#pragma once
// Devices that do not live in the registry (the device host's kernel-streaming filters, say) reach the
// system device enumerator through providers. A category lists its registry entries first, then each
// provider's devices in the order the providers were registered.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dshow/dshow.h"
#include "platform/dshow/graph/runtime.h"

namespace dshow {

// One device as its moniker shows it.
struct DeviceDescription {
    std::wstring displayName;  // unique within the category, e.g. "@device:pnp:\\?\...\{ref}"
    std::wstring friendlyName;
    CLSID clsid{};  // the property bag's "CLSID"; also what a bind creates when bind is unset
    // Further text properties of the bag ("DevicePath", ...).
    std::vector<std::pair<std::wstring, std::wstring>> properties;
    // Creates the device's filter for one bind (unset: CoCreateInstance of clsid).
    std::function<HRESULT(REFIID iid, void** object)> bind;
};

// Lists a category's devices, in the provider's order. A failure (a device host that cannot be reached)
// counts as no devices. Called on the enumerating thread without any lock of the enumerator held.
using DeviceProvider = std::function<HRESULT(REFCLSID category, std::vector<DeviceDescription>* devices)>;

// Adds a provider after those registered before; the id removes it again.
DSHOW_RUNTIME_EXPORT DWORD RegisterDeviceProvider(DeviceProvider provider);
DSHOW_RUNTIME_EXPORT void UnregisterDeviceProvider(DWORD id);

// Keeps a provider registered for its lifetime.
class ScopedDeviceProvider {
  public:
    explicit ScopedDeviceProvider(DeviceProvider provider)
        : id_(RegisterDeviceProvider(std::move(provider))) {}
    ~ScopedDeviceProvider() { UnregisterDeviceProvider(id_); }
    ScopedDeviceProvider(const ScopedDeviceProvider&) = delete;
    ScopedDeviceProvider& operator=(const ScopedDeviceProvider&) = delete;

  private:
    DWORD id_;
};

}  // namespace dshow
