// The hardware transcode on a simulated streaming card: the graph each path builds, the values the driver's
// transcoder receives by mode, the job run to its end with ffprobe reading the output, the progress record,
// and the failures that leave no graph.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "adapter/encoder_records.h"
#include "adapter/interface/nuvra_adapter_commands.h"
#include "adapter/mpeg_capture_graph.h"
#include "adapter/testing/filter_standins.h"
#include "adapter/tests/card_streaming.h"
#include "adapter/tests/live_graph_fixture.h"
#include "adapter/transcode_ctl.h"
#include "driver/ks/interface/property_sets.h"
#include "driver/ks/tests/driver_host.h"
#include "platform/dshow/testing/kit.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/outside/media/module.h"

namespace nuvra::testing {
namespace {

// The video stream's bits over its duration, from ffprobe's packet list.
double VideoBitRate(const std::filesystem::path& file) {
    const dshow_test::ToolResult r = dshow_test::RunTool(
        "ffprobe -v error -select_streams v:0 -show_entries packet=size,duration_time -of csv=p=0 '" +
        file.string() + "'");
    double bytes = 0, seconds = 0;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        double size = 0, duration = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf", &duration, &size) == 2) {
            bytes += size;
            seconds += duration;
        }
    }
    return seconds > 0 ? bytes * 8 / seconds : 0;
}

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

class TranscodeOnCard : public AdapterFixture {
  protected:
    void SetUp() override {
        outside::RegisterOutsideMediaClasses();
        ASSERT_EQ(outside::InstallOutsideMedia(), S_OK);
        RegisterFilterStandIns();
        ASSERT_EQ(InstallFilterStandIns(), S_OK);
        Start({Board::DualCx2584x});
        zq2avs::testing::InstallStreams(*host, cards[0]);
        socket = host->ConnectSocket();
        ctl = std::make_unique<CTranscodeCtl>(config.GetPartA(), config.GetPartB());
    }
    void TearDown() override {
        ctl.reset();
        socket.reset();
        AdapterFixture::TearDown();
    }

    // An MPEG-2 program stream of four seconds (long enough for the rate to settle) at 720 x 480 with MPEG
    // audio, made by ffmpeg.
    std::string MakeSource() {
        const std::filesystem::path file = folder.Host("source.mpg");
        EXPECT_EQ(
            dshow_test::RunTool("ffmpeg -v error -f lavfi -i testsrc=size=720x480:rate=30000/1001 -f lavfi "
                                "-i sine=frequency=600:sample_rate=48000 -t 4 -c:v mpeg2video -b:v 4M "
                                "-c:a mp2 -f vob -y '" +
                                file.string() + "'")
                .exitCode,
            0);
        return Narrow(folder.Windows("source.mpg"));
    }
    void SetJob(const std::string& source, int mode, int decode, std::uint32_t width, std::uint32_t height,
                std::uint32_t rate) {
        NuvraTranscodeParams job{};
        std::snprintf(job.sourceFile, sizeof job.sourceFile, "%s", source.c_str());
        std::snprintf(job.outputFile, sizeof job.outputFile, "%s", Narrow(folder.Windows("out.mpg")).c_str());
        job.decodeFlag = decode;
        job.mode = mode;
        job.width = width;
        job.height = height;
        job.bitRate = rate;
        job.peakBitRate = rate + rate / 2;
        job.psStandard = 2;
        std::memcpy(config.GetPartB()->transcodeParams, &job, sizeof job);
    }
    // Lets the card run for `ms` of its time, the socket door delivering what came back.
    void Stream(int ms) { StreamCard(*host, *socket, ms); }
    LONG Received(const GUID& api) {
        com::ComPtr<ICodecAPI> codec;
        EXPECT_EQ(ctl->Graph().Transcoder()->QueryInterface(IID_ICodecAPI, codec.ReceiveVoid()), S_OK);
        VARIANT value;
        VariantInit(&value);
        EXPECT_EQ(codec->GetValue(&api, &value), S_OK);
        return value.lVal;
    }
    NuvraTranscodeProgress Progress() {
        NuvraTranscodeProgress record{};
        EXPECT_EQ(ctl->GetTranscodeProgress(&record), S_OK);
        return record;
    }

