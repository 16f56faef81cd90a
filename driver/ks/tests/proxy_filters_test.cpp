// The driver's filters as the graph sees them through the kernel-streaming proxy: pin names, directions and
// categories of every filter of one card, and a graph that streams the
// encoder's program stream through the door's shared slots to a sink.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver/ks/guids.h"
#include "driver/ks/tests/driver_host.h"
#include "hardware/media/testing/ffmpeg_tools.h"
#include "platform/base/clock_threads.h"
#include "platform/com/object_base.h"
#include "platform/devhost/ksproxy/module.h"
#include "platform/devhost/setupapi/testing/probe.h"
#include "platform/devhost/setupapi/user_side.h"
#include "platform/devhost/socket_door.h"
#include "platform/dshow/system/registry_key.h"
#include "platform/dshow/testing/kit.h"
#include "platform/win32/text.h"

namespace zq2avs {
namespace {

// These GUIDs play two parts below: some name the device category that Bind searches, such as the
// multiplexer and data-transform ones, while the audio and video ones are what a pin must report
// as its own category. The PROPSETID values name driver property sets, used for a raw read of the
// tuner's frequency and as registry key names for property pages.
constexpr GUID KSCATEGORY_MULTIPLEXER = com::GuidLiteral("{7A5DE1D3-01A1-452C-B481-4FA2B96271E8}");
constexpr GUID KSCATEGORY_AUDIO = com::GuidLiteral("{6994AD04-93EF-11D0-A3CC-00A0C9223196}");
constexpr GUID KSCATEGORY_VIDEO = com::GuidLiteral("{6994AD05-93EF-11D0-A3CC-00A0C9223196}");
// The driver's own category of its analogue audio input ("Analog Audio" in its installation).
constexpr GUID KSCATEGORY_DATATRANSFORM = com::GuidLiteral("{2EB07EA0-7E70-11D0-A5D6-28DB04C10000}");
constexpr GUID PROPSETID_TUNER = com::GuidLiteral("{6A2E0605-28E4-11D0-A18C-00A0C9118956}");
constexpr GUID PROPSETID_VIDCAP_CROSSBAR = com::GuidLiteral("{6A2E0640-28E4-11D0-A18C-00A0C9118956}");
constexpr GUID PROPSETID_VIDCAP_VIDEOPROCAMP = com::GuidLiteral("{C6E13360-30AC-11D0-A18C-00A0C9118956}");
constexpr GUID kAnalogAudioInCategory = com::GuidLiteral("{D28A580A-9B1F-4B0C-9C33-9BF0A8EA636B}");

// One pin as a test expects it or as Rows found it. An empty category means the pin gave no
// category at all, which is a different result from reporting a GUID of zeros, so a row with
// nullopt fails if the driver starts to publish one.
struct PinRow {
    PIN_DIRECTION direction;
    std::wstring name;
    std::optional<GUID> category;
};

// Each test gets a fresh host with one card and reaches the filters by category and friendly name
// through Bind. Tests that stream must drive the host themselves with RunHost, since the driver's
// work is advanced from the test thread in short slices.
class ProxyFilters : public ::testing::Test {
  protected:
    // The proxy classes are registered and the card is added before the user side is installed;
    // the tests then look filters up by moniker. A failed ASSERT here makes gtest skip the test
    // body, though TearDown is still called.
    void SetUp() override {
        ksproxy::RegisterProxyClasses();
        host = testing::DriverHost();
        ASSERT_TRUE(host->Loaded());
        card = host->AddCard();
        ASSERT_NE(card, 0u);
        devhost::InstallUserSide();
    }
    // What the driver queued when the test's last objects closed runs before the card goes.
    void TearDown() override {
        // One test also calls this by hand to restart the card, so it has to work on a host that
        // is still in use and again on the replacement at the end.
        if (host) {
            testing::RunHost(*host, std::chrono::milliseconds(200));
        }
    }

    // The filter of the category whose friendly name is exactly `name`, bound from its moniker.
    com::ComPtr<IBaseFilter> Bind(const GUID& category, const std::wstring& name) {
        com::ComPtr<IBaseFilter> filter;
        // The first exact match wins. A prefix is not enough, because the second channel's filters
        // carry the same names followed by " 2", and two differently named filters of the card
        // share the capture category.
        for (const auto& m : devhost::testing::Monikers(category)) {
            if (m.friendlyName == name) {
                // A failed bind is recorded without ending the test, and the pointer goes back as
                // the call left it. Callers therefore check the result with ASSERT_TRUE before
                // they use it.
                EXPECT_EQ(m.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.ReceiveVoid()),
                          S_OK);
                return filter;
            }
        }
        // This function returns a value, so a fatal ASSERT cannot be used in it. It records the
        // failure and hands back a null pointer for the caller to test.
        ADD_FAILURE() << "no filter of that name";
        return filter;
    }

    // Walks the filter's pins in enumeration order and turns each into a PinRow, so that Expect
    // can compare position by position. The order of the rows is thus part of what the tests pin
    // down.
    static std::vector<PinRow> Rows(IBaseFilter* filter) {
        std::vector<PinRow> rows;
        com::ComPtr<IEnumPins> pins;
        EXPECT_EQ(filter->EnumPins(pins.Receive()), S_OK);
        com::ComPtr<IPin> pin;
        // Asking for one pin at a time is what allows the null fetched count; a larger request
        // would need a real counter. The loop ends at the first result other than S_OK, and a
        // failed EnumPins leaves an empty list of rows.
        while (pins && pins->Next(1, pin.Receive(), nullptr) == S_OK) {
            PIN_INFO info{};
            pin->QueryPinInfo(&info);
            // QueryPinInfo returns the owning filter with a reference added. Without this release
            // every pin visited would keep the filter alive past the end of the test.
            if (info.pFilter) {
                info.pFilter->Release();
            }
            PinRow row{info.dir, info.achName, std::nullopt};
            com::ComPtr<IKsPropertySet> set;
            GUID category{};
            DWORD returned = 0;
            // The category is asked for through the pin's own property set, with no instance data.
            // If the pin lacks the interface or the read does not return S_OK, the row keeps
            // nullopt, which is what the tuner, TV-audio and transcoder rows expect.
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
        // The size check guards the indexing below. It returns from this helper alone, so a test
        // with several filters goes on to compare the next one after a mismatch.
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(actual[i].direction, expected[i].direction);
            EXPECT_EQ(actual[i].name, expected[i].name);
            EXPECT_EQ(actual[i].category, expected[i].category);
        }
    }

    // Returns the pins in the same order as Rows, each held by its own reference. Tests use
    // positions from it: the encoder lists two inputs first, so its "PS Out" is index 2, and the
    // tuner's "Analog Video" is index 0.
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

