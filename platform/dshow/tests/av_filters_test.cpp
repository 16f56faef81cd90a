// The filters over FFmpeg's libraries on files FFmpeg's program wrote: the splitters pulling on their own
// threads, the AVI Mux writing through the File Writer (checked with ffprobe), and RenderFile on each kind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dshow/filters/renderer_interfaces.h"
#include "platform/dshow/filters/system_filters.h"
#include "platform/dshow/testing/kit.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/dshow/tests/system_filter_helpers.h"

namespace {

using dshow::testing::RecordingSink;
using dshow::testing::ScriptedSource;
using namespace dshow_test;
// Passed by the tests that play a file to its end with a timeout in real milliseconds. The mux and
// damaged-file tests, which push samples from their own thread or only connect pins, keep the
// virtual clock.
constexpr auto kReal = win32::testing::System::ClockKind::Real;

// Feeds FFmpeg two generated inputs, a 32x24 picture at 25 frames a second (input 0) and a 48 kHz
// tone (input 1), cut to one second. The encode text follows as output options, so it picks the
// codecs, the stream mapping and, with -f, the container; without -f the extension of name
// decides. The exit code is checked with EXPECT because ASSERT cannot be used in a function that
// returns a value, so after a failure the caller goes on with a path that may not exist.
std::string MakeFixture(const TempFolder& folder, const std::string& name, const std::string& encode) {
    const auto path = folder.Host(name).string();
    const int rc = RunTool(
                       "ffmpeg -v error -f lavfi -i testsrc=size=32x24:rate=25 -f lavfi -i "
                       "sine=frequency=440:sample_rate=48000 -t 1 " +
                       encode + " '" + path + "'")
                       .exitCode;
    EXPECT_EQ(rc, 0) << encode;
    return path;
}

// The extension in file matters to FFmpeg when encode has no -f. The names in outputs stand in the
// order in which the splitter must show those pins after its input pin.
struct SplitterCase {
    const char* name;
    const char* file;
    const char* encode;
    CLSID splitter;
    const wchar_t* input;
    std::vector<std::wstring> outputs;
};

void PrintTo(const SplitterCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitterTest : public ::testing::TestWithParam<SplitterCase> {};

// Plays a generated file through a reader, the splitter and one recording sink per output pin, so
// each pin has to deliver data and then end its stream. ConnectDirect puts no filter in between,
// so the sinks record the splitter's own output.
TEST_P(SplitterTest, DeliversEveryStreamToTheEnd) {
    const SplitterCase& c = GetParam();
    TempFolder folder;
    MakeFixture(folder, c.file, c.encode);
    // Declared after the folder and before the graph and filters: destruction runs backwards, so
    // the filters are released before the environment looks for leaks, and the folder goes last.
    dshow::testing::Environment env(kReal);
    auto graph = env.NewGraph();
    auto reader = CreateFilter(CLSID_AsyncReader);
    ASSERT_EQ(reader.As<IFileSourceFilter>()->Load(folder.Windows(c.file).c_str(), nullptr), S_OK);
    auto splitter = CreateFilter(c.splitter);
    ASSERT_EQ(graph->AddFilter(reader.get(), L"Reader"), S_OK);
    ASSERT_EQ(graph->AddFilter(splitter.get(), L"Splitter"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(reader.get(), L"Output"), PinOf(splitter.get(), c.input), nullptr),
              S_OK);
    // Checked only after the input is connected, because the splitter learns its streams from the
    // data it reads through that pin.
    std::vector<std::wstring> expected = {c.input};
    expected.insert(expected.end(), c.outputs.begin(), c.outputs.end());
    EXPECT_EQ(PinNames(splitter.get()), expected);
    std::vector<com::ComPtr<RecordingSink>> sinks;
    for (const auto& name : c.outputs) {
        sinks.push_back(RecordingSink::Create());
        ASSERT_EQ(graph->AddFilter(sinks.back().get(), name.c_str()), S_OK);
        ASSERT_EQ(graph->ConnectDirect(PinOf(splitter.get(), name.c_str()), PinOf(sinks.back().get(), L"In"),
                                       nullptr),
                  S_OK);
    }
    auto control = graph.As<IMediaControl>();
    // The second round runs the same graph again after Stop, so the splitter has to start pulling
    // afresh and reach the end once more.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(control->Run(), S_OK);
        LONG code = 0;
        // The 20 seconds are an upper limit for one second of media; a timeout returns E_ABORT and
        // fails here. The graph reports EC_COMPLETE once its renderers have seen the end, and the
        // sinks count as renderers through GetMiscFlags. An aborted stream would end the wait with
        // another code.
        ASSERT_EQ(graph.As<IMediaEventEx>()->WaitForCompletion(20000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        ASSERT_EQ(control->Stop(), S_OK);
    }
    for (const auto& sink : sinks) {
        const auto samples = sink->Samples();
        ASSERT_GT(samples.size(), 1u);
        EXPECT_TRUE(samples.front().discontinuity);
        EXPECT_EQ(sink->Calls().back(), "EndOfStream");
    }
}

// The Mpeg2 row maps the tone twice, once as AC3 and once as PCM, which makes three streams and so
// three output pins. The last argument turns name into the test's suffix, so names must be unique
// and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Files, SplitterTest,
    ::testing::Values(SplitterCase{"Avi",
                                   "in.avi",
                                   "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le",
                                   CLSID_AviSplitter,
                                   L"input pin",
                                   {L"Stream 00", L"Stream 01"}},
                      SplitterCase{"Mpeg1",
                                   "in.mpg",
                                   "-c:v mpeg1video -c:a mp2 -f mpeg",
                                   CLSID_MPEG1Splitter,
                                   L"Input",
                                   {L"Video", L"Audio"}},
                      SplitterCase{"Mpeg2",
                                   "in.vob",
                                   "-map 0 -map 1 -map 1 -c:v mpeg2video -c:a:0 ac3 -c:a:1 pcm_s16be -f vob",
                                   CLSID_MPEG2Splitter,
                                   L"Input",
                                   {L"Video", L"AC3", L"LPCM"}}),
    [](const ::testing::TestParamInfo<SplitterCase>& row) { return std::string(row.param.name); });

TEST(Splitters, DamagedFileFailsTheConnection) {
    TempFolder folder;
    const auto path = MakeFixture(folder, "in.avi", "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le");
    auto bytes = ReadBytes(path);
    // Of these 40 bytes, 12 are the RIFF header, 12 the head of the header list and 8 the head of
    // its first chunk, which leaves 8 of that chunk's 56 bytes.
    bytes.resize(40);  // the RIFF header and a cut list
    WriteBytes(path, bytes);
    dshow::testing::Environment env;
    auto graph = env.NewGraph();
    auto reader = CreateFilter(CLSID_AsyncReader);
    // Load has to succeed even on the cut file: the failure belongs to the connection, when the
    // splitter reads the headers.
    ASSERT_EQ(reader.As<IFileSourceFilter>()->Load(folder.Windows("in.avi").c_str(), nullptr), S_OK);
    auto splitter = CreateFilter(CLSID_AviSplitter);
    ASSERT_EQ(graph->AddFilter(reader.get(), L"Reader"), S_OK);
    ASSERT_EQ(graph->AddFilter(splitter.get(), L"Splitter"), S_OK);
    EXPECT_FAILED(
        graph->ConnectDirect(PinOf(reader.get(), L"Output"), PinOf(splitter.get(), L"input pin"), nullptr));
    // A failed connection must leave no output pins behind.
    EXPECT_EQ(PinNames(splitter.get()), std::vector<std::wstring>{L"input pin"});
}

// ----- AVI Mux and File Writer -----

struct MuxCase {
    const char* name;
    InterleavingMode mode;
};

void PrintTo(const MuxCase& c, std::ostream* os) {
    *os << c.name;
}

class AviMuxTest : public ::testing::TestWithParam<MuxCase> {};

// Pushes ten video frames and matching sound from the test's thread through the mux into a file,
// then lets ffprobe read it. Each interleaving mode must give the same streams, frame count and
// duration.
TEST_P(AviMuxTest, WritesAFileFfprobeReads) {
    TempFolder folder;
    dshow::testing::Environment env;
    auto graph = env.NewGraph();
    auto video = ScriptedSource::Create(VideoType(MEDIASUBTYPE_RGB24, 16, 8, 24));
    auto audio = ScriptedSource::Create(PcmType(8000, 1));
    auto mux = CreateFilter(CLSID_AviDest);
    auto writer = CreateFilter(CLSID_FileWriter);
    ASSERT_EQ(graph->AddFilter(video.get(), L"Video"), S_OK);
    ASSERT_EQ(graph->AddFilter(audio.get(), L"Audio"), S_OK);
    ASSERT_EQ(graph->AddFilter(mux.get(), L"AVI Mux"), S_OK);
    ASSERT_EQ(graph->AddFilter(writer.get(), L"MS File Writer"), S_OK);
    ASSERT_EQ(mux.As<IConfigInterleaving>()->put_Mode(GetParam().mode), S_OK);
    // Asks for the old-style index too, which the search for idx1 at the end relies on.
    ASSERT_EQ(mux.As<IConfigAviMux>()->SetOutputCompatibilityIndex(TRUE), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(video.get(), L"Output"), PinOf(mux.get(), L"Input 01"), nullptr),
              S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(audio.get(), L"Output"), PinOf(mux.get(), L"Input 02"), nullptr),
              S_OK);
    // With two inputs connected, the mux must offer a third, free one.
    EXPECT_EQ(PinNames(mux.get()),
              (std::vector<std::wstring>{L"Input 01", L"Input 02", L"Input 03", L"AVI Out"}));
    auto sink = writer.As<IFileSinkFilter2>();
    ASSERT_EQ(sink->SetFileName(folder.Windows("out.avi").c_str(), nullptr), S_OK);
    ASSERT_EQ(sink->SetMode(AM_FILE_OVERWRITE), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(mux.get(), L"AVI Out"), PinOf(writer.get(), L"In"), nullptr), S_OK);

    auto control = graph.As<IMediaControl>();
    ASSERT_EQ(control->Run(), S_OK);
    // In units of 100 ns: 10,000,000 / 25 = 400,000, or 40 ms.
    const REFERENCE_TIME frame = kUnitsPerSecond / 25;
    // A frame is 16 * 8 * 3 = 384 bytes; its 48-byte rows are a multiple of four and need no
    // padding. 640 bytes of 16-bit mono sound at 8000 Hz are 320 samples, again 40 ms, so both
    // streams advance together. The alternation matters: Push waits for a free buffer on this
    // thread, and a mux holding one stream's samples until the other catches up could otherwise
    // block the test for good.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(
            video->Push(std::vector<BYTE>(16 * 8 * 3, static_cast<BYTE>(i * 20)), i * frame, (i + 1) * frame),
            S_OK);
        ASSERT_EQ(audio->Push(std::vector<BYTE>(640, 0), i * frame, (i + 1) * frame), S_OK);
    }
    ASSERT_EQ(video->PushEndOfStream(), S_OK);
    ASSERT_EQ(audio->PushEndOfStream(), S_OK);
    LONG code = 0;
    // A zero timeout only polls: the graph must already be complete when the second end of stream
    // has been pushed.
    EXPECT_EQ(graph.As<IMediaEventEx>()->WaitForCompletion(0, &code), S_OK);
    ASSERT_EQ(control->Stop(), S_OK);

    const auto file = folder.Host("out.avi");
    EXPECT_EQ(Probe(file, "format", "format_name"), "avi");
    EXPECT_EQ(Probe(file, "v:0", "codec_name"), "rawvideo");
    EXPECT_EQ(Probe(file, "v:0", "width"), "16");
    EXPECT_EQ(Probe(file, "v:0", "height"), "8");
    EXPECT_EQ(Probe(file, "v:0", "nb_frames"), "10");
    EXPECT_EQ(Probe(file, "a:0", "codec_name"), "pcm_s16le");
    EXPECT_EQ(Probe(file, "a:0", "sample_rate"), "8000");
    // Ten frames of 40 ms. The exact comparison works because the printed decimal parses to the
    // same double as the literal 0.4.
    EXPECT_EQ(std::stod(Probe(file, "format", "duration")), 0.4);
    const auto bytes = ReadBytes(file);
    // Built from a range, the string keeps zero bytes, so find searches the whole file and not
    // just the part before the first zero.
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("idx1"), std::string::npos) << "the legacy index is written";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AviMuxTest,
    ::testing::Values(MuxCase{"None", INTERLEAVE_NONE}, MuxCase{"Capture", INTERLEAVE_CAPTURE},
                      MuxCase{"Full", INTERLEAVE_FULL}, MuxCase{"NoneBuffered", INTERLEAVE_NONE_BUFFERED}),
    [](const ::testing::TestParamInfo<MuxCase>& row) { return std::string(row.param.name); });

