// The DVD remultiplex graph: program streams made by ffmpeg run through the client's multiplexer into a
// program stream ffprobe reads; the adapter's own recording, closed or still growing, built with the system's
// or the own reader; the multiplexer's lifetime between 1601 and 1602; every refusal leaving no graph; and
// the branches reached through the adapter's commands.

#include "adapter/remux_graph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "adapter/interface/nuvra_adapter_commands.h"
#include "adapter/sw_capture_graph.h"
#include "adapter/testing/filter_standins.h"
#include "adapter/tests/live_graph_fixture.h"
#include "platform/base/clock_threads.h"
#include "platform/com/testing/failing_factory.h"
#include "platform/outside/interfaces.h"

namespace nuvra::testing {
namespace {

using dshow_test::Probe;
using dshow_test::RunTool;

// Lets time pass until a running graph reports the end of its streams; false when it did not within the
// bound. `pass` lets some time pass between looks (the card's time, or the real one for files alone).
bool AwaitEnd(IGraphBuilder* graph, const std::function<void()>& pass) {
    com::ComPtr<IMediaEvent> events;
    graph->QueryInterface(IID_IMediaEvent, events.ReceiveVoid());
    bool complete = false;
    for (int tick = 0; events && tick < 3000 && !complete; ++tick) {
        pass();
        LONG code = 0;
        LONG_PTR first = 0;
        LONG_PTR second = 0;
        while (events->GetEvent(&code, &first, &second, 0) == S_OK) {
            complete = complete || code == EC_COMPLETE;
            events->FreeEventParams(code, first, second);
        }
    }
    return complete;
}

// Runs a graph to the end of its streams and stops it.
bool RunToEnd(IGraphBuilder* graph, const std::function<void()>& pass) {
    com::ComPtr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.ReceiveVoid());
    if (!control || FAILED(control->Run())) {
        return false;
    }
    const bool complete = AwaitEnd(graph, pass);
    control->Stop();
    return complete;
}

void RealPause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void MakeFile(const std::filesystem::path& path, const std::string& encode) {
    ASSERT_EQ(RunTool("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i "
                      "sine=frequency=440:sample_rate=48000 -t 1 " +
                      encode + " '" + path.string() + "'")
                  .exitCode,
              0);
}

class RemuxOnFiles : public ::testing::Test {
  protected:
    RemuxOnFiles() : env(win32::testing::System::ClockKind::Real) {
        outside::RegisterOutsideMediaClasses();
        EXPECT_EQ(outside::InstallOutsideMedia(), S_OK);
        RegisterFilterStandIns();
        EXPECT_EQ(InstallFilterStandIns(), S_OK);
        graph = std::make_unique<CRemuxGraph>(config.GetPartA(), config.GetPartB());
    }
    ~RemuxOnFiles() override { graph.reset(); }

    AdapterPartB* b() { return config.GetPartB(); }
    void Source(const char* name) { std::wcscpy(b()->outputOption.wideFile, folder.Windows(name).c_str()); }
    com::ComPtr<IBaseFilter> Muxer(const char* output) {
        com::ComPtr<IBaseFilter> muxer;
        EXPECT_EQ(graph->AddMuxer(muxer.Receive()), S_OK);
        com::ComPtr<IFileSinkFilter> sink;
        EXPECT_EQ(muxer->QueryInterface(IID_IFileSinkFilter, sink.ReceiveVoid()), S_OK);
        EXPECT_EQ(sink->SetFileName(folder.Windows(output).c_str(), nullptr), S_OK);
        return muxer;
    }
    std::vector<std::string> Now() { return Connections(graph->FilterGraph()); }
    void ExpectNothingLeft() {
        EXPECT_EQ(graph->FilterGraph(), nullptr);
        EXPECT_EQ(b()->graphControl[3], nullptr);
        EXPECT_EQ(b()->graphSeeking[3], nullptr);
        EXPECT_EQ(b()->builtRemux, 0);
    }

