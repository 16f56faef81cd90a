// The live capture graph core on simulated cards behind the device host: each adapter's core binds its own
// channel's driver filters, wires tuner, TV audio, crossbar and capture filter, publishes their interfaces,
// and is built whole or not at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/graph_core.h"
#include "adapter/tests/adapter_fixture.h"
#include "adapter/tests/graph_lines.h"
#include "platform/com/testing/failing_factory.h"
#include "platform/dshow/system/device_provider.h"
#include "platform/dshow/testing/kit.h"
#include "platform/dshow/tests/system_filter_helpers.h"

namespace nuvra::testing {
namespace {

using dshow_test::FilterNames;

// The decoder's selected input as its registers show it: 1 tuner, 2 composite, 3 S-Video, 0 none.
int DecoderInput(CardBus& bus, unsigned channel) {
    // The bit tested in 0x0401 picks which control values count. With it set, only 0xC2 reads as
    // 3; with it clear, 0xD1 reads as 1 and 0xF0 as 2. A mixed state, such as the bit set while
    // control is 0xD1, gives 0, so a half-done switch never passes for a real input.
    const std::uint8_t control = bus.DecoderRegister(channel, 0x0103);
    const bool third = (bus.DecoderRegister(channel, 0x0401) & 0x02) != 0;
    if (third) {
        return control == 0xC2 ? 3 : 0;
    }
    return control == 0xD1 ? 1 : control == 0xF0 ? 2 : 0;
}

// One adapter's configuration as the manager's create block gives it.
struct AdapterSetup {
    // Held by pointer so that the configuration stays put when an AdapterSetup is moved, as
    // happens when a vector of them grows. A core keeps working on the parts handed out by a() and
    // b(), so the setup must outlive it.
    std::unique_ptr<CAdapterConfig> config = std::make_unique<CAdapterConfig>();
    AdapterPartA* a() { return config->GetPartA(); }
    AdapterPartB* b() { return config->GetPartB(); }
};

// Shared ground for the tests on simulated cards: Setup makes the configuration a core is built
// from, and ExpectEmptySlots states what its part B must look like when no core is built.
class GraphCoreOnCards : public AdapterFixture {
  protected:
    // The create block goes in before the instance suffix is applied. A suffix that fails is only
    // recorded as a test failure, so the caller still gets a setup back.
    AdapterSetup Setup(int device, bool rowFlag = true) {
        AdapterSetup setup;
        setup.config->SetCreateBlock(CreateBlock(device, rowFlag));
        EXPECT_TRUE(setup.config->ApplyInstanceSuffix());
        return setup;
    }

    // Used both after ReleaseCore and after a BuildCore that failed, since the two must leave part
    // B alike: the built flag at 0 and every listed interface pointer null. A slot not listed here
    // is not checked by either kind of test.
    static void ExpectEmptySlots(AdapterPartB* b) {
        EXPECT_EQ(b->coreBuilt, 0);
        const void* slots[] = {b->graphControl[0], b->graphSeeking[0], b->crossbar,          b->captureFilter,
                               b->tvTuner,         b->tunerProperties, b->captureProperties, b->tvAudio,
                               b->videoDecoder,    b->captureConfig,   b->captureProcAmp,    b->previewConfig,
                               b->previewProcAmp};
        for (const void* slot : slots) {
            EXPECT_EQ(slot, nullptr);
        }
    }

