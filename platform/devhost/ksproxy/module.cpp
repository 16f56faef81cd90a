// The module's class, its registration with COM as it loads, and its exports.

#include "platform/devhost/ksproxy/module.h"

#include "platform/com/platform_classes.h"
#include "platform/com/runtime.h"
#include "platform/devhost/ksproxy/proxy_filter.h"

// The registration below walks this table, so a further class of the module needs only a row here.
CFactoryTemplate g_Templates[] = {
    {L"WDM Streaming Proxy", &ksproxy::CLSID_Proxy, &ksproxy::CKsProxy::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace ksproxy {
namespace {

// The initialiser runs as the module loads. It must stay below the table and its count, because
// initialisation within one source file follows the order of definition.
const bool kRegistered = [] {
    com::RegisterBuiltinServer(L"ksproxy", &dshow::ModuleGetClassObject);
    for (int i = 0; i < g_cTemplates; ++i) {
        com::RegisterPlatformClass(
            {*g_Templates[i].m_ClsID, g_Templates[i].m_Name, L"ksproxy", L"Both", L""});
    }
    return true;
}();

}  // namespace

void RegisterProxyClasses() {
    (void)kRegistered;
}

long ProxyObjectsActive() {
    return CBaseObject::ObjectsActive();
}

}  // namespace ksproxy