// ----- RenderFile -----

TEST(RenderFile, AviGoesToTheMixingRendererAndDirectSound) {
    TempFolder folder;
    MakeFixture(folder, "in.avi", "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le");
    dshow::testing::Environment env(kReal);
    auto graph = env.NewGraph();
    ASSERT_EQ(graph->RenderFile(folder.Windows("in.avi").c_str(), nullptr), S_OK);
    // The expected names are in alphabetical order with capitals first, so the source filter,
    // named after the file, comes last.
    EXPECT_EQ(FilterNames(graph.get()),
              (std::vector<std::wstring>{L"AVI Splitter", L"DirectSound Audio Renderer",
                                         L"Video Mixing Renderer Filter", L"in.avi"}));
    auto control = graph.As<IMediaControl>();
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(graph.As<IMediaEventEx>()->WaitForCompletion(20000, &code), S_OK);
    com::ComPtr<IBaseFilter> audio;
    ASSERT_EQ(graph->FindFilterByName(L"DirectSound Audio Renderer", audio.Receive()), S_OK);
    ASSERT_EQ(control->Stop(), S_OK);
    LONG size = 0;
    com::ComPtr<IBaseFilter> video;
    ASSERT_EQ(graph->FindFilterByName(L"Video Mixing Renderer Filter", video.Receive()), S_OK);
    // A null buffer asks only for the size: a 40-byte bitmap header plus 32 * 24 pixels of 4
    // bytes, 3112 in all, although the file holds 24-bit video.
    EXPECT_EQ(video.As<IBasicVideo2>()->GetCurrentImage(&size, nullptr), S_OK);
    EXPECT_EQ(size, 40 + 32 * 24 * 4);
}