    // Members are destroyed in reverse order, so the host goes before the environment. Keep that
    // in mind when adding members that hold filters or graphs, as they would be released in the
    // same sequence. A card value of 0 means none was added.
    dshow::testing::Environment environment;
    std::unique_ptr<devhost::testing::TestHost> host;
    devhost::DevInst card = 0;
};

TEST_F(ProxyFilters, CaptureEncoderAndTvAudioPinsCarryTheirNamesAndCategories) {
    auto capture = Bind(AM_KSCATEGORY_CAPTURE, L"Kelm Zq2 Capture");
    ASSERT_TRUE(capture);
    // Two of the outputs report the same audio category, so for "Audio Out" and "PCM Out" the name
    // is the one thing in the row that tells them apart. Their order counts as well.
    Expect(Rows(capture.get()), {{PINDIR_INPUT, L"Analog Video In", PIN_CATEGORY_ANALOGVIDEOIN},
                                 {PINDIR_INPUT, L"Analog Audio In", kAnalogAudioInCategory},
                                 {PINDIR_OUTPUT, L"Capture", PIN_CATEGORY_CAPTURE},
                                 {PINDIR_OUTPUT, L"Audio Out", KSCATEGORY_AUDIO},
                                 {PINDIR_OUTPUT, L"Preview", PIN_CATEGORY_PREVIEW},
                                 {PINDIR_OUTPUT, L"PCM Out", KSCATEGORY_AUDIO},
                                 {PINDIR_OUTPUT, L"VBI", PIN_CATEGORY_VBI}});

    // The streaming tests take "PS Out" by its position, index 2, so a pin added or moved in the
    // encoder breaks those tests along with this list.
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

TEST_F(ProxyFilters, TunerCrossbarTranscoderAndCaptureOnlyPinsCarryTheirNamesAndCategories) {
    auto tuner = Bind(AM_KSCATEGORY_TVTUNER, L"Kelm Zq2 Tuner");
    ASSERT_TRUE(tuner);
    Expect(Rows(tuner.get()),
           {{PINDIR_OUTPUT, L"Analog Video", std::nullopt}, {PINDIR_OUTPUT, L"Analog Audio", std::nullopt}});

    // Crossbar pins are named by their physical kind, numbered in crossbar order per direction.
    auto crossbar = Bind(AM_KSCATEGORY_CROSSBAR, L"Kelm Zq2 CrossBar");
    ASSERT_TRUE(crossbar);
    // The number in a name restarts for each direction: the last two rows are at positions 5 and 6
    // but are called 0 and 1. These per-direction numbers are also the indexes that IAMCrossbar
    // takes, so Route(0, 1) joins "0: Video Decoder Out" to "1: Video Composite In".
    Expect(Rows(crossbar.get()), {{PINDIR_INPUT, L"0: Video Tuner In", kCrossbarTunerCategory},
                                  {PINDIR_INPUT, L"1: Video Composite In", kCrossbarCompositeCategory},
                                  {PINDIR_INPUT, L"2: Video SVideo In", kCrossbarSVideoCategory},
                                  {PINDIR_INPUT, L"3: Audio Tuner In", kCrossbarTunerCategory},
                                  {PINDIR_INPUT, L"4: Audio Line In", kCrossbarSVideoCategory},
                                  {PINDIR_OUTPUT, L"0: Video Decoder Out", kCrossbarOutputCategory},
                                  {PINDIR_OUTPUT, L"1: Audio Decoder Out", kCrossbarOutputCategory}});

    // The adapter library finds the transcoder's pins 0, 4, 5 and 6 by name.
    auto transcoder = Bind(KSCATEGORY_DATATRANSFORM, L"Kelm Zq2 Transcoder");
    ASSERT_TRUE(transcoder);
    // Counting from 0 in this list, pins 0, 4, 5 and 6 are "PS Input", "YUV Input", "PCM Input"
    // and "PS Output". Renaming one of those would break the lookup by name.
    Expect(Rows(transcoder.get()), {{PINDIR_INPUT, L"PS Input", std::nullopt},
                                    {PINDIR_INPUT, L"TS Input", std::nullopt},
                                    {PINDIR_INPUT, L"Video ES Input", std::nullopt},
                                    {PINDIR_INPUT, L"Audio ES Input", std::nullopt},
                                    {PINDIR_INPUT, L"YUV Input", std::nullopt},
                                    {PINDIR_INPUT, L"PCM Input", std::nullopt},
                                    {PINDIR_OUTPUT, L"PS Output", std::nullopt},
                                    {PINDIR_OUTPUT, L"TS Output", std::nullopt},
                                    {PINDIR_OUTPUT, L"Video ES Output", std::nullopt},
                                    {PINDIR_OUTPUT, L"Audio ES Output", std::nullopt}});

    auto raw = Bind(AM_KSCATEGORY_CAPTURE, L"Kelm Zq2 Raw Video");
    ASSERT_TRUE(raw);
    // This filter shares its category and its two analogue inputs with the main capture filter,
    // but offers just two outputs: there is no "Audio Out", "Preview" or "VBI" pin here.
    Expect(Rows(raw.get()), {{PINDIR_INPUT, L"Analog Video In", PIN_CATEGORY_ANALOGVIDEOIN},
                             {PINDIR_INPUT, L"Analog Audio In", kAnalogAudioInCategory},
                             {PINDIR_OUTPUT, L"Capture", PIN_CATEGORY_CAPTURE},
                             {PINDIR_OUTPUT, L"PCM Out", KSCATEGORY_AUDIO}});
}

// The driver's mediums steer connections: the tuner's audio goes through the TV-audio filter to the
// crossbar, never straight to it, and no pin of channel 1 connects to a pin of channel 2.
TEST_F(ProxyFilters, MediumsLinkOneChannelsFiltersAndKeepTheChannelsApart) {
    // Index 0 gets the filter with the plain name and index 1 the one whose name ends in " 2", so
    // an array index below stands for a channel counted from zero.
    const auto bindPair = [&](const GUID& category, const std::wstring& name) {
        return std::array{Bind(category, name), Bind(category, name + L" 2")};
    };
    const auto tuners = bindPair(AM_KSCATEGORY_TVTUNER, L"Kelm Zq2 Tuner");
    const auto tvAudios = bindPair(AM_KSCATEGORY_TVAUDIO, L"Kelm Zq2 TVAudio");
    const auto crossbars = bindPair(AM_KSCATEGORY_CROSSBAR, L"Kelm Zq2 CrossBar");
    const auto captures = bindPair(AM_KSCATEGORY_CAPTURE, L"Kelm Zq2 Capture");
    auto graph = environment.NewGraph();
    // All eight filters join one graph, because ConnectDirect works on pins of filters that are in
    // the graph. A refusal further down then comes from the pair of pins and not from a filter
    // left outside.
    for (int c = 0; c < 2; ++c) {
        for (const auto* f : {&tuners[c], &tvAudios[c], &crossbars[c], &captures[c]}) {
            ASSERT_TRUE(*f);
            ASSERT_EQ(graph->AddFilter(f->get(), nullptr), S_OK);
        }
    }
    // Finds a pin by its name and reports a miss with that name. The narrow copy for the message
    // is made character by character, which is enough for the plain ASCII names used here.
    const auto pin = [](const com::ComPtr<IBaseFilter>& filter, const wchar_t* name) {
        com::ComPtr<IPin> p;
        EXPECT_EQ(filter->FindPin(name, p.Receive()), S_OK) << std::string(name, name + wcslen(name));
        return p;
    };
    // Tries a connection and undoes it at once, so the same pin can be tried against several
    // partners. If a successful connection stayed, the next attempt would fail because the pin is
    // taken, and the EXPECT_FALSE lines would pass for the wrong reason.
    const auto connect = [&](const com::ComPtr<IPin>& out, const com::ComPtr<IPin>& in) {
        const HRESULT hr = graph->ConnectDirect(out.get(), in.get(), nullptr);
        if (SUCCEEDED(hr)) {
            // The graph's Disconnect breaks just the one pin it is given, so both ends have to be
            // disconnected.
            EXPECT_EQ(graph->Disconnect(out.get()), S_OK);
            EXPECT_EQ(graph->Disconnect(in.get()), S_OK);
        }
        return SUCCEEDED(hr);
    };
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        // With two channels, 1 - c gives the opposite one: 0 becomes 1 and 1 becomes 0.
        const int other = 1 - c;
        const auto tunerAudio = pin(tuners[c], L"Analog Audio");
        const auto tunerVideo = pin(tuners[c], L"Analog Video");
        EXPECT_TRUE(connect(tunerAudio, pin(tvAudios[c], L"TVAudio In")));
        // The lines on either side show that both of these pins do accept a partner, the tuner's
        // audio output and the crossbar's audio input. The refusal is therefore about this
        // pairing, not about a pin that connects to nothing.
        EXPECT_FALSE(connect(tunerAudio, pin(crossbars[c], L"3: Audio Tuner In")));
        EXPECT_TRUE(connect(pin(tvAudios[c], L"TVAudio Out"), pin(crossbars[c], L"3: Audio Tuner In")));
        EXPECT_TRUE(connect(tunerVideo, pin(crossbars[c], L"0: Video Tuner In")));
        EXPECT_TRUE(
            connect(pin(crossbars[c], L"0: Video Decoder Out"), pin(captures[c], L"Analog Video In")));

        // The four refusals repeat pairs that connected within one channel, with the receiving pin
        // taken from the other channel. Names and directions are the same as before; only the
        // channel differs.
        EXPECT_FALSE(connect(tunerAudio, pin(tvAudios[other], L"TVAudio In")));
        EXPECT_FALSE(connect(tunerVideo, pin(crossbars[other], L"0: Video Tuner In")));
        EXPECT_FALSE(connect(pin(tvAudios[c], L"TVAudio Out"), pin(crossbars[other], L"3: Audio Tuner In")));
        EXPECT_FALSE(
            connect(pin(crossbars[c], L"0: Video Decoder Out"), pin(captures[other], L"Analog Video In")));
    }
}

// Pages registered for a property set come with every filter whose driver answers that set, and with no
// other.
TEST_F(ProxyFilters, FiltersOfferThePagesRegisteredForTheSetsTheirDriverAnswers) {
    // The page identifiers serve as markers: they are written to the registry and compared with
    // what GetPages returns, and this test creates no page object from them.
    constexpr GUID kProcAmpPage = com::GuidLiteral("{3B1F6C52-0A7E-4E51-9D0F-6A2C8B1E4D71}");
    constexpr GUID kCrossbarPage = com::GuidLiteral("{3B1F6C52-0A7E-4E51-9D0F-6A2C8B1E4D72}");
    const auto keyName = [](const GUID& guid) { return win32::detail::WideFromUtf8(base::FormatGuid(guid)); };
    const std::wstring sets = L"System\\CurrentControlSet\\Control\\MediaSets\\";
    for (const auto& [set, page] : {std::pair{PROPSETID_VIDCAP_VIDEOPROCAMP, kProcAmpPage},
                                    std::pair{PROPSETID_VIDCAP_CROSSBAR, kCrossbarPage}}) {
        // The key path nests the page's GUID under "PropertyPages" under the property set's GUID.
        // It is written before pagesOf binds a filter and asks for its pages.
        ASSERT_TRUE(dshow::detail::RegistryKey::Create(
            HKEY_LOCAL_MACHINE, sets + keyName(set) + L"\\PropertyPages\\" + keyName(page)));
    }
    // Returns the page list a filter offers. An empty result alone could also mean that the filter
    // or its interface was missing, so that case records a failure of its own and cannot pass as
    // "no pages".
    const auto pagesOf = [&](const GUID& category, const std::wstring& name) {
        std::vector<GUID> out;
        auto filter = Bind(category, name);
        com::ComPtr<ISpecifyPropertyPages> specify;
        if (!filter || filter->QueryInterface(IID_ISpecifyPropertyPages, specify.ReceiveVoid()) != S_OK) {
            ADD_FAILURE() << "no page interface";
            return out;
        }
        // Starting from zero makes an untouched structure read as an empty list. The array
        // GetPages fills is allocated for the caller, so it is copied out and then freed with
        // CoTaskMemFree.
        CAUUID pages{};
        EXPECT_EQ(specify->GetPages(&pages), S_OK);
        out.assign(pages.pElems, pages.pElems + pages.cElems);
        CoTaskMemFree(pages.pElems);
        return out;
    };
    // Whole lists are compared, so the capture filter must offer the proc-amp page and not the
    // crossbar page, and the reverse for the crossbar. The tuner shows that a filter answering
    // neither set gets an empty list.
    EXPECT_EQ(pagesOf(AM_KSCATEGORY_CAPTURE, L"Kelm Zq2 Capture"), std::vector<GUID>{kProcAmpPage});
    EXPECT_EQ(pagesOf(AM_KSCATEGORY_CROSSBAR, L"Kelm Zq2 CrossBar"), std::vector<GUID>{kCrossbarPage});
    EXPECT_TRUE(pagesOf(AM_KSCATEGORY_TVTUNER, L"Kelm Zq2 Tuner").empty());
}

// Adds up the payload sizes of the recorded samples. The encoder test uses it as its stopping
// measure, because the number of samples says little when their sizes vary.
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
    // The cast to a reference throws if the connection's door is of another type, which ends the
    // test at once. The concrete type is needed for Poll, which the loop below calls.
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
    // The null media type leaves the choice of format to the two pins. Index 2 is "PS Out", which
    // the count of three pins above keeps within the vector.
    ASSERT_EQ(graph->ConnectDirect(pins[2].get(), in.get(), nullptr), S_OK);
    com::ComPtr<IMediaControl> control;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.ReceiveVoid()), S_OK);
    // Run may answer S_FALSE while the change of state is still under way, and that is a success
    // too, so the test does not insist on S_OK.
    ASSERT_TRUE(SUCCEEDED(control->Run()));

    // Each round runs the driver, polls the door and then gives the waiting threads time, in that
    // order, so that data made in this round can reach the sink before the next check. The loop
    // gives up after 200 rounds of 40 ms, 8 seconds of host time, if 400000 bytes have not
    // arrived.
    for (int round = 0; round < 200 && Bytes(sink->Samples()) < 400000; ++round) {
        testing::RunHost(*host, std::chrono::milliseconds(40));
        door.Poll();
        base::RunFor(std::chrono::milliseconds(1));  // the pump delivers what came back
    }
    // The graph is stopped before the samples are read for checking, so the set being examined no
    // longer grows.
    ASSERT_EQ(control->Stop(), S_OK);
    const auto samples = sink->Samples();
    ASSERT_FALSE(samples.empty());
    // The first sample after a start has nothing before it, and DirectShow marks such a break with
    // the discontinuity flag.
    EXPECT_TRUE(samples.front().discontinuity);
    std::vector<std::uint8_t> stream;
    for (const auto& s : samples) {
        // No sample may exceed 65536 bytes, so reaching 400000 takes at least seven of them: six
        // hold at most 393216. The payloads are joined in arrival order, since the probe needs one
        // continuous stream.
        EXPECT_LE(s.data.size(), 65536u);
        stream.insert(stream.end(), s.data.begin(), s.data.end());
    }
    // The loop can also end by running out of rounds, and this check is what turns that case into
    // a failure.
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
    // Before the connection there is no clock to offer. The interface comes and goes with the
    // connection, so a caller has to query again after connecting and cannot rely on an earlier
    // refusal.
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
    // The clock is set while the graph is stopped, because a filter graph does not accept a new
    // sync source while it runs. Moving this below Run would break the test.
    ASSERT_EQ(media->SetSyncSource(clock.get()), S_OK);
    com::ComPtr<IMediaControl> control;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.ReceiveVoid()), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));

    REFERENCE_TIME before = 0;
    clock->GetTime(&before);
    // The 25 rounds of 100 ms make 2.5 seconds of host time, so more than one of the once-a-second
    // samplings falls within the loop.
    for (int round = 0; round < 25; ++round) {  // past the chip's clock sampling, once a second
        testing::RunHost(*host, std::chrono::milliseconds(100));
        door.Poll();
        base::RunFor(std::chrono::milliseconds(1));
    }
    REFERENCE_TIME after = 0;
    EXPECT_EQ(clock->GetTime(&after), S_OK);
    // After the streaming the time must have moved strictly forward. The second pair of reads
    // follows at once with no host time between them, so there an equal value is accepted and just
    // a step back fails.
    EXPECT_GT(after, before);
    REFERENCE_TIME again = 0;
    clock->GetTime(&again);
    EXPECT_GE(again, after);  // never back
    EXPECT_FALSE(sink->Samples().empty());
    ASSERT_EQ(control->Stop(), S_OK);
    // The graph and then the test let go of the clock before the pin that provides it is
    // disconnected. The null pointer is also ready to take the answer of the query further down.
    ASSERT_EQ(media->SetSyncSource(nullptr), S_OK);
    clock = nullptr;

    graph->Disconnect(pins[2].get());
    graph->Disconnect(in.get());
    // The same refusal as at the start shows that the clock went away with the connection, not
    // that it merely stopped.
    EXPECT_EQ(encoder->QueryInterface(IID_IReferenceClock, clock.ReceiveVoid()), E_NOINTERFACE);
    ASSERT_EQ(graph->RemoveFilter(encoder.get()), S_OK);
    ASSERT_EQ(graph->RemoveFilter(sink.get()), S_OK);
}

