// The CX2584x driver against the decoder model: the initialisation's writes in order with the audio image
// from an Intel HEX file, the file's rules, the card's own records, and the operations' register effects.
// Every operation leaves HalLock and the bus lock free and the routing as it found it.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/ks/cx2584x.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/tests/board_card.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace zq2avs {
namespace {

using testing::BoardCard;
using RegisterWrites = std::vector<std::pair<USHORT, UCHAR>>;

// Runs the driver against two modelled decoders on one card and judges it by two traces: the
// ordered register writes taken from the I2C log, and the registers' final contents. A typical
// test presets registers, clears the logs, makes one call and compares. The audio image travels as
// a HEX file written at this path; the card keeps the parsed records from its first load until
// they are freed, so a second initialisation does not read the file. After each test the fixture
// checks that locks, route and pool memory were given back.
constexpr char kHexPath[] = "c:\\vemba\\cx2584x_audio.hex";

class Cx2584xTest : public ::testing::Test {
  protected:
    // The bound is set on the kernel in the constructor, so it holds for the whole test body.
    Cx2584xTest() { k.BoundRunTime(std::chrono::minutes(10)); }
    void TearDown() override {
        EXPECT_FALSE(card.HalLockHeld());
        EXPECT_FALSE(card.BusLockHeld());
        EXPECT_EQ(card.Chip()->boardRouteHeld, 0u);
        // The records of a successful initialisation are still allocated at this point, so the
        // free has to come before the pool count. It also runs where no load succeeded or the test
        // already freed them, so it has to accept a card without records.
        Cx2584xFirmwareFree(card.Chip());
        EXPECT_EQ(kernel::PoolLiveCount(kTagBoardBuffer), 0);
    }

    hardware::Cx2584xModel& Decoder(unsigned channel) { return *card.Board().Cx2584x(channel); }

    // The register writes (address high, low, value) the decoder received, in order.
    RegisterWrites Writes(unsigned channel) {
        // Reads and writes of another length are dropped, so a list that matches says nothing
        // about which registers were read. Bytes 08 03 18 become {0x0803, 0x18}.
        RegisterWrites out;
        for (const hardware::I2cTransfer& t : Decoder(channel).Transfers()) {
            if (t.direction == hardware::I2cDirection::Write && t.bytes.size() == 3) {
                out.emplace_back(static_cast<USHORT>(t.bytes[0] << 8 | t.bytes[1]), t.bytes[2]);
            }
        }
        return out;
    }
    // Clears both decoders, so that a test can also claim the other channel stayed silent.
    // Registers preset before this call keep their values; the read-modify-write checks depend on
    // that.
    void ClearLogs() {
        Decoder(0).ClearTransfers();
        Decoder(1).ClearTransfers();
    }
    // The path is set only once the file is written. A failed ASSERT leaves this helper, not the
    // calling test, which then goes on with no path set here.
    void InstallImage(const std::vector<std::uint8_t>& image, std::uint32_t address = 0) {
        ASSERT_TRUE(testing::WriteHexImage(kHexPath, image, address));
        card.SetFirmwarePath(kHexPath);
    }

