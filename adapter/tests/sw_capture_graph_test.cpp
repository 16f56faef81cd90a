// The software capture channels in the live capture graph of a simulated card: what each channel connects
// by its streams and the tee kinds, the one-recorder and preview exclusions, a missing class at each step,
// the software encoder's settings as it received them, the streaming filter's blocks, and recordings that
// ffprobe reads while the preview keeps rendering.

#include "adapter/sw_capture_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "adapter/preview_graph.h"
#include "adapter/tests/live_graph_fixture.h"
#include "platform/com/object_base.h"
#include "platform/com/testing/failing_factory.h"
#include "platform/outside/interfaces.h"

namespace nuvra::testing {
namespace {

using dshow::testing::RecordingSink;

// Expected connection strings are built from this, because the listing shows the writer under the
// name the graph gave it and not under one chosen by the caller.
constexpr const char* kAsfWriterName = "0001";  // added without a name

// Null renderers made while it lives are recording sinks the test can look into.
class RecordingRenderers final {
  public:
    // Registering an in-process class object makes COM hand out this factory for the null
    // renderer's class, so the object has to exist before AddBranch creates its renderers.
    // Renderers created earlier are not in Made().
    RecordingRenderers() {
        factory_ = com::MakeObject<Factory>();
        EXPECT_EQ(CoRegisterClassObject(CLSID_NullRenderer, factory_.get(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie_),
                  S_OK);
    }
    // Ends the substitution, so later creations no longer come to this factory. A test therefore
    // keeps the object alive until it has counted its samples.
    ~RecordingRenderers() { CoRevokeClassObject(cookie_); }
    // The factory's own list by reference: it grows with every renderer created and is valid only
    // as long as this object.
    std::vector<com::ComPtr<RecordingSink>>& Made() { return factory_->made; }

  private:
    class Factory final : public com::ObjectBase<Factory, IClassFactory> {
      public:
        HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
            if (outer) {
                return CLASS_E_NOAGGREGATION;
            }
            // The list keeps its own reference, so a sink and the samples in it survive
            // RemoveBranch. The entry is made before the interface query, so it stays even if that
            // query fails.
            made.push_back(RecordingSink::Create());
            return made.back()->QueryInterface(iid, object);
        }
        // Nothing to count here: the factory's lifetime is held by factory_ and by the
        // registration.
        HRESULT LockServer(BOOL) override { return S_OK; }
        std::vector<com::ComPtr<RecordingSink>> made;
    };
    com::ComPtr<Factory> factory_;
    DWORD cookie_ = 0;
};

// What the graph listing should show for a channel: the recorder filter's name and the input pins
// its streams end on. The tests join these into strings of the form "filter.pin".
struct ChannelShape {
    int channel;
    const char* recorder;
    const char* videoInput;
    const char* audioInput;  // with video; alone it takes the first input
    const char* audioAloneInput;
};
// Only the AVI row has two different audio pins. Its mux numbers inputs in the order they are
// connected, so sound is on Input 02 behind video and on Input 01 when alone; the other recorders
// have an audio pin of their own.
constexpr ChannelShape kShapes[] = {
    {NUVRA_CH_SW_ASF, kAsfWriterName, "Video Input 01", "Audio Input 01", "Audio Input 01"},
    {NUVRA_CH_SW_AVI, "AVI Mux", "Input 01", "Input 02", "Input 01"},
    {NUVRA_CH_SW_MPEG, "Quenlor Software MPEG Encoder (MC)", "Video In", "Audio In", "Audio In"},
    {NUVRA_CH_SW_STREAM, "Quenlor Ostrel (A/V to ASF)", "Video In", "Audio In", "Audio In"},
};

// Holds the graph object under test over the fixture's live core. The channel records lie as raw
// bytes in b(), and a branch is built from what they contain at that moment, so a test writes its
// record first and calls AddBranch after.
class SwCaptureOnCard : public LiveGraphFixture {
  protected:
    void SetUp() override {
        // The base comes first: everything below uses the a(), b(), folder and core that it
        // prepares.
        LiveGraphFixture::SetUp();
        std::wcscpy(b()->wideRecordFile, folder.Windows("record").c_str());
        SetStreams(NUVRA_CH_SW_ASF, true, true);
        SetStreams(NUVRA_CH_SW_AVI, true, true);
        SetStreams(NUVRA_CH_SW_MPEG, true, true);
        SetStreams(NUVRA_CH_SW_STREAM, true, true);
        graph = std::make_unique<CSwCaptureGraph>(a(), b(), *core);
    }
    // Drops the graph object for the fixture. It may already be gone, as in the test that resets
    // it by hand; resetting an empty pointer does nothing.
    void ReleaseGraphs() override { graph.reset(); }

