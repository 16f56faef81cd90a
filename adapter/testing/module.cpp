// The stand-in module's classes and their setup data, its registration with COM as it loads, and its exports.

#include "adapter/testing/filter_standins.h"
#include "adapter/testing/standin_classes.h"
#include "filters/interface/filter_classes.h"
#include "platform/com/platform_classes.h"
#include "platform/com/runtime.h"
#include "platform/dshow/base/registration.h"
#include "platform/dshow/filters/av_splitter.h"
#include "platform/win32/ext.h"

namespace nuvra::testing {

CUnknown* CreateSplitterStandIn(LPUNKNOWN outer, HRESULT* phr) {
    return dshow::filters::NewAvSplitter(dshow::filters::SplitterKind::kMpegAny, CLSID_QnMPEG2Splitter,
                                         kQnSplitterName, outer, phr);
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
REGFILTERPINS kReaderPins[] = {PIN(L"Output", FALSE, TRUE, kMpegStream)};
REGFILTERPINS kSplitterPins[] = {PIN(L"Input", FALSE, FALSE, kMpegStream),
                                 PIN(L"Video", FALSE, TRUE, kMpegOut)};
REGFILTERPINS kSourcePins[] = {PIN(L"Output", FALSE, TRUE, kAny)};
#undef PIN

// Never chosen by intelligent connection: the graphs create them by class id.
const AMOVIESETUP_FILTER kReader{&CLSID_QnFileReader, L"", MERIT_DO_NOT_USE, std::size(kReaderPins),
                                 kReaderPins};
const AMOVIESETUP_FILTER kSplitter{&CLSID_QnMPEG2Splitter, L"", MERIT_DO_NOT_USE, std::size(kSplitterPins),
                                   kSplitterPins};
const AMOVIESETUP_FILTER kSource{&CLSID_KelmSource, L"", 0x400000, std::size(kSourcePins), kSourcePins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kQnFileReaderName, &CLSID_QnFileReader, &CreateFileReaderStandIn, nullptr, &kReader},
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
    HRESULT result = S_OK;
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