    // Declared before the card so that the kernel is built first and destroyed last; the card's
    // locks and allocations need it at both ends.
    kernel::testing::DeterministicKernel k;
    BoardCard card{hardware::BoardKind::DualCx2584x};
};

TEST_F(Cx2584xTest, InitWritesItsStepsInOrderWithTheImageAtStep36) {
    // 1000 bytes from 0x0100 end at 0x04E7, so the download crosses 256-byte boundaries and
    // finishes with a short record: 62 records of 16 bytes and one of 8.
    const std::vector<std::uint8_t> image = testing::SeededImage(1000, 7);
    InstallImage(image, 0x0100);
    for (USHORT reg : {0x0401, 0x04A2, 0x012B, 0x08D0, 0x08E0, 0x0910, 0x0914, 0x0915, 0x0918, 0x0919, 0x080B,
                       0x0809, 0x047A, 0x0485}) {
        // All ones make cleared bits visible in the later writes: 0x0401 goes from 0xFF to 0xE7,
        // so bits 3 and 4 were cleared and the others kept.
        Decoder(1).SetRegister(reg, 0xFF);
    }
    // A non-zero level pattern is planted in the routing pins, since a driver that merely left
    // them at zero would otherwise look as if it had restored them.
    ASSERT_EQ(card.Gpio(chip::kGpioWriteLevels, 0xE800, 0x2000), 1);
    ClearLogs();

    ASSERT_EQ(Cx2584xInit(card.Chip(), 1), 1u);

    // Repeated addresses are separate steps whose order matters: 0x015B takes 0x06, 0x10, 0x00 and
    // 0x10 in turn. The final register contents would show only the last of these, hence the
    // comparison of the whole sequence.
    RegisterWrites expected = {{0x0803, 0x00}, {0x015A, 0x86}, {0x015B, 0x06}, {0x0159, 0x21}, {0x0159, 0xE1},
                               {0x0159, 0xE0}, {0x015B, 0x10}, {0x015B, 0x00}, {0x015B, 0x10}, {0x015E, 0x86},
                               {0x015F, 0x06}, {0x015D, 0x23}, {0x015D, 0xE3}, {0x015D, 0xE1}, {0x015D, 0xE0},
                               {0x015D, 0xE1}, {0x013C, 0x01}, {0x013C, 0x00}, {0x0115, 0x8C}, {0x0116, 0x07},
                               {0x0118, 0x02}, {0x04A5, 0x80}, {0x04A5, 0x00}, {0x0402, 0x00}, {0x0401, 0xE7},
                               {0x04A2, 0xFF}, {0x08D3, 0x1F}, {0x08E3, 0x03}, {0x012B, 0xFF}, {0x08D0, 0xF0},
                               {0x08E0, 0xF2}, {0x0910, 0xCF}, {0x0914, 0x7F}, {0x0915, 0xFE}, {0x0918, 0x7F},
                               {0x0919, 0xFF}, {0x012A, 0x11}, {0x0129, 0x93}, {0x0128, 0xF8}, {0x010B, 0x18},
                               {0x0127, 0x50}, {0x0112, 0x20}, {0x080B, 0xF4}, {0x0803, 0x18}};
    // The download: objcopy's records of 16 bytes, each an address then its data, one byte per write.
    for (std::size_t at = 0; at < image.size(); at += 16) {
        // The high byte goes out before the low one. The second record, at 16, has address 0x0110
        // and gives {0x0801, 0x01} and {0x0800, 0x10}.
        const auto address = static_cast<USHORT>(0x0100 + at);
        expected.emplace_back(0x0801, static_cast<UCHAR>(address >> 8));
        expected.emplace_back(0x0800, static_cast<UCHAR>(address));
        // The bound cuts the last record short: at 992 the loop stops at 1000 and sends 8 bytes.
        // No address is sent between the bytes of a record, so the decoder has to advance by
        // itself.
        for (std::size_t i = at; i < std::min(at + 16, image.size()); ++i) {
            expected.emplace_back(0x0802, image[i]);
        }
    }
    // These steps belong after the last image byte. 0x0803, 0x08D3 and 0x08E3 are written a second
    // time here with other values, so moving the block ahead of the download would change the
    // result.
    for (const auto& w : RegisterWrites{{0x0803, 0x03},
                                        {0x0808, 0xF6},
                                        {0x0809, 0xF4},
                                        {0x08D3, 0x10},
                                        {0x08E3, 0x01},
                                        {0x047A, 0xCF},
                                        {0x0485, 0xFF}}) {
        expected.push_back(w);
    }
    EXPECT_EQ(Writes(1), expected);
    // The write list shows what was sent; this map shows where it landed. Equal maps also mean
    // that no byte was stored outside 0x0100 to 0x04E7.
    std::map<std::uint16_t, std::uint8_t> wanted;
    for (std::size_t i = 0; i < image.size(); ++i) {
        wanted[static_cast<std::uint16_t>(0x0100 + i)] = image[i];
    }
    EXPECT_EQ(Decoder(1).AudioImage(), wanted);
    EXPECT_TRUE(Decoder(0).Transfers().empty());
    EXPECT_EQ(card.Levels(0xE800), 0x2000u) << "the routing found is restored";
    EXPECT_EQ(Decoder(1).ProtocolErrors(), 0u);
}

// ---- The file's rules

std::string Record(std::vector<UCHAR> bytes) {
    UCHAR sum = 0;
    for (UCHAR b : bytes) {
        sum = static_cast<UCHAR>(sum + b);
    }
    // The checksum is the negated sum modulo 256, so that all bytes of a record add up to zero.
    // For 01 00 00 00 41 the sum is 0x42 and the checksum 0xBE, giving ":0100000041BE".
    bytes.push_back(static_cast<UCHAR>(-sum));
    static const char* digits = "0123456789ABCDEF";
    std::string line = ":";
    for (UCHAR b : bytes) {
        line += digits[b >> 4];
        line += digits[b & 15];
    }
    return line;
}

// Makes one-byte records without an end record. The address is the full index and the data its low
// byte: record 258 has address 0x0102 and data 0x02.
std::string DataRecords(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text +=
            Record({1, static_cast<UCHAR>(i >> 8), static_cast<UCHAR>(i), 0, static_cast<UCHAR>(i)}) + "\n";
    }
    return text;
}