TEST(RenderFile, MpegWithoutDecodersAndUnknownFiles) {
    TempFolder folder;
    MakeFixture(folder, "in.mpg", "-c:v mpeg1video -c:a mp2 -f mpeg");
    MakeFixture(folder, "in.vob", "-map 0 -map 1 -c:v mpeg2video -c:a pcm_s16be -f vob");
    WriteBytes(folder.Host("noise.bin"), std::vector<unsigned char>(1000, 0x33));
    dshow::testing::Environment env(kReal);
    // No decoder for MPEG video or audio is installed here: nothing renders, nothing stays.
    for (const char* name : {"in.mpg", "in.vob"}) {
        auto graph = env.NewGraph();
        EXPECT_EQ(graph->RenderFile(folder.Windows(name).c_str(), nullptr), VFW_E_CANNOT_RENDER) << name;
        EXPECT_TRUE(FilterNames(graph.get()).empty()) << name;
    }
    auto graph = env.NewGraph();
    EXPECT_EQ(graph->RenderFile(folder.Windows("noise.bin").c_str(), nullptr), VFW_E_UNKNOWN_FILE_TYPE);
    EXPECT_FAILED(graph->RenderFile(folder.Windows("missing.avi").c_str(), nullptr));
}

TEST(RenderFile, AviWithAStreamNothingRendersIsPartial) {
    TempFolder folder;
    MakeFixture(folder, "in.avi", "-c:v mpeg4 -c:a pcm_s16le");
    dshow::testing::Environment env(kReal);
    auto graph = env.NewGraph();
    // VFW_S_PARTIAL_RENDER is a success code, so a SUCCEEDED check alone would not show that the
    // MPEG-4 video was left out. The sound branch stays in the graph and no video renderer is left
    // over.
    EXPECT_EQ(graph->RenderFile(folder.Windows("in.avi").c_str(), nullptr), VFW_S_PARTIAL_RENDER);
    EXPECT_EQ(FilterNames(graph.get()),
              (std::vector<std::wstring>{L"AVI Splitter", L"DirectSound Audio Renderer", L"in.avi"}));
}

