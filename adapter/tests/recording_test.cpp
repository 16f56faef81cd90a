// Hardware recordings as a client makes them, through the adapter's commands on a streaming dual-CX2584x
// card: the encoder record (1001), the file (1101), the limit (1103), the record branch (406) and the whole
// adapter's run and stop (410). ffprobe reads what the writer closed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "adapter/graph_manager.h"
#include "adapter/tests/adapter_fixture.h"
#include "adapter/tests/card_streaming.h"
#include "adapter/tests/decoded_pictures.h"
#include "adapter/tests/mpeg2_record.h"
#include "driver/ks/tests/driver_host.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/outside/media/module.h"

namespace nuvra::testing {
namespace {

// What ffprobe sees of a file's video: its picture types in display order, and its packets in stream order
// (size, key picture).
struct VideoProbe {
    std::string pictureTypes;  // one letter per picture
    std::vector<std::pair<long long, bool>> packets;
};

VideoProbe ProbeVideo(const std::filesystem::path& file) {
    VideoProbe probe;
    const std::string quoted = " '" + file.string() + "'";
    std::istringstream types(
        dshow_test::RunTool("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0" +
                            quoted)
            .output);
    for (std::string line; std::getline(types, line);) {
        if (!line.empty()) {
            probe.pictureTypes += line[0];
        }
    }
    std::istringstream packets(
        dshow_test::RunTool(
            "ffprobe -v error -select_streams v:0 -show_entries packet=size,flags -of csv=p=0" + quoted)
            .output);
    for (std::string line; std::getline(packets, line);) {
        const std::size_t comma = line.find(',');
        if (comma != std::string::npos) {
            probe.packets.emplace_back(std::stoll(line.substr(0, comma)), line[comma + 1] == 'K');
        }
    }
    return probe;
}

// The distances between consecutive I pictures, the last one left out: the stream's end may cut it short.
std::vector<std::size_t> WholeGopLengths(const std::string& types) {
    std::vector<std::size_t> lengths;
    for (std::size_t last = types.find('I'), at = last; last != std::string::npos; last = at) {
        at = types.find('I', last + 1);
        if (at != std::string::npos) {
            lengths.push_back(at - last);
        }
    }
    if (!lengths.empty()) {
        lengths.pop_back();
    }
    return lengths;
}

// Bits per second over the whole GOPs after the first: the encoder's buffer fills during the first one.
double SteadyBitRate(const VideoProbe& video, double framesPerSecond) {
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < video.packets.size(); ++i) {
        if (video.packets[i].second) {
            keys.push_back(i);
        }
    }
    if (keys.size() < 3) {
        return 0;
    }
    long long bytes = 0;
    for (std::size_t i = keys[1]; i < keys.back(); ++i) {
        bytes += video.packets[i].first;
    }
    return static_cast<double>(bytes) * 8 * framesPerSecond / static_cast<double>(keys.back() - keys[1]);
}

class RecordingThroughCommands : public StreamingCardByCommands {
  protected:
    // The file name a client sends with 1101.
    std::string RecordFile(const std::string& name) {
        const std::wstring wide = folder.Windows(name);
        return std::string(wide.begin(), wide.end());
    }
    HRESULT SetRecordFile(const std::string& name) {
        char file[260] = {};
        std::snprintf(file, sizeof file, "%s", RecordFile(name).c_str());
        return Send(0, NUVRA_CMD_SET_RECORD_FILE, file);
    }
    HRESULT SetEncoderRecord(const NuvraEncParams& record) {
        int channel = NUVRA_CH_HW_REC;
        return Send(0, NUVRA_CMD_SET_ENC_PARAMS, &channel, &record);
    }
    HRESULT SetLimit(std::int64_t bytes) { return Send(0, NUVRA_CMD_SET_RECORD_LIMIT, &bytes); }
    HRESULT Branch(int type, int channel, int remove) {
        return Send(0, NUVRA_CMD_SET_BRANCH, &type, &channel, &remove);
    }
};

// Each record, recorded for two seconds of the card's time: the file is the record's MPEG-2 program stream,
// closed when 410 returns.
TEST_F(RecordingThroughCommands, EachRecordGivesItsProgramStream) {
    struct Case {
        const char* name;
        NuvraEncParams record;
        const char* frameRate;
        double framesPerSecond;
        long long frameTicks;  // of 90 kHz
        std::size_t gopLength;
        const char* sampleRate;
    };
    const Case cases[] = {
        {"full.mpg",
         Mpeg2Record({.width = 720, .height = 480, .bitsPerSecond = 8'000'000, .gopM = 2, .gopN = 3}),
         "30000/1001", 30000.0 / 1001, 3003, 15, "48000"},
        {"square.mpg",
         Mpeg2Record({.width = 480,
                      .height = 480,
                      .bitsPerSecond = 4'000'000,
                      .frameRateCode = 8,
                      .gopM = 2,
                      .gopN = 1,
                      .sampleRateCode = 1}),
         "25/1", 25.0, 3600, 9, "44100"},
        {"small.mpg", Mpeg2Record({.gopM = 2, .gopN = 3, .sampleRateCode = 0}), "30000/1001", 30000.0 / 1001,
         3003, 15, "32000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SetEncoderRecord(c.record), S_OK);
        ASSERT_EQ(SetRecordFile(c.name), S_OK);
        ASSERT_EQ(SetLimit(std::int64_t{1} << 32), S_OK);
        ASSERT_EQ(Branch(NUVRA_GRAPH_HWENC, NUVRA_CH_HW_REC, 0), S_OK);
        ASSERT_EQ(AllState(NUVRA_GS_RUN), S_OK);
        Stream(2000);
        ASSERT_EQ(AllState(NUVRA_GS_STOP), S_OK);

        const std::filesystem::path file = folder.Host(c.name);
        EXPECT_EQ(dshow_test::Probe(file, "format", "format_name"), "mpeg");
        EXPECT_EQ(dshow_test::Probe(file, "v:0", "codec_name"), "mpeg2video");
        EXPECT_EQ(dshow_test::Probe(file, "v:0", "width"), std::to_string(c.record.dwVid_Width));
        EXPECT_EQ(dshow_test::Probe(file, "v:0", "height"), std::to_string(c.record.dwVid_Height));
        EXPECT_EQ(dshow_test::Probe(file, "v:0", "r_frame_rate"), c.frameRate);
        EXPECT_EQ(dshow_test::Probe(file, "a:0", "codec_name"), "mp2");
        EXPECT_EQ(dshow_test::Probe(file, "a:0", "sample_rate"), c.sampleRate);

        const VideoProbe video = ProbeVideo(file);
        const std::vector<std::size_t> gops = WholeGopLengths(video.pictureTypes);
        ASSERT_GE(gops.size(), 2u) << video.pictureTypes;
        for (std::size_t length : gops) {
            EXPECT_EQ(length, c.gopLength) << video.pictureTypes;
        }
        EXPECT_NEAR(SteadyBitRate(video, c.framesPerSecond), c.record.dwVid_Bitrate,
                    c.record.dwVid_Bitrate * 0.1);
        EXPECT_EQ(FrameGridBreaks(DecodedPictures(file), c.frameTicks), std::vector<std::string>{})
            << "every picture encoded";

        ASSERT_EQ(AllState(NUVRA_GS_TEARDOWN), S_OK);
        int type = NUVRA_GRAPH_HWENC;
        std::int32_t word = -1;
        ASSERT_EQ(Send(0, NUVRA_CMD_GET_TYPE_STATE, &type, &word), S_OK);
        EXPECT_EQ(word & 0xF0, NUVRA_STATE_NOTBUILT);
    }
}

// A client that stops the graphs from inside OnEvent once the limit is reached, as the viewer does; what the
// status events said meanwhile.
class StopAtLimit final : public INuvraCallback {
  public:
    explicit StopAtLimit(std::function<HRESULT()> stop) : stop_(std::move(stop)) {}
    HRESULT OnEvent(int, int code, NuvraEventData* data) override {
        if (code == NUVRA_EVT_STATUS && data->state == 0) {
            const auto* status = static_cast<const NuvraRecordStatus*>(data->detail);
            statusRecording = statusRecording || status->recording == 1;
            statusAmount = std::max<std::int64_t>(statusAmount, status->recordedAmount);
        }
        if (code == NUVRA_EVT_LIMIT) {
            {
                std::lock_guard lock(mutex_);
                limitStates_.push_back(data->state);
            }
            if (data->state == 0 && !stopped.exchange(true)) {
                stopResult = stop_();
                stopDone = true;
            }
        }
        return S_OK;
    }
    std::atomic<bool> stopped{false};
    std::atomic<bool> stopDone{false};
    std::atomic<HRESULT> stopResult{E_UNEXPECTED};
    std::atomic<bool> statusRecording{false};
    std::atomic<std::int64_t> statusAmount{0};

    std::vector<int> LimitStates() {
        std::lock_guard lock(mutex_);
        return limitStates_;
    }

  private:
    std::function<HRESULT()> stop_;
    std::mutex mutex_;
    std::vector<int> limitStates_;
};

// The client outlives the adapter, whose threads may report until it is closed.
class LimitRecording : public RecordingThroughCommands {
  protected:
    StopAtLimit client{[this] { return AllState(NUVRA_GS_STOP); }};
};

// The limit poll every 150 ms: event 4 comes with state 0 once the writer stopped the file at 2 MB, and the
// client's stop from inside the report finishes the file; the status events carried the recording's figures.
TEST_F(LimitRecording, TheLimitEventLetsTheClientStopTheRecording) {
    constexpr std::int64_t kLimit = 2 * 1024 * 1024;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_CALLBACK, &client), S_OK);
    int mask = NUVRA_EVT_LIMIT | NUVRA_EVT_STATUS;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_MONITOR, &mask), S_OK);
    int flag = NUVRA_EVT_LIMIT;
    int period = 100;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_MONITOR_PERIOD, &flag, &period), S_OK);
    ASSERT_EQ(SetEncoderRecord(Mpeg2Record(
                  {.width = 720, .height = 480, .bitsPerSecond = 8'000'000, .gopM = 2, .gopN = 3})),
              S_OK);
    ASSERT_EQ(SetRecordFile("limit.mpg"), S_OK);
    ASSERT_EQ(SetLimit(kLimit), S_OK);
    ASSERT_EQ(Branch(NUVRA_GRAPH_HWENC, NUVRA_CH_HW_REC, 0), S_OK);
    ASSERT_EQ(AllState(NUVRA_GS_RUN), S_OK);
    for (int ms = 0; ms < 10000 && !client.stopDone; ms += 200) {
        Stream(200);
    }
    ASSERT_TRUE(client.stopDone);
    EXPECT_EQ(client.stopResult.load(), S_OK);
    mask = 0;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_MONITOR, &mask), S_OK);

    int graph = 0;
    std::int32_t word = 0;
    ASSERT_EQ(Send(0, NUVRA_CMD_GET_GRAPH_STATE, &graph, &word), S_OK);
    EXPECT_EQ(word & 0xF00, NUVRA_STATE_STOPPED);
    const std::vector<int> limitStates = client.LimitStates();
    ASSERT_GE(limitStates.size(), 2u);
    EXPECT_EQ(limitStates.front(), -1) << "not reached at first";
    EXPECT_TRUE(client.statusRecording);
    EXPECT_GT(client.statusAmount.load(), 0);
    const std::filesystem::path file = folder.Host("limit.mpg");
    EXPECT_EQ(std::filesystem::file_size(file), static_cast<std::uintmax_t>(kLimit))
        << "the writer stops there";
    EXPECT_EQ(dshow_test::Probe(file, "v:0", "codec_name"), "mpeg2video");
}