    std::unique_ptr<devhost::testing::SocketClient> socket;
    FakeIicRegistration iic{fakeBus};
    dshow_test::TempFolder folder;
    CAdapterConfig config;
    std::unique_ptr<CTranscodeCtl> ctl;
};

// Both program-stream paths: the file goes to the transcoder as it is, with the job's rate mode, rates, size
// and program-stream standard; run to its end, progress never falls and reaches the whole file, and ffprobe
// reads an MPEG-2 program stream of the job's size and rate.
TEST_F(TranscodeOnCard, ProgramStreamPathsRunTheJobToItsEnd) {
    const std::string source = MakeSource();
    struct Case {
        int mode, decode;
        LONG rate;
        LONG rateMode;
        bool peak;
    } cases[] = {{2, 0, 2000000, 0, false}, {1, 0, 4000000, 1, true}, {2, 1, 3000000, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " decode " << c.decode);
        SetJob(source, c.mode, c.decode, 352, 240, static_cast<std::uint32_t>(c.rate));
        ASSERT_EQ(ctl->StartTranscode(0), S_OK);
        EXPECT_EQ(Connections(ctl->Graph().Graph()),
                  (std::vector<std::string>{"Kelm File Reader.Kelm Output -> Kelm MPEG Transcoder.PS Input",
                                            "Kelm MPEG Transcoder.PS Output -> MS File Dump.Input"}));
        EXPECT_EQ(Received(ENCAPIPARAM_BITRATE_MODE), c.rateMode);
        EXPECT_EQ(Received(ENCAPIPARAM_BITRATE), c.rate);
        EXPECT_EQ(Received(ENCAPIPARAM_PEAK_BITRATE), c.peak ? c.rate + c.rate / 2 : 0);
        EXPECT_EQ(Received(zq2avs::KSPROPSETID_Zq2VideoWidth), 352);
        EXPECT_EQ(Received(zq2avs::KSPROPSETID_Zq2VideoHeight), 240);
        EXPECT_EQ(Received(zq2avs::KSPROPSETID_Zq2PsStandard), 2);

        std::int64_t last = 0;
        for (int round = 0; round < 300 && last < 10000; ++round) {
            Stream(200);
            const NuvraTranscodeProgress now = Progress();
            ASSERT_EQ(now.built, 1);
            EXPECT_GE(now.progress, last) << "progress never falls";
            EXPECT_GE(now.elapsedMs, 0);
            last = now.progress;
        }
        EXPECT_EQ(last, 10000);
        Stream(2000);  // the transcoder's last frames
        ASSERT_EQ(ctl->StopTranscode(), S_OK);
        EXPECT_FALSE(ctl->GraphExists());
        EXPECT_EQ(Progress().built, 0);

        const std::filesystem::path out = folder.Host("out.mpg");
        ASSERT_TRUE(std::filesystem::exists(out));
        EXPECT_EQ(dshow_test::Probe(out, "format", "format_name"), "mpeg");
        EXPECT_EQ(dshow_test::Probe(out, "v:0", "codec_name"), "mpeg2video");
        EXPECT_EQ(dshow_test::Probe(out, "v:0", "width"), "352");
        EXPECT_EQ(dshow_test::Probe(out, "v:0", "height"), "240");
        EXPECT_NEAR(VideoBitRate(out), c.rate, c.rate / 10);
        std::filesystem::remove(out);
    }
}

