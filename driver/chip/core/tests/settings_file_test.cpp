/*
 * Checks how the text of vemba2drv.cfg becomes a ChipSettings, down to the treatment of blanks,
 * comments, quotes, line ends and over-long words. Load writes the given bytes below the root of
 * the simulated kernel and reads them back with SettingsFileLoad, while Parse sends the same bytes
 * through SettingsParse in memory. Dump turns a result into text, so one comparison shows whether
 * the two ways agree on the words and paths it prints. The other tests call SettingsFileLoad on a
 * prepared ChipSettings to see what a load resets and what it leaves, or call SettingsParseNumber
 * directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "driver/chip/core/os_file.h"
#include "driver/chip/core/settings_file.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace chip {
namespace {

// Reads up to the first zero byte, so the array must hold a terminated string. Bytes behind the
// terminator play no part in a comparison.
std::string PathOf(const std::array<char, kSettingsPathBytes>& field) {
    return std::string(field.data());
}

// Every word and path, one per line, so that two loads can be compared and a difference reads plainly.
std::string Dump(const ChipSettings& s) {
    // The layout words carry their keys, taken from kLayoutWords. The chip words further down are
    // bare numbers, told apart by position alone.
    std::ostringstream o;
    for (const LayoutWordInfo& w : kLayoutWords) {
        o << w.key << '=' << s.*(w.field) << '\n';
    }
    o << "MipsCodeLocation=" << PathOf(s.MipsCodeLocation)
      << "\nDipCodeLocation=" << PathOf(s.DipCodeLocation)
      << "\nMipsCfgFileLocation=" << PathOf(s.MipsCfgFileLocation) << '\n';
    // EveryKeyIsRead numbers its keys in this same order and compares against literal text, so a
    // word added or moved here must be added or moved there too.
    const ULONG chipWords[] = {
        s.DoDriverChipInit, s.MemorySize,  s.ChipFrequencyKhz, s.PllRefDiv,    s.PllFbDiv,    s.PllClkDiv,
        s.Mc_Seq_Ctla,      s.Mc_Seq_Ctlb, s.Mc_Seq_Ctlc,      s.Mc_Seq_Ctld,  s.Mc_Seq_Ctle, s.Mc_Seq_Ctlf,
        s.Mc_Seq_Ctlg,      s.Mc_Seq_Ctlh, s.Mc_Seq_Ctli,      s.Mc_Mclk_Ctrl, s.Mc_Pad_Ctrl, s.Power_Mode};
    for (ULONG w : chipWords) {
        o << w << ' ';
    }
    return o.str();
}

class SettingsFileTest : public ::testing::Test {
  protected:
    // May run many times in one test: create_directories accepts a directory that exists, and
    // opening the stream truncates the file, so a shorter text leaves no tail of a longer one.
    // Binary mode keeps CR and LF as given, which the line end tests depend on.
    void WriteCfg(std::string_view bytes) {
        const auto dir = k.Root() / "c" / "vemba";
        std::filesystem::create_directories(dir);
        // The stream is a temporary that is destroyed at the end of this statement. That flushes
        // and closes the file before a load opens it.
        std::ofstream(dir / "vemba2drv.cfg", std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ChipSettings Load(std::string_view bytes) {
        WriteCfg(bytes);
        ChipSettings s;
        SettingsFileLoad(s);
        // A load must close its file on the paths where lines are rejected as well. This is an
        // EXPECT because an ASSERT returns without a value and would not compile in a function
        // that returns ChipSettings.
        EXPECT_EQ(kernel::OpenFileHandles(), 0);
        return s;
    }
    // The same bytes through the in-memory parser.
    static ChipSettings Parse(std::string_view bytes) {
        // The defaults go in before the parse so that keys absent from the bytes hold the same
        // values as after a file load, which also falls back to them. Without this step Dump could
        // differ for reasons unrelated to parsing.
        ChipSettings s;
        SettingsApplyDefaults(s);
        SettingsParse(s, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        return s;
    }

    // The fixture is built anew for each test, and the kernel with it.
    // WithoutAFileEveryDefaultStands needs this, since it expects to find no settings file.
    kernel::testing::DeterministicKernel k;
};

// One setting text and the one word to look at afterwards. The pointer to member lets a single
// table cover different words of ChipSettings.
struct WordRow {
    const char* what;
    std::string_view file;
    ULONG ChipSettings::*field;
    ULONG expected;
};

// Where a line is to be ignored, the expected number is the word's default: 0x1400000 for
// FbMemoryPoolSize, 6 for Power_Mode, 0 for MemorySize. Malformed numbers are mostly tried on
// FbMemoryPoolSize because its default is not 0, so an ignored line differs from one read as 0.
// Decimal values wrap, so 4294967297, which is 2^32 + 1, gives 1. A row whose name starts with
// dots continues the one above it. The last rows show that a new list size does not move the other
// areas.
const WordRow kWordRows[] = {
    {"blanks around the equals sign", "Power_Mode \t=  3\n", &ChipSettings::Power_Mode, 3},
    {"hex against the equals sign", "Power_Mode=0x8\n", &ChipSettings::Power_Mode, 8},
    {"zero then a comment", "DoDriverChipInit = 0 # leave the chip alone\n", &ChipSettings::DoDriverChipInit,
     0},
    {"zero cut at a hash", "DoDriverChipInit=0#no init\n", &ChipSettings::DoDriverChipInit, 0},
    {"decimal with letters", "FbMemoryPoolSize=12abc\n", &ChipSettings::FbMemoryPoolSize, 0x1400000},
    {"hex prefix alone", "FbMemoryPoolSize=0x\n", &ChipSettings::FbMemoryPoolSize, 0x1400000},
    {"nine hex digits", "FbMemoryPoolSize=0x100000000\n", &ChipSettings::FbMemoryPoolSize, 0x1400000},
    {"eight hex digits", "FbMemoryPoolSize=0xFFFFffff\n", &ChipSettings::FbMemoryPoolSize, 0xFFFFFFFF},
    {"upper-case hex prefix", "MemorySize=0X1f\n", &ChipSettings::MemorySize, 0x1F},
    {"decimal kept modulo 2^32", "MemorySize=4294967297\n", &ChipSettings::MemorySize, 1},
    {"leading zeros", "MemorySize=000010\n", &ChipSettings::MemorySize, 10},
    {"minus sign", "MemorySize=-1\n", &ChipSettings::MemorySize, 0},
    {"plus sign", "MemorySize=+1\n", &ChipSettings::MemorySize, 0},
    {"comment line", "#Power_Mode=3\n", &ChipSettings::Power_Mode, 6},
    {"indented comment line", " \t# Power_Mode = 3\n", &ChipSettings::Power_Mode, 6},
    {"key, then the equals sign on the next line", "MemorySize\n= 4096\n", &ChipSettings::MemorySize, 4096},
    {"the same with CR LF", "MemorySize\r\n= 4096\r\n", &ChipSettings::MemorySize, 4096},
    {"the same with CR", "MemorySize\r= 4096\r", &ChipSettings::MemorySize, 4096},
    {"an empty line between key and equals sign", "MemorySize\n\n= 4096\n", &ChipSettings::MemorySize, 0},
    {"a value ends at its own line", "MemorySize=\n4096\n", &ChipSettings::MemorySize, 0},
    {"...so an empty value loses no setting", "MemorySize=\nPower_Mode=3\n", &ChipSettings::Power_Mode, 3},
    {"...nor does one that is all comment", "MemorySize=#none\nPower_Mode=3\n", &ChipSettings::Power_Mode, 3},
    {"...which sets nothing", "MemorySize=#none\nPower_Mode=3\n", &ChipSettings::MemorySize, 0},
    {"...nor the rest of its line after the comment", "MemorySize=#none 5\n", &ChipSettings::MemorySize, 0},
    {"...whatever the line end", "MemorySize=\r\nPower_Mode=3\r\n", &ChipSettings::Power_Mode, 3},
    {"an empty value part takes the next word of its line", "MemorySize= 4096\n", &ChipSettings::MemorySize,
     4096},
    {"lower-case key", "memorysize=4096\n", &ChipSettings::MemorySize, 0},
    {"key in other case", "power_mode=3\n", &ChipSettings::Power_Mode, 6},
    {"no equals sign", "MemorySize 4096\n", &ChipSettings::MemorySize, 0},
    {"text skipped up to the equals sign", "MemorySize junk = 7\n", &ChipSettings::MemorySize, 7},
    {"empty key", "=7\nMemorySize=8\n", &ChipSettings::MemorySize, 8},
    {"value that is a comment", "MemorySize = #7\n", &ChipSettings::MemorySize, 0},
    {"value cut at a hash", "MemorySize = 7#8\n", &ChipSettings::MemorySize, 7},
    {"only the first word of the value", "MemorySize = 7 8\n", &ChipSettings::MemorySize, 7},
    {"value in quotes", "MemorySize = \"4096\"\n", &ChipSettings::MemorySize, 4096},
    {"tabs", "MemorySize\t=\t4096\t# c\n", &ChipSettings::MemorySize, 4096},
    {"last line without a line end", "Power_Mode=3", &ChipSettings::Power_Mode, 3},
    {"unknown key does not stop reading", "Bogus=1\nPower_Mode=3\n", &ChipSettings::Power_Mode, 3},
    {"the later line wins", "Power_Mode=3\nPower_Mode=4\n", &ChipSettings::Power_Mode, 4},
    {"clock mode 0 from the file stands", "Power_Mode=0\n", &ChipSettings::Power_Mode, 0},
    {"a bad line does not stop the next", "MemorySize 1\nPower_Mode=3\n", &ChipSettings::Power_Mode, 3},
    {"descriptor list size alone", "DmaDescriptListSize=8192\n", &ChipSettings::DmaDescriptListSize, 8192},
    {"...leaves the parameter area where it was", "DmaDescriptListSize=8192\n",
     &ChipSettings::MipsComListSize, 4224},
    {"...and the ring", "DmaDescriptListSize=8192\n", &ChipSettings::MipsHostComEnableInterrupt, 10224},
    {"...and the second list", "DmaDescriptListSize=8192\n", &ChipSettings::DmaEncryptDescriptListOffset,
     2112},
};

// A row that sets one word is also compared in full with the in-memory parse, so a side effect on
// another word in only one of the two readers is caught.
TEST_F(SettingsFileTest, LinesSetTheirWords) {
    for (const WordRow& r : kWordRows) {
        SCOPED_TRACE(r.what);
        // Load starts from a new ChipSettings, so a row can't inherit a value from the row before
        // it.
        const ChipSettings s = Load(r.file);
        EXPECT_EQ(s.*(r.field), r.expected);
        // The file reader and the in-memory parser agree on every word.
        EXPECT_EQ(Dump(s), Dump(Parse(r.file)));
    }
}

TEST_F(SettingsFileTest, WithoutAFileEveryDefaultStands) {
    ChipSettings s;
    // The value differs from the default of 0, so the loop below fails if a load without a file
    // merely leaves the layout words alone.
    s.MipsCodeOffset = 0x777;  // an earlier load's value
    SettingsFileLoad(s);
    for (const LayoutWordInfo& w : kLayoutWords) {
        EXPECT_EQ(s.*(w.field), w.defaultValue) << w.key;
    }
    // The three defaults fit together: two lists of 2112 bytes end at 4224, where the parameter
    // area starts, and its 6000 bytes end at 10224, where the ring starts.
    EXPECT_EQ(s.MipsComListSize, 4224u);
    EXPECT_EQ(s.MipsHostComEnableInterrupt, 10224u);
    EXPECT_EQ(s.DmaEncryptDescriptListOffset, 2112u);
    EXPECT_EQ(PathOf(s.MipsCodeLocation), "c:\\vemba\\vemba2emb.bin");
    EXPECT_EQ(PathOf(s.DipCodeLocation), "c:\\vemba\\vemba2dip.bin");
    EXPECT_EQ(PathOf(s.MipsCfgFileLocation), "c:\\vemba\\vemba2emb.cfg");
    EXPECT_EQ(s.DoDriverChipInit, 1u);
    EXPECT_EQ(s.Power_Mode, 6u);
}

// A load puts DoDriverChipInit back to its default but leaves the other chip words tested here as
// they were. A clock mode chosen at run time therefore survives a reload unless the file names
// Power_Mode.
TEST_F(SettingsFileTest, ChipWordsOutliveALoadButDoDriverChipInitDoesNot) {
    ChipSettings s;
    // Not the default, so finding 1 after the load proves that the word was reset.
    s.DoDriverChipInit = 0;
    s.MemorySize = 4096;
    s.Power_Mode = 1;  // set by a power change
    s.Mc_Pad_Ctrl = 9;
    SettingsFileLoad(s);
    EXPECT_EQ(s.DoDriverChipInit, 1u);
    EXPECT_EQ(s.MemorySize, 4096u);
    EXPECT_EQ(s.Power_Mode, 1u);
    EXPECT_EQ(s.Mc_Pad_Ctrl, 9u);
}

TEST_F(SettingsFileTest, EveryKeyIsRead) {
    std::string file;
    // The numbers run on without repeating, so a key tied to the wrong field shows up as a wrong
    // number in the dump. The ten layout words get 100 to 109 and the eighteen chip words 110 to
    // 127.
    ULONG n = 100;
    for (const LayoutWordInfo& w : kLayoutWords) {
        file += std::string(w.key) + "=" + std::to_string(n++) + "\n";
    }
    // These keys are written with blanks around the equals sign and the layout keys without, so
    // both spellings are covered.
    for (const char* key :
         {"DoDriverChipInit", "MemorySize", "ChipFrequencyKhz", "PllRefDiv", "PllFbDiv", "PllClkDiv",
          "Mc_Seq_Ctla", "Mc_Seq_Ctlb", "Mc_Seq_Ctlc", "Mc_Seq_Ctld", "Mc_Seq_Ctle", "Mc_Seq_Ctlf",
          "Mc_Seq_Ctlg", "Mc_Seq_Ctlh", "Mc_Seq_Ctli", "Mc_Mclk_Ctrl", "Mc_Pad_Ctrl", "Power_Mode"}) {
        file += std::string(key) + " = " + std::to_string(n++) + "\n";
    }
    // The last path holds a blank and needs its quotes, since an unquoted value ends at the first
    // blank.
    file += "MipsCodeLocation=c:\\a\nDipCodeLocation = c:\\b\nMipsCfgFileLocation = \"c:\\c d\"\n";
    const ChipSettings s = Load(file);
    // The literal text fixes the order of kLayoutWords as well as the values.
    EXPECT_EQ(Dump(s),
              "MipsCodeOffset=100\nFbMemoryPoolOffset=101\nFbMemoryPoolSize=102\nDmaDescriptListSize=103\n"
              "DmaDescriptListOffset=104\nDmaEncryptDescriptListOffset=105\nMipsComListSize=106\n"
              "MipsComListOffset=107\nDmaEnableInterrupt=108\nMipsHostComEnableInterrupt=109\n"
              "MipsCodeLocation=c:\\a\nDipCodeLocation=c:\\b\nMipsCfgFileLocation=c:\\c d\n"
              "110 111 112 113 114 115 116 117 118 119 120 121 122 123 124 125 126 127 ");
}

// Quotes let a path contain blanks and are not stored. A quote left open at the line end, or an
// empty pair, leaves the default path standing. A hash ends the value even between quotes, so
// "c:\a#b" gives c:\a.
TEST_F(SettingsFileTest, PathValuesDropTheirQuotes) {
    struct Row {
        const char* what;
        std::string_view file;
        const char* path;
    };
    const Row rows[] = {
        {"quoted after blanks", "MipsCodeLocation = \"c:\\vemba\\test emb.bin\"\n",
         "c:\\vemba\\test emb.bin"},
        {"quoted against the equals sign", "MipsCodeLocation=\"c:\\vemba\\other.bin\"\n",
         "c:\\vemba\\other.bin"},
        {"quoted with a blank, against the equals sign", "MipsCodeLocation=\"c:\\my dir\\x.bin\" # c\n",
         "c:\\my dir\\x.bin"},
        {"plain", "MipsCodeLocation=c:\\vemba\\plain.bin\n", "c:\\vemba\\plain.bin"},
        {"quote left open", "MipsCodeLocation = \"c:\\vemba\\open.bin\nPower_Mode=3\n",
         "c:\\vemba\\vemba2emb.bin"},
        {"hash inside the quotes", "MipsCodeLocation = \"c:\\a#b\"\n", "c:\\a"},
        {"empty quotes", "MipsCodeLocation = \"\"\n", "c:\\vemba\\vemba2emb.bin"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const ChipSettings s = Load(r.file);
        EXPECT_EQ(PathOf(s.MipsCodeLocation), r.path);
        EXPECT_EQ(Dump(s), Dump(Parse(r.file)));
    }
    // The line after an unclosed quote is still read.
    EXPECT_EQ(Load("MipsCodeLocation = \"c:\\x\nPower_Mode=3\n").Power_Mode, 3u);
}

// The limit applies to the token as read. With the value against the equals sign, key, sign and
// value count together; after a blank, the value counts alone. Enclosing quotes are not counted in
// that case, so a quoted path of 89 characters still fits.
TEST_F(SettingsFileTest, TokensHoldEightyNineCharacters) {
    // Three characters of drive and backslash plus 86 letters make 89.
    const std::string p89 = "c:\\" + std::string(86, 'p');
    const std::string p90 = p89 + "q";
    const std::string key = "MipsCodeLocation=";
    // The texts are built at run time, so the rows own them as std::string; a string_view of such
    // a temporary would dangle.
    struct Row {
        const char* what;
        std::string file;
        std::string path;
    };
    // The key with its equals sign is 17 characters long, so the first-token rows carry 72 and 73
    // characters of path to reach 89 and 90. A token that is too long is not cut to fit: the
    // default path stays.
    const Row rows[] = {
        {"value of 89", "MipsCodeLocation = " + p89 + "\n", p89},
        {"value of 90", "MipsCodeLocation = " + p90 + "\n", kDefaultMipsCodeLocation},
        {"quoted value of 89", "MipsCodeLocation = \"" + p89 + "\"\n", p89},
        {"quoted value of 90", "MipsCodeLocation = \"" + p90 + "\"\n", kDefaultMipsCodeLocation},
        {"first token of 89", key + p89.substr(0, 89 - key.size()) + "\n", p89.substr(0, 89 - key.size())},
        {"first token of 90", key + p89.substr(0, 90 - key.size()) + "\n", kDefaultMipsCodeLocation},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(PathOf(Load(r.file + "Power_Mode=3\n").MipsCodeLocation), r.path);
        // Only that line is lost.
        EXPECT_EQ(Load(r.file + "Power_Mode=3\n").Power_Mode, 3u);
    }
    // A number may be written with 89 characters; at 90 the line is ignored.
    EXPECT_EQ(Load("MemorySize = " + std::string(86, '0') + "123\n").MemorySize, 123u);
    // 87 zeros and three digits make 90 characters, so the size keeps its default of 0 even though
    // the number itself is small.
    EXPECT_EQ(Load("MemorySize = " + std::string(87, '0') + "123\n").MemorySize, 0u);
    // An over-long first token drops the rest of its line, not the next one.
    const ChipSettings s = Load(std::string(90, 'K') + " Power_Mode=3\nMemorySize=1\n");
    EXPECT_EQ(s.Power_Mode, 6u);
    EXPECT_EQ(s.MemorySize, 1u);
}

// Adds the line end as a parameter while keeping the helpers and the kernel of SettingsFileTest.
class LineEndTest : public SettingsFileTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LineEndTest, EveryLineEndReadsTheSame) {
    const std::string e = GetParam();
    // The text puts the cases that depend on line ends into one file: an empty line, a key whose
    // equals sign stands on the next line, a line without an equals sign, an empty value and a
    // last line without an end. FbMemoryPoolSize 12 is followed by a line that starts with another
    // key, so the pool size stays at its default and the path after it is still read.
    const std::string file = "# developer settings" + e + e + "Power_Mode = 3" + e + "MemorySize" + e +
                             "  = 0x1000 # bound" + e + "DoDriverChipInit=0" + e + "FbMemoryPoolSize 12" + e +
                             "MipsCodeLocation = \"c:\\a b\"" + e + "PllFbDiv=" + e + "MipsCodeOffset=16";
    const ChipSettings s = Load(file);
    EXPECT_EQ(s.Power_Mode, 3u);
    // Holds for CR LF only if the pair counts as one line end. Counted as two, it would put an
    // empty line between key and equals sign, and the setting would be lost.
    EXPECT_EQ(s.MemorySize, 0x1000u);
    EXPECT_EQ(s.DoDriverChipInit, 0u);
    EXPECT_EQ(s.FbMemoryPoolSize, 0x1400000u);
    EXPECT_EQ(PathOf(s.MipsCodeLocation), "c:\\a b");
    EXPECT_EQ(s.PllFbDiv, 0u);  // its value ends at its own line, so the next setting stands
    EXPECT_EQ(s.MipsCodeOffset, 16u);
    EXPECT_EQ(Dump(s), Dump(Parse(file)));
}

INSTANTIATE_TEST_SUITE_P(Endings, LineEndTest, ::testing::Values("\n", "\r\n", "\r"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             // The parameter is a pointer, so it is turned into a string to
                             // compare the text and not the address. The suffixes are spelled out
                             // because test names can't contain control characters.
                             return std::string(p.param) == "\n"     ? "LF"
                                    : std::string(p.param) == "\r\n" ? "CRLF"
                                                                     : "CR";
                         });

TEST_F(SettingsFileTest, LinesAcrossTheReadChunksParseWhole) {
    // Put the CR LF after a lone key right on a 4096-byte boundary of the file reads, and a value across the
    // next one.
    const std::string key = "MemorySize\r";
    // The key with its CR has 11 characters, so the comment line is 2 + 4082 + 1 = 4085 bytes long
    // and the CR becomes byte 4095, the last of the first chunk. The LF then opens the second
    // chunk. A reader that forgot the CR at the boundary would see an empty line and leave
    // MemorySize at 0.
    std::string file = "# " + std::string(4096 - key.size() - 3, 'c') + "\n";
    file += key + "\n= 4096\r\n";
    ASSERT_EQ(file.substr(4095, 2), "\r\n");
    // Fills the file to 8187 bytes, so the next line has "Power" in the second chunk and the rest
    // in the third.
    file += "# " + std::string(8192 - 5 - file.size() - 3, 'c') + "\n";
    // This check and the one on the CR LF stop the test if an edit shifts the text, since it could
    // then pass without crossing a boundary.
    ASSERT_EQ(file.size(), 8192u - 5);
    file += "Power_Mode=11\n";
    const ChipSettings s = Load(file);
    EXPECT_EQ(s.MemorySize, 4096u);
    EXPECT_EQ(s.Power_Mode, 11u);
    EXPECT_EQ(Dump(s), Dump(Parse(file)));
}

TEST_F(SettingsFileTest, AbovePassiveTheFileIsNotReadAndTheDefaultsStand) {
    // Written directly because Load would also read the file, and at PASSIVE_LEVEL.
    WriteCfg("Power_Mode=3\nMipsCodeOffset=0x100\nDoDriverChipInit=0\n");
    ChipSettings s;
    // Both words start away from their defaults, so the checks show that the defaults are applied
    // even when the file can't be read.
    s.MipsCodeOffset = 5;
    s.DoDriverChipInit = 0;
    KIRQL old = PASSIVE_LEVEL;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    SettingsFileLoad(s);
    KeLowerIrql(old);
    EXPECT_EQ(s.Power_Mode, 6u);
    EXPECT_EQ(s.MipsCodeOffset, 0u);
    EXPECT_EQ(s.DoDriverChipInit, 1u);
    // At PASSIVE_LEVEL the same file is read.
    SettingsFileLoad(s);
    EXPECT_EQ(s.Power_Mode, 3u);
    EXPECT_EQ(s.MipsCodeOffset, 0x100u);
}

// Text that is not wholly decimal is tried as hex, and an empty optional means neither fits, which
// is distinct from a value of 0. Decimal wraps at 32 bits, so 4294967296 gives 0, whereas hex with
// nine digits is refused. Blanks are not skipped, and the hex prefix must come first, so "00x1" is
// refused.
TEST_F(SettingsFileTest, NumbersReadDecimalFirstThenHex) {
    struct Row {
        std::string_view text;
        std::optional<ULONG> value;
    };
    const Row rows[] = {
        {"0", 0u},
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0u},
        {"0x0", 0u},
        {"0xa", 10u},
        {"0XA", 10u},
        {"0x12345678", 0x12345678u},
        {"0x123456789", {}},
        {"0x", {}},
        {"x1", {}},
        {"0x1g", {}},
        {"12abc", {}},
        {"", {}},
        {" 1", {}},
        {"00x1", {}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(SettingsParseNumber(r.text), r.value) << '"' << r.text << '"';
    }
}

}  // namespace
}  // namespace chip
