// The driver's filters as the graph sees them through the kernel-streaming proxy: pin names, directions and
// categories of the capture, encoder and TV-audio filters of one card, and a graph that streams the
// encoder's program stream through the door's shared slots to a sink.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/ks/tests/driver_host.h"
#include "hardware/media/testing/ffmpeg_tools.h"
#include "platform/base/clock_threads.h"
#include "platform/devhost/ksproxy/module.h"
#include "platform/devhost/setupapi/testing/probe.h"
#include "platform/devhost/setupapi/user_side.h"
#include "platform/devhost/socket_door.h"
#include "platform/dshow/testing/kit.h"

namespace zq2avs {
namespace {

constexpr GUID KSCATEGORY_MULTIPLEXER = com::GuidLiteral("{7A5DE1D3-01A1-452C-B481-4FA2B96271E8}");
constexpr GUID KSCATEGORY_AUDIO = com::GuidLiteral("{6994AD04-93EF-11D0-A3CC-00A0C9223196}");
constexpr GUID KSCATEGORY_VIDEO = com::GuidLiteral("{6994AD05-93EF-11D0-A3CC-00A0C9223196}");
// The driver's own category of its analogue audio input ("Analog Audio" in its installation).
constexpr GUID kAnalogAudioInCategory = com::GuidLiteral("{D28A580A-9B1F-4B0C-9C33-9BF0A8EA636B}");

struct PinRow {
    PIN_DIRECTION direction;
    std::wstring name;
    std::optional<GUID> category;
};

class ProxyFilters : public ::testing::Test {
  protected:
    void SetUp() override {
        ksproxy::RegisterProxyClasses();
        host = testing::DriverHost();
        ASSERT_TRUE(host->Loaded());
        card = host->AddCard();
        ASSERT_NE(card, 0u);
        devhost::InstallUserSide();
    }

    // The filter of the category whose friendly name is exactly `name`, bound from its moniker.
    com::ComPtr<IBaseFilter> Bind(const GUID& category, const std::wstring& name) {
        com::ComPtr<IBaseFilter> filter;
        for (const auto& m : devhost::testing::Monikers(category)) {
            if (m.friendlyName == name) {
                EXPECT_EQ(m.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.ReceiveVoid()),
                          S_OK);
                return filter;
            }
        }
        ADD_FAILURE() << "no filter of that name";
        return filter;
    }

    static std::vector<PinRow> Rows(IBaseFilter* filter) {
        std::vector<PinRow> rows;
        com::ComPtr<IEnumPins> pins;
        EXPECT_EQ(filter->EnumPins(pins.Receive()), S_OK);
        com::ComPtr<IPin> pin;
        while (pins && pins->Next(1, pin.Receive(), nullptr) == S_OK) {
            PIN_INFO info{};
            pin->QueryPinInfo(&info);
            if (info.pFilter) {
                info.pFilter->Release();
            }
            PinRow row{info.dir, info.achName, std::nullopt};
            com::ComPtr<IKsPropertySet> set;
            GUID category{};
            DWORD returned = 0;
            if (SUCCEEDED(pin->QueryInterface(IID_IKsPropertySet, set.ReceiveVoid())) &&
                set->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category,
                         &returned) == S_OK) {
                row.category = category;
            }
            rows.push_back(row);
        }
        return rows;
    }

    static void Expect(const std::vector<PinRow>& actual, const std::vector<PinRow>& expected) {
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(actual[i].direction, expected[i].direction);
            EXPECT_EQ(actual[i].name, expected[i].name);
            EXPECT_EQ(actual[i].category, expected[i].category);
        }
    }

    static std::vector<com::ComPtr<IPin>> Pins(IBaseFilter* filter) {
        std::vector<com::ComPtr<IPin>> pins;
        com::ComPtr<IEnumPins> list;
        EXPECT_EQ(filter->EnumPins(list.Receive()), S_OK);
        com::ComPtr<IPin> pin;
        while (list && list->Next(1, pin.Receive(), nullptr) == S_OK) {
            pins.push_back(pin);
        }
        return pins;
    }

    dshow::testing::Environment environment;
    std::unique_ptr<devhost::testing::TestHost> host;
    devhost::DevInst card = 0;
};