// The decode path: the PC's splitter and decoders feed raw video and PCM audio to the transcoder, with the
// job's settings; run past the source's four seconds, progress is the graph's elapsed time and never falls,
// and ffprobe reads an MPEG-2 program stream of the job's size and rate.
TEST_F(TranscodeOnCard, DecodePathFeedsDecodedVideoAndAudio) {
    SetJob(MakeSource(), 0, 1, 352, 240, 2000000);
    ASSERT_EQ(ctl->StartTranscode(0), S_OK);
    CTranscodeGraph& graph = ctl->Graph();
    EXPECT_EQ(Connections(graph.Graph()),
              (std::vector<std::string>{
                  "Async File Reader.Output -> MainConcept MPEG Splitter.Input",
                  "Kelm MPEG Transcoder.PS Output -> MS File Dump.Input",
                  "MainConcept MPEG Audio Decoder.Audio Out -> Kelm MPEG Transcoder.PCM Input",
                  "MainConcept MPEG Splitter.Audio -> MainConcept MPEG Audio Decoder.Audio In",
                  "MainConcept MPEG Splitter.Video -> MainConcept MPEG Video Decoder.Video In",
                  "MainConcept MPEG Video Decoder.Video Out -> Kelm MPEG Transcoder.YUV Input"}));
    EXPECT_EQ(Received(ENCAPIPARAM_BITRATE_MODE), 0);
    EXPECT_EQ(Received(ENCAPIPARAM_PEAK_BITRATE), 0);
    EXPECT_EQ(Received(zq2avs::KSPROPSETID_Zq2VideoWidth), 352);
    EXPECT_EQ(graph.BuildTranscode(), S_OK) << "built already";

    std::int64_t last = 0;
    for (int round = 0; round < 100 && last < 6000; ++round) {
        Stream(200);
        const NuvraTranscodeProgress now = Progress();
        ASSERT_EQ(now.built, 1);
        EXPECT_GE(now.progress, last) << "progress never falls";
        EXPECT_EQ(now.progress, now.elapsedMs);
        last = now.progress;
    }
    EXPECT_GE(last, 6000);
    ASSERT_EQ(ctl->StopTranscode(), S_OK);
    EXPECT_FALSE(ctl->GraphExists());

    const std::filesystem::path out = folder.Host("out.mpg");
    ASSERT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(dshow_test::Probe(out, "format", "format_name"), "mpeg");
    EXPECT_EQ(dshow_test::Probe(out, "v:0", "codec_name"), "mpeg2video");
    EXPECT_EQ(dshow_test::Probe(out, "v:0", "width"), "352");
    EXPECT_EQ(dshow_test::Probe(out, "v:0", "height"), "240");
    EXPECT_NEAR(VideoBitRate(out), 2000000, 200000);
}

// On the program-stream path the source's position is the progress, held to 0..10000 whatever the source
// answers.
TEST_F(TranscodeOnCard, ProgressKeepsToItsRange) {
    SetJob(MakeSource(), 2, 0, 352, 240, 2000000);
    ASSERT_EQ(ctl->StartTranscode(0), S_OK);
    const std::pair<std::int64_t, std::int64_t> positions[] = {{12000, 10000}, {-5, 0}, {5000, 5000}};
    for (const auto& [scripted, progress] : positions) {
        ScriptStreamSourcePosition(scripted);
        EXPECT_EQ(Progress().progress, progress) << scripted;
    }
    ScriptStreamSourcePosition(std::nullopt);
    EXPECT_EQ(ctl->StopTranscode(), S_OK);
}

// Index 1, a stopped transcoder, a source the stream-information object refuses and a missing transcoder each
// fail and leave no graph; a stop with nothing running answers S_OK.
TEST_F(TranscodeOnCard, FailuresLeaveNoGraph) {
    EXPECT_EQ(ctl->StopTranscode(), S_OK);
    const std::string source = MakeSource();
    SetJob(source, 2, 0, 352, 240, 2000000);
    EXPECT_EQ(ctl->StartTranscode(1), E_FAIL);
    EXPECT_FALSE(ctl->GraphExists());

    config.GetPartB()->transcoderPresent = 0;
    EXPECT_EQ(ctl->StartTranscode(0), E_FAIL);
    EXPECT_FALSE(ctl->GraphExists());
    config.GetPartB()->transcoderPresent = 1;

    dshow_test::WriteBytes(folder.Host("text.mpg"), std::vector<unsigned char>(4096, 'x'));
    SetJob(Narrow(folder.Windows("text.mpg")), 2, 0, 352, 240, 2000000);
    EXPECT_TRUE(FAILED(ctl->StartTranscode(0)));
    EXPECT_FALSE(ctl->GraphExists());

    SetJob(source, 2, 0, 352, 240, 2000000);
    std::snprintf(config.GetPartA()->transcoderName, sizeof config.GetPartA()->transcoderName,
                  "No Such Filter");
    EXPECT_EQ(ctl->StartTranscode(0), E_FAIL);
    EXPECT_FALSE(ctl->GraphExists());
    EXPECT_FALSE(std::filesystem::exists(folder.Host("out.mpg")));
}