// The pictures ffprobe decodes from the file's video.
int VideoPictures(const std::filesystem::path& file) {
    return std::atoi(dshow_test::RunTool("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                         "stream=nb_read_frames -of csv=p=0 '" +
                                         file.string() + "'")
                         .output.c_str());
}

// Paused, the file does not grow; resumed, the writer goes on and a decoder reads the file whole.
TEST_F(RecordingThroughCommands, PausedTheFileStaysResumedItIsReadWhole) {
    ASSERT_EQ(SetEncoderRecord(Mpeg2Record({.gopM = 2, .gopN = 3})), S_OK);
    ASSERT_EQ(SetRecordFile("paused.mpg"), S_OK);
    ASSERT_EQ(SetLimit(std::int64_t{1} << 32), S_OK);
    ASSERT_EQ(Branch(NUVRA_GRAPH_HWENC, NUVRA_CH_HW_REC, 0), S_OK);
    ASSERT_EQ(AllState(NUVRA_GS_RUN), S_OK);
    Stream(1000);
    ASSERT_EQ(AllState(NUVRA_GS_PAUSE), S_OK);
    const std::filesystem::path file = folder.Host("paused.mpg");
    const std::uintmax_t paused = std::filesystem::file_size(file);
    EXPECT_GT(paused, 0u);
    Stream(1000);
    EXPECT_EQ(std::filesystem::file_size(file), paused) << "nothing written while paused";
    ASSERT_EQ(AllState(NUVRA_GS_RUN), S_OK);
    Stream(1000);
    ASSERT_EQ(AllState(NUVRA_GS_STOP), S_OK);
    EXPECT_GT(std::filesystem::file_size(file), paused);
    EXPECT_EQ(dshow_test::Probe(file, "format", "format_name"), "mpeg");
    EXPECT_GE(VideoPictures(file), 50) << "the pictures of both running seconds";
}