    // The registration lasts for one test: it is made before the test body runs and, as a member
    // of the derived fixture, is gone before the base fixture is taken down.
    FakeIicRegistration iic{fakeBus};
};

// All four cores are alive at once, so a core that took a neighbour's filter would show up as a
// change on the wrong decoder.
TEST_F(GraphCoreOnCards, EachOfFourAdaptersBindsItsOwnChannelsFilters) {
    Start({Board::DualCx2584x, Board::DualCx2584x});
    ASSERT_EQ(table->presentCount, 4);
    // The setups are declared before the cores, so on leaving the test the cores are destroyed
    // first, while the configurations they point into still exist.
    std::vector<AdapterSetup> setups;
    std::vector<std::unique_ptr<CGraphCore>> cores;
    for (int d = 0; d < 4; ++d) {
        setups.push_back(Setup(d));
        cores.push_back(std::make_unique<CGraphCore>(setups[d].a(), setups[d].b()));
        ASSERT_EQ(cores[d]->BuildCore(), S_OK) << d;
    }

    struct Row {
        std::size_t card;
        unsigned channel;
    };
    // Two channels to a card: device 2, for example, is card 1, channel 0.
    const Row rows[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};  // by device index
    for (int d = 0; d < 4; ++d) {
        SCOPED_TRACE(d);
        CGraphCore& core = *cores[d];
        AdapterPartB* b = setups[d].b();
        EXPECT_EQ(b->coreBuilt, 1);
        // The vectors are compared element by element, so order counts. Capital letters sort
        // before small ones, which puts "TV Audio" ahead of "Tuner".
        EXPECT_EQ(FilterNames(core.Graph()), (std::vector<std::wstring>{L"Analog Capture", L"Analog TV Audio",
                                                                        L"Analog Tuner", L"Crossbar"}));
        // Video runs from the tuner through the crossbar into the capture filter. Sound takes the
        // detour through the TV audio filter and ends at the crossbar's audio tuner input; no
        // connection leaves the crossbar for audio.
        EXPECT_EQ(
            Connections(core.Graph()),
            (std::vector<std::string>{"Analog TV Audio.TVAudio Out -> Crossbar.3: Audio Tuner In",
                                      "Analog Tuner.Analog Audio -> Analog TV Audio.TVAudio In",
                                      "Analog Tuner.Analog Video -> Crossbar.0: Video Tuner In",
                                      "Crossbar.0: Video Decoder Out -> Analog Capture.Analog Video In"}));
        EXPECT_NE(b->graphControl[0], nullptr);
        EXPECT_NE(b->graphSeeking[0], nullptr);
        EXPECT_NE(b->tunerProperties, nullptr);
        EXPECT_NE(b->captureProperties, nullptr);
        EXPECT_NE(b->tvAudio, nullptr) << "found upstream of the capture filter";
        EXPECT_NE(b->videoDecoder, nullptr);
        EXPECT_NE(b->captureConfig, nullptr);
        EXPECT_NE(b->captureProcAmp, nullptr);
        EXPECT_NE(b->previewConfig, nullptr);
        EXPECT_NE(b->previewProcAmp, nullptr);

        // This core's crossbar moves this channel's decoder, and no other.
        std::vector<int> before;
        // All four decoders are read before this core routes anything, and again on each turn,
        // because earlier turns have already moved some of them.
        for (const Row& r : rows) {
            before.push_back(DecoderInput(Bus(r.card), r.channel));
        }
        // The target must differ from the present input, or a Route that did nothing would pass. A
        // decoder on composite (2) is sent to S-Video (3), one on anything else to composite. The
        // same numbers are the PhysConn values of those video connectors, so `wanted` serves both
        // as the connector to look up and as the result expected from DecoderInput.
        const int wanted = before[d] == 2 ? 3 : 2;
        LONG in = -1;
        LONG out = -1;
        // The third argument gives the direction, 0 for inputs and 1 for outputs, and the last one
        // says which occurrence of the connector type is meant, counted from 0.
        ASSERT_TRUE(core.FindCrossbarPin(core.Crossbar(), wanted, 0, &in, 0));
        ASSERT_TRUE(core.FindCrossbarPin(core.Crossbar(), PhysConn_Video_VideoDecoder, 1, &out, 0));
        // Route takes the output index first and the input second, the reverse of the order in
        // which they were looked up.
        ASSERT_EQ(com::ComPtr<IBaseFilter>(core.Crossbar()).As<IAMCrossbar>()->Route(out, in), S_OK);
        for (int other = 0; other < 4; ++other) {
            EXPECT_EQ(DecoderInput(Bus(rows[other].card), rows[other].channel),
                      other == d ? wanted : before[other])
                << "decoder of device " << other;
        }
    }

    // Built twice: S_OK and the same graph.
    IGraphBuilder* graph = cores[0]->Graph();
    // The connections are kept as text, so the comparison after the second build would also notice
    // a graph that kept its address but was wired again.
    const std::vector<std::string> built = Connections(graph);
    EXPECT_EQ(cores[0]->BuildCore(), S_OK);
    EXPECT_EQ(cores[0]->Graph(), graph);
    EXPECT_EQ(Connections(graph), built) << "the graph untouched";
    // The slots are checked after each release while the later cores are still built, so releasing
    // one core is shown to work with others alive.
    for (int d = 0; d < 4; ++d) {
        EXPECT_EQ(cores[d]->ReleaseCore(), S_OK);
        EXPECT_EQ(cores[d]->Graph(), nullptr);
        ExpectEmptySlots(setups[d].b());
    }
    EXPECT_EQ(cores[0]->ReleaseCore(), S_OK) << "released twice";
}

// The capture format per pixel format on the preview pin's stream configuration, as the proxy accepts it:
// the subtype follows the pixel format with the bit count and compression.
TEST_F(GraphCoreOnCards, CaptureFormatPerPixelFormatOnThePreviewPin) {
    Start({Board::DualCx2584x});
    AdapterSetup setup = Setup(0);
    CGraphCore core(setup.a(), setup.b());
    ASSERT_EQ(core.BuildCore(), S_OK);
    // Borrowed from the slot without a reference of its own, so it is used only while the core is
    // built and is not released here.
    IAMStreamConfig* config = setup.b()->previewConfig;
    ASSERT_NE(config, nullptr);
    struct Case {
        int pixelFormat;
        GUID subtype;
        WORD bits;
        DWORD compression;
    };
    // The last row passes 0, which is none of the named formats, and expects the same result as
    // kYuy2: YUY2 is the fallback.
    const Case cases[] = {
        {kRgb555, MEDIASUBTYPE_RGB555, 16, BI_RGB},
        {kRgb565, MEDIASUBTYPE_RGB565, 16, BI_RGB},
        {kRgb24, MEDIASUBTYPE_RGB24, 24, BI_RGB},
        {kRgb32, MEDIASUBTYPE_RGB32, 32, BI_RGB},
        {kUyvy, MEDIASUBTYPE_UYVY, 16, MAKEFOURCC('U', 'Y', 'V', 'Y')},
        {kYuy2, MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2')},
        {0, MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2')},
    };
    // What the pin offers decides what it takes.
    std::vector<GUID> offered;
    int count = 0;
    int size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    // At least one byte is allocated, so data() is a real address even if the pin reports a
    // capability size of 0.
    std::vector<BYTE> caps(static_cast<std::size_t>(std::max(size, 1)));
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* type = nullptr;
        if (config->GetStreamCaps(i, &type, caps.data()) == S_OK) {
            offered.push_back(type->subtype);
            // Two steps are needed: FreeMediaType frees what the structure points to, and
            // CoTaskMemFree then frees the structure itself, which the pin allocated for the
            // caller.
            nuvra::FreeMediaType(*type);
            CoTaskMemFree(type);
        }
    }
    // Without this the loop below could pass with every format refused. With YUY2 offered, both
    // the kYuy2 row and the fallback row must go through the full check of the header.
    ASSERT_NE(std::find(offered.begin(), offered.end(), MEDIASUBTYPE_YUY2), offered.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixelFormat);
        // The expected result comes from the pin's own list rather than a fixed table: a subtype
        // that is not offered must be answered with E_FAIL.
        const bool takes = std::find(offered.begin(), offered.end(), c.subtype) != offered.end();
        // The last argument asks for a top-down picture. It is set for kRgb32 alone, so that row
        // expects a height of -480 and the others +480.
        const HRESULT hr = core.SetCaptureFormat(config, c.pixelFormat, 14, c.pixelFormat == kRgb32);
        EXPECT_EQ(hr, takes ? S_OK : E_FAIL);
        // After a refusal GetFormat could only show a format from some other row, so there is
        // nothing to compare.
        if (FAILED(hr)) {
            continue;
        }
        AM_MEDIA_TYPE* type = nullptr;
        ASSERT_EQ(config->GetFormat(&type), S_OK);
        EXPECT_EQ(type->subtype, c.subtype);
        // The format block is checked for size before it is read as a VIDEOINFOHEADER.
        ASSERT_GE(type->cbFormat, sizeof(VIDEOINFOHEADER));
        const BITMAPINFOHEADER& header = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
        EXPECT_EQ(header.biWidth, 640);
        EXPECT_EQ(header.biHeight, c.pixelFormat == kRgb32 ? -480 : 480);
        EXPECT_EQ(header.biBitCount, c.bits);
        EXPECT_EQ(header.biCompression, c.compression);
        // The size uses the height without its sign. For 640 by 480 that is 614400 bytes at 16
        // bits, 921600 at 24 and 1228800 at 32, the last also for the top-down picture.
        EXPECT_EQ(header.biSizeImage, 640u * 480u * c.bits / 8u);
        nuvra::FreeMediaType(*type);
        CoTaskMemFree(type);
    }
}

// The card is the same kind as in the tests that succeed, and device 1 exists on it; the cleared
// row flag is what makes the build end in E_FAIL. The failed build has to clean up by itself,
// since ReleaseCore is not called.
TEST_F(GraphCoreOnCards, RowFlagClearWithoutAMediaDeviceFindsNoTuner) {
    Start({Board::DualCx2584x});
    AdapterSetup setup = Setup(1, false);
    CGraphCore core(setup.a(), setup.b());
    EXPECT_EQ(core.BuildCore(), E_FAIL);
    EXPECT_EQ(core.Graph(), nullptr);
    ExpectEmptySlots(setup.b());
}

// The two channels of one card have different crossbars, so pin positions cannot be fixed numbers.
// The test checks that the core finds its pins by connector type and occurrence on both.
TEST_F(GraphCoreOnCards, TenPinCrossbarOnTheFirstChannelSevenOnTheSecond) {
    Start({Board::DualCx2584xCrossbar});
    for (int d = 0; d < 2; ++d) {
        SCOPED_TRACE(d);
        AdapterSetup setup = Setup(d);
        CGraphCore core(setup.a(), setup.b());
        ASSERT_EQ(core.BuildCore(), S_OK);
        LONG outputs = 0;
        LONG inputs = 0;
        auto crossbar = com::ComPtr<IBaseFilter>(core.Crossbar()).As<IAMCrossbar>();
        ASSERT_EQ(crossbar->get_PinCounts(&outputs, &inputs), S_OK);
        // Only the number of inputs is compared: 8 on the first channel, 5 on the second.
        EXPECT_EQ(inputs, d == 0 ? 8 : 5);
        const std::string graph = dshow::testing::DescribeGraph(core.Graph());
        // The pin's name carries its index, so this shows that the sound was wired to input 5 on
        // the first channel and input 3 on the second.
        EXPECT_NE(graph.find(d == 0 ? "Crossbar.5: Audio Tuner In" : "Crossbar.3: Audio Tuner In"),
                  std::string::npos)
            << graph;
        // The second composite input is found as the second occurrence, the first otherwise.
        LONG index = -1;
        // The first channel has composite at inputs 1 and 3, the second only at 1. Occurrence 0
        // therefore gives 1 on both, while occurrence 1 gives 3 on the first and falls back to 1
        // on the second.
        EXPECT_TRUE(core.FindCrossbarPin(core.Crossbar(), PhysConn_Video_Composite, 0, &index, 0));
        EXPECT_EQ(index, 1);
        EXPECT_TRUE(core.FindCrossbarPin(core.Crossbar(), PhysConn_Video_Composite, 0, &index, 1));
        EXPECT_EQ(index, d == 0 ? 3 : 1);
        EXPECT_TRUE(core.FindCrossbarPin(core.Crossbar(), PhysConn_Video_Composite, 0, &index, 9));
        EXPECT_EQ(index, d == 0 ? 3 : 1) << "past the last match: the last";
        // 2 is neither input nor output, so the search answers false instead of treating it as one
        // of them.
        EXPECT_FALSE(core.FindCrossbarPin(core.Crossbar(), PhysConn_Video_Composite, 2, &index, 0));
    }
}

}  // namespace
}  // namespace nuvra::testing

