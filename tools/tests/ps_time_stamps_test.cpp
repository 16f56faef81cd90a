// The program-stream time-stamp reader against files ffmpeg wrote, checked with ffprobe's own reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "hardware/media/testing/ffmpeg_tools.h"
#include "tools/ps_time_stamps.h"

namespace tools {
namespace {

namespace hwt = hardware::testing;

// Feeds MPEG program streams made by ffmpeg to the time-stamp reader in pieces of a chosen size,
// and compares the video length it finds with the length asked for and with ffprobe's. Read() cuts
// and feeds the bytes, but the caller owns the reader and can ask it afterwards what it skipped.
// Tests that need the outside tools skip themselves when these are absent.
std::vector<std::uint8_t> ProgramStream(const std::string& rate, double seconds) {
    return hwt::MakeWithFfmpeg("-f lavfi -i testsrc=size=352x240:rate=" + rate +
                               " -f lavfi -i sine=frequency=1000:sample_rate=48000 -t " +
                               std::to_string(seconds) + " -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob");
}

// The piece size must be above zero or the loop would not advance. The last piece may be short: 10
// bytes in pieces of 4 go in as 4, 4 and 2.
double Read(const std::vector<std::uint8_t>& bytes, std::size_t piece, ProgramStreamTimes& times) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        times.Feed({bytes.data() + at, std::min(piece, bytes.size() - at)});
    }
    return times.VideoSeconds();
}

struct Case {
    const char* rate;
    double seconds;
    std::size_t piece;  // bytes fed at a time
};
// "Rate30000per1001For3sIn7ByteParts"
std::string NameOf(const Case& c) {
    std::string rate = c.rate;
    // GoogleTest takes only letters, digits and underscores in these names, so the slash of a
    // fractional rate has to go.
    std::replace(rate.begin(), rate.end(), '/', 'p');
    // The cast drops fractions of a second, so two cases that differ only there would get the same
    // name, which GoogleTest refuses.
    return "Rate" + rate + "For" + std::to_string(static_cast<int>(c.seconds)) + "sIn" + std::to_string(c.piece) +
           "ByteParts";
}
// GoogleTest finds this by argument lookup and uses it to show the parameter when a case fails.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.rate << " frames/s, " << c.seconds << " s, fed " << c.piece << " bytes at a time";
}

class ProgramStreamTimesTest : public ::testing::TestWithParam<Case> {};

TEST_P(ProgramStreamTimesTest, AgreesWithFfprobeWhateverThePieces) {
    if (!hwt::ToolAvailable("ffmpeg") || !hwt::ToolAvailable("ffprobe")) {
        GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
    const Case c = GetParam();
    const std::vector<std::uint8_t> bytes = ProgramStream(c.rate, c.seconds);
    const hwt::ProbeResult probe = hwt::Probe(bytes);
    ASSERT_TRUE(probe.ok) << probe.error;
    ProgramStreamTimes times;
    const double seconds = Read(bytes, c.piece, times);
    EXPECT_NEAR(seconds, c.seconds, 0.04);  // whole pictures: within one picture period
    EXPECT_NEAR(seconds, probe.duration, 0.1);
    // Nothing may be skipped even when a piece ends in the middle of a start code.
    EXPECT_EQ(times.SkippedBytes(), 0u);
}

// One-byte pieces split every start code, and 7-byte pieces shift the cuts through the stream.
INSTANTIATE_TEST_SUITE_P(Streams, ProgramStreamTimesTest,
                         ::testing::Values(Case{"30000/1001", 3, 65536}, Case{"30000/1001", 3, 7},
                                           Case{"25", 2, 1}, Case{"25", 2, 2048}),
                         [](const auto& row) { return NameOf(row.param); });

TEST(ProgramStreamTimes, BytesThatBeginNoUnitAreSkippedAndTheRestStillCounts) {
    if (!hwt::ToolAvailable("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is needed";
    }
    const std::vector<std::uint8_t> stream = ProgramStream("25", 2);
    // The bytes open with a start-code prefix but no unit the reader takes, so all six count as
    // skipped. The last zero stands right before the stream's own prefix and must not be lost from
    // the count.
    std::vector<std::uint8_t> bytes = {0x00, 0x00, 0x01, 0x00, 0x47, 0x00};
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    ProgramStreamTimes times;
    EXPECT_NEAR(Read(bytes, 4096, times), 2.0, 0.05);
    EXPECT_EQ(times.SkippedBytes(), 6u);
}

TEST(ProgramStreamTimes, NothingReadIsNoTime) {
    ProgramStreamTimes times;
    EXPECT_EQ(times.VideoSeconds(), 0);
    // A pack start code with a single header byte after it: an unfinished unit gives neither a
    // time nor a picture.
    const std::vector<std::uint8_t> pack = {0x00, 0x00, 0x01, 0xBA, 0x44};
    times.Feed(pack);
    EXPECT_EQ(times.VideoSeconds(), 0);
    EXPECT_EQ(times.Pictures(), 0u);
}

}  // namespace
}  // namespace tools
