// Hardware recordings as a client makes them, through the adapter's commands on a streaming dual-CX2584x
// card: the encoder record (1001), the file (1101), the limit (1103), the record branch (406) and the whole
// adapter's run and stop (410). ffprobe reads what the writer closed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "adapter/graph_manager.h"
#include "adapter/tests/adapter_fixture.h"
#include "driver/ks/tests/driver_host.h"
#include "platform/devhost/socket_door.h"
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

class RecordingThroughCommands : public AdapterFixture {
  protected:
    void SetUp() override {
        outside::RegisterOutsideMediaClasses();
        ASSERT_EQ(outside::InstallOutsideMedia(), S_OK);
        Start({Board::DualCx2584x});
        zq2avs::testing::InstallStreams(*host, cards[0]);
        socket = host->ConnectSocket();
        ASSERT_EQ(Open(0), S_OK);
    }
    void TearDown() override {
        Close(0);
        socket.reset();
        AdapterFixture::TearDown();
    }
    // Lets the card stream for `ms` of its time, the socket door delivering what came back.
    void Stream(int ms) {
        auto& door = dynamic_cast<devhost::SocketDoor&>(socket->door());
        for (int t = 0; t < ms; t += 40) {
            zq2avs::testing::RunHost(*host, std::chrono::milliseconds(40));
            door.Poll();
            base::RunFor(std::chrono::milliseconds(1));
        }
    }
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
    HRESULT AllState(int action) { return Send(0, NUVRA_CMD_SET_ALL_STATE, &action); }
    HRESULT Branch(int type, int channel, int remove) {
        return Send(0, NUVRA_CMD_SET_BRANCH, &type, &channel, &remove);
    }

    dshow_test::TempFolder folder;
    FakeIicRegistration iic{fakeBus};
    std::unique_ptr<devhost::testing::SocketClient> socket;
};

NuvraEncParams Mpeg2Record(int width, int height, int bitsPerSecond, int frameRateCode, int gopN,
                           int sampleRateCode) {
    NuvraEncParams record{};
    record.iVid_StreamType = 0;
    record.dwVid_Width = width;
    record.dwVid_Height = height;
    record.dwVid_Bitrate = bitsPerSecond;
    record.iVid_FrameRateCode = frameRateCode;
    record.dwVid_GOP_M = 2;
    record.dwVid_GOP_N = gopN;
    record.iAud_StreamType = 1;
    record.dwAud_Bitrate = 224000;
    record.iAud_SamplingRate = sampleRateCode;
    record.iAud_Channels = 2;
    return record;
}

// Each record, recorded for two seconds of the card's time: the file is the record's MPEG-2 program stream,
// closed when 410 returns.
TEST_F(RecordingThroughCommands, EachRecordGivesItsProgramStream) {
    struct Case {
        const char* name;
        NuvraEncParams record;
        const char* frameRate;
        double framesPerSecond;
        std::size_t gopLength;
        const char* sampleRate;
    };
    const Case cases[] = {
        {"full.mpg", Mpeg2Record(720, 480, 8'000'000, 9, 3, 2), "30000/1001", 30000.0 / 1001, 15, "48000"},
        {"square.mpg", Mpeg2Record(480, 480, 4'000'000, 8, 1, 1), "25/1", 25.0, 9, "44100"},
        {"small.mpg", Mpeg2Record(352, 240, 2'000'000, 9, 3, 0), "30000/1001", 30000.0 / 1001, 15, "32000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int channel = NUVRA_CH_HW_REC;
        ASSERT_EQ(Send(0, NUVRA_CMD_SET_ENC_PARAMS, &channel, &c.record), S_OK);
        ASSERT_EQ(SetRecordFile(c.name), S_OK);
        std::int64_t limit = std::int64_t{1} << 32;
        ASSERT_EQ(Send(0, NUVRA_CMD_SET_RECORD_LIMIT, &limit), S_OK);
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

        ASSERT_EQ(AllState(NUVRA_GS_TEARDOWN), S_OK);
        int type = NUVRA_GRAPH_HWENC;
        std::int32_t word = -1;
        ASSERT_EQ(Send(0, NUVRA_CMD_GET_TYPE_STATE, &type, &word), S_OK);
        EXPECT_EQ(word & 0xF0, NUVRA_STATE_NOTBUILT);
    }
}

}  // namespace
}  // namespace nuvra::testing
