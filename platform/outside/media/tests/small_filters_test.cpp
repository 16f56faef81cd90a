// The video data transformer (pass-through, frame grab, stored settings, the value source) and the thin
// streaming filter (blocks of fixed lengths, samples counted), fed from the test's thread.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dshow/tests/system_filter_helpers.h"
#include "platform/outside/media/tests/outside_env.h"

namespace {

using dshow::testing::RecordingSink;
using dshow::testing::ScriptedSource;
using dshow_test::PinOf;

constexpr LONG kWidth = 8;
constexpr LONG kHeight = 4;
// 8 * 4 pixels at two bytes each: 64 bytes.
constexpr size_t kPicture = kWidth * kHeight * 2;

// The encoders' picture type without a frame time.
CMediaType Yuy2() {
    CMediaType mt = outside_test::Yuy2Type(kWidth, kHeight);
    // The type is returned by value, so clearing the time changes this copy alone.
    reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame = 0;
    return mt;
}

// Keeps each raised value in order. The vector has no lock, which suits these tests because the
// samples are pushed from the test's own thread.
class RecordingValueSource final : public IQnValueSource {
  public:
    HRESULT RaiseValue(LONG value) override {
        values.push_back(value);
        return S_OK;
    }
    std::vector<LONG> values;
};

// Members are built in this order, and later ones use earlier ones. The environment comes first so
// that it is destroyed last, after every filter has been released and its leak count can match.
struct TransformerRig {
    outside_test::Environment env;
    com::ComPtr<IGraphBuilder> graph = env.NewGraph();
    com::ComPtr<ScriptedSource> source =
        ScriptedSource::Create(Yuy2(), {4, static_cast<LONG>(kPicture), 1, 0});
    com::ComPtr<IBaseFilter> transformer = outside_test::Create(CLSID_QnVideoDataTransformer);
    com::ComPtr<RecordingSink> sink = RecordingSink::Create();
    com::ComPtr<IQnVideoDataTransformer> control = transformer.As<IQnVideoDataTransformer>();

    // Kept apart from construction so that a test can question or set up the transformer while it
    // is unconnected. A failed ASSERT in here returns to the test, which carries on.
    void Connect() {
        graph->AddFilter(source.get(), L"Source");
        graph->AddFilter(transformer.get(), L"Quenlor Video Data Transformer");
        graph->AddFilter(sink.get(), L"Sink");
        ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), PinOf(transformer.get(), L"XForm In"), nullptr),
                  S_OK);
        ASSERT_EQ(
            graph->ConnectDirect(PinOf(transformer.get(), L"XForm Out"), PinOf(sink.get(), L"In"), nullptr),
            S_OK);
        ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
    }
    // Stops the graph while the filters still exist, also when a failed ASSERT has ended the test
    // early.
    ~TransformerRig() { graph.As<IMediaControl>()->Stop(); }
};

// Bytes count up from the seed, so Picture(1) and Picture(2) differ in every byte and a mixed-up
// picture cannot pass.
std::vector<BYTE> Picture(BYTE seed) {
    std::vector<BYTE> p(kPicture);
    for (size_t i = 0; i < p.size(); ++i) {
        p[i] = static_cast<BYTE>(seed + i);
    }
    return p;
}

TEST(DataTransformer, GrabsTheNextPictureAndPassesEveryOne) {
    TransformerRig rig;
    QnFrameFormat format{};
    // The format comes from the connection, so there is none to report yet.
    EXPECT_EQ(rig.control->GetFrameFormat(&format), VFW_E_NOT_CONNECTED);
    rig.Connect();
    ASSERT_EQ(rig.control->GetFrameFormat(&format), S_OK);
    EXPECT_EQ(format.bitCount, 16u);
    EXPECT_EQ(format.bytesPerPixel, 2u);
    EXPECT_EQ(format.width, static_cast<DWORD>(kWidth));
    EXPECT_EQ(format.height, static_cast<DWORD>(kHeight));
    // The 0xEE filling and the 9 below are values the test does not expect, so an answer that was
    // never written shows.
    std::vector<BYTE> grab(kPicture, 0xEE);
    LONG done = 9;
    // Only a pointer is passed: the buffer must hold a whole picture and stay alive until the grab
    // is done.
    ASSERT_EQ(rig.control->ArmGrab(1, grab.data()), S_OK);
    ASSERT_EQ(rig.control->IsGrabDone(&done), S_OK);
    EXPECT_EQ(done, 0);
    ASSERT_EQ(rig.source->Push(Picture(1)), S_OK);
    ASSERT_EQ(rig.source->Push(Picture(2)), S_OK);
    ASSERT_EQ(rig.control->IsGrabDone(&done), S_OK);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(grab, Picture(1)) << "the picture after arming, and only it";
    const auto samples = rig.sink->Samples();
    // Grabbing takes nothing from the stream: both pictures still reach the sink.
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[1].data, Picture(2));
    // A null buffer is fine for disarming and an error for arming.
    ASSERT_EQ(rig.control->ArmGrab(0, nullptr), S_OK);
    EXPECT_EQ(rig.control->ArmGrab(1, nullptr), E_POINTER);
}