// The transcoder's "PS Input" takes an ffmpeg-made program stream from a source pushing on its own thread,
// through the in-process door's slots; "PS Output" gives the chip's program stream to the sink up to the end
// of the stream, which follows the empty frame the input sent at its end. ffprobe reads what came out.
TEST_F(ProxyFilters, TranscoderTakesAProgramStreamInAndGivesOneOutToItsEnd) {
    // One second at 25 frames per second gives 25 pictures of input, the figure behind the lower
    // bound of 20 decoded frames at the end of the test.
    const auto input = hardware::testing::MakeWithFfmpeg(
        "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=600:sample_rate=48000 -t 1 "
        "-c:v mpeg2video -b:v 2M -c:a mp2 -f vob");
    testing::InstallStreams(*host, card);
    auto transcoder = Bind(KSCATEGORY_DATATRANSFORM, L"Kelm Zq2 Transcoder");
    ASSERT_TRUE(transcoder);
    com::ComPtr<IPin> psIn, psOut;
    ASSERT_EQ(transcoder->FindPin(L"PS Input", psIn.Receive()), S_OK);
    ASSERT_EQ(transcoder->FindPin(L"PS Output", psOut.Receive()), S_OK);
    com::ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(psIn->EnumMediaTypes(types.Receive()), S_OK);
    // The enumerator allocates the type it returns. It is copied into a CMediaType and then freed
    // with DeleteMediaType, which releases the format block as well as the structure. The copy is
    // what the source offers, so its type matches one the input pin itself proposes.
    AM_MEDIA_TYPE* offered = nullptr;
    ASSERT_EQ(types->Next(1, &offered, nullptr), S_OK);
    const CMediaType type(*offered);
    DeleteMediaType(offered);

    auto graph = environment.NewGraph();
    // The 48 * 1024 given here is also the largest chunk the pushing thread sends below; change
    // the two together.
    auto source = dshow::testing::ScriptedSource::Create(type, {4, 48 * 1024, 1, 0});
    auto sink = dshow::testing::RecordingSink::Create();
    ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(transcoder.get(), L"Transcoder"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
    com::ComPtr<IPin> sourceOut, sinkIn;
    ASSERT_EQ(source->FindPin(L"Output", sourceOut.Receive()), S_OK);
    ASSERT_EQ(sink->FindPin(L"In", sinkIn.Receive()), S_OK);
    ASSERT_EQ(graph->ConnectDirect(sourceOut.get(), psIn.get(), &type), S_OK);
    ASSERT_EQ(graph->ConnectDirect(psOut.get(), sinkIn.get(), nullptr), S_OK);
    com::ComPtr<IMediaControl> control;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.ReceiveVoid()), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));

    // The flag is atomic because two threads use it. The plain result is written by the pushing
    // thread before it sets the flag, and the test reads the flag before it looks at the result.
    std::atomic<bool> pushed = false;
    HRESULT pushFailure = S_OK;
    // Pushing on a separate thread leaves the test thread free for the loop below, which has to
    // keep running the host so that the transcoder can take the data in.
    base::ClockThread pusher("test source", [&] {
        // Cuts the input into chunks of 49152 bytes, the last one being whatever remains. An input
        // of 100000 bytes would go as 49152, 49152 and 1696; the std::min keeps the end iterator
        // inside the input.
        for (std::size_t at = 0; at < input.size(); at += 48 * 1024) {
            const auto end =
                input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), at + 48 * 1024));
            // Anything other than S_OK stops the pushing, including success codes such as S_FALSE.
            // The first such result is kept for the test to report.
            if (const HRESULT hr = source->Push({input.begin() + static_cast<std::ptrdiff_t>(at), end});
                hr != S_OK) {
                pushFailure = hr;
                break;
            }
        }
        // The end of the stream is sent after the last chunk, and not at all once a push has
        // failed. In that case the sink gets no end from here, and the loop below runs until its
        // rounds are used up.
        if (pushFailure == S_OK) {
            pushFailure = source->PushEndOfStream();
        }
        pushed = true;
    });
    // The sink records the calls made on it by name. Waiting for "EndOfStream" there means that
    // the end has travelled through the transcoder, not merely that the source has sent it.
    const auto ended = [&] {
        const auto calls = sink->Calls();
        return std::find(calls.begin(), calls.end(), "EndOfStream") != calls.end();
    };
    // At most 1500 rounds of 20 ms, 30 seconds of host time; the loop ends as soon as the sink has
    // seen the end.
    for (int round = 0; round < 1500 && !ended(); ++round) {
        testing::RunHost(*host, std::chrono::milliseconds(20));
        base::RunFor(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(ended());
    EXPECT_TRUE(pushed);
    EXPECT_EQ(pushFailure, S_OK);
    ASSERT_EQ(control->Stop(), S_OK);
    pusher.Join();

    std::vector<std::uint8_t> stream;
    for (const auto& sample : sink->Samples()) {
        stream.insert(stream.end(), sample.data.begin(), sample.data.end());
    }
    const auto probe = hardware::testing::Probe(stream, true);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.formatName, "mpeg");
    const auto* video = probe.First("video");
    ASSERT_NE(video, nullptr);
    EXPECT_GE(video->frames, 20);

    // Two connections have four ends, and each end is disconnected by itself.
    for (IPin* pin : {sourceOut.get(), psIn.get(), psOut.get(), sinkIn.get()}) {
        graph->Disconnect(pin);
    }
    // The list needs one common element type, so the source and the sink, which are held as their
    // own classes, are cast to the interface that the transcoder pointer already has.
    for (IBaseFilter* f :
         {static_cast<IBaseFilter*>(source.get()), transcoder.get(), static_cast<IBaseFilter*>(sink.get())}) {
        ASSERT_EQ(graph->RemoveFilter(f), S_OK);
    }
}

