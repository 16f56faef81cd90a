// The stand-in module's classes and their setup data, its registration with COM as it loads, and its exports.

#include "adapter/testing/filter_standins.h"
#include "adapter/testing/standin_classes.h"
#include "filters/interface/filter_classes.h"
#include "platform/com/com_ptr.h"
#include "platform/com/platform_classes.h"
#include "platform/com/registration.h"
#include "platform/com/runtime.h"
#include "platform/dshow/base/registration.h"
#include "platform/dshow/filters/av_splitter.h"
#include "platform/outside/interfaces.h"
#include "platform/win32/ext.h"

namespace nuvra::testing {
namespace {

// A reader with a writer set follows that recording: the splitter's duration is the recording's span, its
// bytes over its bit rate, the last span known once the writer has let go of it.
std::optional<dshow::filters::FollowedRecording> FollowedBy(IPin* upstream) {
    PIN_INFO info{};
    if (FAILED(upstream->QueryPinInfo(&info)) || !info.pFilter) {
        return std::nullopt;
    }
    com::ComPtr<IQnFileReaderControl> control;
    info.pFilter->QueryInterface(com::uuid_of<IQnFileReaderControl>(), control.ReceiveVoid());
    info.pFilter->Release();
    IQnFileWriter* writer = nullptr;
    if (!control || control->GetLiveSource(&writer) != S_OK) {
        return std::nullopt;
    }
    auto last = std::make_shared<REFERENCE_TIME>(0);
    return dshow::filters::FollowedRecording{[control, last]() -> REFERENCE_TIME {
        IQnFileWriter* source = nullptr;
        LONGLONG bytes = 0;
        LONGLONG rate = 0;
        if (control->GetLiveSource(&source) == S_OK && SUCCEEDED(source->GetCurrentLength(&bytes)) &&
            SUCCEEDED(source->GetBitRate(&rate)) && bytes > 0 && rate > 0) {
            // Milliseconds first, as the recorded time is counted.
            *last =
                static_cast<REFERENCE_TIME>(static_cast<double>(bytes) * 8000.0 / static_cast<double>(rate)) *
                10'000;
        }
        return *last;
    }};
}

}  // namespace

CUnknown* CreateSplitterStandIn(LPUNKNOWN outer, HRESULT* phr) {
    return dshow::filters::NewAvSplitter(dshow::filters::SplitterKind::kMpegAny, CLSID_QnMPEG2Splitter,
                                         kQnSplitterName, outer, phr, &FollowedBy);
}

}  // namespace nuvra::testing

namespace {

using namespace nuvra::testing;

#define PIN(name, rendered, output, types) \
    { const_cast<LPWSTR>(name), rendered, output, FALSE, FALSE, &GUID_NULL, nullptr, std::size(types), types }

const REGPINTYPES kMpegStream[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM},
                                   {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System}};
const REGPINTYPES kMpegOut[] = {{&MEDIATYPE_Video, &GUID_NULL}, {&MEDIATYPE_Audio, &GUID_NULL}};
const REGPINTYPES kAny[] = {{&GUID_NULL, &GUID_NULL}};
REGFILTERPINS kSplitterPins[] = {PIN(L"Input", FALSE, FALSE, kMpegStream),
                                 PIN(L"Video", FALSE, TRUE, kMpegOut)};
REGFILTERPINS kSourcePins[] = {PIN(L"Output", FALSE, TRUE, kAny)};
#undef PIN

// Never chosen by intelligent connection: the graphs create them by class id.
const AMOVIESETUP_FILTER kSplitter{&CLSID_QnMPEG2Splitter, L"", MERIT_DO_NOT_USE, std::size(kSplitterPins),
                                   kSplitterPins};
const AMOVIESETUP_FILTER kSource{&CLSID_KelmSource, L"", 0x400000, std::size(kSourcePins), kSourcePins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kQnSplitterName, &CLSID_QnMPEG2Splitter, &CreateSplitterStandIn, nullptr, &kSplitter},
    {L"Kelm Source", &CLSID_KelmSource, &CreateStreamSourceStandIn, nullptr, &kSource},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace nuvra::testing {
namespace {

const bool kRegistered = [] {
    com::RegisterBuiltinServer(L"adapter-standins", &dshow::ModuleGetClassObject);
    for (int i = 0; i < g_cTemplates; ++i) {
        com::RegisterPlatformClass(
            {*g_Templates[i].m_ClsID, g_Templates[i].m_Name, L"adapter-standins", L"Both", L""});
    }
    return true;
}();

}  // namespace

void RegisterFilterStandIns() {
    (void)kRegistered;
}

HRESULT InstallFilterStandIns() {
    // The own file reader is the real one, from its module.
    const std::string readerModule = QN_FILE_READER_MODULE;
    HRESULT result = com::CallServerRegistration(std::wstring(readerModule.begin(), readerModule.end()),
                                                 com::ServerRegistration::kRegister);
    if (FAILED(result)) {
        return result;
    }
    win32ext::RegAtomic([&]() -> LSTATUS {
        result = dshow::RegisterTemplates(g_Templates, g_cTemplates, L"@platform:adapter-standins", TRUE);
        return SUCCEEDED(result) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    });
    return result;
}

long FilterStandInsActive() {
    return CBaseObject::ObjectsActive();
}

}  // namespace nuvra::testing