// A stream the adapter itself recorded from the card goes through the program-stream path: ffprobe reads the
// output at the job's size.
class TranscodeOfARecording : public LiveGraphFixture {
  protected:
    void SetUp() override {
        streaming = true;
        LiveGraphFixture::SetUp();
        RegisterFilterStandIns();
        ASSERT_EQ(InstallFilterStandIns(), S_OK);
    }
};

TEST_F(TranscodeOfARecording, TheAdaptersOwnRecordingTranscodesToTheJobsSize) {
    NuvraEncParams record{};
    record.dwVid_Width = 720;
    record.dwVid_Height = 480;
    record.dwVid_Bitrate = 4000000;
    record.iVid_FrameRateCode = 9;
    record.dwVid_GOP_N = 2;
    record.iAud_StreamType = 1;
    record.dwAud_Bitrate = 224000;
    record.iAud_SamplingRate = 2;
    record.iAud_Channels = 2;
    StoreEncoderRecord(b(), NUVRA_CH_HW_REC, &record);
    std::wcscpy(b()->wideRecordFile, folder.Windows("record.mpg").c_str());
    {
        CMpegCaptureGraph capture(a(), b(), *core);
        ASSERT_EQ(capture.AddBranch(NUVRA_CH_HW_REC), S_OK);
        IMediaControl* control = b()->graphControl[0];
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        Stream(3000);
        ASSERT_EQ(capture.FinishRecord(), S_OK);
        ASSERT_EQ(control->Stop(), S_OK);
        ASSERT_EQ(capture.RemoveBranch(), S_OK);
    }
    ASSERT_EQ(dshow_test::Probe(folder.Host("record.mpg"), "v:0", "width"), "720");

    NuvraTranscodeParams job{};
    std::snprintf(job.sourceFile, sizeof job.sourceFile, "%s", Narrow(folder.Windows("record.mpg")).c_str());
    std::snprintf(job.outputFile, sizeof job.outputFile, "%s", Narrow(folder.Windows("small.mpg")).c_str());
    job.mode = 2;
    job.width = 352;
    job.height = 240;
    job.bitRate = 2000000;
    job.psStandard = 2;
    std::memcpy(b()->transcodeParams, &job, sizeof job);
    CTranscodeCtl transcode(a(), b());
    ASSERT_EQ(transcode.StartTranscode(0), S_OK);
    NuvraTranscodeProgress progress{};
    for (int round = 0; round < 300 && progress.progress < 10000; ++round) {
        Stream(200);
        ASSERT_EQ(transcode.GetTranscodeProgress(&progress), S_OK);
    }
    EXPECT_EQ(progress.progress, 10000);
    Stream(2000);
    ASSERT_EQ(transcode.StopTranscode(), S_OK);
    const std::filesystem::path out = folder.Host("small.mpg");
    EXPECT_EQ(dshow_test::Probe(out, "format", "format_name"), "mpeg");
    EXPECT_EQ(dshow_test::Probe(out, "v:0", "codec_name"), "mpeg2video");
    EXPECT_EQ(dshow_test::Probe(out, "v:0", "width"), "352");
    EXPECT_EQ(dshow_test::Probe(out, "v:0", "height"), "240");
}

}  // namespace
}  // namespace nuvra::testing
