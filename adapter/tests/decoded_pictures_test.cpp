// The recordings' picture check itself: the grid rule on made-up picture runs, and ffprobe's reading of
// program streams ffmpeg wrote whole, with a picture left out, and cut short.

#include "adapter/tests/decoded_pictures.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/dshow/tests/media_files.h"

namespace nuvra::testing {
namespace {

constexpr long long kFrame = 3003;

// "I0 B1 B2 P3 P?" as pictures: type, then the frame number, or '?' for no time.
std::vector<DecodedPicture> Pictures(const std::string& text) {
    std::vector<DecodedPicture> pictures;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        const long long time =
            word.substr(1) == "?" ? -1 : 100 * kFrame + std::stoll(word.substr(1)) * kFrame;
        pictures.push_back({time, word[0]});
    }
    return pictures;
}

TEST(FrameGridBreaks, FindsEachPictureThatIsNotOneFrameOnSaveTheStopsCut) {
    struct Case {
        const char* name;
        const char* pictures;
        std::size_t breaks;
    };
    const Case cases[] = {
        {"steady", "I0 B1 B2 P3 B4 B5 P6", 0},
        {"a picture left out", "I0 B1 B2 P3 B5 P6", 1},
        {"two pictures at one time", "I0 B1 B1 B2 P3", 1},
        {"a picture without time in its place", "I0 B1 B2 P? B4 B5 P6", 0},
        {"a picture without time where one is missing", "I0 B1 B2 P? B5 P6", 1},
        {"the picture after a missing one without time", "I0 B1 B2 P3 B5 P?", 1},
        {"the last reference after two cut B pictures", "I0 B1 B2 P3 B4 B5 P6 P9", 0},
        {"the last reference after one cut B picture", "I0 B1 B2 P3 B4 B5 P6 B7 P9", 0},
        {"the last reference given out without time", "I0 B1 B2 P3 B4 B5 I?", 0},
        {"a B picture last after a gap", "I0 B1 B2 P3 B4 B5 P6 B8", 1},
        {"the last picture further than the B runs reach", "I0 B1 B2 P3 P7", 1},
        {"a gap before the end", "I0 B1 B2 P3 P6 B7 B8 P9", 1},
        {"the first picture without time", "I? B1 B2 P3", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> breaks = FrameGridBreaks(Pictures(c.pictures), kFrame);
        EXPECT_EQ(breaks.size(), c.breaks) << ::testing::PrintToString(breaks);
    }
}

// Program streams ffmpeg writes with small pictures, two or more starting in one packet: the pictures the
// decoder gives out, checked against the grid.
TEST(DecodedPictures, ReadsEveryPictureOfAProgramStreamAndSeesOneLeftOut) {
    dshow_test::TempFolder folder;
    const std::string source =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=30000/1001 -t 2 -c:v mpeg2video -g 12 "
        "-bf 2 -b:v 300k ";
    const std::filesystem::path whole = folder.Host("whole.mpg");
    const std::filesystem::path lost = folder.Host("lost.mpg");
    const std::filesystem::path cut = folder.Host("cut.mpg");
    ASSERT_EQ(dshow_test::RunTool(source + "-f vob '" + whole.string() + "'").exitCode, 0);
    ASSERT_EQ(dshow_test::RunTool(source + "-vf \"select='not(eq(n,20))'\" -fps_mode passthrough -f vob '" +
                                  lost.string() + "'")
                  .exitCode,
              0);
    std::vector<unsigned char> bytes = dshow_test::ReadBytes(whole);
    bytes.resize(bytes.size() * 3 / 4);
    dshow_test::WriteBytes(cut, bytes);
    // The fixture holds what the check is for: pictures whose packet carries no time of their own.
    const std::string packetTimes = dshow_test::RunTool(
                                        "ffprobe -v error -select_streams v:0 -show_entries "
                                        "packet=pts -of csv=p=0 '" +
                                        whole.string() + "'")
                                        .output;
    ASSERT_NE(packetTimes.find("N/A"), std::string::npos);

    struct Case {
        const char* name;
        std::filesystem::path file;
        std::size_t fewestPictures;
        std::size_t breaks;
    };
    const Case cases[] = {
        {"whole", whole, 60, 0},
        {"one picture left out", lost, 59, 1},
        {"cut short", cut, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DecodedPicture> pictures = DecodedPictures(c.file);
        EXPECT_GE(pictures.size(), c.fewestPictures);
        EXPECT_EQ(FrameGridBreaks(pictures, kFrame).size(), c.breaks)
            << ::testing::PrintToString(FrameGridBreaks(pictures, kFrame));
    }
}

}  // namespace
}  // namespace nuvra::testing