TEST_F(ProxyFilters, CaptureEncoderAndTvAudioPinsCarryTheirNamesAndCategories) {
    auto capture = Bind(AM_KSCATEGORY_CAPTURE, L"Kelm Zq2 Capture");
    ASSERT_TRUE(capture);
    Expect(Rows(capture.get()), {{PINDIR_INPUT, L"Analog Video In", PIN_CATEGORY_ANALOGVIDEOIN},
                                 {PINDIR_INPUT, L"Analog Audio In", kAnalogAudioInCategory},
                                 {PINDIR_OUTPUT, L"Capture", PIN_CATEGORY_CAPTURE},
                                 {PINDIR_OUTPUT, L"Audio Out", KSCATEGORY_AUDIO},
                                 {PINDIR_OUTPUT, L"Preview", PIN_CATEGORY_PREVIEW},
                                 {PINDIR_OUTPUT, L"PCM Out", KSCATEGORY_AUDIO},
                                 {PINDIR_OUTPUT, L"VBI", PIN_CATEGORY_VBI}});

    auto encoder = Bind(KSCATEGORY_MULTIPLEXER, L"Kelm Zq2 Encoder");
    ASSERT_TRUE(encoder);
    Expect(Rows(encoder.get()), {{PINDIR_INPUT, L"Video In", KSCATEGORY_VIDEO},
                                 {PINDIR_INPUT, L"Audio In", KSCATEGORY_AUDIO},
                                 {PINDIR_OUTPUT, L"PS Out", KSCATEGORY_VIDEO}});

    auto tvAudio = Bind(AM_KSCATEGORY_TVAUDIO, L"Kelm Zq2 TVAudio");
    ASSERT_TRUE(tvAudio);
    Expect(Rows(tvAudio.get()),
           {{PINDIR_INPUT, L"TVAudio In", std::nullopt}, {PINDIR_OUTPUT, L"TVAudio Out", std::nullopt}});
}

std::size_t Bytes(const std::vector<dshow::testing::RecordedSample>& samples) {
    std::size_t n = 0;
    for (const auto& s : samples) {
        n += s.data.size();
    }
    return n;
}

// The encoder's "PS Out" runs in a graph over the socket door: the chip's program stream reaches the sink
// frame by frame through the shared slots, and ffprobe reads what the sink got as an MPEG program stream.
TEST_F(ProxyFilters, EncoderProgramStreamFlowsThroughTheSlotsToTheSink) {
    testing::InstallStreams(*host, card);
    const auto socket = host->ConnectSocket();
    auto& door = dynamic_cast<devhost::SocketDoor&>(socket->door());
    auto encoder = Bind(KSCATEGORY_MULTIPLEXER, L"Kelm Zq2 Encoder");
    ASSERT_TRUE(encoder);
    const auto pins = Pins(encoder.get());
    ASSERT_EQ(pins.size(), 3u);

    auto graph = environment.NewGraph();
    auto sink = dshow::testing::RecordingSink::Create();
    ASSERT_EQ(graph->AddFilter(encoder.get(), L"Encoder"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
    com::ComPtr<IPin> in;
    ASSERT_EQ(sink->FindPin(L"In", in.Receive()), S_OK);
    ASSERT_EQ(graph->ConnectDirect(pins[2].get(), in.get(), nullptr), S_OK);
    com::ComPtr<IMediaControl> control;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.ReceiveVoid()), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));

    for (int round = 0; round < 200 && Bytes(sink->Samples()) < 400000; ++round) {
        testing::RunHost(*host, std::chrono::milliseconds(40));
        door.Poll();
        base::RunFor(std::chrono::milliseconds(1));  // the pump delivers what came back
    }
    ASSERT_EQ(control->Stop(), S_OK);
    const auto samples = sink->Samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_TRUE(samples.front().discontinuity);
    std::vector<std::uint8_t> stream;
    for (const auto& s : samples) {
        EXPECT_LE(s.data.size(), 65536u);
        stream.insert(stream.end(), s.data.begin(), s.data.end());
    }
    ASSERT_GE(stream.size(), 400000u);
    const auto probe = hardware::testing::Probe(stream);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.formatName, "mpeg");
    EXPECT_NE(probe.First("video"), nullptr);

    graph->Disconnect(pins[2].get());
    graph->Disconnect(in.get());
    ASSERT_EQ(graph->RemoveFilter(encoder.get()), S_OK);
    ASSERT_EQ(graph->RemoveFilter(sink.get()), S_OK);
}

