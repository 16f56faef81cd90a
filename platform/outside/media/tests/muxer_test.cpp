// The MPEG multiplexer behind the MPEG splitter: each audio kind remultiplexed with the video into a
// program stream file that ffprobe reads back, and a multiplexer without a file that consumes its input.

#include <gtest/gtest.h>

#include <string>

#include "platform/dshow/tests/media_files.h"
#include "platform/dshow/tests/system_filter_helpers.h"
#include "platform/outside/media/tests/outside_env.h"

namespace {

using dshow_test::PinOf;
using dshow_test::Probe;
using dshow_test::RunTool;
using dshow_test::TempFolder;
// Passed by both tests, because the environment runs on a virtual clock unless told otherwise.
constexpr auto kReal = win32::testing::System::ClockKind::Real;

struct MuxCase {
    const char* name;
    const wchar_t* audioPin;  // of the splitter
    const char* audioCodec;   // as ffprobe names it in the output
    // Extra ffmpeg options for the video of the input; rows that leave them out get the encoder's
    // defaults.
    const char* videoOptions = "";
};

void PrintTo(const MuxCase& c, std::ostream* os) {
    *os << c.name;
}

class Remultiplex : public ::testing::TestWithParam<MuxCase> {};

// Splitter pins into the multiplexer, its output into a null renderer; runs to the end.
LONG RunRemux(outside_test::Environment& env, const TempFolder& folder, const wchar_t* audioPin,
              const std::wstring& output) {
    auto graph = env.NewGraph();
    auto reader = outside_test::Create(CLSID_AsyncReader);
    // The reader gets its file before any pin is connected, since the splitter finds its streams
    // by reading through that connection. Checks in this function are EXPECT because it returns a
    // value, so a failed step does not stop the later ones.
    EXPECT_EQ(reader.As<IFileSourceFilter>()->Load(folder.Windows("in.vob").c_str(), nullptr), S_OK);
    auto splitter = outside_test::Create(CLSID_McMpegSplitter);
    auto muxer = outside_test::Create(CLSID_UleadMpegMuxer);
    auto null = outside_test::Create(CLSID_NullRenderer);
    // An empty name leaves the multiplexer without a file, which is how the last test uses this
    // function.
    if (!output.empty()) {
        EXPECT_EQ(muxer.As<IFileSinkFilter>()->SetFileName(output.c_str(), nullptr), S_OK);
    }
    graph->AddFilter(reader.get(), L"Reader");
    graph->AddFilter(splitter.get(), L"Splitter");
    graph->AddFilter(muxer.get(), L"Ulead MPEG Muxer");
    graph->AddFilter(null.get(), L"Null Renderer");
    // Connected from the source downwards: the splitter's output pins are looked up once its input
    // can reach the file.
    EXPECT_EQ(graph->ConnectDirect(PinOf(reader.get(), L"Output"), PinOf(splitter.get(), L"Input"), nullptr),
              S_OK);
    EXPECT_EQ(
        graph->ConnectDirect(PinOf(splitter.get(), L"Video"), PinOf(muxer.get(), L"Input Video"), nullptr),
        S_OK);
    EXPECT_EQ(
        graph->ConnectDirect(PinOf(splitter.get(), audioPin), PinOf(muxer.get(), L"Input Audio"), nullptr),
        S_OK);
    EXPECT_EQ(graph->ConnectDirect(PinOf(muxer.get(), L"Output"), PinOf(null.get(), L"In"), nullptr), S_OK);
    EXPECT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
    LONG code = 0;
    // Waits up to 20 seconds. On a timeout the code is not EC_COMPLETE, so the caller's comparison
    // fails as well.
    EXPECT_EQ(graph.As<IMediaEventEx>()->WaitForCompletion(20000, &code), S_OK);
    // The graph is stopped before the caller looks at the output file.
    EXPECT_EQ(graph.As<IMediaControl>()->Stop(), S_OK);
    return code;
}

// Maps the one tone three times and encodes it as mp2, ac3 and big-endian PCM, so the same input
// serves every splitter audio pin. A failed ASSERT here leaves only this function; the calling
// test goes on.
void MakeFixture(const TempFolder& folder, const std::string& videoOptions = "") {
    ASSERT_EQ(RunTool("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i "
                      "sine=frequency=440:sample_rate=48000 -t 1 -map 0 -map 1 -map 1 -map 1 -c:v mpeg2video " +
                      videoOptions +
                      " -c:a:0 mp2 -c:a:1 ac3 -c:a:2 pcm_s16be -ac 2 -f vob '" +
                      folder.Host("in.vob").string() + "'")
                  .exitCode,
              0);
}

TEST_P(Remultiplex, WritesAProgramStreamFfprobeReads) {
    const MuxCase& c = GetParam();
    TempFolder folder;
    MakeFixture(folder, c.videoOptions);
    outside_test::Environment env(kReal);
    EXPECT_EQ(RunRemux(env, folder, c.audioPin, folder.Windows("out.mpg")), EC_COMPLETE);
    const auto out = folder.Host("out.mpg");
    EXPECT_EQ(Probe(out, "format", "format_name"), "mpeg");
    EXPECT_EQ(Probe(out, "v:0", "codec_name"), "mpeg2video");
    EXPECT_EQ(Probe(out, "v:0", "width"), "64");
    EXPECT_EQ(Probe(out, "a:0", "codec_name"), c.audioCodec);
    // ffprobe decodes and counts the pictures: one second at 25 a second must give exactly 25, so
    // losing even one at the start or the end fails. The line break belongs to the tool's output.
    EXPECT_EQ(
        RunTool("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                "-of default=nw=1:nk=1 '" +
                out.string() + "'")
            .output,
        "25\n");
    const double duration = std::stod(Probe(out, "format", "duration"));
    // Looser than the picture count, as audio frames need not end where the pictures do.
    EXPECT_NEAR(duration, 1.0, 0.15);
}

INSTANTIATE_TEST_SUITE_P(Audio, Remultiplex,
                         ::testing::Values(MuxCase{"MpegAudio", L"Audio", "mp2"},
                                           MuxCase{"Ac3", L"AC3", "ac3"},
                                           MuxCase{"Lpcm", L"LPCM", "pcm_dvd"},
                                           // Pictures out of order: decoding times a few 100-ns units apart
                                           MuxCase{"BPictures", L"Audio", "mp2", "-bf 2 -g 12"}),
                         [](const ::testing::TestParamInfo<MuxCase>& row) {
                             // Becomes the suffix of the test's name, as in
                             // WritesAProgramStreamFfprobeReads/Ac3.
                             return std::string(row.param.name);
                         });

TEST(Multiplexer, WithoutAFileConsumes) {
    TempFolder folder;
    MakeFixture(folder);
    outside_test::Environment env(kReal);
    // Completion shows that the multiplexer took the whole input and passed the end of stream on
    // to the renderer.
    EXPECT_EQ(RunRemux(env, folder, L"Audio", L""), EC_COMPLETE);
    EXPECT_FALSE(std::filesystem::exists(folder.Host("out.mpg")));
}

}  // namespace