namespace nuvra::testing {
namespace {

// A failure at each step of the build: the failure is answered, the graph is gone and every slot is empty
// (the environment's leak check finds any filter left alive).
TEST_F(GraphCoreOnCards, AFailureAtEachStepLeavesNothing) {
    // Each row of the table breaks one thing and leaves the rest as in a build that works, so the
    // expected result belongs to that step alone.
    Start({Board::DualCx2584x});
    struct Step {
        const char* name;
        std::function<void(AdapterPartA&)> configure;
        // An empty GUID means that object creation is left alone and the row fails through its
        // changed configuration instead.
        CLSID failingClass;
        HRESULT expected;
    };
    const auto none = [](AdapterPartA&) {};
    // The first two rows make creation of a class fail, and BuildCore must hand back that very
    // code. The rows that spoil a name or ask for an audio capture that cannot be wired end in
    // E_FAIL.
    const Step steps[] = {
        {"filter graph", none, CLSID_FilterGraph, REGDB_E_CLASSNOTREG},
        {"capture graph builder", none, CLSID_CaptureGraphBuilder2, REGDB_E_CLASSNOTREG},
        {"tuner", [](AdapterPartA& a) { std::snprintf(a.tunerNames[0], kFilterNameSize, "No Tuner"); },
         GUID{}, E_FAIL},
        {"crossbar", [](AdapterPartA& a) { std::snprintf(a.crossbarName, kFilterNameSize, "No Crossbar"); },
         GUID{}, E_FAIL},
        {"TV audio", [](AdapterPartA& a) { std::snprintf(a.tvAudioName, kFilterNameSize, "No TV Audio"); },
         GUID{}, E_FAIL},
        {"capture",
         [](AdapterPartA& a) {
             // The capture filter has a list of names to try, so both entries must be wrong for
             // the step to fail; with one good name left the build could still find its filter.
             a.captureNameCount = 2;
             std::snprintf(a.captureNames[0], kFilterNameSize, "No Capture");
             std::snprintf(a.captureNames[1], kFilterNameSize, "Nor This");
         },
         GUID{}, E_FAIL},
        {"audio capture absent",
         [](AdapterPartA& a) {
             a.separateAudioCapture = 1;
             std::snprintf(a.audioCaptureName, sizeof a.audioCaptureName, "No Audio Capture");
         },
         GUID{}, E_FAIL},
        {"audio capture without its pin",
         [](AdapterPartA& a) {
             a.separateAudioCapture = 1;
             std::snprintf(a.audioCaptureName, sizeof a.audioCaptureName, "Kelm Zq2 Capture");
         },
         GUID{}, E_FAIL},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        AdapterSetup setup = Setup(0);
        // The change is made after Setup has filled part A and before the core is built, so
        // nothing overwrites it and BuildCore sees it.
        step.configure(*setup.a());
        // Lives for one turn of the loop only, so a class made to fail in one row can be created
        // again in the next. The core is declared later and is therefore destroyed first.
        std::optional<com::testing::FailingFactory> failing;
        if (step.failingClass != GUID{}) {
            failing.emplace(step.failingClass, REGDB_E_CLASSNOTREG);
        }
        CGraphCore core(setup.a(), setup.b());
        // No ReleaseCore follows: the checks below look at what BuildCore itself leaves behind
        // after failing.
        EXPECT_EQ(core.BuildCore(), step.expected);
        EXPECT_EQ(core.Graph(), nullptr);
        EXPECT_EQ(core.CaptureFilter(), nullptr);
        EXPECT_EQ(core.Crossbar(), nullptr);
        EXPECT_EQ(core.TvAudioFilter(), nullptr);
        ExpectEmptySlots(setup.b());
    }
    // Without a tuner the crossbar's inputs stay free and no TV audio is added.
    AdapterSetup setup = Setup(0);
    // An absent tuner is not an error, unlike the tuner row above, where one is expected but its
    // name is not found. The build succeeds with the capture filter and crossbar alone.
    setup.a()->tunerPresent = 0;
    CGraphCore core(setup.a(), setup.b());
    ASSERT_EQ(core.BuildCore(), S_OK);
    EXPECT_EQ(FilterNames(core.Graph()), (std::vector<std::wstring>{L"Analog Capture", L"Crossbar"}));
    EXPECT_EQ(setup.b()->tvTuner, nullptr);
    EXPECT_EQ(setup.b()->tvAudio, nullptr);
}

// 801 through the manager: the crossbar of the adapter's own core routes its channel's decoder.
TEST_F(GraphCoreOnCards, VideoInputRoutesTheCrossbarOfEachAdapter) {
    Start({Board::DualCx2584x, Board::DualCx2584x});
    ASSERT_EQ(table->presentCount, 4);
    // All four are opened before the first command is sent, so each command has to pick the right
    // core among several.
    for (int d = 0; d < 4; ++d) {
        ASSERT_EQ(Open(d), S_OK) << d;
    }
    for (int d = 0; d < 4; ++d) {
        SCOPED_TRACE(d);
        // Device 3, for example, gives card 1 and channel 1.
        const std::size_t card = static_cast<std::size_t>(d / 2);
        const unsigned channel = static_cast<unsigned>(d % 2);
        // Each value differs from the one before it, so the second and third commands must really
        // move the decoder. The result is checked twice, in the registers and through the
        // manager's own answer.
        for (int input : {2, 3, 1}) {
            ASSERT_EQ(Send(d, NUVRA_CMD_SET_VIDEO_INPUT, &input), S_OK) << input;
            EXPECT_EQ(DecoderInput(Bus(card), channel), input);
            int now = 0;
            ASSERT_EQ(Send(d, NUVRA_CMD_GET_VIDEO_INPUT, &now), S_OK);
            EXPECT_EQ(now, input);
        }
        // Sets a known state, so that a refused command can be shown to have changed nothing.
        int composite = 2;
        ASSERT_EQ(Send(d, NUVRA_CMD_SET_VIDEO_INPUT, &composite), S_OK);
        // 4 and 0 lie just outside the accepted inputs 1 to 3, and 0x1000 far outside.
        for (int bad : {4, 0, 0x1000}) {
            EXPECT_EQ(Send(d, NUVRA_CMD_SET_VIDEO_INPUT, &bad), E_INVALIDARG);
            int now = 0;
            ASSERT_EQ(Send(d, NUVRA_CMD_GET_VIDEO_INPUT, &now), S_OK);
            EXPECT_EQ(now, 2) << "unchanged";
            EXPECT_EQ(DecoderInput(Bus(card), channel), 2);
        }
    }
    // Every decoder ended on composite, each set through its own adapter.
    for (int d = 0; d < 4; ++d) {
        // Read again after all adapters are done, which would reveal a later adapter that
        // disturbed an earlier one's decoder.
        EXPECT_EQ(DecoderInput(Bus(static_cast<std::size_t>(d / 2)), static_cast<unsigned>(d % 2)), 2);
    }
}

}  // namespace
}  // namespace nuvra::testing