    // A channel's record with its stream flags and usable values elsewhere.
    void SetStreams(int channel, bool video, bool audio) {
        // The Windows Media and AVI records are made afresh on each call, while the other two
        // change only the flags in swMpeg and streamer, so values a test put there earlier are
        // kept.
        switch (channel) {
            case NUVRA_CH_SW_ASF: {
                NuvraAsfParams r{};
                r.videoOn = video;
                r.audioOn = audio;
                // All four records carry capture size 4, and the test over the stream combinations
                // expects to find that 4 in b()->captureSizeId after each build.
                r.captureSizeId = 4;
                r.videoBitRate = 800'000;
                r.videoBufferWindowMs = 3000;
                r.videoQuality = 80;
                // Size, frame rate and sound format come back in the Windows Media recording test,
                // which expects ffprobe to report 320, 240, 15/1 and 48000.
                r.width = 320;
                r.height = 240;
                r.framesPerSecond = 15;
                r.keyFrameSeconds = 4;
                r.audioFormat = 5;  // 48000 Hz
                std::memcpy(b()->encAsf, &r, sizeof r);
                break;
            }
            case NUVRA_CH_SW_AVI: {
                // The last value is the interleaving mode, the one the AVI recording test runs
                // from 0 to 3.
                const NuvraAviParams r{video, audio, 4, 1};
                std::memcpy(b()->encAvi, &r, sizeof r);
                break;
            }
            case NUVRA_CH_SW_MPEG:
                swMpeg.videoOn = video;
                swMpeg.audioOn = audio;
                std::memcpy(b()->encSwMpeg, &swMpeg, sizeof swMpeg);
                break;
            default:
                streamer.videoOn = video;
                streamer.audioOn = audio;
                streamer.captureSizeId = 4;
                std::memcpy(b()->encStreamer, &streamer, sizeof streamer);
                break;
        }
    }
    // Keeps the record in swMpeg as well as in b(), so a later SetStreams switches flags on this
    // record and does not bring back the usable defaults.
    void SetSwMpeg(const NuvraSwMpegParams& r) {
        swMpeg = r;
        std::memcpy(b()->encSwMpeg, &r, sizeof r);
    }

    // A record the encoder accepts, for tests to vary. It has two rates: with rateControl on,
    // block64 rules (3,000,000), and with it off, block821 (2,500,000). The tests tell them apart
    // by the file writer's bit rate.
    static NuvraSwMpegParams UsableSwMpeg() {
        NuvraSwMpegParams r{};
        r.videoOn = 1;
        r.audioOn = 1;
        r.preset = 64;
        r.captureSizeId = 4;
        r.videoStandard = 2;
        r.frameRateCode = 4;
        r.rateControl = 1;
        r.block64 = 3'000'000;
        r.block821 = 2'500'000;
        r.audioRateCode = 2;
        return r;
    }

