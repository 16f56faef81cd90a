#include "platform/dshow/graph/runtime.h"

#include "platform/dshow/base/allocator.h"
#include "platform/dshow/graph/filter_graph.h"
#include "platform/dshow/graph/system_clock.h"

CFactoryTemplate g_Templates[] = {
    {L"Filter Graph", &CLSID_FilterGraph, &CFilterGraph::CreateInstance, nullptr, nullptr},
    {L"System Clock", &CLSID_SystemClock, &CSystemClock::CreateInstance, nullptr, nullptr},
    {L"Memory Allocator", &CLSID_MemoryAllocator, &CMemAllocator::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace dshow {
namespace {

const bool kRegistered = [] {
    com::RegisterBuiltinServer(L"dshow", &ModuleGetClassObject);
    for (int i = 0; i < g_cTemplates; ++i) {
        com::RegisterPlatformClass({*g_Templates[i].m_ClsID, g_Templates[i].m_Name, L"dshow", L"Both", L""});
    }
    return true;
}();

}  // namespace

void RegisterRuntimeClasses() {
    (void)kRegistered;
}

long RuntimeObjectsActive() {
    return CBaseObject::ObjectsActive();
}

}  // namespace dshow