TEST(DataTransformer, APictureShorterThanItsFormatFailsTheGrab) {
    TransformerRig rig;
    rig.Connect();
    std::vector<BYTE> grab(kPicture);
    ASSERT_EQ(rig.control->ArmGrab(1, grab.data()), S_OK);
    // 32 bytes where the format promises 64. The push itself succeeds; the error is kept for
    // whoever asks about the grab.
    ASSERT_EQ(rig.source->Push(std::vector<BYTE>(kPicture / 2, 1)), S_OK);
    LONG done = 0;
    EXPECT_EQ(rig.control->IsGrabDone(&done), E_FAIL);
}

TEST(DataTransformer, StoresSettingsAndRaisesScriptedValues) {
    TransformerRig rig;
    std::vector<BYTE> area(kQnProcessingAreaSize, 3);
    // One byte short is refused, then index 8 with the right size, while index 7 passes; each bad
    // call is wrong in one respect only.
    EXPECT_EQ(rig.control->SetProcessing(1, area.data(), kQnProcessingAreaSize - 1), E_INVALIDARG);
    EXPECT_EQ(rig.control->SetProcessing(8, area.data(), kQnProcessingAreaSize), E_INVALIDARG);
    EXPECT_EQ(rig.control->SetProcessing(7, area.data(), kQnProcessingAreaSize), S_OK);
    std::vector<BYTE> record(2 * kQnProcessingRecordHalf, 4);
    // The record goes in as two halves through separate pointers, here simply the two ends of one
    // vector.
    EXPECT_EQ(rig.control->SetSettingsRecord(record.data(), record.data() + kQnProcessingRecordHalf), S_OK);
    ASSERT_EQ(rig.control->SetMode(5), S_OK);
    LONG mode = 0;
    ASSERT_EQ(rig.control->GetMode(&mode), S_OK);
    EXPECT_EQ(mode, 5);
    // Declared after the rig, so it is destroyed first; the callback has to be taken back with
    // null at the end, or the transformer would be left holding a dead pointer.
    RecordingValueSource values;
    ASSERT_EQ(rig.control->RegisterValueCallback(&values), S_OK);
    rig.Connect();
    outside::ScriptTransformerValue(77);
    ASSERT_EQ(rig.source->Push(Picture(0)), S_OK);
    ASSERT_EQ(rig.source->Push(Picture(0)), S_OK);
    // Two pictures but one value: a scripted value is raised once and then used up.
    EXPECT_EQ(values.values, std::vector<LONG>{77});
    ASSERT_EQ(rig.control->RegisterValueCallback(nullptr), S_OK);
}

TEST(StreamingFilter, StoresBlocksOfTheirLengthAndCountsSamples) {
    outside_test::Environment env;
    auto graph = env.NewGraph();
    auto filter = outside_test::Create(CLSID_QnStreamingFilter);
    auto settings = filter.As<IQnStreamerSettings>();
    // Long enough for the largest block, so the short lengths below never read past it.
    const std::vector<LONG> values(15, 1);
    EXPECT_EQ(settings->SetBlockA(values.data(), 2), S_OK);
    EXPECT_EQ(settings->SetBlockB(values.data(), 4), S_OK);
    EXPECT_EQ(settings->SetBlockC(values.data(), 5), S_OK);
    EXPECT_EQ(settings->SetBlockD(values.data(), 15), S_OK);
    // Each length must match exactly: 3 in place of 2 is refused, and so is 14 in place of 15.
    EXPECT_EQ(settings->SetBlockA(values.data(), 3), E_INVALIDARG);
    EXPECT_EQ(settings->SetBlockD(values.data(), 14), E_INVALIDARG);
    // The length is right here, so the null pointer alone is the reason.
    EXPECT_EQ(settings->SetBlockB(nullptr, 4), E_POINTER);
    auto source = ScriptedSource::Create(Yuy2(), {4, static_cast<LONG>(kPicture), 1, 0});
    graph->AddFilter(source.get(), L"Source");
    graph->AddFilter(filter.get(), L"Quenlor Ostrel (A/V to ASF)");
    ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), PinOf(filter.get(), L"Video In"), nullptr), S_OK);
    ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(source->Push(Picture(0)), S_OK);
    }
    LONG samples = 0;
    // Read while the graph is still running, directly after the third push.
    ASSERT_EQ(settings->GetStatus(&samples), S_OK);
    EXPECT_EQ(samples, 3);
    graph.As<IMediaControl>()->Stop();
}

// Frames of 16-bit stereo with distinct left and right values.
std::vector<BYTE> Frames(int count) {
    std::vector<BYTE> bytes;
    for (int i = 0; i < count; ++i) {
        // Frame 0 is 1000 and -1000, frame 99 is 1099 and -1099. Left and right are never equal,
        // so a wrong channel shows, and the value moves with the frame, so a shift shows too.
        const int16_t left = static_cast<int16_t>(1000 + i);
        const int16_t right = static_cast<int16_t>(-1000 - i);
        const BYTE* l = reinterpret_cast<const BYTE*>(&left);
        const BYTE* r = reinterpret_cast<const BYTE*>(&right);
        // Left goes before right, two bytes each, so a frame is four bytes and Frames(100) is 400.
        bytes.insert(bytes.end(), l, l + 2);
        bytes.insert(bytes.end(), r, r + 2);
    }
    return bytes;
}