// The encoder offers the clock of its "PS Out" pin once that pin is connected: its time moves on with the
// stream, and as the graph's clock it becomes the master clock of the driver's pins.
TEST_F(ProxyFilters, EncoderOffersItsPinClockWhileConnected) {
    testing::InstallStreams(*host, card);
    const auto socket = host->ConnectSocket();
    auto& door = dynamic_cast<devhost::SocketDoor&>(socket->door());
    auto encoder = Bind(KSCATEGORY_MULTIPLEXER, L"Kelm Zq2 Encoder");
    ASSERT_TRUE(encoder);
    const auto pins = Pins(encoder.get());
    ASSERT_EQ(pins.size(), 3u);
    com::ComPtr<IReferenceClock> clock;
    EXPECT_EQ(encoder->QueryInterface(IID_IReferenceClock, clock.ReceiveVoid()), E_NOINTERFACE);

    auto graph = environment.NewGraph();
    auto sink = dshow::testing::RecordingSink::Create();
    ASSERT_EQ(graph->AddFilter(encoder.get(), L"Encoder"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
    com::ComPtr<IPin> in;
    ASSERT_EQ(sink->FindPin(L"In", in.Receive()), S_OK);
    ASSERT_EQ(graph->ConnectDirect(pins[2].get(), in.get(), nullptr), S_OK);
    ASSERT_EQ(encoder->QueryInterface(IID_IReferenceClock, clock.ReceiveVoid()), S_OK);
    com::ComPtr<IMediaFilter> media;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaFilter, media.ReceiveVoid()), S_OK);
    ASSERT_EQ(media->SetSyncSource(clock.get()), S_OK);
    com::ComPtr<IMediaControl> control;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.ReceiveVoid()), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));

    REFERENCE_TIME before = 0;
    clock->GetTime(&before);
    for (int round = 0; round < 25; ++round) {  // past the chip's clock sampling, once a second
        testing::RunHost(*host, std::chrono::milliseconds(100));
        door.Poll();
        base::RunFor(std::chrono::milliseconds(1));
    }
    REFERENCE_TIME after = 0;
    EXPECT_EQ(clock->GetTime(&after), S_OK);
    EXPECT_GT(after, before);
    REFERENCE_TIME again = 0;
    clock->GetTime(&again);
    EXPECT_GE(again, after);  // never back
    EXPECT_FALSE(sink->Samples().empty());
    ASSERT_EQ(control->Stop(), S_OK);
    ASSERT_EQ(media->SetSyncSource(nullptr), S_OK);
    clock = nullptr;

    graph->Disconnect(pins[2].get());
    graph->Disconnect(in.get());
    EXPECT_EQ(encoder->QueryInterface(IID_IReferenceClock, clock.ReceiveVoid()), E_NOINTERFACE);
    ASSERT_EQ(graph->RemoveFilter(encoder.get()), S_OK);
    ASSERT_EQ(graph->RemoveFilter(sink.get()), S_OK);
}

}  // namespace
}  // namespace zq2avs