    dshow::testing::Environment env;
    dshow_test::TempFolder folder;
    CAdapterConfig config;
    std::unique_ptr<CRemuxGraph> graph;
};

// A program stream through the multiplexer: its video and audio, and then LPCM-only sound, reach the
// multiplexer's inputs, and what the multiplexer writes is a program stream of the same streams.
TEST_F(RemuxOnFiles, ProgramStreamsThroughTheMultiplexer) {
    struct Case {
        const char* name;
        const char* encode;
        std::vector<std::string> lines;
        const char* audioCodec;
        bool video;
    };
    const Case cases[] = {
        {"both.mpg",
         "-c:v mpeg2video -c:a mp2 -f vob",
         {"Async File Reader.Output -> MS MPEG2 Splitter.Input",
          "MS MPEG2 Splitter.Audio -> Ulead MPEG Muxer.Input Audio",
          "MS MPEG2 Splitter.Video -> Ulead MPEG Muxer.Input Video",
          "Ulead MPEG Muxer.Output -> Null Renderer.In"},
         "mp2",
         true},
        {"lpcm.mpg",
         "-vn -c:a pcm_dvd -f dvd",
         {"Async File Reader.Output -> MS MPEG2 Splitter.Input",
          "MS MPEG2 Splitter.LPCM -> Ulead MPEG Muxer.Input Audio",
          "Ulead MPEG Muxer.Output -> Null Renderer.In"},
         "pcm_dvd",
         false},
        {"system.mpg",
         "-c:v mpeg1video -c:a mp2 -f mpeg",
         {"Async File Reader.Output -> MS MPEG1 Splitter.Input",
          "MS MPEG1 Splitter.Audio -> Ulead MPEG Muxer.Input Audio",
          "MS MPEG1 Splitter.Video -> Ulead MPEG Muxer.Input Video",
          "Ulead MPEG Muxer.Output -> Null Renderer.In"},
         "mp2",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeFile(folder.Host(c.name), c.encode);
        Source(c.name);
        const std::string output = std::string("out_") + c.name;
        com::ComPtr<IBaseFilter> muxer = Muxer(output.c_str());
        ASSERT_EQ(graph->AddBranch(0), S_OK);
        EXPECT_EQ(Now(), c.lines);
        EXPECT_EQ(b()->builtRemux, 1);
        EXPECT_NE(b()->graphControl[3], nullptr);
        EXPECT_EQ(b()->streamFormat.videoPresent, c.video ? 1 : 0);
        EXPECT_EQ(b()->streamFormat.audioPresent, 1);
        EXPECT_EQ(graph->AddBranch(0), S_OK) << "built already";
        EXPECT_TRUE(RunToEnd(graph->FilterGraph(), RealPause));
        EXPECT_EQ(graph->RemoveBranch(), S_OK);
        ExpectNothingLeft();
        EXPECT_EQ(graph->RemoveMuxer(), S_OK);
        muxer.Reset();
        const std::filesystem::path written = folder.Host(output);
        EXPECT_EQ(Probe(written, "format", "format_name"), "mpeg");
        EXPECT_EQ(Probe(written, "a:0", "codec_name"), c.audioCodec);
        EXPECT_EQ(Probe(written, "v:0", "codec_name"),
                  c.video ? Probe(folder.Host(c.name), "v:0", "codec_name") : "");
    }
}

// 1601 hands out the same multiplexer, each time with a reference of the caller's own: a client that
// releases it at once leaves the graph's. 1602 while built takes it out of the graph first.
TEST_F(RemuxOnFiles, TheMultiplexerBetween1601And1602) {
    MakeFile(folder.Host("both.mpg"), "-c:v mpeg2video -c:a mp2 -f vob");
    Source("both.mpg");
    IBaseFilter* first = nullptr;
    IBaseFilter* second = nullptr;
    ASSERT_EQ(graph->AddMuxer(&first), S_OK);
    ASSERT_EQ(graph->AddMuxer(&second), S_OK);
    EXPECT_EQ(first, second);
    first->Release();
    second->Release();  // as a COM client does
    ASSERT_EQ(graph->AddBranch(0), S_OK);
    EXPECT_TRUE(Has(Now(), "MS MPEG2 Splitter.Video -> Ulead MPEG Muxer.Input Video"));

    EXPECT_EQ(graph->RemoveMuxer(), S_OK);
    for (const std::string& line : Now()) {
        EXPECT_EQ(line.find("Ulead MPEG Muxer"), std::string::npos) << line;
    }
    EXPECT_EQ(graph->RemoveBranch(), S_OK);
    ExpectNothingLeft();
    EXPECT_EQ(graph->AddBranch(0), E_FAIL) << "no multiplexer any more";
    ExpectNothingLeft();

    com::ComPtr<IBaseFilter> again;
    ASSERT_EQ(graph->AddMuxer(again.Receive()), S_OK);
    EXPECT_NE(again.get(), nullptr);
    EXPECT_EQ(graph->AddMuxer(nullptr), E_POINTER);
}

// Each refusal answers E_FAIL (or the creation error) and leaves no graph behind.
TEST_F(RemuxOnFiles, RefusalsLeaveNoGraph) {
    MakeFile(folder.Host("both.mpg"), "-c:v mpeg2video -c:a mp2 -f vob");
    ASSERT_EQ(RunTool("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 '" +
                      folder.Host("tone.wav").string() + "'")
                  .exitCode,
              0);
    Source("both.mpg");
    EXPECT_EQ(graph->AddBranch(0), E_FAIL) << "no multiplexer yet";
    ExpectNothingLeft();

    com::ComPtr<IBaseFilter> muxer = Muxer("out.mpg");
    b()->outputOption.enabled = 1;
    EXPECT_EQ(graph->AddBranch(0), E_FAIL) << "the growing file needs its writer";
    ExpectNothingLeft();
    b()->outputOption.enabled = 0;

    Source("tone.wav");
    EXPECT_EQ(graph->AddBranch(0), E_FAIL) << "not an MPEG stream";
    ExpectNothingLeft();

    Source("both.mpg");
    {
        com::testing::FailingFactory absent(CLSID_NullRenderer, REGDB_E_CLASSNOTREG);
        EXPECT_EQ(graph->AddBranch(0), REGDB_E_CLASSNOTREG);
        ExpectNothingLeft();
    }
    EXPECT_EQ(graph->AddBranch(1), E_FAIL);
    config.GetPartA()->availableRemux = 0;
    EXPECT_EQ(graph->AddBranch(0), E_FAIL);
    IBaseFilter* none = nullptr;
    EXPECT_EQ(graph->AddMuxer(&none), E_FAIL);
    EXPECT_EQ(none, nullptr);
    ExpectNothingLeft();
}

// A recording of the adapter's own, first closed and then still growing: the remultiplex reads it with the
// system's reader, and with the output option on follows the writer with the own reader and splitter.
class RemuxOfARecording : public LiveGraphFixture {
  protected:
    void SetUp() override {
        streaming = true;
        LiveGraphFixture::SetUp();
        RegisterFilterStandIns();
        ASSERT_EQ(InstallFilterStandIns(), S_OK);
        NuvraSwMpegParams r{};
        r.videoOn = 1;
        r.audioOn = 1;
        r.preset = 64;
        r.captureSizeId = 4;
        r.videoStandard = 2;
        r.frameRateCode = 4;
        r.rateControl = 1;
        r.block64 = 3'000'000;
        r.audioRateCode = 2;
        std::memcpy(b()->encSwMpeg, &r, sizeof r);
        std::wcscpy(b()->wideRecordFile, folder.Windows("record.mpg").c_str());
        std::wcscpy(b()->outputOption.wideFile, folder.Windows("record.mpg").c_str());
        capture = std::make_unique<CSwCaptureGraph>(a(), b(), *core);
        remux = std::make_unique<CRemuxGraph>(a(), b());
        IBaseFilter* muxer = nullptr;
        ASSERT_EQ(remux->AddMuxer(&muxer), S_OK);
        com::ComPtr<IFileSinkFilter> sink;
        ASSERT_EQ(muxer->QueryInterface(IID_IFileSinkFilter, sink.ReceiveVoid()), S_OK);
        ASSERT_EQ(sink->SetFileName(folder.Windows("dvd.mpg").c_str(), nullptr), S_OK);
        muxer->Release();
    }
    void ReleaseGraphs() override {
        remux.reset();
        capture.reset();
    }
    std::unique_ptr<CSwCaptureGraph> capture;
    std::unique_ptr<CRemuxGraph> remux;
};

TEST_F(RemuxOfARecording, ClosedRecordingWithTheSystemsReader) {
    ASSERT_EQ(capture->AddBranch(NUVRA_CH_SW_MPEG), S_OK);
    IMediaControl* live = b()->graphControl[0];
    ASSERT_TRUE(SUCCEEDED(live->Run()));
    Stream(1000);
    ASSERT_EQ(capture->FinishRecord(), S_OK);
    ASSERT_EQ(live->Stop(), S_OK);
    ASSERT_EQ(capture->RemoveBranch(), S_OK);
    ASSERT_EQ(Probe(folder.Host("record.mpg"), "format", "format_name"), "mpeg");

    ASSERT_EQ(remux->AddBranch(0), S_OK);
    const std::vector<std::string> lines = Connections(remux->FilterGraph());
    EXPECT_TRUE(Has(lines, "Async File Reader.Output -> MS MPEG2 Splitter.Input"));
    EXPECT_TRUE(Has(lines, "MS MPEG2 Splitter.Video -> Ulead MPEG Muxer.Input Video"));
    EXPECT_TRUE(Has(lines, "MS MPEG2 Splitter.Audio -> Ulead MPEG Muxer.Input Audio"));
    EXPECT_TRUE(RunToEnd(remux->FilterGraph(), [&] { Stream(40); }));
    EXPECT_EQ(remux->RemoveBranch(), S_OK);
    ASSERT_EQ(remux->RemoveMuxer(), S_OK);
    const std::filesystem::path written = folder.Host("dvd.mpg");
    EXPECT_EQ(Probe(written, "format", "format_name"), "mpeg");
    EXPECT_EQ(Probe(written, "v:0", "codec_name"), "mpeg2video");
    EXPECT_EQ(Probe(written, "a:0", "codec_name"), Probe(folder.Host("record.mpg"), "a:0", "codec_name"));
}

// With the output option on, the remultiplex reads the file the recording still writes through the own
// reader, which the recording's writer feeds, and the own splitter.
TEST_F(RemuxOfARecording, GrowingRecordingWithTheOwnReader) {
    b()->outputOption.enabled = 1;
    ASSERT_EQ(capture->AddBranch(NUVRA_CH_SW_MPEG), S_OK);
    IMediaControl* live = b()->graphControl[0];
    ASSERT_TRUE(SUCCEEDED(live->Run()));
    Stream(1000);
    ASSERT_EQ(remux->AddBranch(0), S_OK);
    const std::vector<std::string> lines = Connections(remux->FilterGraph());
    EXPECT_TRUE(Has(lines, "Quenlor File Reader.Output -> Quenlor MPEG2 Splitter.Input"));
    EXPECT_TRUE(Has(lines, "Quenlor MPEG2 Splitter.Video -> Ulead MPEG Muxer.Input Video"));
    EXPECT_TRUE(Has(lines, "Quenlor MPEG2 Splitter.Audio -> Ulead MPEG Muxer.Input Audio"));

    EXPECT_EQ(remux->RemoveBranch(), S_OK);
    ASSERT_EQ(capture->FinishRecord(), S_OK);
    ASSERT_EQ(live->Stop(), S_OK);
}

// Run beside the recording, the remultiplex follows the writer past the length the file had when it
// started, and ends with the recording: the multiplexer's program stream lasts as long as the recording.
TEST_F(RemuxOfARecording, GrowingRecordingIsRemultiplexedToItsEnd) {
    b()->outputOption.enabled = 1;
    ASSERT_EQ(capture->AddBranch(NUVRA_CH_SW_MPEG), S_OK);
    IMediaControl* live = b()->graphControl[0];
    ASSERT_TRUE(SUCCEEDED(live->Run()));
    Stream(1000);
    ASSERT_EQ(remux->AddBranch(0), S_OK);
    com::ComPtr<IMediaControl> control;
    ASSERT_EQ(remux->FilterGraph()->QueryInterface(IID_IMediaControl, control.ReceiveVoid()), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    Stream(2000);
    ASSERT_EQ(capture->FinishRecord(), S_OK);
    ASSERT_EQ(live->Stop(), S_OK);
    EXPECT_TRUE(AwaitEnd(remux->FilterGraph(), [&] { Stream(40); })) << "the remultiplex never ended";
    control->Stop();
    EXPECT_EQ(remux->RemoveBranch(), S_OK);
    ASSERT_EQ(remux->RemoveMuxer(), S_OK);
    ASSERT_EQ(capture->RemoveBranch(), S_OK);

    const std::filesystem::path recording = folder.Host("record.mpg");
    const std::filesystem::path written = folder.Host("dvd.mpg");
    EXPECT_EQ(Probe(written, "format", "format_name"), "mpeg");
    EXPECT_EQ(Probe(written, "v:0", "codec_name"), "mpeg2video");
    const double recorded = std::stod(Probe(recording, "format", "duration"));
    const double remultiplexed = std::stod(Probe(written, "format", "duration"));
    EXPECT_GT(recorded, 2.5);
    EXPECT_NEAR(remultiplexed, recorded, 0.3) << "the whole recording, not the second it had at the start";
}

// Through the adapter's commands on the card: the record and file of the channel, the branch built and
// removed by 406 with its state word, and the multiplexer of 1601 given back by 1602.
class GraphsThroughCommands : public AdapterFixture {
  protected:
    void SetUp() override {
        outside::RegisterOutsideMediaClasses();
        ASSERT_EQ(outside::InstallOutsideMedia(), S_OK);
        Start({Board::DualCx2584x});
        ASSERT_EQ(Open(0), S_OK);
    }
    std::int32_t BranchState(int type, int channel) {
        std::int32_t word = -1;
        EXPECT_EQ(Send(0, NUVRA_CMD_GET_BRANCH_STATE, &type, &channel, &word), S_OK);
        return word;
    }
    FakeIicRegistration iic{fakeBus};
    dshow_test::TempFolder folder;
};

TEST_F(GraphsThroughCommands, SoftwareBranchAndMultiplexerByCommand) {
    int nullRenderer = 0;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_VIDEO_RENDERER, &nullRenderer), S_OK);
    int channel = NUVRA_CH_SW_AVI;
    const NuvraAviParams record{1, 1, 4, 1};
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_ENC_PARAMS, &channel, &record), S_OK);
    const std::wstring wide = folder.Windows("record.avi");
    char file[260] = {};
    std::copy(wide.begin(), wide.end(), file);  // the path is plain ASCII
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_RECORD_FILE, file), S_OK);
    int type = NUVRA_GRAPH_SWENC;
    int add = 0;
    int remove = 1;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_BRANCH, &type, &channel, &add), S_OK);
    EXPECT_EQ(BranchState(type, channel) & 0xFF, NUVRA_STATE_ENABLED | NUVRA_STATE_BUILT);
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_BRANCH, &type, &channel, &remove), S_OK);
    EXPECT_EQ(BranchState(type, channel) & 0xFF, NUVRA_STATE_ENABLED | NUVRA_STATE_NOTBUILT);

    IBaseFilter* muxer = nullptr;
    ASSERT_EQ(Send(0, NUVRA_CMD_ADD_PLAY_FILTER, &muxer), S_OK);
    ASSERT_NE(muxer, nullptr);
    muxer->Release();
    EXPECT_EQ(Send(0, NUVRA_CMD_REMOVE_PLAY_FILTER), S_OK);
}

}  // namespace
}  // namespace nuvra::testing