// The expected count includes the end record, so one data line plus the end line gives 2. A
// refused file has to give 0 even when good records came before the bad one.
struct ParseCase {
    const char* name;
    std::string text;
    bool loads;
    ULONG records;
};

TEST_F(Cx2584xTest, ParserTakesWellFormedFilesAndRefusesEveryOtherWhole) {
    const std::string data = ":0100000041BE";
    const std::string end = ":00000001FF";
    std::vector<UCHAR> longestBytes = {255, 0x00, 0x00, 0x00};
    // The resize keeps the four header bytes and appends 255 data bytes. With the checksum the
    // line has 1 + 2 * 260 = 521 characters, the longest a one-byte count allows.
    longestBytes.resize(4 + 255, 0x5A);
    const std::string longest = Record(longestBytes);
    // The bad rows break one rule while keeping others intact, so that the intended check does the
    // refusing: ":0200000041BD" has a correct checksum and only its count is wrong. 1500 and 1501
    // records sit on either side of the table's limit.
    const ParseCase cases[] = {
        {"data and end", data + "\n" + end + "\n", true, 2},
        {"last line without line feed", data + "\n" + end, true, 2},
        {"CRLF", data + "\r\n" + end + "\r\n", true, 2},
        {"lower-case digits", ":0100000041be\n", true, 1},
        {"no end record", data + "\n", true, 1},
        {"255 data bytes", longest + "\n", true, 1},
        {"1500 records", DataRecords(1500), true, 1500},
        {"blank line", data + "\n\n" + end + "\n", false, 0},
        {"bad checksum", ":0100000041BF\n", false, 0},
        {"type 2", Record({2, 0, 0, 2, 0x10, 0x00}) + "\n", false, 0},
        {"end record with data", Record({1, 0, 0, 1, 0}) + "\n", false, 0},
        {"count longer than the data", ":0200000041BD\n", false, 0},
        {"1501 records", DataRecords(1501), false, 0},
        {"odd trailing character", data + "\n" + end + "\nA", false, 0},
        {"odd digits in a line", ":0100000041B\n", false, 0},
        {"non-hex character", ":01000000G1BE\n", false, 0},
        {"space in a line", ":01000000 41BE\n", false, 0},
        {"line past the longest record", longest + "00\n", false, 0},
        {"bad last record without line feed", data + "\n:00000001FE", false, 0},
    };
    // The table comes from the pool under the same tag as the records' data, which is why one live
    // block remains after a clear. One table serves all cases, so nothing may be left over from
    // the case before.
    auto* table = static_cast<Cx2584xFirmwareTable*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(Cx2584xFirmwareTable), kTagBoardBuffer));
    ASSERT_NE(table, nullptr);
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* bytes = reinterpret_cast<const UCHAR*>(c.text.data());
        // The parser gets a pointer and a length, so the end of the span is the only mark of the
        // end of the text.
        EXPECT_EQ(HexFileParse(std::span<const UCHAR>(bytes, c.text.size()), table), c.loads ? 1u : 0u);
        EXPECT_EQ(table->count, c.records);
        // Clearing is also done after a refusal, where the count is already 0. It frees what the
        // records own but not the table.
        HexTableClear(table);
        EXPECT_EQ(kernel::PoolLiveCount(kTagBoardBuffer), 1) << "only the table itself";
    }
    // A record's fields.
    const std::string one = Record({3, 0x12, 0x34, 0, 0xA, 0xB, 0xC});
    // ASSERT rather than EXPECT, because the lines below read the first record and its data, which
    // exist only after a successful parse.
    ASSERT_EQ(
        HexFileParse(std::span<const UCHAR>(reinterpret_cast<const UCHAR*>(one.data()), one.size()), table),
        1u);
    const Cx2584xFirmwareRecord& r = table->records[0];
    EXPECT_EQ(r.addressHigh, 0x12);
    EXPECT_EQ(r.addressLow, 0x34);
    EXPECT_EQ(r.type, 0u);
    ASSERT_EQ(r.count, 3u);
    EXPECT_EQ(std::vector<UCHAR>(r.data, r.data + 3), (std::vector<UCHAR>{0xA, 0xB, 0xC}));
    // The data pointers live in the table, so the clear has to precede the free. Both are needed
    // for the zero pool count expected at tear-down.
    HexTableClear(table);
    ExFreePoolWithTag(table, kTagBoardBuffer);
}