namespace nuvra::testing {
namespace {

// Fake driver filters behind a device provider, for what the simulated card never does: a tuner whose sound
// goes straight into the crossbar.
constexpr GUID kAnalogLink = com::GuidLiteral("{3F1C0B7A-5E2D-4A61-9C83-7B0E5D4A2F01}");
// The two sound subtypes differ so that a pin can accept one and refuse the other. The tuner puts
// out kTunerSound and the TV audio filter turns it into kTvAudioSound; whether the crossbar takes
// the first decides if the filter is needed.
constexpr GUID kTunerSound = com::GuidLiteral("{3F1C0B7A-5E2D-4A61-9C83-7B0E5D4A2F02}");
constexpr GUID kTvAudioSound = com::GuidLiteral("{3F1C0B7A-5E2D-4A61-9C83-7B0E5D4A2F03}");

// An output pin that offers and accepts exactly one media type, so which pins can be joined
// depends only on the subtypes the receiving pin lists.
class LinkOut final : public CBaseOutputPin {
  public:
    LinkOut(CBaseFilter* filter, CCritSec* lock, const wchar_t* name, const GUID& subtype)
        : CBaseOutputPin(L"link out", filter, lock, nullptr, name), subtype_(subtype) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return mt->majortype == kAnalogLink && mt->subtype == subtype_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        // Position 0 is the single type on offer; the status for any later position ends the
        // enumeration.
        if (position != 0) {
            return VFW_S_NO_MORE_ITEMS;
        }
        *mt = dshow::testing::SimpleType(kAnalogLink, subtype_);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        // Connecting includes agreeing on an allocator, so even a pin that delivers nothing must
        // ask for a buffer. One buffer of one byte is enough.
        request->cBuffers = 1;
        request->cbBuffer = 1;
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }

