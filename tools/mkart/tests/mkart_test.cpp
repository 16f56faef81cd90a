// mkart: the description's errors with their lines, the pixels its shapes draw, and the files it writes as
// ImageMagick's identify reads them.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tools/mkart/art_description.h"
#include "tools/mkart/art_files.h"
#include "tools/mkart/art_render.h"

namespace mkart {
namespace {

// One description that must be refused, with the line the error must name. GoogleTest builds the
// test's name from `name`, so names must be unique and hold only letters, digits and underscores.
struct BadDescription {
    const char* name;
    const char* text;
    int line;
    const char* reason;  // a part of the reason
};

// GoogleTest finds this by argument lookup and prints the description's text when a row fails,
// instead of the struct's raw bytes.
void PrintTo(const BadDescription& row, std::ostream* os) {
    *os << row.text;
}

class ArtErrors : public testing::TestWithParam<BadDescription> {};

TEST_P(ArtErrors, NameTheLineAndTheReason) {
    const ParsedArt parsed = ParseArt(GetParam().text);
    // Stops here if the text was accepted, since the line and reason describe a refusal.
    ASSERT_FALSE(parsed.art);
    EXPECT_EQ(parsed.errorLine, GetParam().line);
    // Matches only a part, so the wording around it can change without touching the table.
    EXPECT_NE(parsed.reason.find(GetParam().reason), std::string::npos) << parsed.reason;
}

const BadDescription kBadDescriptions[] = {
    {"Empty", "# nothing\n", 1, "no icon, cursor or bitmap"},
    {"DrawingFirst", "\nrect 0 0 1 1 #000000\n", 2, "first statement"},
    {"SecondHeader", "icon 16\nicon 32\n", 2, "a second icon"},
    {"IconSizeZero", "icon 0\n", 1, "icon sizes"},
    {"IconTooLarge", "icon 257\n", 1, "icon sizes"},
    {"IconSizeTwice", "icon 16 16\n", 1, "given twice"},
    {"NoDepth", "# art\nicon 16\nfill #FF0000\n", 2, "no depth"},
    {"BadDepth", "icon 16\ndepth 16\n", 2, "not one of"},
    {"BitmapDepth32", "bitmap 4 4\ndepth 32\n", 2, "not one of 1 4 8 24"},
    {"BitmapTwoDepths", "bitmap 4 4\ndepth 8 24\n", 2, "one depth"},
    {"BitmapTooWide", "bitmap 4097 1\n", 1, "bitmap takes"},
    {"CursorWithoutHotspot", "cursor 32\n", 1, "hotspot"},
    {"CellsUneven", "bitmap 10 4\ndepth 24\ncells 3\n", 3, "does not split"},
    {"CellsOnIcon", "icon 16\ndepth 4\ncells 2\n", 3, "for bitmaps"},
    {"CellOutside", "bitmap 8 4\ndepth 24\ncells 2\ncell 2\n", 4, "from 0 to 1"},
    {"GridAfterDrawing", "icon 16\ndepth 4\nfill #000000\ngrid 8 8\n", 4, "before the drawing"},
    {"UnknownStatement", "icon 16\ndepth 4\ncircle 1 1 1 #000000\n", 3, "unknown statement 'circle'"},
    {"MissingColour", "icon 16\ndepth 4\nrect 0 0 4 4\n", 3, "rect takes"},
    {"BadColour", "icon 16\ndepth 4\nrect 0 0 4 4 #GG0000\n", 3, "not a colour"},
    {"ShortColour", "icon 16\ndepth 4\nfill #FFF\n", 3, "not a colour"},
    {"TransparentBitmap", "bitmap 4 4\ndepth 24\nfill none\n", 3, "no transparent colour"},
    {"NegativeSize", "icon 16\ndepth 4\nrect 0 0 -1 4 #000000\n", 3, "not negative"},
    {"FarOutsideTheGrid", "icon 16\ndepth 4\nline 0 0 33 0 #000000\n", 3, "from -32 to 32"},
    {"NotANumber", "icon 16\ndepth 4\nrect 0 x 4 4 #000000\n", 3, "'x' is not a number"},
    {"LongLine",
     "icon 16\n#####################################################################################"
     "#####################################################################################"
     "#####################################################################################"
     "#####################################################################################"
     "#####################################################################################\n",
     2, "longer than"},
};

INSTANTIATE_TEST_SUITE_P(Descriptions, ArtErrors, testing::ValuesIn(kBadDescriptions),
                         [](const testing::TestParamInfo<BadDescription>& row) { return row.param.name; });

// For descriptions that must parse. An ASSERT cannot be used in a function that returns a value,
// so a failure is recorded and an empty description handed back.
ArtDescription Parse(const char* text) {
    ParsedArt parsed = ParseArt(text);
    EXPECT_TRUE(parsed.art) << parsed.errorLine << ": " << parsed.reason;
    return parsed.art ? *parsed.art : ArtDescription{};
}

constexpr Colour kRed{0xFF0000, false};
constexpr Colour kBlue{0x0000FF, false};
// Differs from kNone only in the transparent flag; a bitmap starts as this one and an icon as the
// other.
constexpr Colour kBlack{0, false};
constexpr Colour kNone{0, true};

TEST(ArtRender, ShapesLandOnTheirPixelsInTheirCell) {
    const ArtDescription art = Parse(
        "bitmap 16 8\n"
        "depth 24\n"
        "cells 2\n"
        "cell 1\n"
        "fill #0000FF\n"
        "frame 0 0 8 8 #FF0000\n"
        "cell 0\n"
        "line 0 7 7 0 #FF0000\n");
    // Sixteen pixels in two cells make each cell 8 wide, so x = 0 of cell 1 is canvas column 8.
    // The cells are drawn out of order, which shows that each shape goes by its own cell.
    const Canvas c = Render(art, 16, 8);
    EXPECT_EQ(c.At(8, 0), kRed);  // the frame's corners are the second cell's
    EXPECT_EQ(c.At(15, 7), kRed);
    EXPECT_EQ(c.At(12, 4), kBlue);  // inside the frame
    EXPECT_EQ(c.At(0, 7), kRed);    // the diagonal of the first cell, and nothing past it
    EXPECT_EQ(c.At(7, 0), kRed);
    EXPECT_EQ(c.At(3, 4), kRed);
    // Cell 0 has no fill, so pixels off its diagonal keep the bitmap's black background.
    EXPECT_EQ(c.At(0, 0), kBlack);
}

TEST(ArtRender, TheGridScalesToEverySizeAndIconsStartTransparent) {
    // The ellipse wholly covers the first rect and the small rect is drawn over the ellipse, so
    // the picture also depends on the shapes' order.
    const ArtDescription art = Parse(
        "icon 16 32\n"
        "depth 4\n"
        "rect 4 4 8 8 #FF0000\n"
        "ellipse 0 0 16 16 #0000FF\n"
        "rect 7 7 2 2 #FF0000\n");
    for (int side : {16, 32}) {
        SCOPED_TRACE(side);
        const Canvas c = Render(art, side, side);
        // Pixels per grid unit, 1 or 2. The small rect spans 7k to 9k - 1: pixels 7 to 8 at side
        // 16, and 14 to 17 at side 32.
        const int k = side / 16;
        EXPECT_EQ(c.At(0, 0), kNone);  // outside the ellipse
        EXPECT_EQ(c.At(8 * k - 1, 0), kBlue);
        EXPECT_EQ(c.At(7 * k, 7 * k), kRed);
        EXPECT_EQ(c.At(9 * k - 1, 9 * k - 1), kRed);
        // One pixel past the small rect but inside the first one: blue here shows that the ellipse
        // covered the earlier red.
        EXPECT_EQ(c.At(9 * k, 9 * k), kBlue);
    }
}

struct ToolResult {
    // Stays -1 when the command could not be started, so it cannot be taken for success.
    int exitCode = -1;
    std::string output;
};

// Runs a shell command and collects all it prints. Standard error is joined in, so a failing
// tool's message ends up in the test's output.
ToolResult RunTool(const std::string& command) {
    ToolResult r;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    if (!pipe) {
        return r;
    }
    char buffer[256];
    // A line longer than the buffer arrives in pieces, which the appending puts together again.
    while (std::fgets(buffer, sizeof buffer, pipe.get())) {
        r.output += buffer;
    }
    // The pointer is released first so that its deleter does not close the pipe a second time.
    // pclose returns a wait status, of which the tests use only that 0 means success.
    r.exitCode = pclose(pipe.release());
    return r;
}

// Writes art into a directory of the test's own and reads it back with ImageMagick, a reader that
// shares no code with the writer. The tests that call Identify fail, and do not skip, where
// `identify` is not installed.
class ArtFiles : public testing::Test {
  protected:
    std::filesystem::path Write(const char* text, const char* name) {
        const ArtFile file = WriteArt(Parse(text));
        EXPECT_EQ(file.error, "");
        const std::filesystem::path path = dir_ / name;
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the path is used.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.bytes.data()),
                   static_cast<std::streamsize>(file.bytes.size()));
        return path;
    }
    std::string Identify(const std::filesystem::path& path, const char* format) {
        const ToolResult r =
            RunTool("identify -format '" + std::string(format) + "' '" + path.string() + "'");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Set up while the fixture is constructed, when the running test is already known. The test's
    // name keeps tests that run at the same time out of each other's directory.
    std::filesystem::path dir_ = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("mkart_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(d);
        return d;
    }();
};

TEST_F(ArtFiles, AnIconHoldsEverySizeAtEveryDepth) {
    // Three sizes at three depths make nine images, grouped by size. Index 8 below is therefore
    // the last one, size 48 at depth 32.
    const auto path = Write(
        "icon 16 32 48\n"
        "depth 4 8 32\n"
        "ellipse 1 1 14 14 #2050A0\n"
        "rect 6 6 4 4 #FFFFFF\n",
        "a.ico");
    EXPECT_EQ(Identify(path, "%wx%h "), "16x16 16x16 16x16 32x32 32x32 32x32 48x48 48x48 48x48 ");
    // The transparent corner and the shown centre, as identify reads the 32-bit 48 pixel image.
    EXPECT_EQ(Identify(path.string() + "[8]", "%[pixel:p{0,0}] %[pixel:p{24,24}]"),
              "srgba(0,0,0,0) srgba(255,255,255,1)");
}

TEST_F(ArtFiles, ABitmapHasItsSizeDepthAndColours) {
    // Eight cells over 128 pixels are 16 wide each. The first fill comes before any `cell`
    // statement and lands in cell 0. Three colours are expected: the fill, the rect and the black
    // background.
    const auto path = Write(
        "bitmap 128 16\n"
        "depth 8\n"
        "cells 8\n"
        "fill #FF00FF\n"
        "cell 7\n"
        "rect 2 2 12 12 #008000\n",
        "strip.bmp");
    // A fill covers its own cell only: the cells between stay black.
    EXPECT_EQ(Identify(path, "%wx%h %[type] %k"), "128x16 Palette 3");
    // Column 20 is in cell 1, which nothing draws on. Column 120 is 8 pixels into cell 7, inside
    // its rect.
    EXPECT_EQ(Identify(path, "%[pixel:p{0,0}] %[pixel:p{20,8}] %[pixel:p{120,8}]"),
              "srgb(255,0,255) srgb(0,0,0) srgb(0,128,0)");
}

TEST_F(ArtFiles, ACursorKeepsItsHotSpot) {
    const ArtFile file = WriteArt(Parse("cursor 32 hotspot 4 6\ndepth 32\ngrid 16 16\nfill #000000\n"));
    // 22 bytes are the 6 byte directory head and one 16 byte entry, which covers the indexes read
    // below.
    ASSERT_GE(file.bytes.size(), 22u);
    EXPECT_EQ(file.bytes[2], 2);                          // a cursor file
    // The grid is 16 and the side 32, so 4 units become 8 pixels and 6 become 12. The values are
    // stored low byte first.
    EXPECT_EQ(file.bytes[10] | file.bytes[11] << 8, 8);   // hot spot x in pixels
    EXPECT_EQ(file.bytes[12] | file.bytes[13] << 8, 12);  // hot spot y
}

TEST(ArtColours, MoreColoursThanADepthHoldsIsAnError) {
    // Only red and green are drawn, but the two untouched quarters are transparent and need black
    // in the table. That makes three colours where depth 1 holds two.
    const ArtFile file =
        WriteArt(Parse("icon 16\n"
                       "depth 1\n"
                       "rect 0 0 8 8 #FF0000\n"
                       "rect 8 8 8 8 #00FF00\n"));
    EXPECT_TRUE(file.bytes.empty());
    EXPECT_NE(file.error.find("3 colours do not fit depth 1"), std::string::npos) << file.error;
}

}  // namespace
}  // namespace mkart