// Channel 4 writes the encoder's audio to the record file with either audio tee in front of the decoder.
TEST_F(RecordingThroughCommands, AudioDumpWithEitherTee) {
    int videoRenderer = 0;
    ASSERT_EQ(Send(0, NUVRA_CMD_SET_VIDEO_RENDERER, &videoRenderer), S_OK);
    ASSERT_EQ(SetEncoderRecord(Mpeg2Record({.gopM = 2, .gopN = 3, .sampleRateCode = 1})), S_OK);
    for (int teeKind : {0, 1}) {
        SCOPED_TRACE(teeKind);
        int videoTee = 1;
        ASSERT_EQ(Send(0, NUVRA_CMD_SET_TEE_KIND, &videoTee, &teeKind), S_OK);
        const std::string name = "dump" + std::to_string(teeKind) + ".mp2";
        ASSERT_EQ(SetRecordFile(name), S_OK);
        ASSERT_EQ(Branch(NUVRA_GRAPH_HWENC, NUVRA_CH_HW_DUMP, 0), S_OK);
        ASSERT_EQ(AllState(NUVRA_GS_RUN), S_OK);
        Stream(2000);
        ASSERT_EQ(AllState(NUVRA_GS_STOP), S_OK);
        ASSERT_EQ(AllState(NUVRA_GS_TEARDOWN), S_OK);
        const std::filesystem::path file = folder.Host(name);
        EXPECT_EQ(dshow_test::Probe(file, "a:0", "codec_name"), "mp2");
        EXPECT_EQ(dshow_test::Probe(file, "a:0", "sample_rate"), "44100");
        EXPECT_EQ(dshow_test::Probe(file, "v", "codec_name"), "") << "audio only";
        const std::string frames = dshow_test::RunTool(
                                       "ffprobe -v error -count_frames -select_streams a:0 "
                                       "-show_entries stream=nb_read_frames -of csv=p=0 '" +
                                       file.string() + "'")
                                       .output;
        EXPECT_GE(std::atoi(frames.c_str()), 40) << "about 1.5 s of 1152-sample frames at least";
    }
}

}  // namespace
}  // namespace nuvra::testing