  private:
    GUID subtype_;
};

// An input taking the link subtypes it is given; with a category it answers it through the pin set.
class LinkIn final : public CBaseInputPin, public IKsPropertySet {
  public:
    LinkIn(CBaseFilter* filter, CCritSec* lock, const wchar_t* name, std::vector<GUID> subtypes,
           std::optional<GUID> category = {})
        : CBaseInputPin(L"link in", filter, lock, nullptr, name),
          subtypes_(std::move(subtypes)),
          category_(category) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // The interface is given out even by a pin without a category; such a pin then refuses the
        // request in Get.
        if (iid == IID_IKsPropertySet) {
            return GetInterface(static_cast<IKsPropertySet*>(this), object);
        }
        return CBaseInputPin::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT CheckMediaType(const CMediaType* mt) override {
        const bool known = std::find(subtypes_.begin(), subtypes_.end(), mt->subtype) != subtypes_.end();
        return mt->majortype == kAnalogLink && known ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
    HRESULT Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length, DWORD* returned) override {
        // Only the pin category can be read, and only into a buffer large enough for a GUID.
        // Everything else gets the same refusal, including any request to a pin that was given no
        // category.
        if (!category_ || set != AMPROPSETID_Pin || id != AMPROPERTY_PIN_CATEGORY || length < sizeof(GUID)) {
            return E_PROP_ID_UNSUPPORTED;
        }
        std::memcpy(data, &*category_, sizeof(GUID));
        *returned = sizeof(GUID);
        return S_OK;
    }
    HRESULT QuerySupported(REFGUID, DWORD, DWORD* support) override {
        *support = KSPROPERTY_SUPPORT_GET;
        return S_OK;
    }