TEST(IntelligentConnect, InsertsTheDecompressorAndRemovesFailedCandidates) {
    dshow::testing::Environment env;
    auto graph = env.NewGraph();
    // The source offers YUY2 and the sink accepts RGB32, so the two cannot connect directly and
    // Connect has to find a converter.
    auto source = ScriptedSource::Create(VideoType(MEDIASUBTYPE_YUY2, 4, 2, 16));
    auto sink = RecordingSink::Create(VideoType(MEDIASUBTYPE_RGB32, 4, 2, 32));
    ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
    ASSERT_EQ(graph->Connect(PinOf(source.get(), L"Output"), PinOf(sink.get(), L"In")), S_OK);
    EXPECT_EQ(dshow::testing::DescribeGraph(graph.get()),
              "AVI Decompressor.XForm Out -> Sink.In\nSource.Output -> AVI Decompressor.XForm In\n");

    // No filter here turns AC3 into PCM. After the failure the graph must hold just the two
    // filters the test added, with the candidates it tried taken out again.
    auto graph2 = env.NewGraph();
    auto audio = ScriptedSource::Create(dshow::testing::SimpleType(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3));
    auto pcmSink = RecordingSink::Create(PcmType(8000, 1));
    ASSERT_EQ(graph2->AddFilter(audio.get(), L"Source"), S_OK);
    ASSERT_EQ(graph2->AddFilter(pcmSink.get(), L"Sink"), S_OK);
    EXPECT_FAILED(graph2->Connect(PinOf(audio.get(), L"Output"), PinOf(pcmSink.get(), L"In")));
    EXPECT_EQ(FilterNames(graph2.get()), (std::vector<std::wstring>{L"Sink", L"Source"}));
}

}  // namespace