TEST_F(Cx2584xTest, FailedLoadWritesNothingToTheChip) {
    struct Case {
        const char* name;
        bool pathSet;
        std::optional<std::string> file;  // none: no file at the path
    };
    // The row without a path must stay first: once set, the path is not taken back, and later rows
    // would leave it in place. That row has a valid file on disk, so only the missing path can
    // fail it.
    const Case cases[] = {
        {"no registry value", false, ":00000001FF\n"},
        {"missing file", true, std::nullopt},
        {"empty file", true, std::string()},
        {"file of 500001 bytes", true, std::string(500001, '0')},
        {"malformed record", true, ":0100000041BF\n"},
    };
    ASSERT_EQ(card.Gpio(chip::kGpioWriteLevels, 0xE800, 0x0800), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pathSet) {
            card.SetFirmwarePath(kHexPath);
        }
        // Removes the file of the previous round, without which the "missing file" row would find
        // one. Removing a file that does not exist is no error.
        std::filesystem::remove(testing::HostPath(kHexPath));
        if (c.file) {
            testing::WriteText(kHexPath, *c.file);
        }
        ClearLogs();
        EXPECT_EQ(Cx2584xInit(card.Chip(), 0), 0u);
        // With 1 as its last argument the input selection needs the image too and fails with it.
        // With 0, as in the video input test, it succeeds with no image installed.
        EXPECT_EQ(Cx2584xSelectInput(card.Chip(), 0, DECODER_VIDEO_TUNER, 1), 0u);
        EXPECT_TRUE(Decoder(0).Transfers().empty());
        EXPECT_EQ(card.Levels(0xE800), 0x0800u) << "no routing either";
        // A failed load must not leave a record for the card, or a later call could take the image
        // as loaded.
        EXPECT_EQ(Cx2584xFirmwareCards(), 0u);
    }
}

TEST_F(Cx2584xTest, FileIsReadOnceAndAgainAfterRelease) {
    InstallImage(testing::SeededImage(64, 3));
    // The read counter is compared by its difference, so the test does not depend on what was
    // loaded before it.
    const ULONG before = Cx2584xFirmwareReads();
    ASSERT_EQ(Cx2584xInit(card.Chip(), 0), 1u);
    ASSERT_EQ(Cx2584xInit(card.Chip(), 1), 1u);
    EXPECT_EQ(Cx2584xFirmwareReads(), before + 1);
    // Dropping the records is what makes the next initialisation go back to the file; until then
    // channel 1 was served from what channel 0 had loaded.
    Cx2584xFirmwareFree(card.Chip());
    EXPECT_EQ(Cx2584xFirmwareCards(), 0u);
    // A new file now: the next initialisation reads it.
    const std::vector<std::uint8_t> second = testing::SeededImage(32, 4);
    InstallImage(second);
    ASSERT_EQ(Cx2584xInit(card.Chip(), 0), 1u);
    EXPECT_EQ(Cx2584xFirmwareReads(), before + 2);
    // Address 31 is the last byte of the 32-byte image. It lay inside the 64-byte image sent to
    // this decoder earlier, so it has to be overwritten for the check to hold.
    EXPECT_EQ(Decoder(0).AudioImage().at(31), second[31]);
}

TEST_F(Cx2584xTest, FailedTransferEndsTheInitWithLocksReleased) {
    InstallImage(testing::SeededImage(64, 5));
    Decoder(0).NackNext(4 * 30);  // beyond every retry of one transfer
    ClearLogs();
    EXPECT_EQ(Cx2584xInit(card.Chip(), 0), 0u);
    // Cancels the refusals still pending. The second initialisation then shows that the failed one
    // left nothing that blocks a retry.
    Decoder(0).NackNext(0);
    EXPECT_EQ(Cx2584xInit(card.Chip(), 0), 1u);
}