  private:
    std::vector<GUID> subtypes_;
    std::optional<GUID> category_;
};

// A filter of link pins; with connector types it is also a crossbar (indices per direction).
class LinkFilter final : public dshow::testing::KitFilter, public IAMCrossbar {
  public:
    // The private constructor makes this the only way to get a filter, so it lives on the heap and
    // is held by reference count.
    static com::ComPtr<LinkFilter> Create() { return com::ComPtr<LinkFilter>(new LinkFilter); }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // A filter counts as a crossbar once it has an input with a connector type. The tuner, TV
        // audio and capture fakes have none, so asking them for IAMCrossbar falls through to the
        // base class.
        if (iid == IID_IAMCrossbar && !inputTypes.empty()) {
            return GetInterface(static_cast<IAMCrossbar*>(this), object);
        }
        return KitFilter::NonDelegatingQueryInterface(iid, object);
    }
    // The type is recorded even when it is 0, whereas In records only types other than 0. On a
    // crossbar every input therefore needs a type, or the indices would no longer match the order
    // of its input pins.
    void Out(const wchar_t* name, const GUID& subtype, LONG type = 0) {
        pins_.push_back(std::make_unique<LinkOut>(this, &m_lock, name, subtype));
        outputTypes.push_back(type);
    }
    void In(const wchar_t* name, std::vector<GUID> subtypes, LONG type = 0,
            std::optional<GUID> category = {}) {
        pins_.push_back(std::make_unique<LinkIn>(this, &m_lock, name, std::move(subtypes), category));
        if (type != 0) {
            inputTypes.push_back(type);
        }
    }
    int GetPinCount() override { return static_cast<int>(pins_.size()); }
    CBasePin* GetPin(int n) override {
        // The pin is lent, not handed over: the filter owns it through pins_.
        return n >= 0 && n < GetPinCount() ? pins_[static_cast<std::size_t>(n)].get() : nullptr;
    }
    HRESULT get_PinCounts(LONG* outputs, LONG* inputs) override {
        *outputs = static_cast<LONG>(outputTypes.size());
        *inputs = static_cast<LONG>(inputTypes.size());
        return S_OK;
    }
    HRESULT CanRoute(LONG, LONG) override { return S_OK; }
    // Any route is accepted and none is remembered; get_IsRoutedTo answers input 0 whatever was
    // set. These fakes are for testing how a graph is wired, not how it is switched.
    HRESULT Route(LONG, LONG) override { return S_OK; }
    HRESULT get_IsRoutedTo(LONG, LONG* input) override {
        *input = 0;
        return S_OK;
    }
    HRESULT get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* type) override {
        // Inputs and outputs are numbered separately, each from 0, as crossbar indices are.
        const std::vector<LONG>& types = isInput ? inputTypes : outputTypes;
        if (index < 0 || index >= static_cast<LONG>(types.size())) {
            return E_INVALIDARG;
        }
        *related = 0;
        *type = types[static_cast<std::size_t>(index)];
        return S_OK;
    }
    std::vector<LONG> inputTypes;
    std::vector<LONG> outputTypes;

  private:
    LinkFilter() : KitFilter(L"link filter", GUID{}) {}
    std::vector<std::unique_ptr<CBasePin>> pins_;
};

