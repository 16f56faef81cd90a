#include "platform/dshow/graph/runtime.h"

#include "platform/com/guid_text.h"
#include "platform/dshow/base/allocator.h"
#include "platform/dshow/base/registration.h"
#include "platform/dshow/graph/filter_graph.h"
#include "platform/dshow/graph/system_clock.h"
#include "platform/dshow/system/capture_graph_builder.h"
#include "platform/dshow/system/device_enumerator.h"
#include "platform/dshow/system/filter_mapper.h"
#include "platform/dshow/system/filter_store.h"

CFactoryTemplate g_Templates[] = {
    {L"Filter Graph", &CLSID_FilterGraph, &CFilterGraph::CreateInstance, nullptr, nullptr},
    {L"System Clock", &CLSID_SystemClock, &CSystemClock::CreateInstance, nullptr, nullptr},
    {L"Memory Allocator", &CLSID_MemoryAllocator, &CMemAllocator::CreateInstance, nullptr, nullptr},
    {L"Capture Graph Builder 2", &CLSID_CaptureGraphBuilder2, &CCaptureGraphBuilder2::CreateInstance, nullptr,
     nullptr},
    {L"System Device Enumerator", &CLSID_SystemDeviceEnum, &CSystemDeviceEnum::CreateInstance, nullptr,
     nullptr},
    {L"Filter Mapper2", &CLSID_FilterMapper2, &CFilterMapper2::CreateInstance, nullptr, nullptr},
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

struct AudioDevice {
    const wchar_t* name;
    const CLSID* clsid;
    DWORD merit;
};

constexpr AudioDevice kAudioRenderers[] = {
    {L"Default DirectSound Device", &CLSID_DSoundRender, MERIT_PREFERRED},
    {L"Default WaveOut Device", &CLSID_AudioRender, MERIT_NORMAL},
    {L"DirectSound: Virtual Audio Device", &CLSID_DSoundRender, MERIT_DO_NOT_USE},
    {L"Virtual Audio Device", &CLSID_AudioRender, MERIT_DO_NOT_USE},
};

}  // namespace

void RegisterRuntimeClasses() {
    (void)kRegistered;
}

HRESULT InstallMediaGraphSystem() {
    HRESULT hr = RegisterTemplates(g_Templates, g_cTemplates, L"@platform:dshow", TRUE);
    for (const AudioDevice& device : kAudioRenderers) {
        if (FAILED(hr)) {
            break;
        }
        static const REGPINTYPES kPcm{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
        static const REGFILTERPINS2 kInput{REG_PINFLAG_B_RENDERER, 1, 1, &kPcm, 0, nullptr, nullptr};
        const REGFILTER2 data{2, device.merit, 0, nullptr, 1, &kInput};
        const auto record = detail::FromRegFilter2(data);
        hr = detail::WriteFilterEntry(CLSID_AudioRendererCategory, device.name, *device.clsid, device.name,
                                      &*record);
    }
    return hr;
}

long RuntimeObjectsActive() {
    return CBaseObject::ObjectsActive();
}

}  // namespace dshow