// ---- Operations

TEST_F(Cx2584xTest, VideoInputsWriteTheirRowsAndRefuseUnknownCodes) {
    struct Case {
        LONG input;
        UCHAR inputControl;
        UCHAR mode;  // 0x0401 from 0xFF
        bool clamp;  // 0x049D/0x049E written
    };
    for (const Case& c :
         {Case{0x1001, 0xD1, 0xF9, true}, Case{0x1002, 0xF0, 0xF9, true}, Case{0x1003, 0xC2, 0xFB, false}}) {
        SCOPED_TRACE(c.input);
        // Registers whose bits should be cleared start at all ones and those whose bits should be
        // set start at zero, so an untouched register cannot pass as a written one.
        Decoder(0).SetRegister(0x0401, 0xFF);
        Decoder(0).SetRegister(0x0400, 0xFF);
        Decoder(0).SetRegister(0x0115, 0x00);
        Decoder(0).SetRegister(0x049D, 0x00);
        ClearLogs();
        ASSERT_EQ(Cx2584xSelectInput(card.Chip(), 0, c.input, 0), 1u);
        EXPECT_EQ(Decoder(0).Register(0x0103), c.inputControl);
        // Only bits 1 and 2 are compared: 0xF9 reduces to 0 and 0xFB to 2, so input 0x1003 leaves
        // bit 1 set where the other two clear both bits.
        EXPECT_EQ(Decoder(0).Register(0x0401) & 0x06, c.mode & 0x06);
        if (c.input != 0x1002) {  // the Y/C input takes the detected format into these bits
            EXPECT_EQ(Decoder(0).Register(0x0400) & 0x0F, 0);
        }
        EXPECT_EQ(Decoder(0).Register(0x0115), 0x0C);
        EXPECT_EQ(Decoder(0).Register(0x049D), c.clamp ? 0x3E : 0x00);
        EXPECT_TRUE(Decoder(1).Transfers().empty());
    }
    ClearLogs();
    // An unknown input has to be refused before the first transfer, not after part of its row is
    // written.
    EXPECT_EQ(Cx2584xSelectInput(card.Chip(), 0, 0x1004, 0), 0u);
    EXPECT_TRUE(Decoder(0).Transfers().empty());
}

TEST_F(Cx2584xTest, StandardsSetTheFormatRegister) {
    struct Case {
        ULONG standard;
        UCHAR before;
        UCHAR after;
    };
    // The low four bits start at ones in these rows and end at zero, and the high four are
    // replaced in both directions: 0xFF becomes 0x70 and 0x0F becomes 0x80.
    for (const Case& c : {Case{0x1, 0xFF, 0x70}, Case{0x2, 0x0F, 0x80}, Case{0x10, 0xFF, 0xB0},
                          Case{0x400, 0x0F, 0x40}, Case{0x40000, 0xFF, 0xF0}}) {
        SCOPED_TRACE(c.standard);
        Decoder(1).SetRegister(0x0400, c.before);
        ASSERT_EQ(Cx2584xSetStandard(card.Chip(), 1, c.standard), 1u);
        EXPECT_EQ(Decoder(1).Register(0x0400), c.after);
    }
}

