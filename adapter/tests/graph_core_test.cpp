// The live capture graph core on simulated cards behind the device host: each adapter's core binds its own
// channel's driver filters, wires tuner, TV audio, crossbar and capture filter, publishes their interfaces,
// and is built whole or not at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapter/graph_core.h"
#include "adapter/tests/adapter_fixture.h"
#include "platform/com/testing/failing_factory.h"
#include "platform/dshow/testing/kit.h"

namespace nuvra::testing {
namespace {

// The decoder's selected input as its registers show it: 1 tuner, 2 composite, 3 S-Video, 0 none.
int DecoderInput(CardBus& bus, unsigned channel) {
    const std::uint8_t control = bus.DecoderRegister(channel, 0x0103);
    const bool third = (bus.DecoderRegister(channel, 0x0401) & 0x02) != 0;
    if (third) {
        return control == 0xC2 ? 3 : 0;
    }
    return control == 0xD1 ? 1 : control == 0xF0 ? 2 : 0;
}

std::vector<std::wstring> FilterNames(IGraphBuilder* graph) {
    std::vector<std::wstring> names;
    if (!graph) {
        return names;
    }
    com::ComPtr<IEnumFilters> filters;
    graph->EnumFilters(filters.Receive());
    com::ComPtr<IBaseFilter> filter;
    while (filters->Next(1, filter.Receive(), nullptr) == S_OK) {
        FILTER_INFO info{};
        filter->QueryFilterInfo(&info);
        if (info.pGraph) {
            info.pGraph->Release();
        }
        names.emplace_back(info.achName);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The graph's connections, one a line, sorted.
std::vector<std::string> Connections(IGraphBuilder* graph) {
    std::vector<std::string> lines;
    std::string text = dshow::testing::DescribeGraph(graph);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// One adapter's configuration as the manager's create block gives it.
struct AdapterSetup {
    std::unique_ptr<CAdapterConfig> config = std::make_unique<CAdapterConfig>();
    AdapterPartA* a() { return config->GetPartA(); }
    AdapterPartB* b() { return config->GetPartB(); }
};

class GraphCoreOnCards : public AdapterFixture {
  protected:
    AdapterSetup Setup(int device, bool rowFlag = true) {
        const NuvraDeviceInfo info = Info(device);
        NuvraCreateBlock block{};
        block.deviceKey = info.deviceKey;
        block.pciIds = info.pciIds;
        std::memcpy(block.hardwareId, info.hardwareId, sizeof block.hardwareId);
        std::memcpy(block.instanceId, info.instanceId, sizeof block.instanceId);
        block.instanceNumber = info.instanceNumber;
        block.countByFriendlyName = rowFlag ? 1 : 0;
        AdapterSetup setup;
        setup.config->SetCreateBlock(block);
        EXPECT_TRUE(setup.config->ApplyInstanceSuffix());
        return setup;
    }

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

    FakeIicRegistration iic{fakeBus};
};

TEST_F(GraphCoreOnCards, EachOfFourAdaptersBindsItsOwnChannelsFilters) {
    Start({Board::DualCx2584x, Board::DualCx2584x});
    ASSERT_EQ(table->presentCount, 4);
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
    const Row rows[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};  // by device index
    for (int d = 0; d < 4; ++d) {
        SCOPED_TRACE(d);
        CGraphCore& core = *cores[d];
        AdapterPartB* b = setups[d].b();
        EXPECT_EQ(b->coreBuilt, 1);
        EXPECT_EQ(FilterNames(core.Graph()), (std::vector<std::wstring>{L"Analog Capture", L"Analog TV Audio",
                                                                        L"Analog Tuner", L"Crossbar"}));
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
        for (const Row& r : rows) {
            before.push_back(DecoderInput(Bus(r.card), r.channel));
        }
        const int wanted = before[d] == 2 ? 3 : 2;
        LONG in = -1;
        LONG out = -1;
        ASSERT_TRUE(core.FindCrossbarPin(core.Crossbar(), wanted, 0, &in, 0));
        ASSERT_TRUE(core.FindCrossbarPin(core.Crossbar(), PhysConn_Video_VideoDecoder, 1, &out, 0));
        ASSERT_EQ(com::ComPtr<IBaseFilter>(core.Crossbar()).As<IAMCrossbar>()->Route(out, in), S_OK);
        for (int other = 0; other < 4; ++other) {
            EXPECT_EQ(DecoderInput(Bus(rows[other].card), rows[other].channel),
                      other == d ? wanted : before[other])
                << "decoder of device " << other;
        }
    }

    // Built twice: S_OK and the same graph.
    IGraphBuilder* graph = cores[0]->Graph();
    EXPECT_EQ(cores[0]->BuildCore(), S_OK);
    EXPECT_EQ(cores[0]->Graph(), graph);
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
    IAMStreamConfig* config = setup.b()->previewConfig;
    ASSERT_NE(config, nullptr);
    struct Case {
        int pixelFormat;
        GUID subtype;
        WORD bits;
        DWORD compression;
    };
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
    std::vector<BYTE> caps(static_cast<std::size_t>(std::max(size, 1)));
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* type = nullptr;
        if (config->GetStreamCaps(i, &type, caps.data()) == S_OK) {
            offered.push_back(type->subtype);
            nuvra::FreeMediaType(*type);
            CoTaskMemFree(type);
        }
    }
    ASSERT_NE(std::find(offered.begin(), offered.end(), MEDIASUBTYPE_YUY2), offered.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixelFormat);
        const bool takes = std::find(offered.begin(), offered.end(), c.subtype) != offered.end();
        const HRESULT hr = core.SetCaptureFormat(config, c.pixelFormat, 14, c.pixelFormat == kRgb32);
        EXPECT_EQ(hr, takes ? S_OK : E_FAIL);
        if (FAILED(hr)) {
            continue;
        }
        AM_MEDIA_TYPE* type = nullptr;
        ASSERT_EQ(config->GetFormat(&type), S_OK);
        EXPECT_EQ(type->subtype, c.subtype);
        ASSERT_GE(type->cbFormat, sizeof(VIDEOINFOHEADER));
        const BITMAPINFOHEADER& header = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
        EXPECT_EQ(header.biWidth, 640);
        EXPECT_EQ(header.biHeight, c.pixelFormat == kRgb32 ? -480 : 480);
        EXPECT_EQ(header.biBitCount, c.bits);
        EXPECT_EQ(header.biCompression, c.compression);
        EXPECT_EQ(header.biSizeImage, 640u * 480u * c.bits / 8u);
        nuvra::FreeMediaType(*type);
        CoTaskMemFree(type);
    }
}

TEST_F(GraphCoreOnCards, RowFlagClearWithoutAMediaDeviceFindsNoTuner) {
    Start({Board::DualCx2584x});
    AdapterSetup setup = Setup(1, false);
    CGraphCore core(setup.a(), setup.b());
    EXPECT_EQ(core.BuildCore(), E_FAIL);
    EXPECT_EQ(core.Graph(), nullptr);
    ExpectEmptySlots(setup.b());
}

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
        EXPECT_EQ(inputs, d == 0 ? 8 : 5);
        const std::string graph = dshow::testing::DescribeGraph(core.Graph());
        EXPECT_NE(graph.find(d == 0 ? "Crossbar.5: Audio Tuner In" : "Crossbar.3: Audio Tuner In"),
                  std::string::npos)
            << graph;
        // The second composite input is found as the second occurrence, the first otherwise.
        LONG index = -1;
        EXPECT_TRUE(core.FindCrossbarPin(core.Crossbar(), PhysConn_Video_Composite, 0, &index, 0));
        EXPECT_EQ(index, 1);
        EXPECT_TRUE(core.FindCrossbarPin(core.Crossbar(), PhysConn_Video_Composite, 0, &index, 1));
        EXPECT_EQ(index, d == 0 ? 3 : 1);
        EXPECT_TRUE(core.FindCrossbarPin(core.Crossbar(), PhysConn_Video_Composite, 0, &index, 9));
        EXPECT_EQ(index, d == 0 ? 3 : 1) << "past the last match: the last";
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
    Start({Board::DualCx2584x});
    struct Step {
        const char* name;
        std::function<void(AdapterPartA&)> configure;
        CLSID failingClass;
        HRESULT expected;
    };
    const auto none = [](AdapterPartA&) {};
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
        step.configure(*setup.a());
        std::optional<com::testing::FailingFactory> failing;
        if (step.failingClass != GUID{}) {
            failing.emplace(step.failingClass, REGDB_E_CLASSNOTREG);
        }
        CGraphCore core(setup.a(), setup.b());
        EXPECT_EQ(core.BuildCore(), step.expected);
        EXPECT_EQ(core.Graph(), nullptr);
        EXPECT_EQ(core.CaptureFilter(), nullptr);
        EXPECT_EQ(core.Crossbar(), nullptr);
        EXPECT_EQ(core.TvAudioFilter(), nullptr);
        ExpectEmptySlots(setup.b());
    }
    // Without a tuner the crossbar's inputs stay free and no TV audio is added.
    AdapterSetup setup = Setup(0);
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
    for (int d = 0; d < 4; ++d) {
        ASSERT_EQ(Open(d), S_OK) << d;
    }
    for (int d = 0; d < 4; ++d) {
        SCOPED_TRACE(d);
        const std::size_t card = static_cast<std::size_t>(d / 2);
        const unsigned channel = static_cast<unsigned>(d % 2);
        for (int input : {2, 3, 1}) {
            ASSERT_EQ(Send(d, NUVRA_CMD_SET_VIDEO_INPUT, &input), S_OK) << input;
            EXPECT_EQ(DecoderInput(Bus(card), channel), input);
            int now = 0;
            ASSERT_EQ(Send(d, NUVRA_CMD_GET_VIDEO_INPUT, &now), S_OK);
            EXPECT_EQ(now, input);
        }
        int composite = 2;
        ASSERT_EQ(Send(d, NUVRA_CMD_SET_VIDEO_INPUT, &composite), S_OK);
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
        EXPECT_EQ(DecoderInput(Bus(static_cast<std::size_t>(d / 2)), static_cast<unsigned>(d % 2)), 2);
    }
}

}  // namespace
}  // namespace nuvra::testing