class GraphCoreOnFakeDevices : public ::testing::Test {
  protected:
    // The crossbar's tuner-audio input takes the tuner's own sound only when `straight`.
    void Provide(bool straight) {
        // The provider calls this function with a device category and gets one device for each of
        // the four categories known here. Other categories get an empty list with S_OK.
        provider_.emplace(
            [this, straight](REFCLSID category, std::vector<dshow::DeviceDescription>* devices) {
                // Names the same device instance as the create block below, written the way a
                // device path writes it: small letters, and # in place of the backslash.
                const std::wstring path =
                    L"@device:pnp:\\\\?\\pci#ven_1c5e&dev_2020#fake#{ref}\\{50aa4603-0000-0000-0000-00000000";
                auto add = [&](const wchar_t* name, std::function<com::ComPtr<LinkFilter>()> make) {
                    // The filter is made when the device is bound, not when it is listed, so each
                    // binding yields a new one. `make` is copied because this function is kept
                    // after `add` has gone.
                    devices->push_back(
                        {path + L"0001}", name, GUID{}, {}, [this, make](REFIID iid, void** object) {
                             auto filter = make();
                             // The fixture keeps a reference besides the one QueryInterface gives
                             // the caller, so `made` must be cleared before the filters can go
                             // away.
                             made.push_back(filter);
                             return filter->QueryInterface(iid, object);
                         }});
                };
                if (category == AM_KSCATEGORY_TVTUNER) {
                    add(L"Kelm Zq2 Tuner", [] {
                        auto f = LinkFilter::Create();
                        f->Out(L"Analog Video", kAnalogLink);
                        f->Out(L"Analog Audio", kTunerSound);
                        return f;
                    });
                } else if (category == AM_KSCATEGORY_CROSSBAR) {
                    add(L"Kelm Zq2 CrossBar", [straight] {
                        auto f = LinkFilter::Create();
                        f->In(L"0: Video Tuner In", {kAnalogLink}, PhysConn_Video_Tuner);
                        f->In(L"1: Video Composite In", {kAnalogLink}, PhysConn_Video_Composite);
                        std::vector<GUID> sound = {kTvAudioSound};
                        // The TV audio sound is accepted in both cases; the tuner's own sound is
                        // added only here, which is what makes the direct connection possible.
                        if (straight) {
                            sound.push_back(kTunerSound);
                        }
                        f->In(L"2: Audio Tuner In", sound, PhysConn_Audio_Tuner);
                        f->Out(L"0: Video Decoder Out", kAnalogLink, PhysConn_Video_VideoDecoder);
                        f->Out(L"1: Audio Decoder Out", kTvAudioSound, PhysConn_Audio_AudioDecoder);
                        return f;
                    });
                } else if (category == AM_KSCATEGORY_TVAUDIO) {
                    add(L"Kelm Zq2 TVAudio", [] {
                        auto f = LinkFilter::Create();
                        f->In(L"TVAudio In", {kTunerSound});
                        f->Out(L"TVAudio Out", kTvAudioSound);
                        return f;
                    });
                } else if (category == AM_KSCATEGORY_CAPTURE) {
                    add(L"Kelm Zq2 Capture", [] {
                        auto f = LinkFilter::Create();
                        // The category marks this pin as the analog video input, and the type of 0
                        // keeps the filter from counting as a crossbar.
                        f->In(L"Video In", {kAnalogLink}, 0, PIN_CATEGORY_ANALOGVIDEOIN);
                        return f;
                    });
                }
                return S_OK;
            });
        NuvraCreateBlock block{};
        std::snprintf(block.instanceId, sizeof block.instanceId, "PCI\\VEN_1C5E&DEV_2020\\FAKE");
        block.instanceNumber = 1;
        block.countByFriendlyName = 1;
        config.SetCreateBlock(block);
    }

