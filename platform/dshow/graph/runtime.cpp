/*
 * Registers the template classes in process during static initialization, and writes their filter
 * entries and those of the audio renderers to the registry only when InstallMediaGraphSystem is
 * called. The remaining functions pass through to the base classes' render timing and object
 * count.
 */
#include "platform/dshow/graph/runtime.h"

#include "platform/com/guid_text.h"
#include "platform/dshow/base/registration.h"
#include "platform/dshow/base/renderer.h"
#include "platform/dshow/system/filter_store.h"
#include "platform/dshow/system/graph_building.h"
#include "platform/win32/ext.h"

namespace dshow {
namespace {

const bool kRegistered = [] {
    com::RegisterBuiltinServer(L"dshow", &ModuleGetClassObject);
    detail::InstallGraphBuildingServices();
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

// Each CLSID has two rows; by DirectShow convention, MERIT_DO_NOT_USE keeps automatic graph
// building from picking the second.
constexpr AudioDevice kAudioRenderers[] = {
    {L"Default DirectSound Device", &CLSID_DSoundRender, MERIT_PREFERRED},
    {L"Default WaveOut Device", &CLSID_AudioRender, MERIT_NORMAL},
    {L"DirectSound: Virtual Audio Device", &CLSID_DSoundRender, MERIT_DO_NOT_USE},
    {L"Virtual Audio Device", &CLSID_AudioRender, MERIT_DO_NOT_USE},
};

HRESULT InstallEntries() {
    HRESULT hr = RegisterTemplates(g_Templates, g_cTemplates, L"@platform:dshow", TRUE);
    static const REGPINTYPES kPcm{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
    static const REGFILTERPINS2 kInput{REG_PINFLAG_B_RENDERER, 1, 1, &kPcm, 0, nullptr, nullptr};
    for (const AudioDevice& device : kAudioRenderers) {
        // Catches a failed RegisterTemplates as well as a failed earlier device, so the first
        // error is returned.
        if (FAILED(hr)) {
            break;
        }
        // Version 2 describes pins through REGFILTERPINS2, so the older pin count and pointer stay
        // 0 and null.
        const REGFILTER2 data{2, device.merit, 0, nullptr, 1, &kInput};
        const auto record = detail::FromRegFilter2(data);
        hr = detail::WriteFilterEntry(CLSID_AudioRendererCategory, device.name, *device.clsid, device.name,
                                      &*record);
    }
    return hr;
}

}  // namespace

// Calling this makes the linker keep this object file from a static library, so the initializer of
// kRegistered runs.
void RegisterRuntimeClasses() {
    (void)kRegistered;
}

HRESULT InstallMediaGraphSystem() {
    HRESULT result = S_OK;
    // One registry transaction: all of it or none, and one commit instead of one per value.
    win32ext::RegAtomic([&]() -> LSTATUS {
        // Kept outside the lambda because the callback returns an LSTATUS: a failure reaches
        // RegAtomic as ERROR_INVALID_DATA, while the caller gets the original HRESULT.
        result = InstallEntries();
        return SUCCEEDED(result) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    });
    return result;
}

void SetRuntimeRenderTiming(bool immediate) {
    SetRenderTiming(immediate ? RenderTiming::kImmediate : RenderTiming::kClocked);
}

long RuntimeObjectsActive() {
    return CBaseObject::ObjectsActive();
}

}  // namespace dshow
