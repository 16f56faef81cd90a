/*
 * Feeds skin texts to ParseSkinFile and checks which alternative of the returned variant comes
 * back: a SkinFile with its images, fonts and forms, or a ParseError with a line number counted
 * from 1 and a reason. One test reads a text that uses the whole syntax, a parameterised table
 * pins the exact line and wording of each refusal, and the last one damages a shipped skin at
 * random to check that error lines stay within the text. No window or engine is involved.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>

#include "platform/outside/skin/skin_file.h"

namespace {

using skin::Align;
using skin::Fit;
using skin::ObjectKind;
using skin::ParseError;
using skin::SkinFile;

const std::string kHeader = "skin 1\n";
const std::string kForm = "form F 100 50 fit=fixed back=#000000\n";

// The text also carries what a real file may bring along: a byte order mark, CR LF line ends,
// comments, escapes and a last form without 'end'.
TEST(SkinFile, ReadsEveryStatementWithItsAttributes) {
    const std::string text =
        "\xEF\xBB\xBF# a panel\r\n"
        "skin 1\r\n"
        "image Btn \"art\\\\btn.bmp\"\r\n"
        "font Lcd \"Courier New\" 12 bold\r\n"
        "form MainPanel 200 100 fit=fixed back=#102030 shape=key:#FF00FF\r\n"
        "  button PlayBtn 10 10 40 20 image=Btn text=\"Play\" disabled # trailing comment\r\n"
        "  slider VideoSlider 10% 50% 80% 10 range=106 colour=#C0C0C0\r\n"
        "  text Label 0 80 100% 20 font=Lcd colour=#00FF00 back=#000010 align=centre text=\"Ch \\\"7\\\" "
        "#1\" "
        "hidden\r\n"
        "end\r\n"
        "form OSD_Type0 320 240 fit=stretch back=#000000\r\n"
        "  text Label 0 0 100% 100%\r\n";
    const auto result = skin::ParseSkinFile(text);
    // The reason is fetched only when the assertion fails; on success std::get would throw, as the
    // variant then holds no ParseError.
    ASSERT_TRUE(std::holds_alternative<SkinFile>(result)) << std::get<ParseError>(result).reason;
    const SkinFile& file = std::get<SkinFile>(result);

    ASSERT_EQ(file.images.size(), 1u);
    // The C++ literal puts two backslashes in the text, and the parser reads them as one.
    EXPECT_EQ(file.images[0].file, "art\\btn.bmp");
    EXPECT_EQ(file.images[0].line, 3);
    ASSERT_EQ(file.fonts.size(), 1u);
    EXPECT_EQ(file.fonts[0].face, "Courier New");
    EXPECT_EQ(file.fonts[0].height, 12);
    EXPECT_TRUE(file.fonts[0].bold);

    ASSERT_EQ(file.forms.size(), 2u);
    const skin::FormSpec& panel = file.forms[0];
    EXPECT_EQ(panel.width, 200);
    EXPECT_EQ(panel.fit, Fit::kFixed);
    EXPECT_EQ(panel.back, 0x102030u);
    EXPECT_EQ(panel.shapeKey, 0xFF00FFu);
    ASSERT_EQ(panel.objects.size(), 3u);

    const skin::ObjectSpec& play = panel.objects[0];
    EXPECT_EQ(play.kind, ObjectKind::kButton);
    // Names are resolved while reading: image=Btn is stored as its position in file.images, here
    // 0, and font=Lcd likewise.
    EXPECT_EQ(play.image, 0u);
    EXPECT_EQ(play.text, "Play");
    EXPECT_TRUE(play.disabled);
    EXPECT_EQ(play.line, 6);

    const skin::ObjectSpec& slider = panel.objects[1];
    EXPECT_EQ(slider.range, 106);
    EXPECT_TRUE(slider.x.percent);
    // Percentages stay unresolved until a form size is given: 10% of 200 is 20, and 50% of 100 is
    // 50. The height was written as plain 10 and is not a percentage.
    EXPECT_EQ(slider.x.Resolve(200), 20);
    EXPECT_EQ(slider.y.Resolve(100), 50);
    EXPECT_FALSE(slider.height.percent);

    const skin::ObjectSpec& label = panel.objects[2];
    // Escaped quotes lose their backslashes, and a # inside quotes is text rather than the start
    // of a comment.
    EXPECT_EQ(label.text, "Ch \"7\" #1");
    EXPECT_EQ(label.font, 0u);
    EXPECT_EQ(label.align, Align::kCentre);
    EXPECT_EQ(label.back, 0x000010u);
    EXPECT_TRUE(label.hidden);

    EXPECT_EQ(file.forms[1].fit, Fit::kStretch);
    EXPECT_EQ(file.forms[1].objects[0].name, "Label") << "object names are per form";
}

struct ErrorCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char* name;
    std::string text;
    int line;
    std::string reason;
};

// googletest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

std::string ManyObjects(int count) {
    std::string text = kHeader + kForm;
    for (int i = 0; i < count; ++i) {
        text += "text T" + std::to_string(i) + " 0 0 1 1\n";
    }
    return text;
}

class SkinFileErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SkinFileErrors, NameTheLineAndTheReason) {
    const ErrorCase& c = GetParam();
    const auto result = skin::ParseSkinFile(c.text);
    // Has to stop the test here, because the std::get below throws if the text was accepted.
    ASSERT_TRUE(std::holds_alternative<ParseError>(result)) << "the text was accepted";
    const ParseError& error = std::get<ParseError>(result);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.reason, c.reason);
}

// Some rows sit just past a limit or pair with a neighbour. In a form 100 wide, 90 + 20 and 50% +
// 60% both reach 110. A number too big to hold is a "bad number", while one that merely exceeds
// its bounds is "out of range". Object names are shared across kinds, so a button may not repeat a
// text's name. C3 28 lacks a continuation byte, and C0 AF is an overlong form of '/'; even in a
// comment it is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, SkinFileErrors,
    ::testing::Values(
        ErrorCase{"Empty", "", 1, "the file must begin with 'skin 1'"},
        ErrorCase{"NoHeader", "# x\nimage A \"a.bmp\"\n", 2, "the file must begin with 'skin 1'"},
        ErrorCase{"Version", "skin 2\n", 1, "unsupported skin version '2'"},
        ErrorCase{"HeaderTwice", kHeader + "skin 1\n", 2, "'skin' given twice"},
        ErrorCase{"UnknownKeyword", kHeader + kForm + "widget W 0 0 1 1\n", 3, "unknown keyword 'widget'"},
        ErrorCase{"ObjectBeforeAForm", kHeader + "button B 0 0 1 1\n", 2, "button outside a form"},
        ErrorCase{"ObjectAfterEnd", kHeader + kForm + "end\ntext T 0 0 1 1\n", 4, "text outside a form"},
        ErrorCase{"EndOutsideAForm", kHeader + "end\n", 2, "'end' outside a form"},
        ErrorCase{"DuplicateObject", kHeader + kForm + "text B 0 0 1 1\nbutton B 0 0 1 1\n", 4,
                  "duplicate object 'B' in form 'F'"},
        ErrorCase{"DuplicateImage", kHeader + "image A \"a.bmp\"\nimage A \"b.bmp\"\n", 3,
                  "duplicate image 'A'"},
        ErrorCase{"DuplicateFont", kHeader + "font A \"x\" 9\nfont A \"y\" 9\n", 3, "duplicate font 'A'"},
        ErrorCase{"DuplicateForm", kHeader + kForm + kForm, 3, "duplicate form 'F'"},
        ErrorCase{"BadNumber", kHeader + kForm + "text T 1x 0 1 1\n", 3, "bad number '1x' for x"},
        ErrorCase{"NegativeCoordinate", kHeader + kForm + "text T -1 0 1 1\n", 3,
                  "x -1 out of range 0..4096"},
        ErrorCase{"HugeNumber", kHeader + kForm + "text T 99999999999999999999 0 1 1\n", 3,
                  "bad number '99999999999999999999' for x"},
        ErrorCase{"FormTooWide", kHeader + "form F 5000 10 fit=fixed back=#000000\n", 2,
                  "form width 5000 out of range 1..4096"},
        ErrorCase{"PercentOver100", kHeader + kForm + "text T 0 0 101% 1\n", 3,
                  "width 101 out of range 0..100"},
        ErrorCase{"OutsideTheForm", kHeader + kForm + "text T 90 0 20 10\n", 3,
                  "'T' lies outside its form (100 x 50)"},
        ErrorCase{"PercentagesOutsideTheForm", kHeader + kForm + "text T 50% 0 60% 10\n", 3,
                  "'T' lies outside its form (100 x 50)"},
        ErrorCase{"LineTooLong", kHeader + "# " + std::string(1100, 'x') + "\n", 2,
                  "line longer than 1024 bytes"},
        ErrorCase{"NotUtf8", kHeader + kForm + "text T 0 0 1 1 text=\"\xC3\x28\"\n", 3, "not UTF-8 text"},
        ErrorCase{"OverlongUtf8", kHeader + "# \xC0\xAF\n", 2, "not UTF-8 text"},
        ErrorCase{"ControlCharacter", kHeader + "font A \"x\x01\" 9\n", 2, "control character in the line"},
        ErrorCase{"UnterminatedQuote", kHeader + "image A \"a.bmp\n", 2, "unterminated quoted text"},
        ErrorCase{"UnquotedFile", kHeader + "image A a.bmp\n", 2, "the image file must be quoted"},
        ErrorCase{"BadColour", kHeader + "form F 10 10 fit=fixed back=#12345\n", 2,
                  "bad colour '#12345' for back (#RRGGBB)"},
        ErrorCase{"BadShape", kHeader + "form F 10 10 fit=fixed back=#000000 shape=#FF00FF\n", 2,
                  "bad shape '#FF00FF' (key:#RRGGBB)"},
        ErrorCase{"BadFit", kHeader + "form F 10 10 fit=grow back=#000000\n", 2,
                  "bad fit 'grow' (fixed or stretch)"},
        ErrorCase{"FormWithoutFit", kHeader + "form F 10 10 back=#000000\n", 2, "form needs fit="},
        ErrorCase{"UnknownImage", kHeader + kForm + "button B 0 0 1 1 image=Nope\n", 3,
                  "unknown image 'Nope'"},
        ErrorCase{"SliderWithoutRange", kHeader + kForm + "slider S 0 0 10 1\n", 3, "slider needs range="},
        ErrorCase{"RangeZero", kHeader + kForm + "slider S 0 0 10 1 range=0\n", 3,
                  "range 0 out of range 1..65535"},
        ErrorCase{"RangeOnAText", kHeader + kForm + "text T 0 0 1 1 range=5\n", 3,
                  "'range' does not apply to a text"},
        ErrorCase{"DisabledText", kHeader + kForm + "text T 0 0 1 1 disabled\n", 3,
                  "'disabled' does not apply to a text"},
        ErrorCase{"UnknownAttribute", kHeader + kForm + "text T 0 0 1 1 blink\n", 3,
                  "unknown attribute 'blink'"},
        ErrorCase{"MissingCoordinates", kHeader + kForm + "text T 0 0\n", 3, "'text' needs 5 values"},
        ErrorCase{"BadName", kHeader + kForm + "text T/1 0 0 1 1\n", 3, "bad text name 'T/1'"},
        ErrorCase{"FontHeightZero", kHeader + "font A \"x\" 0\n", 2, "font height 0 out of range 1..512"},
        ErrorCase{"TooManyObjects", ManyObjects(257), 259, "more than 256 objects in form 'F'"}),
    [](const ::testing::TestParamInfo<ErrorCase>& row) { return std::string(row.param.name); });

// The same path:line: reason form that the engine writes to its log when a load fails.
TEST(SkinFile, AnErrorIsDescribedAsFileLineReason) {
    EXPECT_EQ(skin::DescribeError("C:\\LumiDax\\panel.skn", ParseError{4, "unknown keyword 'x'"}),
              "C:\\LumiDax\\panel.skn:4: unknown keyword 'x'");
}

// Damaged copies of a shipped skin: each is read or refused with a line inside the text, never past it.
TEST(SkinFile, DamagedTextIsReadOrRefusedWithinItsLines) {
    // Opened as binary so that the line ends reach the parser as they are stored.
    std::ifstream file(std::string(SKIN_SHIPPED_DIR) + "/LumiDaxSknEnglh2.skn", std::ios::binary);
    std::stringstream stream;
    stream << file.rdbuf();
    const std::string original = stream.str();
    // A file that cannot be opened ends up here as an empty text, which would also make the modulo
    // by text.size() below divide by zero.
    ASSERT_FALSE(original.empty());
    // The undamaged skin must be accepted first; otherwise refusals in the rounds below could come
    // from the original text.
    ASSERT_TRUE(std::holds_alternative<SkinFile>(skin::ParseSkinFile(original)));
    // A fixed seed, so a round that fails can be reproduced by running the test again.
    std::mt19937 random(52);
    // Characters with a meaning in the syntax, digits for the numbers, and bytes that break UTF-8:
    // a lone continuation byte, lead bytes without their followers, and FF, which UTF-8 does not
    // use.
    const std::string alphabet = "\"#=%:\n\r\t \\0123456789-ABCxyz\x80\xC3\xE3\xFF";
    for (int round = 0; round < 600; ++round) {
        std::string text = original;
        // One to eight edits pile up on the same copy, so later ones work on text that is already
        // damaged.
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % text.size();
            switch (random() % 4) {
                case 0:
                    text[at] = alphabet[random() % alphabet.size()];
                    break;
                case 1:
                    // Removes 1 to 40 bytes; erase stops at the end of the text if fewer remain.
                    text.erase(at, 1 + random() % 40);
                    break;
                case 2:
                    // A run of up to 1500 equal bytes can push a line past its limit of 1024 or,
                    // when the byte is a newline, add many lines.
                    text.insert(at, std::string(1 + random() % 1500, alphabet[random() % alphabet.size()]));
                    break;
                default:
                    // Cuts the text off at any point, perhaps inside a quoted text or a multi-byte
                    // character, or down to nothing when at is 0.
                    text.resize(at);
                    break;
            }
            // Keeps at least one byte, since the next edit takes a remainder by the text's size.
            if (text.empty()) {
                text = "x";
            }
        }
        const auto result = skin::ParseSkinFile(text);
        // Damage that still leaves a valid skin is fine, so only refusals are examined further.
        if (const auto* error = std::get_if<ParseError>(&result)) {
            const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
            ASSERT_GE(error->line, 1) << "round " << round;
            ASSERT_LE(error->line, lines) << "round " << round << ": " << error->reason;
            ASSERT_FALSE(error->reason.empty());
        }
    }
}

}  // namespace
