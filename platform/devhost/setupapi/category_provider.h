#pragma once
// The kernel-streaming categories as the graph runtime's device enumerator lists them: one moniker per
// published interface in publication order, display name "@device:pnp:" and the interface's path, property
// bag "FriendlyName" (the installation's name of the filter), "CLSID" (the proxy class) and "DevicePath".
// Binding creates the proxy class, which reads "DevicePath" from the bag.

#include <vector>

#include "platform/dshow/system/device_provider.h"

namespace devhost::setupapi {

// What "@device:pnp:" and a link must stay under: readers take display names into 200-character buffers.
inline constexpr std::size_t kDisplayNameLimit = 200;

HRESULT ProvideCategory(REFCLSID category, std::vector<dshow::DeviceDescription>* devices);

}  // namespace devhost::setupapi