// The tuner's IAMTVTuner: modes and formats from the driver, a channel of the North American broadcast plan
// tunes the driver to its carrier, and a channel outside the plan sends nothing. Tuning tells the capture
// input through the crossbar's route: the next VBI sample says a notice came with it.
TEST_F(ProxyFilters, TunerChannelsTuneByThePlanAndTheNoticeReachesTheVbiPin) {
    testing::InstallStreams(*host, card);
    auto tunerFilter = Bind(AM_KSCATEGORY_TVTUNER, L"Kelm Zq2 Tuner");
    auto crossbarFilter = Bind(AM_KSCATEGORY_CROSSBAR, L"Kelm Zq2 CrossBar");
    auto capture = Bind(AM_KSCATEGORY_CAPTURE, L"Kelm Zq2 Capture");
    ASSERT_TRUE(tunerFilter && crossbarFilter && capture);
    com::ComPtr<IAMTVTuner> tuner;
    ASSERT_EQ(tunerFilter->QueryInterface(IID_IAMTVTuner, tuner.ReceiveVoid()), S_OK);
    LONG modes = 0;
    ASSERT_EQ(tuner->GetAvailableModes(&modes), S_OK);
    EXPECT_NE(modes & AMTUNER_MODE_TV, 0);
    AMTunerModeType mode{};
    ASSERT_EQ(tuner->get_Mode(&mode), S_OK);
    EXPECT_EQ(mode, AMTUNER_MODE_TV);
    LONG standards = 0;
    ASSERT_EQ(tuner->get_AvailableTVFormats(&standards), S_OK);
    EXPECT_NE(standards, 0);
    LONG inputs = 0;
    ASSERT_EQ(tuner->get_NumInputConnections(&inputs), S_OK);
    ASSERT_GE(inputs, 1);
    // Starts at -1 so that the expected answer 0 has to come from the call and cannot be the
    // initial value.
    LONG input = -1;
    ASSERT_EQ(tuner->get_ConnectInput(&input), S_OK);
    EXPECT_EQ(input, 0);
    // Country and input type are set before the channel range is asked for, because the range
    // depends on them. With country 1 and an antenna the plan runs from channel 2 to 69.
    ASSERT_EQ(tuner->put_CountryCode(1), S_OK);
    ASSERT_EQ(tuner->put_InputType(0, TunerInputAntenna), S_OK);
    LONG low = 0, high = 0;
    ASSERT_EQ(tuner->ChannelMinMax(&low, &high), S_OK);
    EXPECT_EQ(low, 2);
    EXPECT_EQ(high, 69);

    auto graph = environment.NewGraph();
    auto sink = dshow::testing::RecordingSink::Create();
    ASSERT_EQ(graph->AddFilter(tunerFilter.get(), L"Tuner"), S_OK);
    ASSERT_EQ(graph->AddFilter(crossbarFilter.get(), L"Crossbar"), S_OK);
    ASSERT_EQ(graph->AddFilter(capture.get(), L"Capture"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
    const auto tunerPins = Pins(tunerFilter.get());
    ASSERT_FALSE(tunerPins.empty());
    com::ComPtr<IPin> tunerIn, decoderOut, analogIn, vbi, sinkIn;
    ASSERT_EQ(crossbarFilter->FindPin(L"0: Video Tuner In", tunerIn.Receive()), S_OK);
    ASSERT_EQ(crossbarFilter->FindPin(L"0: Video Decoder Out", decoderOut.Receive()), S_OK);
    ASSERT_EQ(capture->FindPin(L"Analog Video In", analogIn.Receive()), S_OK);
    ASSERT_EQ(capture->FindPin(L"VBI", vbi.Receive()), S_OK);
    ASSERT_EQ(sink->FindPin(L"In", sinkIn.Receive()), S_OK);
    // These connections build the path the notice takes: tuner to crossbar, crossbar to the
    // capture filter's analogue input, and from its "VBI" pin to the sink where the test looks for
    // it.
    ASSERT_EQ(graph->ConnectDirect(tunerPins[0].get(), tunerIn.get(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(decoderOut.get(), analogIn.get(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(vbi.get(), sinkIn.get(), nullptr), S_OK);
    // The VBI lines come while the picture streams.
    auto pictures = dshow::testing::RecordingSink::Create();
    ASSERT_EQ(graph->AddFilter(pictures.get(), L"Pictures"), S_OK);
    com::ComPtr<IPin> previewPin, picturesIn;
    ASSERT_EQ(capture->FindPin(L"Preview", previewPin.Receive()), S_OK);
    ASSERT_EQ(pictures->FindPin(L"In", picturesIn.Receive()), S_OK);
    ASSERT_EQ(graph->ConnectDirect(previewPin.get(), picturesIn.get(), nullptr), S_OK);
    com::ComPtr<IAMCrossbar> crossbar;
    ASSERT_EQ(crossbarFilter->QueryInterface(IID_IAMCrossbar, crossbar.ReceiveVoid()), S_OK);
    // Routes crossbar input 0, the tuner's video, to output 0, the video decoder. The notice
    // follows this route, so with another input selected it would have no path from the tuner to
    // the capture input.
    ASSERT_EQ(crossbar->Route(0, 0), S_OK);
    com::ComPtr<IMediaControl> control;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.ReceiveVoid()), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    testing::RunHost(*host, std::chrono::milliseconds(100));
    base::RunFor(std::chrono::milliseconds(1));

    com::ComPtr<IKsPropertySet> set;
    ASSERT_EQ(tunerFilter->QueryInterface(IID_IKsPropertySet, set.ReceiveVoid()), S_OK);
    // Reads the frequency straight from the driver's property set, past IAMTVTuner, so the channel
    // calls are checked against what the driver holds. Data is the full 56-byte record, and the
    // instance is its last 32 bytes, starting at offset 24. The frequency is the 32-bit word at
    // that offset, copied out with memcpy to avoid an alignment assumption.
    const auto frequency = [&] {
        std::array<std::uint8_t, 56> now{};
        DWORD returned = 0;
        EXPECT_EQ(set->Get(PROPSETID_TUNER, 4, now.data() + 24, 32, now.data(), 56, &returned), S_OK);
        std::uint32_t hertz = 0;
        std::memcpy(&hertz, now.data() + 24, sizeof hertz);
        return hertz;
    };
    // Remembers how many VBI samples came before the channel change, so that a flag on an earlier
    // one cannot satisfy the check below.
    const std::size_t before = sink->Samples().size();
    // The two -1 values ask for the default video and audio subchannels. Channel 7 of the plan has
    // its picture carrier at 175.25 MHz, which is the number the driver must then report.
    ASSERT_EQ(tuner->put_Channel(7, -1, -1), S_OK);
    EXPECT_EQ(frequency(), 175250000u);
    LONG channel = 0, videoSub = 0, audioSub = 0;
    ASSERT_EQ(tuner->get_Channel(&channel, &videoSub, &audioSub), S_OK);
    EXPECT_EQ(channel, 7);
    // The two refusals lie just outside the range 2 to 69, one at each side for an antenna.
    // Reading the frequency again afterwards shows that the driver stayed at channel 7's carrier.
    EXPECT_EQ(tuner->put_Channel(70, -1, -1), E_INVALIDARG);
    EXPECT_EQ(tuner->put_Channel(1, -1, -1), E_INVALIDARG);  // cable only
    EXPECT_EQ(frequency(), 175250000u);
    // The start value -2 is not an accepted answer, so the check on 0 or 1 also shows that the
    // call filled in a result.
    LONG signal = -2;
    EXPECT_EQ(tuner->SignalPresent(&signal), S_OK);
    EXPECT_TRUE(signal == 0 || signal == 1);

    constexpr DWORD kTunerChange = 0x10;
    // Looks for the flag among the samples that arrived after the snapshot. With before at 3 and
    // five samples recorded, it examines the last two; the std::min keeps the starting point from
    // passing the end of the list.
    const auto noticed = [&] {
        const auto samples = sink->Samples();
        return std::any_of(samples.begin() + static_cast<std::ptrdiff_t>(std::min(before, samples.size())),
                           samples.end(),
                           [&](const auto& s) { return (s.typeSpecificFlags & kTunerChange) != 0; });
    };
    // The notice rides on a later VBI sample, so the host must run on after the tuning. The wait
    // is at most 100 rounds of 20 ms, 2 seconds of host time.
    for (int round = 0; round < 100 && !noticed(); ++round) {
        testing::RunHost(*host, std::chrono::milliseconds(20));
        base::RunFor(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(noticed());
    ASSERT_EQ(control->Stop(), S_OK);

    for (IPin* pin : {tunerPins[0].get(), tunerIn.get(), decoderOut.get(), analogIn.get(), vbi.get(),
                      sinkIn.get(), previewPin.get(), picturesIn.get()}) {
        graph->Disconnect(pin);
    }
    ASSERT_EQ(graph->RemoveFilter(pictures.get()), S_OK);
    for (IBaseFilter* f :
         {tunerFilter.get(), crossbarFilter.get(), capture.get(), static_cast<IBaseFilter*>(sink.get())}) {
        ASSERT_EQ(graph->RemoveFilter(f), S_OK);
    }
}

// The second picture of the capture filter's "Preview" pin connected with its offer of `subtype`, and that
// offer's picture size.
std::vector<std::uint8_t> PreviewPicture(dshow::testing::Environment& environment,
                                         devhost::testing::TestHost& host, IBaseFilter* capture,
                                         const GUID& subtype, BITMAPINFOHEADER* picture) {
    com::ComPtr<IPin> preview;
    EXPECT_EQ(capture->FindPin(L"Preview", preview.Receive()), S_OK);
    std::optional<CMediaType> type;
    com::ComPtr<IEnumMediaTypes> types;
    EXPECT_EQ(preview->EnumMediaTypes(types.Receive()), S_OK);
    AM_MEDIA_TYPE* offered = nullptr;
    // Checking for a found type first matters: once an offer matches, no further one is fetched,
    // so none is left unfreed. Each fetched offer is deleted after the comparison, and a match
    // survives as its own copy.
    while (!type && types->Next(1, &offered, nullptr) == S_OK) {
        if (offered->subtype == subtype) {
            type = CMediaType(*offered);
        }
        DeleteMediaType(offered);
    }
    // Covers both a missing subtype and a format without a bitmap header. The caller's header is
    // then left as it was, and the empty result fails the caller's size check.
    if (!type || !dshow::BitmapHeader(*type)) {
        ADD_FAILURE() << "no such offer";
        return {};
    }
    *picture = *dshow::BitmapHeader(*type);
    auto graph = environment.NewGraph();
    auto sink = dshow::testing::RecordingSink::Create();
    EXPECT_EQ(graph->AddFilter(capture, L"Capture"), S_OK);
    EXPECT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
    com::ComPtr<IPin> in;
    EXPECT_EQ(sink->FindPin(L"In", in.Receive()), S_OK);
    // The chosen type is passed explicitly. With a null type the pins could settle on another
    // format, and the test would compare pictures of the wrong kind.
    EXPECT_EQ(graph->ConnectDirect(preview.get(), in.get(), &*type), S_OK);
    com::ComPtr<IMediaControl> control;
    EXPECT_EQ(graph->QueryInterface(IID_IMediaControl, control.ReceiveVoid()), S_OK);
    EXPECT_TRUE(SUCCEEDED(control->Run()));
    for (int round = 0; round < 100 && sink->Samples().size() < 2; ++round) {
        testing::RunHost(host, std::chrono::milliseconds(20));
        base::RunFor(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(control->Stop(), S_OK);
    graph->Disconnect(preview.get());
    graph->Disconnect(in.get());
    // The capture filter belongs to the caller, so it is taken out of this function's own graph
    // before that graph goes away.
    EXPECT_EQ(graph->RemoveFilter(capture), S_OK);
    EXPECT_EQ(graph->RemoveFilter(sink.get()), S_OK);
    const auto samples = sink->Samples();
    // Both runs must return the picture at the same position, as the test relies on the two being
    // the same scene. Fewer than two samples give an empty vector instead of an access past the
    // end.
    return samples.size() < 2 ? std::vector<std::uint8_t>{} : samples[1].data;
}

// The preview pin offers RGB beside its YUY2: the driver's pin stays YUY2 and the proxy converts each
// picture. Two runs of a card from the same start give the same pictures: ffmpeg converts the YUY2 picture
// of the first, and the RGB24 picture through the proxy in the second is within 1 of it in every byte
// (rows bottom-up, as the bitmap's positive height says).
TEST_F(ProxyFilters, PreviewInRgb24IsWithinOneOfFfmpegsConversionOfItsYuy2) {
    // Installs the streams and binds the filter anew on each call, since the card is replaced
    // between the two runs. The reference to the filter ends with the call, so none from the first
    // run is left when the host is torn down.
    const auto picture = [&](const GUID& subtype, BITMAPINFOHEADER* header) {
        testing::InstallStreams(*host, card);
        auto capture = Bind(AM_KSCATEGORY_CAPTURE, L"Kelm Zq2 Capture");
        return capture ? PreviewPicture(environment, *host, capture.get(), subtype, header)
                       : std::vector<std::uint8_t>{};
    };
    BITMAPINFOHEADER yuvHeader{}, rgbHeader{};
    const auto yuv = picture(MEDIASUBTYPE_YUY2, &yuvHeader);
    // The same card again from its start.
    TearDown();
    // The old host is destroyed before the new one is made. Assigning directly would build the
    // second host while the first still existed, as the right side is evaluated first.
    host.reset();
    host = testing::DriverHost();
    ASSERT_TRUE(host->Loaded());
    card = host->AddCard();
    ASSERT_NE(card, 0u);
    const auto rgb = picture(MEDIASUBTYPE_RGB24, &rgbHeader);

    // The RGB header's height is used as it stands, because a positive value means rows from
    // bottom to top, which the comparison below depends on. The YUY2 height is compared without
    // its sign, since only its size matters here.
    const int width = rgbHeader.biWidth;
    const int height = rgbHeader.biHeight;
    EXPECT_EQ(yuvHeader.biWidth, width);
    EXPECT_EQ(std::abs(yuvHeader.biHeight), height);
    // YUY2 takes 2 bytes per pixel and RGB24 takes 3: a 720 by 480 picture would need 691200 and
    // 1036800 bytes. The RGB size also presumes rows without padding, which holds when the width
    // is a multiple of 4, as bitmap rows are aligned to 4 bytes.
    ASSERT_EQ(yuv.size(), static_cast<std::size_t>(width) * height * 2);
    ASSERT_EQ(rgb.size(), static_cast<std::size_t>(width) * height * 3);
    hardware::testing::TempFile raw(".yuv");
    raw.Write(yuv);
    // Chroma shared by each pixel pair (no interpolation) and exact rounding: swscale's BT.601 studio range.
    const auto reference = hardware::testing::MakeWithFfmpeg(
        "-f rawvideo -pix_fmt yuyv422 -s " + std::to_string(width) + "x" + std::to_string(height) + " -i '" +
        raw.Path().string() +
        "' -sws_flags neighbor+accurate_rnd+full_chroma_int+bitexact -f rawvideo -pix_fmt bgr24");
    // Equal lengths are required before the byte loop, which indexes both buffers with one stride.
    ASSERT_EQ(reference.size(), rgb.size());
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    int worst = 0;
    for (int y = 0; y < height; ++y) {
        // The proxy's picture starts with its bottom row and ffmpeg's with its top row, so the row
        // index is mirrored: for a height of 480, ffmpeg's row 0 is compared with row 479 here.
        // Both store blue, green, red, so the bytes within a row line up without swapping.
        const std::uint8_t* ours = rgb.data() + static_cast<std::size_t>(height - 1 - y) * stride;
        const std::uint8_t* theirs = reference.data() + static_cast<std::size_t>(y) * stride;
        for (std::size_t x = 0; x < stride; ++x) {
            // Keeps the largest difference and checks it once after the loop, so a bad conversion
            // gives one failure with its worst value and not one for each byte.
            worst = std::max(worst, std::abs(int{ours[x]} - int{theirs[x]}));
        }
    }
    EXPECT_LE(worst, 1);
}

// A stream over memory: what is written can be read back from the start.
class MemoryStream final : public com::ObjectBase<MemoryStream, IStream> {
  public:
    HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
        // Limits the read to what is left. The subtraction cannot wrap as long as the position
        // does not pass the size, which holds because Read advances it by just what it copied and
        // Write only adds bytes. With 10 bytes stored, a request for 16 returns 10, and the next
        // one returns 0, both with S_OK.
        const ULONG n = static_cast<ULONG>(std::min<std::size_t>(size, bytes.size() - at));
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        *read = n;
        return S_OK;
    }
    HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
        const auto* b = static_cast<const std::uint8_t*>(buffer);
        // Writing appends at the end and leaves the read position alone. That is why an image
        // written here can be read from its start without a Seek, though once read it would not be
        // read again from the beginning.
        bytes.insert(bytes.end(), b, b + size);
        *written = size;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    // Reports success because written bytes are stored at once and nothing waits to be committed.
    // The neighbouring methods refuse, so code that needs to seek or ask for the size cannot work
    // on this stream.
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

    // Public so that a test can inspect the saved image or fill in a shortened one directly.
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
};

// Wraps an unsigned 32-bit value. This type of VARIANT owns no memory, so the tests can drop it
// without VariantClear.
VARIANT Ui4(ULONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    return v;
}

// The encoder's codec interfaces reach the driver's parameter sets: support, range and default as the driver
// publishes them, values that come back, the change list after a notify form, and the settings image that
// restores what it saved. The capture filter answers none of these sets and offers neither interface.
TEST_F(ProxyFilters, EncoderCodecInterfacesReachTheDriversParameterSets) {
    auto capture = Bind(AM_KSCATEGORY_CAPTURE, L"Kelm Zq2 Capture");
    ASSERT_TRUE(capture);
    com::ComPtr<ICodecAPI> none;
    EXPECT_EQ(capture->QueryInterface(IID_ICodecAPI, none.ReceiveVoid()), E_NOINTERFACE);
    auto encoder = Bind(KSCATEGORY_MULTIPLEXER, L"Kelm Zq2 Encoder");
    ASSERT_TRUE(encoder);
    com::ComPtr<ICodecAPI> codec;
    ASSERT_EQ(encoder->QueryInterface(IID_ICodecAPI, codec.ReceiveVoid()), S_OK);
    // The second interface is taken from the same filter so that a value set through one can be
    // read through the other, which shows that both work on one stored setting.
    com::ComPtr<IVideoEncoder> video;
    ASSERT_EQ(encoder->QueryInterface(IID_IVideoEncoder, video.ReceiveVoid()), S_OK);

    EXPECT_EQ(codec->IsSupported(&ENCAPIPARAM_BITRATE), S_OK);
    EXPECT_EQ(codec->IsModifiable(&ENCAPIPARAM_BITRATE), S_OK);
    constexpr GUID kUnknown = com::GuidLiteral("{0A0B0C0D-1111-2222-3333-444455556666}");
    EXPECT_EQ(codec->IsSupported(&kUnknown), E_NOTIMPL);
    VARIANT minimum, maximum, step, preset;
    // The four outputs are filled by this call, so they are read only after it has succeeded. The
    // range is 2000000 to 9000000 in steps of 100000; the 4500000 set below is 25 steps above the
    // minimum and so is a legal value.
    ASSERT_EQ(codec->GetParameterRange(&ENCAPIPARAM_BITRATE, &minimum, &maximum, &step), S_OK);
    EXPECT_EQ(minimum.vt, VT_UI4);
    EXPECT_EQ(minimum.ulVal, 2000000u);
    EXPECT_EQ(maximum.ulVal, 9000000u);
    EXPECT_EQ(step.ulVal, 100000u);
    ASSERT_EQ(codec->GetDefaultValue(&ENCAPIPARAM_BITRATE, &preset), S_OK);
    EXPECT_EQ(preset.ulVal, 6000000u);
    VARIANT* values = nullptr;
    ULONG count = 0;
    // The list of values is allocated for the caller and freed after the checks. Its entries are
    // plain integers, so freeing the array is enough. The count is asserted first, as it guards
    // the access to index 1.
    ASSERT_EQ(codec->GetParameterValues(&ENCAPIPARAM_BITRATE_MODE, &values, &count), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(values[0].vt, VT_I4);
    EXPECT_EQ(values[1].lVal, 1);
    CoTaskMemFree(values);

    VARIANT rate = Ui4(4500000);
    ASSERT_EQ(codec->SetValue(&ENCAPIPARAM_BITRATE, &rate), S_OK);
    VARIANT read;
    ASSERT_EQ(video->GetValue(&ENCAPIPARAM_BITRATE, &read), S_OK);
    EXPECT_EQ(read.vt, VT_UI4);
    EXPECT_EQ(read.ulVal, 4500000u);
    VARIANT text;
    VariantInit(&text);
    // The type alone is wrong here: the parameter takes VT_UI4, so a string must be refused with
    // E_INVALIDARG.
    text.vt = VT_BSTR;
    EXPECT_EQ(codec->SetValue(&ENCAPIPARAM_BITRATE, &text), E_INVALIDARG);

    // The transcoder's list sets act on the block its rate sets change: the notify form lists the change,
    // and the settings image saved before brings the old rate back.
    auto transcoder = Bind(KSCATEGORY_DATATRANSFORM, L"Kelm Zq2 Transcoder");
    ASSERT_TRUE(transcoder);
    com::ComPtr<ICodecAPI> tc;
    ASSERT_EQ(transcoder->QueryInterface(IID_ICodecAPI, tc.ReceiveVoid()), S_OK);
    VARIANT before;
    ASSERT_EQ(tc->GetValue(&ENCAPIPARAM_BITRATE, &before), S_OK);
    auto saved = com::MakeObject<MemoryStream>();
    // The image is saved before the rate is changed; restoring it later has something to undo only
    // in this order.
    ASSERT_EQ(tc->GetAllSettings(saved.get()), S_OK);
    EXPECT_FALSE(saved->bytes.empty());
    // Picks a rate that differs from the current one, so the change is a real one: a card at
    // 4500000 gets 5000000, and any other gets 4500000.
    VARIANT other = Ui4(before.ulVal == 4500000 ? 5000000 : 4500000);
    GUID* changed = nullptr;
    ASSERT_EQ(tc->SetValueWithNotify(&ENCAPIPARAM_BITRATE, &other, &changed, &count), S_OK);
    // One parameter was set, so the change list must hold exactly that one. The list is allocated
    // for the caller, hence the CoTaskMemFree after it is read.
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(changed[0], ENCAPIPARAM_BITRATE);
    CoTaskMemFree(changed);
    ASSERT_EQ(tc->SetAllSettings(saved.get()), S_OK);
    ASSERT_EQ(tc->GetValue(&ENCAPIPARAM_BITRATE, &read), S_OK);
    EXPECT_EQ(read.ulVal, before.ulVal);
    auto shortImage = com::MakeObject<MemoryStream>();
    // Keeps the first 10 bytes of a good image, so the failure comes from its being cut short and
    // not from foreign content.
    shortImage->bytes.assign(saved->bytes.begin(), saved->bytes.begin() + 10);
    EXPECT_EQ(tc->SetAllSettings(shortImage.get()), E_INVALIDARG);
}

// The crossbar, TV-audio, decoder and proc-amp interfaces drive the card through the driver's sets: a route
// reaches the board's decoder over I2C and reads back, a refused route changes nothing, and the ranges are
// the driver's.
TEST_F(ProxyFilters, AnalogueInterfacesDriveTheCard) {
    auto crossbarFilter = Bind(AM_KSCATEGORY_CROSSBAR, L"Kelm Zq2 CrossBar");
    ASSERT_TRUE(crossbarFilter);
    com::ComPtr<IAMCrossbar> crossbar;
    ASSERT_EQ(crossbarFilter->QueryInterface(IID_IAMCrossbar, crossbar.ReceiveVoid()), S_OK);
    LONG outputs = 0;
    LONG inputs = 0;
    ASSERT_EQ(crossbar->get_PinCounts(&outputs, &inputs), S_OK);
    EXPECT_EQ(outputs, 2);
    EXPECT_EQ(inputs, 5);
    LONG related = 0;
    LONG type = 0;
    // TRUE asks about an input pin and FALSE about an output, each numbered from 0 in its own
    // direction. Input 1 is therefore the composite input, and output 0 the video decoder.
    ASSERT_EQ(crossbar->get_CrossbarPinInfo(TRUE, 1, &related, &type), S_OK);
    EXPECT_EQ(type, PhysConn_Video_Composite);
    ASSERT_EQ(crossbar->get_CrossbarPinInfo(FALSE, 0, &related, &type), S_OK);
    EXPECT_EQ(type, PhysConn_Video_VideoDecoder);
    EXPECT_EQ(crossbar->CanRoute(0, 1), S_OK);
    EXPECT_EQ(crossbar->CanRoute(0, 3), S_FALSE);  // audio to the video output
    // The result is dropped on purpose: this clears the writes made so far, so that the next call
    // counts what Route itself caused.
    testing::TakeDecoderWrites(*host, card, 0);
    ASSERT_EQ(crossbar->Route(0, 1), S_OK);
    EXPECT_GT(testing::TakeDecoderWrites(*host, card, 0), 0u);
    LONG routed = -2;
    ASSERT_EQ(crossbar->get_IsRoutedTo(0, &routed), S_OK);
    EXPECT_EQ(routed, 1);
    // CanRoute answers the same pair with S_FALSE, which is a success code, while Route returns an
    // error. The zero writes and the unchanged input 1 then show that the refused route did not
    // touch the decoder or the stored route.
    EXPECT_EQ(crossbar->Route(0, 3), E_INVALIDARG);
    EXPECT_EQ(testing::TakeDecoderWrites(*host, card, 0), 0u);
    ASSERT_EQ(crossbar->get_IsRoutedTo(0, &routed), S_OK);
    EXPECT_EQ(routed, 1);

    auto tvAudioFilter = Bind(AM_KSCATEGORY_TVAUDIO, L"Kelm Zq2 TVAudio");
    ASSERT_TRUE(tvAudioFilter);
    com::ComPtr<IAMTVAudio> tvAudio;
    ASSERT_EQ(tvAudioFilter->QueryInterface(IID_IAMTVAudio, tvAudio.ReceiveVoid()), S_OK);
    LONG modes = 0;
    ASSERT_EQ(tvAudio->GetHardwareSupportedTVAudioModes(&modes), S_OK);
    EXPECT_NE(modes & 0x2, 0);  // stereo

    auto capture = Bind(AM_KSCATEGORY_CAPTURE, L"Kelm Zq2 Capture");
    ASSERT_TRUE(capture);
    com::ComPtr<IAMAnalogVideoDecoder> decoder;
    ASSERT_EQ(capture->QueryInterface(IID_IAMAnalogVideoDecoder, decoder.ReceiveVoid()), S_OK);
    LONG standards = 0;
    ASSERT_EQ(decoder->get_AvailableTVFormats(&standards), S_OK);
    EXPECT_EQ(standards, 0xD27F3);
    // This bit is among the standards in the mask checked above: the low byte of 0xD27F3 is 0xF3,
    // which contains 0x10. A standard outside the mask would not suit the round trip through
    // put_TVFormat and get_TVFormat.
    constexpr LONG kPalB = 0x10;
    ASSERT_EQ(decoder->put_TVFormat(kPalB), S_OK);
    LONG standard = 0;
    ASSERT_EQ(decoder->get_TVFormat(&standard), S_OK);
    EXPECT_EQ(standard, kPalB);
    LONG lines = -1;
    // Here and for the horizontal lock just the result code is checked; the values themselves are
    // not asserted.
    EXPECT_EQ(decoder->get_NumberOfLines(&lines), S_OK);
    LONG locked = -1;
    EXPECT_EQ(decoder->get_HorizontalLocked(&locked), S_OK);

    com::ComPtr<IAMVideoProcAmp> procAmp;
    ASSERT_EQ(capture->QueryInterface(IID_IAMVideoProcAmp, procAmp.ReceiveVoid()), S_OK);
    for (LONG property = 0; property < 5; ++property) {
        SCOPED_TRACE(property);
        long low = 0, high = 0, delta = 0;
        // Takes the expected range from the card's decoder by a separate route through the host,
        // so the interface is compared with the driver's own numbers and not with constants copied
        // into the test.
        ASSERT_TRUE(testing::DecoderProcAmpRange(*host, card, property, &low, &high, &delta));
        LONG minimum = 0, maximum = 0, step = 0, preset = 0, caps = 0;
        ASSERT_EQ(procAmp->GetRange(property, &minimum, &maximum, &step, &preset, &caps), S_OK);
        EXPECT_EQ(minimum, low);
        EXPECT_EQ(maximum, high);
        EXPECT_EQ(step, delta);
    }
    // Clears the count again, since the calls above may have written to the decoder. The next
    // reading then belongs to the Set alone.
    testing::TakeDecoderWrites(*host, card, 0);
    // Sets property 1, the contrast, to 100 under manual control, which is flag 0x2. Both the
    // value and the flag must come back from Get.
    ASSERT_EQ(procAmp->Set(1, 100, 0x2), S_OK);
    EXPECT_GT(testing::TakeDecoderWrites(*host, card, 0), 0u);
    LONG value = 0;
    LONG flags = 0;
    ASSERT_EQ(procAmp->Get(1, &value, &flags), S_OK);
    EXPECT_EQ(value, 100);
    EXPECT_EQ(flags, 0x2);
}

// The adapter library hands the tuner's 56-byte frequency record as both the instance and the data: the
// driver gets the property header and the record (80 bytes) and tunes to the frequency in the data.
TEST_F(ProxyFilters, FrequencyRecordGoesAsInstanceAndDataAndTheDataTunes) {
    auto tuner = Bind(AM_KSCATEGORY_TVTUNER, L"Kelm Zq2 Tuner");
    ASSERT_TRUE(tuner);
    com::ComPtr<IKsPropertySet> set;
    ASSERT_EQ(tuner->QueryInterface(IID_IKsPropertySet, set.ReceiveVoid()), S_OK);
    constexpr GUID kTunerSet = com::GuidLiteral("{6A2E0605-28E4-11D0-A18C-00A0C9118956}");
    constexpr DWORD kFrequency = 4;
    // Builds the 56-byte record: 24 bytes left at zero, then seven 32-bit words, then 4 more zero
    // bytes. The frequency lands at offset 24, the exact-tuning word at 32 and the country at 48.
    auto record = [](std::uint32_t hertz) {
        std::array<std::uint8_t, 56> r{};
        const std::uint32_t words[] = {hertz, 0, 1 /* exact */, 0, 0, 0, 1 /* country */};
        std::memcpy(r.data() + 24, words, sizeof words);
        return r;
    };
    // The two records differ only in frequency, which makes the outcome tell which one was used:
    // 55250000 read back would mean the driver tuned by the instance, 175250000 that it tuned by
    // the data.
    auto instance = record(55250000);
    auto data = record(175250000);
    ASSERT_EQ(set->Set(kTunerSet, kFrequency, instance.data(), 56, data.data(), 56), S_OK);
    std::array<std::uint8_t, 56> now{};
    DWORD returned = 0;
    // Reads into a fresh record of zeros, so the frequency found comes from the driver and not
    // from a buffer used for the Set. The instance here is the 32 bytes after offset 24, not the
    // whole record.
    ASSERT_EQ(set->Get(kTunerSet, kFrequency, now.data() + 24, 32, now.data(), 56, &returned), S_OK);
    std::uint32_t hertz = 0;
    std::memcpy(&hertz, now.data() + 24, sizeof hertz);
    EXPECT_EQ(hertz, 175250000u);
}

}  // namespace
}  // namespace zq2avs