    // Starts out usable because SetUp copies it into b() through SetStreams, which fills in
    // nothing but the flags.
    NuvraSwMpegParams swMpeg = UsableSwMpeg();
    NuvraStreamerParams streamer{};
    std::unique_ptr<CSwCaptureGraph> graph;
};

// Every channel with either tee kind by its streams: the tee's outputs feed the preview and the recorder,
// audio reaches the recorder through the capture converter, and removal leaves the core as it was.
TEST_F(SwCaptureOnCard, EachChannelByItsStreamsAndTheTeeKinds) {
    struct Streams {
        bool video;
        bool audio;
    };
    // Four channels, two tee kinds and four stream pairs make 32 passes; the 8 without any stream
    // must be refused. All passes share one graph object, so each has to end with the graph back
    // at coreOnly for the next to mean anything.
    for (const ChannelShape& shape : kShapes) {
        for (int teeKind : {1, 0}) {
            for (const Streams s :
                 {Streams{true, true}, Streams{true, false}, Streams{false, true}, Streams{false, false}}) {
                SCOPED_TRACE(::testing::Message() << shape.channel << " tee " << teeKind << " video "
                                                  << s.video << " audio " << s.audio);
                a()->videoTeeKind = teeKind;
                a()->audioTeeKind = teeKind;
                // For the Windows Media channel the adapter's own stream switches follow the
                // record's flags. For the others the switches stay on while the record varies, so
                // a stream left out of the recording still has to be played.
                const bool byConfiguration = shape.channel == NUVRA_CH_SW_ASF;
                a()->videoStreamOn = byConfiguration ? s.video : 1;
                a()->audioStreamOn = byConfiguration ? s.audio : 1;
                SetStreams(shape.channel, s.video, s.audio);
                const HRESULT hr = graph->AddBranch(shape.channel);
                // The per-channel arrays count from the Windows Media channel, which has slot 0;
                // the AVI channel has slot 1.
                const int slot = shape.channel - NUVRA_CH_SW_ASF;
                // With nothing to record the add fails and must leave neither filters nor a built
                // mark behind. There is no branch to remove, so the pass ends here.
                if (!s.video && !s.audio) {
                    EXPECT_EQ(hr, E_FAIL);
                    EXPECT_EQ(Now(), coreOnly);
                    EXPECT_EQ(b()->builtSwEncoder[slot], 0);
                    continue;
                }
                ASSERT_EQ(hr, S_OK);
                const std::vector<std::string> built = Now();
                // Any nonzero kind means the Smart Tee with its fixed Preview and Capture pins.
                // The Infinite Tee adds a numbered output as the previous one is connected, so
                // Output1 on the preview and Output2 on the recorder also fix the order: preview
                // first.
                const std::string tee = teeKind ? "Smart Tee" : "Infinite Tee";
                const std::string preview = teeKind ? ".Preview" : ".Output1";
                const std::string capture = teeKind ? ".Capture" : ".Output2";
                const std::string videoTee = tee + " (Video)";
                const std::string audioTee = tee + " (Audio)";
                const std::string recorder = shape.recorder;
                // Comparing with the flag checks both ways: the connection must exist when the
                // stream is on and must be absent when it is off.
                EXPECT_EQ(Has(built, "Analog Capture.Preview -> " + videoTee + ".Input"), s.video);
                EXPECT_EQ(Has(built, videoTee + preview + " -> Null Renderer.In"), s.video);
                EXPECT_EQ(Has(built, videoTee + capture + " -> " + recorder + "." + shape.videoInput),
                          s.video);
                EXPECT_EQ(Has(built, "Analog Capture.PCM Out -> " + audioTee + ".Input"), s.audio);
                EXPECT_EQ(Has(built, audioTee + preview + " -> ACM Wrapper (Preview).Input"), s.audio);
                EXPECT_EQ(Has(built, audioTee + capture + " -> ACM Wrapper (Capture).Input"), s.audio);
                // With sound alone the pin may differ: for AVI this expects Input 01 in place of
                // Input 02.
                EXPECT_EQ(Has(built, "ACM Wrapper (Capture).Output -> " + recorder + "." +
                                         (s.video ? shape.audioInput : shape.audioAloneInput)),
                          s.audio);
                // Left out for Windows Media, where a stream that is off in the record is off in
                // the adapter's switches too and so has no preview to look for.
                if (!byConfiguration) {
                    // The other stream still plays, straight from the capture filter.
                    EXPECT_EQ(Has(built, "Analog Capture.Preview -> Null Renderer.In"), !s.video);
                    EXPECT_EQ(Has(built, "Analog Capture.PCM Out -> ACM Wrapper (Preview).Input"), !s.audio);
                }
                EXPECT_EQ(b()->builtSwEncoder[slot], 1);
                EXPECT_EQ(b()->captureSizeId, 4);
                // Adding the channel that is already built succeeds and changes nothing, whereas
                // adding a different one fails, as ThePreviewPinHasOneOwner shows.
                EXPECT_EQ(graph->AddBranch(shape.channel), S_OK) << "built already";
                EXPECT_EQ(Now(), built);
                EXPECT_EQ(graph->RemoveBranch(), S_OK);
                EXPECT_EQ(Now(), coreOnly);
                EXPECT_EQ(b()->builtSwEncoder[slot], 0);
                // The shared pointers must be cleared along with the filters, or other users of
                // b() would find renderers that have left the graph.
                EXPECT_EQ(b()->videoRenderer, nullptr);
                EXPECT_EQ(b()->audioRenderer, nullptr);
            }
        }
    }
}

// Other code reaches a recorder through pointers in b(), a different one for each kind of
// recorder. Each must be set while its branch stands and null once the branch is removed.
TEST_F(SwCaptureOnCard, RecordersAreHeldWhereTheControllersFindThem) {
    EXPECT_EQ(b()->pictureTarget, 0) << "picture levels act on the capture pin";
    ASSERT_EQ(graph->AddBranch(NUVRA_CH_SW_ASF), S_OK);
    EXPECT_EQ(b()->asfWriter, graph->Recorder());
    EXPECT_EQ(graph->RemoveBranch(), S_OK);
    EXPECT_EQ(b()->asfWriter, nullptr);
    ASSERT_EQ(graph->AddBranch(NUVRA_CH_SW_AVI), S_OK);
    EXPECT_TRUE(Has(Now(), "AVI Mux.AVI Out -> MS File Writer.In"));
    ASSERT_NE(b()->aviFileWriter, nullptr);
    com::ComPtr<IFileSinkFilter> sink;
    // Asking for the file sink interface shows that the pointer leads to a live file writer and is
    // not merely nonzero.
    ASSERT_EQ(b()->aviFileWriter->QueryInterface(IID_IFileSinkFilter, sink.ReceiveVoid()), S_OK);
    EXPECT_EQ(graph->RemoveBranch(), S_OK);
    EXPECT_EQ(b()->aviFileWriter, nullptr);
    ASSERT_EQ(graph->AddBranch(NUVRA_CH_SW_MPEG), S_OK);
    EXPECT_TRUE(Has(Now(), "Quenlor Software MPEG Encoder (MC).MPEG Out -> Quenlor File Writer.Input"));
    EXPECT_NE(b()->fileWriterControl, nullptr);
    EXPECT_EQ(graph->RemoveBranch(), S_OK);
    EXPECT_EQ(b()->fileWriterControl, nullptr);
    EXPECT_EQ(Now(), coreOnly);
}

// One recorder at a time, and never beside the preview: all take the capture filter's preview pin.
TEST_F(SwCaptureOnCard, ThePreviewPinHasOneOwner) {
    // Works on the same a(), b() and core as the graph object, and that shared state is how each
    // learns that the other has the pin. Being local, it is destroyed before the fixture takes the
    // core down.
    CPreviewGraph preview(a(), b(), *core);
    ASSERT_EQ(graph->AddBranch(NUVRA_CH_SW_AVI), S_OK);
    const std::vector<std::string> recording = Now();
    // A refused add must be free of side effects: the running branch keeps its exact connections
    // and the refused channel gets no built mark.
    EXPECT_EQ(graph->AddBranch(NUVRA_CH_SW_MPEG), E_FAIL);
    EXPECT_EQ(preview.AddBranch(0), E_FAIL);
    EXPECT_EQ(Now(), recording);
    EXPECT_EQ(b()->builtPreview, 0);
    EXPECT_EQ(b()->builtSwEncoder[NUVRA_CH_SW_MPEG - NUVRA_CH_SW_ASF], 0);
    EXPECT_EQ(graph->RemoveBranch(), S_OK);

    // The same exclusion from the other side: with the preview built, all four recording channels
    // are turned away.
    ASSERT_EQ(preview.AddBranch(0), S_OK);
    const std::vector<std::string> previewing = Now();
    for (const ChannelShape& shape : kShapes) {
        EXPECT_EQ(graph->AddBranch(shape.channel), E_FAIL) << shape.channel;
    }
    EXPECT_EQ(Now(), previewing);
    EXPECT_EQ(preview.RemoveBranch(), S_OK);
    EXPECT_EQ(Now(), coreOnly);

    // Slot 1 is the AVI channel. Nothing is built at this point, so the refusal can come only from
    // the availability mark and not from a pin in use.
    a()->availableSwEncoder[1] = 0;
    EXPECT_EQ(graph->AddBranch(NUVRA_CH_SW_AVI), E_FAIL) << "unavailable";
    EXPECT_EQ(graph->AddBranch(63), E_FAIL);
    EXPECT_EQ(Now(), coreOnly);
}

// The adapter releases the core before its graph objects: a channel still built then lets go of its filters
// without touching the released graph.
TEST_F(SwCaptureOnCard, ACoreReleasedUnderABuiltChannel) {
    ASSERT_EQ(graph->AddBranch(NUVRA_CH_SW_MPEG), S_OK);
    // The order is the point of the test: the core goes first while the branch is still marked
    // built, and the destructor in the next step must then only drop its references and clear b().
    ASSERT_EQ(core->ReleaseCore(), S_OK);
    graph.reset();
    EXPECT_EQ(b()->fileWriter, nullptr);
    EXPECT_EQ(b()->videoRenderer, nullptr);
    EXPECT_EQ(b()->builtSwEncoder[NUVRA_CH_SW_MPEG - NUVRA_CH_SW_ASF], 0);
}

// A class missing at any step fails the add with its creation error and takes everything out again.
TEST_F(SwCaptureOnCard, AMissingClassAtEachStepLeavesTheGraphAsItWas) {
    // A channel to build and the class whose creation is made to fail. The AVI channel stands in
    // for the steps the channels have in common, namely tee, renderer and audio converter; the
    // other channels add only the classes of their own.
    struct Case {
        int channel;
        CLSID clsid;
    };
    const Case cases[] = {
        {NUVRA_CH_SW_AVI, CLSID_SmartTee},         {NUVRA_CH_SW_AVI, CLSID_NullRenderer},
        {NUVRA_CH_SW_AVI, CLSID_ACMWrapper},       {NUVRA_CH_SW_AVI, CLSID_AviDest},
        {NUVRA_CH_SW_AVI, CLSID_FileWriter},       {NUVRA_CH_SW_ASF, CLSID_WMAsfWriter},
        {NUVRA_CH_SW_ASF, CLSID_WMProfileManager}, {NUVRA_CH_SW_MPEG, CLSID_QnSoftwareMpegEncoder},
        {NUVRA_CH_SW_MPEG, CLSID_QnFileWriter},    {NUVRA_CH_SW_STREAM, CLSID_QnStreamingFilter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        // Made inside the loop so that each case has one failing class of its own. The error is a
        // specific one, so the check below also shows that AddBranch passes the creation error on
        // and does not turn it into E_FAIL.
        com::testing::FailingFactory absent(c.clsid, REGDB_E_CLASSNOTREG);
        EXPECT_EQ(graph->AddBranch(c.channel), REGDB_E_CLASSNOTREG);
        EXPECT_EQ(Now(), coreOnly);
        EXPECT_EQ(b()->builtSwEncoder[c.channel - NUVRA_CH_SW_ASF], 0);
        EXPECT_EQ(b()->videoRenderer, nullptr);
        EXPECT_EQ(graph->Recorder(), nullptr);
    }
    // The Windows Media record without streams fails at its profile.
    SetStreams(NUVRA_CH_SW_ASF, false, false);
    EXPECT_EQ(graph->AddBranch(NUVRA_CH_SW_ASF), E_FAIL);
    EXPECT_EQ(Now(), coreOnly);
}

// Copies the bytes because the settings are packed: offsets such as 869 and 1029 are not aligned
// for a 32-bit read through a pointer. There is no bounds check, so the caller answers for the
// offset.
LONG ReadInt(const BYTE* block, std::size_t offset) {
    std::int32_t value = 0;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}
// The same for eight bytes, needed for offsets such as 821 and 829.
double ReadDouble(const BYTE* block, std::size_t offset) {
    double value = 0;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}

// The encoder's settings block as the encoder holds it after the branch is built, against the record.
TEST_F(SwCaptureOnCard, SoftwareEncoderGetsTheRecordsValues) {
    // One record variation with what the encoder should receive for it. The first four members go
    // into the record; the last three are expected results.
    struct Row {
        int preset;
        int standard;
        int frameRateCode;
        int audioMode;
        LONG firstFamily;
        LONG presetGiven;
        double frameRate;
    };
    // Preset 64 arrives unchanged with first-family 1, while 70 arrives as 38, which is 32 less,
    // with 0. Frame rate code 0 takes the rate of the standard, 25 for 1 and 29.97 for 2; any
    // other code decides alone, so code 1 under standard 2 gives 23.976.
    const Row rows[] = {
        {64, 1, 0, 1, 1, 64, 25}, {70, 2, 0, 0, 0, 38, 29.97}, {64, 2, 1, 2, 1, 64, 23.976},
        {70, 1, 2, 0, 0, 38, 24}, {64, 2, 3, 1, 1, 64, 25},    {70, 1, 4, 0, 0, 38, 29.97},
        {64, 2, 5, 1, 1, 64, 30}, {70, 1, 6, 0, 0, 38, 50},    {64, 2, 7, 1, 1, 64, 59.94},
        {70, 1, 8, 0, 0, 38, 60},
    };
    LONG width = 0;
    LONG height = 0;
    {
        // The expected picture size comes from the live capture pin, since the encoder has to
        // follow that and the record holds no width or height. The height may be negative for
        // top-down pictures, hence the absolute value.
        AM_MEDIA_TYPE* type = nullptr;
        ASSERT_EQ(b()->captureConfig->GetFormat(&type), S_OK);
        const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
        width = info->bmiHeader.biWidth;
        height = std::abs(info->bmiHeader.biHeight);
        // GetFormat allocates both the structure and its format block, so both are freed: first
        // the block inside, then the structure.
        nuvra::FreeMediaType(*type);
        CoTaskMemFree(type);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "preset " << row.preset << " rate code " << row.frameRateCode);
        NuvraSwMpegParams r = UsableSwMpeg();
        r.preset = row.preset;
        r.presetKind = 5;
        r.videoStandard = row.standard;
        r.frameRateCode = row.frameRateCode;
        // Each of these fields gets its own number as its value, so a field copied to the wrong
        // offset shows up at once in the comparison below.
        r.block32 = 32;
        r.block36 = 36;
        r.block48 = 48;
        r.block72 = 72;
        r.block829 = 829;
        r.block92 = 92;
        r.block108 = 108;
        r.block16 = 16;
        r.block12 = 12;
        r.block28 = 28;
        // Flags are checked for being reduced to 0 or 1: 7 and -1 must both arrive as 1, and 0 as
        // 0.
        r.flag96 = 7;
        r.flag100 = 0;
        r.flag416 = -1;
        // The first three distinct audio values must arrive unchanged when the mode is not 0,
        // while 30, 0 and 32 further down must arrive as 1, 0 and 1.
        r.audioA = 26;
        r.audioMode = row.audioMode;
        r.audioC = 28;
        r.audioD = 29;
        r.audioF = 30;
        r.audioG = 0;
        r.audioH = 32;
        r.audioAltA = 0;
        r.audioAltB = 34;
        r.audioRateCode = 1;
        SetSwMpeg(r);
        ASSERT_EQ(graph->AddBranch(NUVRA_CH_SW_MPEG), S_OK);
        com::ComPtr<IQnSoftwareEncoderScript> script;
        com::ComPtr<IQnSoftwareEncoderSettings> settings;
        ASSERT_EQ(graph->Recorder()->QueryInterface(IID_IQnSoftwareEncoderScript, script.ReceiveVoid()),
                  S_OK);
        ASSERT_EQ(graph->Recorder()->QueryInterface(IID_IQnSoftwareEncoderSettings, settings.ReceiveVoid()),
                  S_OK);
        // The arguments of the encoder's initialization: the preset kind as given, 1 for standard
        // 1 and otherwise 0, then the two values derived from the preset.
        LONG init[4] = {};
        ASSERT_EQ(script->GetInitialize(init), S_OK);
        EXPECT_EQ(init[0], 5);
        EXPECT_EQ(init[1], row.standard == 1 ? 1 : 0);
        EXPECT_EQ(init[2], row.firstFamily);
        EXPECT_EQ(init[3], row.presetGiven);
        // Read in place and not freed here. The interface pointers above keep the encoder alive
        // for the whole pass, and the next row gets a newly built one.
        BYTE* block = nullptr;
        ASSERT_EQ(settings->GetSettings(&block), S_OK);
        // Offset and expected value. Offset 52 keeps the code as the record has it, even 0, while
        // the resolved rate is at 56. The picture size is written twice, at 408 and 412 and again
        // at 869 and 873. Audio rate code 1 becomes 44100 at 1029.
        const std::pair<std::size_t, LONG> ints[] = {
            {12, 12},
            {16, 16},
            {28, 28},
            {32, 32},
            {36, 36},
            {48, 48},
            {52, row.frameRateCode},
            {88, 1},
            {92, 92},
            {96, 1},
            {100, 0},
            {108, 108},
            {392, row.standard},
            {408, width},
            {412, height},
            {416, 1},
            {544, 0},
            {869, width},
            {873, height},
            {881, row.audioMode},
            {1029, 44100},
        };
        for (const auto& [offset, value] : ints) {
            EXPECT_EQ(ReadInt(block, offset), value) << "offset " << offset;
        }
        // The tolerance is tight enough to tell 29.97 from 30000/1001, which differ by about
        // 0.00003: the settings hold the decimal figure.
        EXPECT_NEAR(ReadDouble(block, 56), row.frameRate, 1e-9);
        EXPECT_EQ(ReadDouble(block, 64), 3'000'000.0);
        EXPECT_EQ(ReadDouble(block, 72), 72.0);
        EXPECT_EQ(ReadDouble(block, 821), 2'500'000.0);
        EXPECT_EQ(ReadDouble(block, 829), 829.0);
        const LONG audio[] = {ReadInt(block, 877), ReadInt(block, 889), ReadInt(block, 893),
                              ReadInt(block, 901), ReadInt(block, 905), ReadInt(block, 909)};
        // Mode 0 must leave this whole group at zero although the record has values for it; two
        // other offsets, 885 and 897, are filled in its place.
        if (row.audioMode != 0) {
            EXPECT_EQ(std::vector<LONG>(std::begin(audio), std::end(audio)),
                      (std::vector<LONG>{26, 28, 29, 1, 0, 1}));
        } else {
            EXPECT_EQ(std::vector<LONG>(std::begin(audio), std::end(audio)),
                      (std::vector<LONG>{0, 0, 0, 0, 0, 0}));
            EXPECT_EQ(ReadInt(block, 885), 1);
            EXPECT_EQ(ReadInt(block, 897), 128);
        }
        BYTE* streams = nullptr;
        ASSERT_EQ(settings->GetStreamBlock(&streams), S_OK);
        EXPECT_EQ((std::vector<LONG>{ReadInt(streams, 0), ReadInt(streams, 4), ReadInt(streams, 20),
                                     ReadInt(streams, 24), ReadInt(streams, 28)}),
                  (std::vector<LONG>{1, 1, 0, 1, 0}));
        // Without the removal the next AddBranch would report success for a channel already built,
        // and the next row's record would never reach an encoder.
        EXPECT_EQ(graph->RemoveBranch(), S_OK);
    }
}

// Rate control off: the other rate rules and block 544 says so; a refused block fails the branch.
TEST_F(SwCaptureOnCard, SoftwareEncoderRateControlAndARefusedBlock) {
    // Switching rate control off flips two values at once, 544 to 1 and 88 to 0, the reverse of
    // the table in the test above.
    NuvraSwMpegParams r = UsableSwMpeg();
    r.rateControl = 0;
    SetSwMpeg(r);
    ASSERT_EQ(graph->AddBranch(NUVRA_CH_SW_MPEG), S_OK);
    com::ComPtr<IQnSoftwareEncoderSettings> settings;
    ASSERT_EQ(graph->Recorder()->QueryInterface(IID_IQnSoftwareEncoderSettings, settings.ReceiveVoid()),
              S_OK);
    BYTE* block = nullptr;
    ASSERT_EQ(settings->GetSettings(&block), S_OK);
    EXPECT_EQ(ReadInt(block, 544), 1);
    EXPECT_EQ(ReadInt(block, 88), 0);
    // The cast makes no interface query, so it relies on b() holding exactly this interface
    // pointer. No reference is taken either; the pointer is good only until RemoveBranch.
    auto* writer = static_cast<IQnFileWriter*>(b()->fileWriterControl);
    ASSERT_NE(writer, nullptr);
    LONGLONG rate = 0;
    ASSERT_EQ(writer->GetBitRate(&rate), S_OK);
    // With control off the rate comes from block821: 2,500,000 + 256,000 = 2,756,000. With it on,
    // the same sum starts from block64 and gives 3,256,000.
    EXPECT_EQ(rate, 2'500'000 + 256'000) << "the writer's rate follows the rate that rules";
    EXPECT_EQ(graph->RemoveBranch(), S_OK);

    // Rate control is still off in this record, so block821 is the rate that counts. The encoder's
    // own error must come back from AddBranch, with the half-built branch taken out again.
    r.block821 = 1;  // a rate the encoder refuses
    SetSwMpeg(r);
    EXPECT_EQ(graph->AddBranch(NUVRA_CH_SW_MPEG), E_INVALIDARG);
    EXPECT_EQ(Now(), coreOnly);
}

// Gives nearly every field a number of its own, so each block shows which fields it was put
// together from and in what order. The capture size is in none of the four.
TEST_F(SwCaptureOnCard, StreamingFilterGetsItsFourBlocks) {
    // Zero and nonzero choices are encoded differently in the last block: 0 becomes the pair 0, 0
    // and 3 becomes 1, 2, that is a switch and the choice less one.
    for (int choice : {0, 3}) {
        SCOPED_TRACE(choice);
        NuvraStreamerParams r{};
        r.blockA[0] = 100;
        r.blockA[1] = 101;
        r.videoOn = 1;
        r.audioOn = 1;
        r.blockB1 = 104;
        r.captureSizeId = 4;
        for (int i = 0; i < 5; ++i) {
            r.blockC[i] = 106 + i;
        }
        for (int i = 0; i < 8; ++i) {
            r.blockD2[i] = 111 + i;
        }
        r.blockDChoice = choice;
        r.blockD12[0] = 120;
        r.blockD12[1] = 121;
        r.blockD12[2] = 122;
        r.blockD0[0] = 123;
        r.blockD0[1] = 124;
        std::memcpy(b()->encStreamer, &r, sizeof r);
        ASSERT_EQ(graph->AddBranch(NUVRA_CH_SW_STREAM), S_OK);
        com::ComPtr<IQnStreamerScript> script;
        ASSERT_EQ(graph->Recorder()->QueryInterface(IID_IQnStreamerScript, script.ReceiveVoid()), S_OK);
        // The count goes in as the room available and comes back as the number of values, to which
        // the vector is cut. Room for 16 is enough: the longest block has 2 + 8 + 2 + 3 = 15.
        auto blockOf = [&](LONG n) {
            std::vector<LONG> values(16);
            LONG count = 16;
            EXPECT_EQ(script->GetBlock(n, values.data(), &count), S_OK);
            values.resize(static_cast<std::size_t>(count));
            return values;
        };
        EXPECT_EQ(blockOf(0), (std::vector<LONG>{100, 101}));
        EXPECT_EQ(blockOf(1), (std::vector<LONG>{1, 104, 1, 1}));
        EXPECT_EQ(blockOf(2), (std::vector<LONG>{106, 107, 108, 109, 110}));
        // The block does not follow the order in which the record is filled above: blockD0 leads,
        // then come the eight of blockD2, the encoded choice and the three of blockD12.
        EXPECT_EQ(blockOf(3), (std::vector<LONG>{123, 124, 111, 112, 113, 114, 115, 116, 117, 118,
                                                 choice ? 1 : 0, choice ? choice - 1 : 0, 120, 121, 122}));
        EXPECT_EQ(graph->RemoveBranch(), S_OK);
    }
}

// Adds real recording to the fixture: the card delivers samples, the graph runs for a while, and
// the finished file is read with ffprobe.
class SwRecordingOnCard : public SwCaptureOnCard {
  protected:
    void SetUp() override {
        // Has to be set before the base SetUp, so that the fixture finds it while it prepares the
        // card.
        streaming = true;
        SwCaptureOnCard::SetUp();
    }
    // Runs the live graph while the card streams for `ms`, letting a writer finish before the stop.
    void Record(int ms) {
        // Borrowed from b(), so not released here. A failed assertion in this helper leaves only
        // the helper; the calling test goes on to its own checks.
        IMediaControl* control = b()->graphControl[0];
        ASSERT_NE(control, nullptr);
        // Run may return S_FALSE while filters are still starting, which counts as success here.
        // After a real failure some filters may already be running, hence the Stop before giving
        // up.
        if (FAILED(control->Run())) {
            control->Stop();
            FAIL() << "the graph did not run";
        }
        Stream(ms);
        ASSERT_EQ(graph->FinishRecord(), S_OK);
        ASSERT_EQ(control->Stop(), S_OK);
    }
    // Sets the name the recorder will write to and returns the same file as a host path for
    // ffprobe. It has to be called before AddBranch, which is when the branch is set up with its
    // file.
    std::filesystem::path RecordFile(const char* name) {
        std::wcscpy(b()->wideRecordFile, folder.Windows(name).c_str());
        return folder.Host(name);
    }
    // Adds up all sinks made so far, whatever stream they render. The tests call it once Record
    // has stopped the graph, so the count no longer moves.
    static std::size_t Rendered(RecordingRenderers& renderers) {
        std::size_t samples = 0;
        for (auto& sink : renderers.Made()) {
            samples += sink->Samples().size();
        }
        return samples;
    }
};

// The Windows Media file has the profile's two streams at the record's size and rate, and the preview kept
// rendering beside it.
TEST_F(SwRecordingOnCard, WindowsMediaFileOfTheRecord) {
    for (int teeKind : {1, 0}) {
        SCOPED_TRACE(teeKind);
        a()->videoTeeKind = teeKind;
        a()->audioTeeKind = teeKind;
        // Created before AddBranch so that the branch gets recording sinks, and anew for each tee
        // kind so that the count starts from zero.
        RecordingRenderers renderers;
        // A separate name per pass, so a file left by the first tee kind cannot satisfy the checks
        // for the second.
        const std::filesystem::path file = RecordFile(teeKind ? "smart.asf" : "infinite.asf");
        ASSERT_EQ(graph->AddBranch(NUVRA_CH_SW_ASF), S_OK);
        com::ComPtr<IConfigAsfWriter> writerConfig;
        ASSERT_EQ(graph->Recorder()->QueryInterface(IID_IConfigAsfWriter, writerConfig.ReceiveVoid()), S_OK);
        com::ComPtr<IWMProfile> profile;
        ASSERT_EQ(writerConfig->GetCurrentProfile(profile.Receive()), S_OK);
        // Profile stream numbers start at 1, unlike the zero-based indexes that ffprobe reports
        // for the file further down.
        for (WORD number : {1, 2}) {
            com::ComPtr<IWMStreamConfig> stream;
            ASSERT_EQ(profile->GetStreamByNumber(number, stream.Receive()), S_OK);
            GUID type{};
            EXPECT_EQ(stream->GetStreamType(&type), S_OK);
            EXPECT_EQ(type, number == 1 ? WMMEDIATYPE_Video : WMMEDIATYPE_Audio);
            WCHAR name[32] = {};
            // Goes in as the buffer's capacity in characters and comes back as the length of the
            // name.
            WORD length = 32;
            EXPECT_EQ(stream->GetConnectionName(name, &length), S_OK);
            EXPECT_EQ(std::wstring(name), number == 1 ? L"Stream Video" : L"Stream Audio");
        }
        Record(2000);
        EXPECT_GT(Rendered(renderers), 10u) << "the preview goes on while recording";
        EXPECT_EQ(graph->RemoveBranch(), S_OK);
        ASSERT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(dshow_test::Probe(file, "format", "format_name"), "asf");
        // The file numbers its streams in index order from 1: video 1, audio 2, as the profile has them.
        EXPECT_EQ(dshow_test::Probe(file, "v:0", "index"), "0");
        EXPECT_EQ(dshow_test::Probe(file, "a:0", "index"), "1");
        EXPECT_EQ(dshow_test::Probe(file, "v:0", "width"), "320");
        EXPECT_EQ(dshow_test::Probe(file, "v:0", "height"), "240");
        EXPECT_EQ(dshow_test::Probe(file, "v:0", "r_frame_rate"), "15/1");
        EXPECT_EQ(dshow_test::Probe(file, "a:0", "sample_rate"), "48000");
    }
}

// The AVI file carries the preview pin's pictures uncompressed and the PCM sound, whatever the interleaving.
TEST_F(SwRecordingOnCard, AviFileOfThePreviewPinsFormat) {
    // The four values of the interleaving mode. Each is read back from the mux before recording,
    // and each writes a file of its own.
    for (int mode = 0; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        const NuvraAviParams r{1, 1, 4, mode};
        std::memcpy(b()->encAvi, &r, sizeof r);
        RecordingRenderers renderers;
        const std::filesystem::path file = RecordFile(("record" + std::to_string(mode) + ".avi").c_str());
        ASSERT_EQ(graph->AddBranch(NUVRA_CH_SW_AVI), S_OK);
        com::ComPtr<IConfigInterleaving> interleaving;
        ASSERT_EQ(graph->Recorder()->QueryInterface(IID_IConfigInterleaving, interleaving.ReceiveVoid()),
                  S_OK);
        InterleavingMode set = INTERLEAVE_NONE;
        ASSERT_EQ(interleaving->get_Mode(&set), S_OK);
        EXPECT_EQ(set, mode);
        // The expected size is the one the branch negotiated, available once AddBranch has
        // succeeded. It is kept as text because ffprobe's answers are compared as text.
        const auto* video = reinterpret_cast<const VIDEOINFOHEADER*>(b()->streamFormat.video.pbFormat);
        ASSERT_NE(video, nullptr);
        const std::string width = std::to_string(video->bmiHeader.biWidth);
        const std::string height = std::to_string(std::abs(video->bmiHeader.biHeight));
        Record(1000);
        EXPECT_GT(Rendered(renderers), 5u);
        EXPECT_EQ(graph->RemoveBranch(), S_OK);
        EXPECT_EQ(dshow_test::Probe(file, "format", "format_name"), "avi");
        EXPECT_EQ(dshow_test::Probe(file, "v:0", "codec_name"), "rawvideo");
        EXPECT_EQ(dshow_test::Probe(file, "v:0", "width"), width);
        EXPECT_EQ(dshow_test::Probe(file, "v:0", "height"), height);
        EXPECT_EQ(dshow_test::Probe(file, "a:0", "codec_name"), "pcm_s16le");
    }
}

// The software encoder's program stream at the capture pin's picture size, cut by the writer at the record
// limit, with the writer's rate from the record.
TEST_F(SwRecordingOnCard, SoftwareMpegFileIsAProgramStream) {
    const std::filesystem::path file = RecordFile("record.mpg");
    // Set before the branch is built. Two seconds at the nominal 3,256,000 bits per second come to
    // about 814,000 bytes, so the recording runs well past the limit and the cut really takes
    // place.
    b()->recordLimit = 100'000;
    ASSERT_EQ(graph->AddBranch(NUVRA_CH_SW_MPEG), S_OK);
    auto* writer = static_cast<IQnFileWriter*>(b()->fileWriterControl);
    LONGLONG rate = 0;
    ASSERT_EQ(writer->GetBitRate(&rate), S_OK);
    EXPECT_EQ(rate, 3'000'000 + 256'000);
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(b()->captureConfig->GetFormat(&type), S_OK);
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    const std::string width = std::to_string(info->bmiHeader.biWidth);
    const std::string height = std::to_string(std::abs(info->bmiHeader.biHeight));
    nuvra::FreeMediaType(*type);
    CoTaskMemFree(type);
    Record(2000);
    EXPECT_EQ(graph->RemoveBranch(), S_OK);
    ASSERT_TRUE(std::filesystem::exists(file));
    // Exact equality, not an upper bound: the writer fills the file to the last permitted byte,
    // even if that cuts the stream in the middle.
    EXPECT_EQ(std::filesystem::file_size(file), 100'000u) << "a plain file stops at its limit";
    EXPECT_EQ(dshow_test::Probe(file, "format", "format_name"), "mpeg");
    EXPECT_EQ(dshow_test::Probe(file, "v:0", "codec_name"), "mpeg2video");
    EXPECT_EQ(dshow_test::Probe(file, "v:0", "width"), width);
    EXPECT_EQ(dshow_test::Probe(file, "v:0", "height"), height);
    // Frame rate code 4 is 29.97 in the encoder's settings, but the MPEG stream itself expresses
    // that rate as the fraction 30000/1001.
    EXPECT_EQ(dshow_test::Probe(file, "v:0", "r_frame_rate"), "30000/1001");
    EXPECT_EQ(dshow_test::Probe(file, "a:0", "sample_rate"), "48000");
}

}  // namespace
}  // namespace nuvra::testing
