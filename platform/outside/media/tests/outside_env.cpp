/*
 * Puts the outside module's classes in place for a test, checks afterwards that none of its
 * objects are left, and builds filters, event lists and media types for the tests. The constructor
 * notes the object count before it registers and installs the classes; the destructor expects the
 * same count again. A test must therefore release its filters first, which declaring the
 * environment ahead of them ensures.
 */
#include "platform/outside/media/tests/outside_env.h"

#include <gtest/gtest.h>

namespace outside_test {

Environment::Environment(win32::testing::System::ClockKind clock)
    : kit_(clock), objects_(outside::OutsideObjectsActive()) {
    outside::RegisterOutsideMediaClasses();
    EXPECT_EQ(outside::InstallOutsideMedia(), S_OK);
}

Environment::~Environment() {
    // Faults are set for the module, not for one writer, so they are cleared before the next test.
    outside::SetWriterFaults({});
    EXPECT_EQ(outside::OutsideObjectsActive(), objects_) << "objects of the outside module leaked";
}

com::ComPtr<IBaseFilter> Create(const CLSID& clsid) {
    com::ComPtr<IBaseFilter> filter;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.ReceiveVoid()),
              S_OK);
    return filter;
}

std::vector<Event> DrainEvents(IGraphBuilder* graph) {
    std::vector<Event> events;
    com::ComPtr<IMediaEvent> source;
    graph->QueryInterface(IID_IMediaEvent, source.ReceiveVoid());
    LONG code = 0;
    LONG_PTR first = 0;
    LONG_PTR second = 0;
    // A timeout of zero ends the loop as soon as the queue is empty.
    while (source && source->GetEvent(&code, &first, &second, 0) == S_OK) {
        events.push_back({code, first});
        // Frees what the parameters may refer to, so the stored one is good for comparing, not for
        // following.
        source->FreeEventParams(code, first, second);
    }
    return events;
}

CMediaType Yuy2Type(LONG width, LONG height) {
    CMediaType mt;
    mt.InitMediaType();
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_YUY2);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    *info = VIDEOINFOHEADER{};
    info->AvgTimePerFrame = 400'000;
    // YUY2 takes two bytes a pixel: 32x32 gives 2048.
    const auto size = static_cast<DWORD>(width * height * 2);
    info->bmiHeader =
        BITMAPINFOHEADER{40, width, height, 1, 16, MAKEFOURCC('Y', 'U', 'Y', '2'), size, 0, 0, 0, 0};
    mt.SetSampleSize(size);
    return mt;
}

CMediaType PcmType() {
    CMediaType mt;
    mt.InitMediaType();
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    *wave = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    return mt;
}

}  // namespace outside_test