    // Members are destroyed from the last to the first. The environment therefore outlives
    // everything here, and the provider, whose functions add to `made`, goes before `made` does.
    dshow::testing::Environment env;
    std::vector<com::ComPtr<LinkFilter>> made;
    std::optional<dshow::ScopedDeviceProvider> provider_;
    CAdapterConfig config;
};

TEST_F(GraphCoreOnFakeDevices, TunerSoundStraightToTheCrossbarOrThroughTheTvAudioFilter) {
    // Both turns use the same configuration, so the second build also relies on the first core
    // having been released properly.
    for (bool straight : {true, false}) {
        SCOPED_TRACE(straight);
        Provide(straight);
        CGraphCore core(config.GetPartA(), config.GetPartB());
        ASSERT_EQ(core.BuildCore(), S_OK);
        std::vector<std::string> expected = {"Analog Tuner.Analog Video -> Crossbar.0: Video Tuner In",
                                             "Crossbar.0: Video Decoder Out -> Analog Capture.Video In"};
        if (straight) {
            expected.push_back("Analog Tuner.Analog Audio -> Crossbar.2: Audio Tuner In");
        } else {
            expected.push_back("Analog TV Audio.TVAudio Out -> Crossbar.2: Audio Tuner In");
            expected.push_back("Analog Tuner.Analog Audio -> Analog TV Audio.TVAudio In");
        }
        // Sorted because the lists are compared in order and the entries were added by case.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Connections(core.Graph()), expected);
        EXPECT_EQ(core.TvAudioFilter() != nullptr, !straight);
        // The direct connection needs no TV audio filter and must not leave an unconnected one in
        // the graph: tuner, crossbar and capture make 3, the TV audio filter the fourth.
        EXPECT_EQ(FilterNames(core.Graph()).size(), straight ? 3u : 4u);
        // The core lets go of its filters first, then the provider is removed, and clearing `made`
        // drops the fixture's own references, so the next turn starts with new filters.
        core.ReleaseCore();
        provider_.reset();
        made.clear();
    }
}

}  // namespace
}  // namespace nuvra::testing