TEST_F(Cx2584xTest, AudioModesAndStandards) {
    Decoder(0).SetRegister(0x0809, 0xFF);
    // 0x41 combines the bits 0x40 and 0x01. It gives 0xE0 while 0x40 alone gives 0xE4, so bit 2 of
    // the register tells the two choices apart.
    ASSERT_EQ(Cx2584xSetAudioMode(card.Chip(), 0, DECODER_AUDIO_TUNER, 0x41), 1u);
    EXPECT_EQ(Decoder(0).Register(0x0809), 0xE0) << "language A wins over stereo";
    ASSERT_EQ(Cx2584xSetAudioMode(card.Chip(), 0, DECODER_AUDIO_TUNER, 0x40), 1u);
    EXPECT_EQ(Decoder(0).Register(0x0809), 0xE4);
    EXPECT_EQ(Cx2584xSetAudioMode(card.Chip(), 0, DECODER_AUDIO_TUNER, 0x08), 0u);
    EXPECT_EQ(Cx2584xSetAudioMode(card.Chip(), 0, DECODER_AUDIO_LINE2, 0x41), 0u);

    // A start value that is no valid answer shows that the call wrote its result.
    ULONG modes = 0xDEAD;
    ClearLogs();
    EXPECT_EQ(Cx2584xGetAudioModes(card.Chip(), 0, DECODER_AUDIO_LINE, &modes), 1u);
    EXPECT_EQ(modes, DECODER_AUDIO_MODE_STEREO) << "the line input is two-channel";
    EXPECT_TRUE(Decoder(0).Transfers().empty());

    ASSERT_EQ(Cx2584xSetAudioStandard(card.Chip(), 0, DECODER_AUDIO_TUNER, 0x1, 2, 0), 1u);
    EXPECT_EQ(Decoder(0).Register(0x0808), 0xF9) << "FM radio";
    ClearLogs();
    // For the line input there is no standard to program, so the call succeeds without touching
    // the bus.
    ASSERT_EQ(Cx2584xSetAudioStandard(card.Chip(), 0, DECODER_AUDIO_LINE, 0x1, 1, 0), 1u);
    EXPECT_TRUE(Decoder(0).Transfers().empty());
}

TEST_F(Cx2584xTest, ProcAmpValuesAndRanges) {
    // The register holds the value less 128 in eight bits: 128 gives 0x00, and 0 gives -128, which
    // is 0x80.
    ASSERT_EQ(Cx2584xSetProcAmp(card.Chip(), 0, DECODER_PROCAMP_BRIGHTNESS, 128), 1u);
    EXPECT_EQ(Decoder(0).Register(0x0414), 0x00);
    ASSERT_EQ(Cx2584xSetProcAmp(card.Chip(), 0, DECODER_PROCAMP_BRIGHTNESS, 0), 1u);
    EXPECT_EQ(Decoder(0).Register(0x0414), 0x80);
    ASSERT_EQ(Cx2584xSetProcAmp(card.Chip(), 0, DECODER_PROCAMP_SATURATION, 0x33), 1u);
    EXPECT_EQ(Decoder(0).Register(0x0420), 0x33);
    EXPECT_EQ(Decoder(0).Register(0x0421), 0x33);
    ClearLogs();
    // 256 would be 0 in its low byte, so the range has to be checked before the value is narrowed.
    EXPECT_EQ(Cx2584xSetProcAmp(card.Chip(), 0, DECODER_PROCAMP_CONTRAST, 256), 0u) << "no silent low byte";
    EXPECT_EQ(Cx2584xSetProcAmp(card.Chip(), 0, DECODER_PROCAMP_SHARPNESS, 5), 0u);
    EXPECT_TRUE(Decoder(0).Transfers().empty());

    LONG value = 0;
    // Hue is read back with the offset of 128 added: 0x10 + 0x80 is 0x90.
    Decoder(0).SetRegister(0x0422, 0x10);
    ASSERT_EQ(Cx2584xGetProcAmp(card.Chip(), 0, DECODER_PROCAMP_HUE, &value), 1u);
    EXPECT_EQ(value, 0x90);
    // The upper five bits are set to prove that they are masked off. The low three hold the code:
    // 6 reads as sharpness 3, while 2 has no matching step, so the read fails and sets the value
    // to 0.
    Decoder(0).SetRegister(0x0416, 0xF8 | 6);
    ASSERT_EQ(Cx2584xGetProcAmp(card.Chip(), 0, DECODER_PROCAMP_SHARPNESS, &value), 1u);
    EXPECT_EQ(value, 3);
    Decoder(0).SetRegister(0x0416, 0xF8 | 2);
    EXPECT_EQ(Cx2584xGetProcAmp(card.Chip(), 0, DECODER_PROCAMP_SHARPNESS, &value), 0u);
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(card.HalLockHeld());

    LONG step = 0, minimum = 0, maximum = 0;
    // Code 5 is the last one with a range and ends at 4; code 6 is refused.
    EXPECT_EQ(Cx2584xGetRange(5, &step, &minimum, &maximum), 1u);
    EXPECT_EQ(maximum, 4);
    EXPECT_EQ(Cx2584xGetRange(6, &step, &minimum, &maximum), 0u);
}

}  // namespace
}  // namespace zq2avs
