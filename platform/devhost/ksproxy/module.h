#pragma once
// The proxy module ("@platform:ksproxy", ksproxy.so): its class registers with COM as the module loads.

#include "platform/base/status.h"

#define KSPROXY_EXPORT __attribute__((visibility("default")))

namespace ksproxy {

// Links the module into a program that creates the proxy only by class id.
KSPROXY_EXPORT void RegisterProxyClasses();
// Live objects of the module, for leak checks.
KSPROXY_EXPORT long ProxyObjectsActive();

}  // namespace ksproxy