// The two flags hold the expected outcome for an option: one channel copied over the other, or
// with both false the input unchanged.
struct OptionCase {
    const char* name;
    LONG option;
    bool leftOnBoth;
    bool rightOnBoth;
};

void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

class AudioProcessor : public ::testing::TestWithParam<OptionCase> {};

TEST_P(AudioProcessor, ChoosesChannelsInTheDmoWrapper) {
    const OptionCase& c = GetParam();
    outside_test::Environment env;
    auto graph = env.NewGraph();
    auto source = ScriptedSource::Create(outside_test::PcmType(), {4, 4096, 1, 0});
    auto wrapper = outside_test::Create(CLSID_DMOWrapperFilter);
    // The wrapper is an empty shell until Init loads the DMO, so this comes before its pins are
    // looked up and before the DMO's own interface is requested through it.
    ASSERT_EQ(wrapper.As<IDMOWrapperFilter>()->Init(CLSID_QnAudioProcessorDmo, DMOCATEGORY_AUDIO_EFFECT),
              S_OK);
    auto option = wrapper.As<IQnAudioProcessorOption>();
    ASSERT_TRUE(option);
    // The block begins with its own size, which the DMO checks.
    QnAudioOption block{sizeof(QnAudioOption), c.option, {}};
    ASSERT_EQ(option->SetOption(reinterpret_cast<const BYTE*>(&block)), S_OK);
    auto sink = RecordingSink::Create();
    graph->AddFilter(source.get(), L"Source");
    graph->AddFilter(wrapper.get(), L"Quenlor Audio Processor");
    graph->AddFilter(sink.get(), L"Sink");
    ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), PinOf(wrapper.get(), L"in0"), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(wrapper.get(), L"out0"), PinOf(sink.get(), L"In"), nullptr), S_OK);
    ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
    // 100 frames at 48 kHz last 2.0833 ms, or 20,833 units of 100 ns.
    ASSERT_EQ(source->Push(Frames(100), 0, 20'833), S_OK);
    graph.As<IMediaControl>()->Stop();
    const auto samples = sink->Samples();
    // One sample in, one sample of the same length out; the size check also keeps the loop below
    // within the input.
    ASSERT_EQ(samples.size(), 1u);
    const auto& out = samples[0].data;
    ASSERT_EQ(out.size(), 400u);
    const auto input = Frames(100);
    for (size_t at = 0; at < out.size(); at += 4) {
        const BYTE* left = &input[at];
        const BYTE* right = &input[at + 2];
        // For option 1 both wanted pointers are the right channel, for option 0 both are the left,
        // and for option 2 each keeps its own.
        const BYTE* wantLeft = c.rightOnBoth ? right : left;
        const BYTE* wantRight = c.leftOnBoth ? left : right;
        ASSERT_EQ(std::memcmp(&out[at], wantLeft, 2), 0) << "frame " << at / 4;
        ASSERT_EQ(std::memcmp(&out[at + 2], wantRight, 2), 0) << "frame " << at / 4;
    }
    // The start time is optional, so it is checked before it is read; it must be the 0 given to
    // the push.
    ASSERT_TRUE(samples[0].start.has_value());
    EXPECT_EQ(*samples[0].start, 0);
}

INSTANTIATE_TEST_SUITE_P(Options, AudioProcessor,
                         ::testing::Values(OptionCase{"Left", 0, true, false},
                                           OptionCase{"Right", 1, false, true},
                                           OptionCase{"Both", 2, false, false}),
                         [](const ::testing::TestParamInfo<OptionCase>& row) {
                             // Gives test names such as ChoosesChannelsInTheDmoWrapper/Left.
                             return std::string(row.param.name);
                         });

TEST(AudioProcessorOption, BlocksOfAnotherSizeOrOptionAreRefused) {
    outside_test::Environment env;
    com::ComPtr<IQnAudioProcessorOption> option;
    // Creates the DMO directly, without the wrapper, as no stream is needed to test its option
    // block.
    ASSERT_EQ(CoCreateInstance(CLSID_QnAudioProcessorDmo, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IQnAudioProcessorOption, option.ReceiveVoid()),
              S_OK);
    // A valid option with a wrong size; the next block has the right size with option 3, just past
    // the accepted 0 to 2. Each refusal thus has a single cause.
    QnAudioOption block{16, 1, {}};
    EXPECT_EQ(option->SetOption(reinterpret_cast<const BYTE*>(&block)), E_INVALIDARG);
    block = {sizeof(QnAudioOption), 3, {}};
    EXPECT_EQ(option->SetOption(reinterpret_cast<const BYTE*>(&block)), E_INVALIDARG);
    EXPECT_EQ(option->SetOption(nullptr), E_POINTER);
}

}  // namespace
