// The paged decoder and the noise filter on the board models: every table's write sequence, the patches by
// standard and language, the table writer's retries and passes, the audio processor's readiness, the
// proc-amp arithmetic and the lock poll.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <vector>

#include "driver/ks/decoder_bus_access.h"
#include "driver/ks/paged_decoder.h"
#include "driver/ks/tests/board_fixture.h"
#include "hardware/chip/i2c_master_model.h"
#include "platform/kernel/timer.h"

namespace zq2avs::testing {
namespace {

using hardware::BoardKind;

// The last value written to each register, and how often each was written.
struct WriteSummary {
    // The last map hides earlier writes to a register: a strobe of 0x40, 0xC0, 0x40 leaves 0x40
    // with a count of 3. Tests that care about order compare the write list itself.
    std::map<USHORT, UCHAR> last;
    std::map<USHORT, int> count;
    explicit WriteSummary(const std::vector<PagedEntry>& writes) {
        for (const PagedEntry& e : writes) {
            last[e.Address()] = e.value;
            ++count[e.Address()];
        }
    }
};

class PagedDecoderTest : public BoardFixture {
  protected:
    // emplace destroys the previous rig, so a test can call Make once per case and start with a
    // new board and empty logs. References to models of the old rig are dead afterwards. Ctx,
    // Decoder and the helpers built on them need a rig, so Make comes first.
    void Make(BoardKind kind) { rig.emplace(kind); }
    chip::ChipContext* Ctx() { return rig->Ctx(); }
    hardware::PagedDecoderModel& Decoder(unsigned channel = 0) { return *rig->Board().PagedDecoder(channel); }
    std::vector<PagedEntry> Writes(unsigned channel = 0) { return RegisterWrites(Decoder(channel)); }
    void Clear(unsigned channel = 0) { Decoder(channel).ClearTransfers(); }
    // Puts a raw value into a decoder register, past the driver's arithmetic.
    void Poke(USHORT address, UCHAR value) {
        // The address splits into page and index: 0x0109 becomes 0x01 and 0x09. The access object
        // lives until the helper returns, so the driver call that follows can open its own. The
        // ASSERTs leave this helper, not the test that called it.
        DecoderBusAccess access(Ctx(), 0x42, 0);
        ASSERT_TRUE(access.IsOpen());
        ASSERT_EQ(access.Write(static_cast<UCHAR>(address >> 8), static_cast<UCHAR>(address), &value, 1), 1u);
    }

    std::optional<BoardRig> rig;
};

TEST_F(PagedDecoderTest, InitialisationWritesItsTableInOrder) {
    Make(BoardKind::PagedDecoderNoiseFilter);
    // The last argument asks for the initialisation table. The input tests below pass 0 there and
    // get the short table of 18 writes.
    ASSERT_EQ(PagedDecoderSelectInput(Ctx(), 0, 0, 1), 1u);
    const std::vector<PagedEntry> w = Writes();
    ASSERT_EQ(w.size(), 221u);
    const std::vector<PagedEntry> head = {{0x02, 0xA8, 0x40}, {0x02, 0xA9, 0xFD}, {0x02, 0xAA, 0x00},
                                          {0x02, 0xAB, 0x00}, {0x01, 0xC0, 0x01}, {0x01, 0xD0, 0x01},
                                          {0x00, 0x00, 0x05}, {0x00, 0x01, 0x30}, {0x00, 0x04, 0x82}};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), w.begin()));
    // 0x0010-0x003F: 48 zeros in a row after 0x000C-0x000E.
    for (int i = 0; i < 48; ++i) {
        // Nine entries of the head and three for 0x000C-0x000E come first, so the run starts at
        // index 12. With i = 47 it ends at index 59 and register 0x003F.
        EXPECT_EQ(w[12 + i], (PagedEntry{0x00, static_cast<UCHAR>(0x10 + i), 0x00})) << i;
    }
    // The table ends by switching register 0x0004 from 0x02 to 0x82 and back. The order matters
    // here, since the final value alone would not show the pulse.
    const std::vector<PagedEntry> tail = {{0x03, 0x00, 0x00}, {0x03, 0x01, 0x00}, {0x03, 0x02, 0x00},
                                          {0x03, 0x03, 0x00}, {0x00, 0x04, 0x02}, {0x00, 0x04, 0x82},
                                          {0x00, 0x04, 0x02}};
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), w.end() - 7));
    // Read from the model's registers and not from the log, so this checks where 0x0101-0x0111 end
    // up after the whole table. They hold the same values as the third input, whose bytes from
    // 0x0109 on are 0x47, 0x75, 0x37, 0x49.
    const std::vector<UCHAR> core = {0x08, 0x83, 0x00, 0x00, 0x00, 0xEB, 0xE0, 0x98, 0x47,
                                     0x75, 0x37, 0x49, 0x00, 0x01, 0xAA, 0x9E, 0x00};
    for (std::size_t i = 0; i < core.size(); ++i) {
        EXPECT_EQ(Decoder().Register(static_cast<std::uint16_t>(0x0101 + i)), core[i]) << i;
    }
    EXPECT_EQ(Decoder().Register(0x0114), 0x05);
    EXPECT_EQ(Decoder().Register(0x011A), 0x77);
    EXPECT_EQ(Decoder().Register(0x01B2), 0x20);
    EXPECT_EQ(Decoder().Register(0x00A6), 0x40);
    EXPECT_EQ(Decoder().ProtocolErrors(), 0u);
}

struct InputCase {
    const char* name;
    BoardKind board;
    LONG input;
    std::vector<UCHAR> values;  // 0x0102, 0x0103, 0x0109-0x0110; empty: refused
};

// The tuner is the one input whose bytes depend on how the board reaches its decoder: 0x010A is
// 0x6E on a board with its own buses and 0x8A on a routed or single one. The other two inputs have
// equal rows for both kinds.
const InputCase kInputCases[] = {
    InputCase{"TunerOwnBuses",
              BoardKind::PagedDecoderNoiseFilter,
              0x1001,
              {0x83, 0x00, 0x50, 0x6E, 0x3B, 0x49, 0x00, 0x01, 0xAA, 0x9E}},
    InputCase{"TunerRouted",
              BoardKind::DualPagedDecoder,
              0x1001,
              {0x83, 0x00, 0x44, 0x8A, 0x55, 0x4A, 0x00, 0x01, 0x22, 0x9E}},
    InputCase{"TunerSingle",
              BoardKind::SinglePagedDecoder,
              0x1001,
              {0x83, 0x00, 0x44, 0x8A, 0x55, 0x4A, 0x00, 0x01, 0x22, 0x9E}},
    InputCase{"YcOwnBuses",
              BoardKind::PagedDecoderNoiseFilter2,
              0x1002,
              {0x88, 0x20, 0x97, 0x9C, 0x4B, 0x4D, 0x01, 0x06, 0xAA, 0x00}},
    InputCase{"YcRouted",
              BoardKind::DualPagedDecoderFlagged,
              0x1002,
              {0x88, 0x20, 0x97, 0x9C, 0x4B, 0x4D, 0x01, 0x06, 0xAA, 0x00}},
    InputCase{"ThirdOwnBuses",
              BoardKind::PagedDecoderNoiseFilter,
              0x1003,
              {0x80, 0x20, 0x47, 0x75, 0x37, 0x49, 0x00, 0x01, 0xAA, 0x9E}},
    InputCase{"ThirdRouted",
              BoardKind::DualPagedDecoder,
              0x1003,
              {0x80, 0x20, 0x47, 0x75, 0x37, 0x49, 0x00, 0x01, 0xAA, 0x9E}},
    InputCase{"UnknownInput", BoardKind::DualPagedDecoder, 0x1004, {}},
};

TEST_F(PagedDecoderTest, InputTablesByBoard) {
    for (const InputCase& c : kInputCases) {
        SCOPED_TRACE(c.name);
        Make(c.board);
        const ULONG ok = PagedDecoderSelectInput(Ctx(), 0, c.input, 0);
        // An unknown input has to be turned down before the bus is used, so besides the result the
        // log must be empty.
        if (c.values.empty()) {
            EXPECT_EQ(ok, 0u);
            EXPECT_TRUE(Decoder().Transfers().empty());
            continue;
        }
        ASSERT_EQ(ok, 1u);
        const std::vector<UCHAR>& v = c.values;
        // The ten values of the case are placed among bytes common to every input: v[0] and v[1]
        // go to 0x0102 and 0x0103, v[2] to v[9] to 0x0109-0x0110. That makes 17 entries from
        // 0x0101 to 0x0111, and 0x0114 is the eighteenth.
        const std::vector<UCHAR> expected = {0x08, v[0], v[1], 0x00, 0x00, 0xEB, 0xE0, 0x98, v[2],
                                             v[3], v[4], v[5], v[6], v[7], v[8], v[9], 0x00};
        const std::vector<PagedEntry> w = Writes();
        ASSERT_EQ(w.size(), 18u);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(w[i], (PagedEntry{0x01, static_cast<UCHAR>(0x01 + i), expected[i]})) << i;
        }
        EXPECT_EQ(w[17], (PagedEntry{0x01, 0x14, 0x05}));
    }
}

struct RoutingCase {
    const char* name;
    BoardKind board;
    ULONG channel;
    std::optional<ULONG> levels;  // pins 29-31 while routed; none: the board switches nothing
};

// On routed boards channel 0 raises bit 31 and channel 1 raises bit 30, with the other two of the
// three pins low. Boards with a bus for each decoder must leave the pins alone.
const RoutingCase kRoutingCases[] = {
    RoutingCase{"Board2Channel0", BoardKind::PagedDecoderNoiseFilter, 0, std::nullopt},
    RoutingCase{"Board2Channel1OnBus1", BoardKind::PagedDecoderNoiseFilter, 1, std::nullopt},
    RoutingCase{"Board3Channel0", BoardKind::PagedDecoderNoiseFilter2, 0, std::nullopt},
    RoutingCase{"Board4Channel0", BoardKind::DualPagedDecoder, 0, 0x80000000},
    RoutingCase{"Board4Channel1", BoardKind::DualPagedDecoder, 1, 0x40000000},
    RoutingCase{"Board5Channel0", BoardKind::DualPagedDecoderFlagged, 0, 0x80000000},
    RoutingCase{"Board5Channel1", BoardKind::DualPagedDecoderFlagged, 1, 0x40000000},
    RoutingCase{"BoardDChannel0", BoardKind::SinglePagedDecoder, 0, 0x80000000},
};

TEST_F(PagedDecoderTest, RoutingReachesTheChannelsDecoder) {
    for (const RoutingCase& c : kRoutingCases) {
        SCOPED_TRACE(c.name);
        Make(c.board);
        hardware::ChipModel& chip = rig->card.Card().Chip();
        // A one-channel board of its own buses gets a decoder on bus 1 to show where channel 1 goes.
        hardware::PagedDecoderModel* target = rig->Board().PagedDecoder(c.channel);
        if (!target) {
            target = &chip.Find<hardware::I2cMasterModel>()->AddDevice<hardware::PagedDecoderModel>(
                c.channel, c.channel);
        }
        // Recording starts after the board is built, so the record holds just the register writes
        // of the one call that follows.
        chip.Registers().RecordWrites(true);
        ASSERT_EQ(PagedDecoderSelectInput(Ctx(), c.channel, 0x1003, 0), 1u);
        std::vector<ULONG> levels;
        // The mask keeps bits 29-31, the three routing pins, and drops the rest of the register.
        // As the list is compared whole, it also fixes the number of writes: one on a routed board
        // and none on the others.
        for (const hardware::RegisterWriteEntry& e : chip.Registers().WriteRecord()) {
            if (e.offset == 0x1088) {
                levels.push_back(e.value & 0xE0000000);
            }
        }
        EXPECT_EQ(levels, c.levels ? std::vector<ULONG>{*c.levels} : std::vector<ULONG>{});
        EXPECT_EQ(RegisterWrites(*target).size(), 18u);
        // A wrong route would still give a successful call, with the table landing in the
        // neighbour. The other decoder's log must therefore be empty, where the board has one.
        if (hardware::PagedDecoderModel* other = rig->Board().PagedDecoder(1 - c.channel)) {
            EXPECT_TRUE(other->Transfers().empty());
        }
        // The routing is protected by this lock for the length of an access, so a call that
        // returned with it held would block the next one.
        EXPECT_FALSE(KeSpinLockHeld(&Ctx()->halLock));
    }
}

TEST_F(PagedDecoderTest, AudioRoutesCarryTheChannelsLanguage) {
    Make(BoardKind::DualPagedDecoder);
    struct Case {
        LONG route;
        ULONG tunerMode;
        ULONG audioMode;
        UCHAR r0594, r0464, r0468;
    };
    // The low bits of the audio mode pick the language, and 0x20 against 0x40 picks mono or
    // stereo. Language A in mono ends with 0x41 in 0x0464 and C in mono with 0x61, while both
    // stereo forms end with 0x00. FM and line input ignore the language: 0x21 leaves their own
    // table values.
    const Case cases[] = {
        {0x2001, 1, 0x41, 0x02, 0x00, 0x00},  // language A stereo
        {0x2001, 1, 0x21, 0x02, 0x41, 0x00},  // language A mono
        {0x2001, 1, 0x22, 0x02, 0x61, 0x00},  // language C mono
        {0x2001, 1, 0x42, 0x02, 0x00, 0x00},  // language C stereo
        {0x2001, 1, 0x04, 0x02, 0x02, 0x00},  // language B
        {0x2001, 1, 0x00, 0x02, 0x00, 0x00},  // no language yet: the table's own
        {0x2001, 2, 0x21, 0x02, 0x00, 0x00},  // FM: its own table, no language
        {0x2002, 1, 0x21, 0x07, 0x03, 0x03},  // line
        {0x2003, 2, 0x21, 0x07, 0x03, 0x03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << c.route << " mode " << c.tunerMode << " audio " << c.audioMode);
        Clear();
        ASSERT_EQ(PagedDecoderSetAudioRoute(Ctx(), 0, c.route, c.tunerMode, c.audioMode), 1u);
        const std::vector<PagedEntry> w = Writes();
        // TV, FM and line have tables of the same length, so the language patch changes values in
        // place and adds no entries.
        ASSERT_EQ(w.size(), 28u);
        const WriteSummary s(w);
        EXPECT_EQ(s.last.at(0x0594), c.r0594);
        EXPECT_EQ(s.last.at(0x0464), c.r0464);
        EXPECT_EQ(s.last.at(0x0468), c.r0468);
        EXPECT_EQ(s.last.at(0x0469), c.r0468);
        EXPECT_EQ(s.last.at(0x0470), 0x10);
        EXPECT_EQ(s.last.at(0x047B), 0x00);
        EXPECT_EQ(w.front(), (PagedEntry{0x05, 0x90, 0x00}));
    }
    // A route that is not known counts as done: the call succeeds and writes nothing. That differs
    // from an unknown video input, which fails.
    Clear();
    EXPECT_EQ(PagedDecoderSetAudioRoute(Ctx(), 0, 0x2004, 1, 0x41), 1u);
    EXPECT_TRUE(Decoder().Transfers().empty());
}

TEST_F(PagedDecoderTest, AudioModeWritesTheTunerRouteOnlyForTheTunerInput) {
    Make(BoardKind::PagedDecoderNoiseFilter);
    struct Case {
        LONG input;
        ULONG mode;
        ULONG result;
        std::optional<UCHAR> r0464;  // none: nothing written
    };
    // For the tuner input, 0x40 names no language and is refused. 0x61 has both 0x20 and 0x40 over
    // 0x01 and ends at 0x41, as 0x21 does, so 0x20 decides. The other known inputs succeed without
    // a write, and 0x1004 fails.
    const Case cases[] = {
        {0x1001, 0x41, 1, 0x00},         {0x1001, 0x21, 1, 0x41},
        {0x1001, 0x61, 1, 0x41},  // A wins over C
        {0x1001, 0x22, 1, 0x61},         {0x1001, 0x24, 1, 0x02},
        {0x1001, 0x40, 0, std::nullopt}, {0x1002, 0x21, 1, std::nullopt},
        {0x1003, 0x21, 1, std::nullopt}, {0x1004, 0x21, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.input << " mode " << c.mode);
        Clear();
        EXPECT_EQ(PagedDecoderSetAudioMode(Ctx(), 0, c.input, c.mode), c.result);
        if (!c.r0464) {
            EXPECT_TRUE(Writes().empty());
            continue;
        }
        const WriteSummary s(Writes());
        EXPECT_EQ(Writes().size(), 28u);
        EXPECT_EQ(s.last.at(0x0464), *c.r0464);
    }
}

// Rows for refused standards stop after the entry count. Their remaining fields are zero by
// aggregate initialisation and are not looked at, because the test leaves such a case early.
struct StandardCase {
    const char* name;
    LONG route;
    ULONG tunerMode;
    ULONG standard;
    std::size_t entries;  // 0: fails without a transfer
    UCHAR r059C, r059D, r059E;
    UCHAR strobe;  // first 0x0454 value; 0: the table's own
    UCHAR r059B;
};

// In TV mode the strobe groups the standards: 0x40 for M and N, 4 for B, G and H, 8 for D and K,
// 0x10 for L and 0x20 for I. Grouping differs by route: PAL M goes with NTSC on TV but with the
// other PAL standards in FM. A value with two bits, such as 0x11, matches no group, so standards
// are compared whole and not as a mask.
const StandardCase kStandardCases[] = {
    StandardCase{"TvNtscM", 0x2001, 1, 0x1, 24, 0x66, 0x90, 0x01, 0x40, 0x22},
    StandardCase{"TvNtscMJ", 0x2001, 1, 0x2, 24, 0x66, 0x90, 0x01, 0x40, 0x22},
    StandardCase{"TvPalM", 0x2001, 1, 0x200, 24, 0x66, 0x90, 0x01, 0x40, 0x22},
    StandardCase{"TvPalN", 0x2001, 1, 0x400, 24, 0x66, 0x90, 0x01, 0x40, 0x22},
    StandardCase{"TvPalB", 0x2001, 1, 0x10, 24, 0x00, 0xE0, 0x01, 0x04, 0x22},
    StandardCase{"TvPalG", 0x2001, 1, 0x40, 24, 0x00, 0xE0, 0x01, 0x04, 0x22},
    StandardCase{"TvPalH", 0x2001, 1, 0x80, 24, 0x00, 0xE0, 0x01, 0x04, 0x22},
    StandardCase{"TvSecamB", 0x2001, 1, 0x1000, 24, 0x00, 0xE0, 0x01, 0x04, 0x22},
    StandardCase{"TvSecamG", 0x2001, 1, 0x4000, 24, 0x00, 0xE0, 0x01, 0x04, 0x22},
    StandardCase{"TvSecamH", 0x2001, 1, 0x8000, 24, 0x00, 0xE0, 0x01, 0x04, 0x22},
    StandardCase{"TvPalD", 0x2001, 1, 0x20, 24, 0x00, 0xE0, 0x01, 0x08, 0x22},
    StandardCase{"TvSecamD", 0x2001, 1, 0x2000, 24, 0x00, 0xE0, 0x01, 0x08, 0x22},
    StandardCase{"TvSecamK", 0x2001, 1, 0x10000, 24, 0x00, 0xE0, 0x01, 0x08, 0x22},
    StandardCase{"TvSecamK1", 0x2001, 1, 0x20000, 24, 0x00, 0xE0, 0x01, 0x08, 0x22},
    StandardCase{"TvSecamL", 0x2001, 1, 0x40000, 24, 0x00, 0xE0, 0x01, 0x10, 0x22},
    StandardCase{"TvSecamL1", 0x2001, 1, 0x80000, 24, 0x00, 0xE0, 0x01, 0x10, 0x22},
    StandardCase{"TvPalI", 0x2001, 1, 0x100, 24, 0x00, 0xE0, 0x01, 0x20, 0x22},
    StandardCase{"FmNtscM", 0x2001, 2, 0x1, 28, 0x73, 0xC2, 0x01, 0x49, 0x02},
    StandardCase{"FmNtscMJ", 0x2001, 2, 0x2, 28, 0x73, 0xC2, 0x01, 0x49, 0x02},
    StandardCase{"FmPalM", 0x2001, 2, 0x200, 28, 0x00, 0x1C, 0x02, 0x45, 0x02},
    StandardCase{"FmPalB", 0x2001, 2, 0x10, 28, 0x00, 0x1C, 0x02, 0x45, 0x02},
    StandardCase{"FmSecamL", 0x2001, 2, 0x40000, 28, 0x00, 0x1C, 0x02, 0x45, 0x02},
    StandardCase{"LineNtscM", 0x2002, 1, 0x1, 24, 0x73, 0xC2, 0x01, 0x03, 0xD0},
    StandardCase{"LineNtscMJ", 0x2003, 2, 0x2, 24, 0x73, 0xC2, 0x01, 0x03, 0xD0},
    StandardCase{"LinePalI", 0x2002, 1, 0x100, 24, 0x00, 0x1C, 0x02, 0x03, 0xD0},
    StandardCase{"LineSecamK", 0x2002, 2, 0x10000, 24, 0x00, 0x1C, 0x02, 0x03, 0xD0},
    StandardCase{"TvPal60", 0x2001, 1, 0x800, 0},
    StandardCase{"FmPal60", 0x2001, 2, 0x800, 0},
    StandardCase{"LinePal60", 0x2002, 1, 0x800, 0},
    StandardCase{"TvNtsc443", 0x2001, 1, 0x4, 0},
    StandardCase{"TvPalNCombination", 0x2001, 1, 0x100000, 0},
    StandardCase{"TvNone", 0x2001, 1, 0, 0},
    StandardCase{"TvCombinedBits", 0x2001, 1, 0x11, 0},
};

TEST_F(PagedDecoderTest, StandardTablesPatchedByStandard) {
    for (const StandardCase& c : kStandardCases) {
        SCOPED_TRACE(c.name);
        Make(BoardKind::DualPagedDecoder);
        // Channel 1 is used so that each case also passes through the routing. The call takes the
        // standard before the tuner mode, the reverse of the order in the case structure.
        const ULONG ok = PagedDecoderSetStandard(Ctx(), 1, c.route, c.standard, c.tunerMode);
        if (c.entries == 0) {
            EXPECT_EQ(ok, 0u);
            EXPECT_TRUE(Decoder(1).Transfers().empty());
            continue;
        }
        ASSERT_EQ(ok, 1u);
        EXPECT_TRUE(Decoder(0).Transfers().empty()) << "routed to the other channel's decoder";
        const std::vector<PagedEntry> w = Writes(1);
        ASSERT_EQ(w.size(), c.entries);
        const WriteSummary s(w);
        EXPECT_EQ(s.last.at(0x059B), c.r059B);
        EXPECT_EQ(s.last.at(0x059C), c.r059C);
        EXPECT_EQ(s.last.at(0x059D), c.r059D);
        EXPECT_EQ(s.last.at(0x059E), c.r059E);
        // The three writes to 0x0454 are collected in order, since the last value alone would
        // equal the first. For PAL B they are 0x04, 0x84, 0x04; for FM with NTSC M, 0x49, 0xC9,
        // 0x49.
        std::vector<UCHAR> strobes;
        for (const PagedEntry& e : w) {
            if (e.Address() == 0x0454) {
                strobes.push_back(e.value);
            }
        }
        const std::vector<UCHAR> expected = {c.strobe, static_cast<UCHAR>(c.strobe | 0x80), c.strobe};
        EXPECT_EQ(strobes, expected);
        EXPECT_EQ(s.count.at(0x0477), 1);
        // The FM table is four entries longer than the others. The last of them clears 0x042F, so
        // the check on the final write shows the whole tail went out.
        if (c.entries == 28) {
            EXPECT_EQ(w.back(), (PagedEntry{0x04, 0x2F, 0x00}));
            EXPECT_EQ(s.last.at(0x042C), 0x55);
        }
        // The audio processor must be ready before an entry is written; the model counts writes
        // that arrive while it is not.
        EXPECT_EQ(Decoder(1).WritesWhileBusy(), 0u);
    }
}

TEST_F(PagedDecoderTest, StandardOfAnotherAudioInputWritesNothing) {
    Make(BoardKind::DualPagedDecoder);
    // The route is looked at before the standard: 0x800 is refused on the known routes, yet here
    // it succeeds because there is nothing to write.
    EXPECT_EQ(PagedDecoderSetStandard(Ctx(), 0, 0x2004, 0x800, 1), 1u);
    EXPECT_EQ(PagedDecoderSetStandard(Ctx(), 0, -1, 0x1, 1), 1u);
    EXPECT_TRUE(Decoder().Transfers().empty());
}

TEST_F(PagedDecoderTest, StrobeFollowsTheStandardForTunerAudioInTvMode) {
    Make(BoardKind::PagedDecoderNoiseFilter);
    struct Case {
        ULONG standard;
        UCHAR e;  // 0: fails without a transfer
    };
    // The same groups as in the TV rows above, in decimal: 64 for M and N, 4 for B, G and H, 8 for
    // D and K, 16 for L, 32 for I. This call writes the strobe by itself, without the rest of the
    // standard table.
    const Case cases[] = {{0x1, 64},     {0x2, 64},   {0x200, 64},  {0x400, 64},  {0x10, 4},
                          {0x40, 4},     {0x80, 4},   {0x1000, 4},  {0x4000, 4},  {0x8000, 4},
                          {0x20, 8},     {0x2000, 8}, {0x10000, 8}, {0x20000, 8}, {0x40000, 16},
                          {0x80000, 16}, {0x100, 32}, {0x800, 0},   {0x4, 0},     {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.standard);
        Clear();
        EXPECT_EQ(PagedDecoderSetAudioStandard(Ctx(), 0, 0x2001, c.standard, 1), c.e ? 1u : 0u);
        if (!c.e) {
            EXPECT_TRUE(Decoder().Transfers().empty());
            continue;
        }
        // The strobe register is written together with the three after it, so one pulse takes
        // three groups of four writes. For 64 the first bytes of the groups are 64, 192 and 64.
        const std::vector<PagedEntry> expected = {{0x04, 0x54, c.e},
                                                  {0x04, 0x55, 0},
                                                  {0x04, 0x56, 0},
                                                  {0x04, 0x57, 0},
                                                  {0x04, 0x54, static_cast<UCHAR>(c.e + 0x80)},
                                                  {0x04, 0x55, 0},
                                                  {0x04, 0x56, 0},
                                                  {0x04, 0x57, 0},
                                                  {0x04, 0x54, c.e},
                                                  {0x04, 0x55, 0},
                                                  {0x04, 0x56, 0},
                                                  {0x04, 0x57, 0}};
        EXPECT_EQ(Writes(), expected);
    }
    Clear();
    // Only the tuner route in TV mode has a strobe that depends on the standard. FM and line
    // therefore succeed and leave the decoder untouched.
    EXPECT_EQ(PagedDecoderSetAudioStandard(Ctx(), 0, 0x2001, 0x10, 2), 1u);  // FM
    EXPECT_EQ(PagedDecoderSetAudioStandard(Ctx(), 0, 0x2002, 0x10, 1), 1u);  // line
    EXPECT_TRUE(Decoder().Transfers().empty());
}

TEST_F(PagedDecoderTest, MuteWritesItsTable) {
    Make(BoardKind::SinglePagedDecoder);
    // The value goes into the first of four consecutive registers and the other three are written
    // as zero, the same four-register form as the strobe.
    ASSERT_EQ(PagedDecoderMute(Ctx(), 0), 1u);
    const std::vector<PagedEntry> expected = {
        {0x04, 0x74, 0x1F}, {0x04, 0x75, 0}, {0x04, 0x76, 0}, {0x04, 0x77, 0}};
    EXPECT_EQ(Writes(), expected);
}

TEST_F(PagedDecoderTest, NacksAreTriedFourTimesAndPassesStartOver) {
    Make(BoardKind::PagedDecoderNoiseFilter);
    struct Case {
        const char* what;
        unsigned nackAt;  // one NACK on this transfer
        unsigned nackNext;
        ULONG result;
        std::size_t transfers;
    };
    // The table has 18 entries, an entry gets four tries, and a table gets four passes. One NACK
    // costs one extra transfer, 18 + 1 = 19. Four on the first entry end a pass, 4 + 18 = 22.
    // Fifteen use up three passes and three tries of the fourth, 15 + 18 = 33. Sixteen use up
    // everything, so no entry gets through.
    const Case cases[] = {
        {"one NACK on the third entry: a retry", 3, 0, 1, 19},
        {"four NACKs: the first pass fails, the second completes", 0, 4, 1, 22},
        {"fifteen NACKs: the fourth pass completes", 0, 15, 1, 33},
        {"sixteen NACKs: four passes fail", 0, 16, 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        // A case uses one of the two fault forms: a NACK at a given transfer, or a run of NACKs
        // from the next one on. Zero in nackAt means the first form is not wanted.
        if (c.nackAt) {
            Decoder().NackTransfer(c.nackAt);
        }
        Decoder().NackNext(c.nackNext);
        EXPECT_EQ(PagedDecoderSelectInput(Ctx(), 0, 0x1003, 0), c.result);
        EXPECT_EQ(Decoder().Transfers().size(), c.transfers);
        // The transfer log counts refused attempts too, while the register writes leave them out,
        // so a table that succeeded shows 18 writes however many tries it took.
        if (c.result) {
            EXPECT_EQ(Writes().size(), 18u);
        }
    }
}

TEST_F(PagedDecoderTest, AudioProcessorBusyForSixReadsIsWaitedFor) {
    Make(BoardKind::DualPagedDecoder);
    // Six is the longest busy spell that still passes, as the seventh read is the last one made
    // before giving up. With four entries the reads come to 7 + 3 = 10.
    Decoder().SetAudioBusyReads(6);
    ASSERT_EQ(PagedDecoderMute(Ctx(), 0), 1u);
    EXPECT_EQ(Writes().size(), 4u);
    EXPECT_EQ(Decoder().WritesWhileBusy(), 0u);
    // Seven reads before the first entry, one before each other.
    EXPECT_EQ(RegisterReads(Decoder(), 0x0580), 10u);
}

TEST_F(PagedDecoderTest, AudioProcessorNeverReadyFailsTheTable) {
    Make(BoardKind::DualPagedDecoder);
    Decoder().SetAudioBusyReads(1000);
    EXPECT_EQ(PagedDecoderMute(Ctx(), 0), 0u);
    EXPECT_TRUE(Writes().empty());
    // Seven reads find the processor busy and end the attempt; four attempts make 28 reads. No
    // entry is written in any of them, and the routing lock must be free again after the failure.
    EXPECT_EQ(RegisterReads(Decoder(), 0x0580), 4u * 7u);
    EXPECT_FALSE(KeSpinLockHeld(&Ctx()->halLock));
}

struct ProcAmpCase {
    const char* name;
    ULONG code;
    LONG value;
    USHORT reg;
    UCHAR byte;
    LONG readBack;
};

// A negative hue is stored as 255 less the byte of its positive twin: 90 gives 64 and -90 gives
// 191. Bytes from 128 up read as negative, so 180 comes back as -177 and -180 as 177. Brightness
// read-backs fit 79 a step: (253 - 127) * 79 = 9954 at the top, and 126 * 79 - 10000 = -46 just
// below the middle. Sharpness runs backwards, 8 less the value, with 0 stored as 0.
const ProcAmpCase kProcAmpCases[] = {
    ProcAmpCase{"Hue90", 3, 90, 0x010D, 64, 89},
    ProcAmpCase{"HueMinus90", 3, -90, 0x010D, 191, -89},
    ProcAmpCase{"HueMinus1", 3, -1, 0x010D, 255, 0},
    ProcAmpCase{"Hue180", 3, 180, 0x010D, 128, -177},
    ProcAmpCase{"HueMinus180", 3, -180, 0x010D, 127, 177},
    ProcAmpCase{"Hue0", 3, 0, 0x010D, 0, 0},
    ProcAmpCase{"BrightnessMinimum", 1, -10000, 0x010A, 0, -10000},
    ProcAmpCase{"BrightnessMaximum", 1, 10000, 0x010A, 253, 9954},
    ProcAmpCase{"BrightnessZero", 1, 0, 0x010A, 127, 0},
    ProcAmpCase{"BrightnessSmallNegative", 1, -1, 0x010A, 126, -46},
    ProcAmpCase{"Contrast100", 2, 100, 0x010B, 63, 98},
    ProcAmpCase{"Contrast200", 2, 200, 0x010B, 127, 199},
    ProcAmpCase{"Saturation157", 4, 157, 0x010C, 100, 157},
    ProcAmpCase{"Saturation0", 4, 0, 0x010C, 0, 0},
    ProcAmpCase{"Sharpness0", 5, 0, 0x0109, 0x00, 0},
    ProcAmpCase{"Sharpness1", 5, 1, 0x0109, 0x07, 1},
    ProcAmpCase{"Sharpness7", 5, 7, 0x0109, 0x01, 7},
};

TEST_F(PagedDecoderTest, ProcAmpValueToByteAndBack) {
    for (const ProcAmpCase& c : kProcAmpCases) {
        SCOPED_TRACE(c.name);
        Make(BoardKind::PagedDecoderNoiseFilter);
        ASSERT_EQ(PagedDecoderSetProcAmp(Ctx(), 0, c.code, c.value), 1u);
        EXPECT_EQ(Decoder().Register(c.reg), c.byte);
        // Starts at a value outside all the ranges, so a read that succeeds without storing a
        // result is noticed. The expected value is often a little off the one set, because a byte
        // cannot hold the full range.
        LONG value = 12345;
        ASSERT_EQ(PagedDecoderGetProcAmp(Ctx(), 0, c.code, &value), 1u);
        EXPECT_EQ(value, c.readBack);
    }
}

TEST_F(PagedDecoderTest, SharpnessKeepsTheHighBitsAndRefusesWhatItCannotShow) {
    Make(BoardKind::PagedDecoderNoiseFilter);
    // With 0x47 in the register, a sharpness of 3 becomes 8 - 3 = 5 in the low bits and 0x40
    // stays, giving 0x45. The driver has to read the register before it writes it.
    Poke(0x0109, 0x47);
    ASSERT_EQ(PagedDecoderSetProcAmp(Ctx(), 0, 5, 3), 1u);
    EXPECT_EQ(Decoder().Register(0x0109), 0x45);
    Clear();
    // Values outside 0 to 7 and a code past the last control are turned down before any transfer,
    // so not even the read of the old byte may appear in the log.
    EXPECT_EQ(PagedDecoderSetProcAmp(Ctx(), 0, 5, 8), 0u);
    EXPECT_EQ(PagedDecoderSetProcAmp(Ctx(), 0, 5, -1), 0u);
    EXPECT_EQ(PagedDecoderSetProcAmp(Ctx(), 0, 6, 1), 0u);
    EXPECT_TRUE(Decoder().Transfers().empty());
    struct Case {
        UCHAR bits;
        ULONG result;
        LONG value;
    };
    // Low digits 9 and B still read as sharpness 0, while C and F are refused. The refused ones
    // also set the output to 0 and do not leave the 99, so the caller must go by the result and
    // not by the value.
    for (const Case c :
         {Case{0x40, 1, 0}, Case{0x49, 1, 0}, Case{0x4B, 1, 0}, Case{0x4C, 0, 0}, Case{0x4F, 0, 0}}) {
        Poke(0x0109, c.bits);
        LONG value = 99;
        EXPECT_EQ(PagedDecoderGetProcAmp(Ctx(), 0, 5, &value), c.result) << int{c.bits};
        EXPECT_EQ(value, c.value) << int{c.bits};
    }
    // With no decoder answering, the read fails on the bus and the output becomes -1, unlike the 0
    // stored for a byte that was read but refused.
    Decoder().SetPresent(false);
    LONG value = 99;
    EXPECT_EQ(PagedDecoderGetProcAmp(Ctx(), 0, 1, &value), 0u);
    EXPECT_EQ(value, -1);
}

TEST_F(PagedDecoderTest, RangesAreFixed) {
    struct Case {
        ULONG code;
        LONG step, minimum, maximum;
    };
    // The ranges are asked for without a chip context and this test makes no rig, so they do not
    // depend on the board. Codes run from 1 to 5, and the two neighbours, 0 and 6, are refused
    // below.
    for (const Case c : {Case{1, 5, -10000, 10000}, Case{2, 2, 0, 200}, Case{3, 1, -180, 180},
                         Case{4, 2, 0, 200}, Case{5, 1, 0, 7}}) {
        LONG step = 0, minimum = 0, maximum = 0;
        ASSERT_EQ(PagedDecoderGetRange(c.code, &step, &minimum, &maximum), 1u);
        EXPECT_EQ(step, c.step);
        EXPECT_EQ(minimum, c.minimum);
        EXPECT_EQ(maximum, c.maximum);
    }
    LONG step = 0, minimum = 0, maximum = 0;
    EXPECT_EQ(PagedDecoderGetRange(0, &step, &minimum, &maximum), 0u);
    EXPECT_EQ(PagedDecoderGetRange(6, &step, &minimum, &maximum), 0u);
}

TEST_F(PagedDecoderTest, StatusReadsFollowTheSignal) {
    Make(BoardKind::PagedDecoderNoiseFilter);
    // The Y/C input carries an NTSC picture; the tuner without a station none.
    ASSERT_EQ(PagedDecoderSelectInput(Ctx(), 0, 0x1002, 0), 1u);
    // Gives the decoder time on the test kernel's clock to settle on the picture before its lines
    // are counted. No wait is needed after the switch to the tuner, where the answer is no lines.
    k.RunFor(std::chrono::milliseconds(100));
    USHORT lines = 0;
    ASSERT_EQ(PagedDecoderGetLineCount(Ctx(), 0, &lines), 1u);
    EXPECT_EQ(lines, 525);
    ASSERT_EQ(PagedDecoderSelectInput(Ctx(), 0, 0x1001, 0), 1u);
    ASSERT_EQ(PagedDecoderGetLineCount(Ctx(), 0, &lines), 1u);
    // No picture is a successful read of 0 lines. A failed call is told apart by its result, as
    // the last check of this test shows.
    EXPECT_EQ(lines, 0);
    ULONG hertz = 0;
    // The sample rate follows the standard table written last: 48000 after the line table, 32000
    // after the tuner's TV table. No other call comes between setting and reading.
    ASSERT_EQ(PagedDecoderSetStandard(Ctx(), 0, 0x2002, 0x1, 1), 1u);
    ASSERT_EQ(PagedDecoderGetAudioSampleRate(Ctx(), 0, &hertz), 1u);
    EXPECT_EQ(hertz, 48000u);
    ASSERT_EQ(PagedDecoderSetStandard(Ctx(), 0, 0x2001, 0x1, 1), 1u);
    ASSERT_EQ(PagedDecoderGetAudioSampleRate(Ctx(), 0, &hertz), 1u);
    EXPECT_EQ(hertz, 32000u);
    Clear();
    UCHAR present = 0xFF;
    ASSERT_EQ(PagedDecoderGetAudioPresent(Ctx(), 0, &present), 1u);
    EXPECT_EQ(present, 0);
    // One question about audio costs two reads of the status register.
    EXPECT_EQ(RegisterReads(Decoder(), 0x0528), 2u);
    // The rate from the earlier call must not survive a failed read: it goes from 32000 to 0.
    Decoder().SetPresent(false);
    EXPECT_EQ(PagedDecoderGetAudioSampleRate(Ctx(), 0, &hertz), 0u);
    EXPECT_EQ(hertz, 0u);
    EXPECT_EQ(PagedDecoderGetLineCount(Ctx(), 0, &lines), 0u);
}

// Samples, from a timer DPC, whether the decoder's locks are held while the lock poll sleeps.
struct LockSampler {
    KTIMER timer;
    KDPC dpc;
    chip::ChipContext* chip = nullptr;
    int samples = 0;
    int held = 0;

    void Start(chip::ChipContext* c) {
        // The chip pointer is set before the timer is armed, because the DPC uses it from its
        // first run. The first sample comes after 5 ms and then one every 10 ms, so samples fall
        // between the reads of a poll that wakes every 20 ms.
        chip = c;
        KeInitializeTimerEx(&timer, NotificationTimer);
        KeInitializeDpc(&dpc, &LockSampler::Sample, this);
        KeSetTimerEx(&timer, RelativeMs(5), 10, &dpc);
    }
    void Stop() {
        // The timer is cancelled first, since a periodic timer could queue the DPC again after it
        // was removed. The second call takes out one that was already queued. The sampler sits on
        // the test's stack, so neither may outlive it.
        KeCancelTimer(&timer);
        KeRemoveQueueDpc(&dpc);
    }
    static void Sample(PKDPC, PVOID self, PVOID, PVOID) {
        auto* s = static_cast<LockSampler*>(self);
        ++s->samples;
        // Either lock counts as held: the first covers the routing and the second the bus. Holding
        // one of them through the sleep would keep the other channel from its decoder.
        if (KeSpinLockHeld(&s->chip->halLock) || KeSpinLockHeld(&s->chip->i2cBusLock)) {
            ++s->held;
        }
    }
};

TEST_F(PagedDecoderTest, LockPollSleepsWithTheAccessClosed) {
    Make(BoardKind::DualPagedDecoder);
    // The lock is set to take 100 ms, half of what the poll allows, so the call has to wait for it
    // but does not run out of time.
    Decoder(1).Lock().SetLockTime(std::chrono::milliseconds(100));
    ASSERT_EQ(PagedDecoderSelectInput(Ctx(), 1, 0x1002, 0), 1u);
    Clear(1);
    LockSampler sampler;
    sampler.Start(Ctx());
    const ULONGLONG start = DecoderMsClock();
    UCHAR locked = 0;
    ASSERT_EQ(PagedDecoderGetLocked(Ctx(), 1, &locked), 1u);
    const ULONGLONG took = DecoderMsClock() - start;
    sampler.Stop();
    EXPECT_EQ(locked, 1);
    // With reads every 20 ms the lock is seen at about 100 ms or one step later, which the upper
    // limit of 130 allows for. Reads at 0, 20, 40, 60, 80 and 100 ms make six, so five to seven
    // are accepted.
    EXPECT_GE(took, 90u);
    EXPECT_LT(took, 130u);
    // A read every 20 ms, not a busy loop.
    const unsigned reads = RegisterReads(Decoder(1), 0x011F);
    EXPECT_GE(reads, 5u);
    EXPECT_LE(reads, 7u);
    // The sampler ran while the poll slept, and never found the bus or the routing held.
    EXPECT_GE(sampler.samples, 8);
    EXPECT_EQ(sampler.held, 0);
    EXPECT_EQ(kernel::HeldRankedLocks(), 0);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(PagedDecoderTest, LockPollGivesUpAfter200Milliseconds) {
    Make(BoardKind::PagedDecoderNoiseFilter);
    Decoder().Lock().SetNeverLocks(true);
    const ULONGLONG start = DecoderMsClock();
    UCHAR locked = 1;
    // Running out of time is not an error: the call succeeds and says not locked. The output
    // starts at 1 so that a missing store would show.
    ASSERT_EQ(PagedDecoderGetLocked(Ctx(), 0, &locked), 1u);
    EXPECT_EQ(locked, 0);
    EXPECT_GE(DecoderMsClock() - start, 200u);
    // Two hundred milliseconds at 20 ms a step make about eleven reads. A decoder that does not
    // answer is different: the call itself fails, with the output still 0.
    EXPECT_LE(RegisterReads(Decoder(), 0x011F), 12u);
    Decoder().SetPresent(false);
    EXPECT_EQ(PagedDecoderGetLocked(Ctx(), 0, &locked), 0u);
    EXPECT_EQ(locked, 0);
}

TEST_F(PagedDecoderTest, LockAtDispatchLevelIsOneRead) {
    Make(BoardKind::DualPagedDecoder);
    Decoder().Lock().SetNeverLocks(true);
    KIRQL old;
    // A thread may not sleep at DISPATCH_LEVEL, so the poll has to answer from a single read. The
    // level is lowered again before the checks, so they run at the caller's normal level.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const ULONGLONG start = DecoderMsClock();
    UCHAR locked = 1;
    const ULONG ok = PagedDecoderGetLocked(Ctx(), 0, &locked);
    const ULONGLONG took = DecoderMsClock() - start;
    KeLowerIrql(old);
    EXPECT_EQ(ok, 1u);
    EXPECT_EQ(locked, 0);
    // Less than one 20 ms step of the poll, so no wait was slipped in, not even a spinning one.
    EXPECT_LT(took, 20u);
    EXPECT_EQ(RegisterReads(Decoder(), 0x011F), 1u);
}

TEST_F(PagedDecoderTest, OperationsOfOtherBoardsFailWithoutAccess) {
    // This board has a different decoder, so the paged decoder's and the noise filter's calls must
    // all fail. Both locks are checked because a refusal must not leave a half-opened access
    // behind.
    Make(BoardKind::DualCx2584x);
    UCHAR locked = 1;
    EXPECT_EQ(PagedDecoderSelectInput(Ctx(), 0, 0x1001, 0), 0u);
    EXPECT_EQ(PagedDecoderMute(Ctx(), 0), 0u);
    EXPECT_EQ(PagedDecoderGetLocked(Ctx(), 0, &locked), 0u);
    EXPECT_EQ(NoiseFilterInit(Ctx(), 0), 0u);
    EXPECT_FALSE(KeSpinLockHeld(&Ctx()->halLock));
    EXPECT_FALSE(KeSpinLockHeld(&Ctx()->i2cBusLock));
}

// ---- Noise filter

TEST_F(PagedDecoderTest, NoiseFilterInitialisationStartsRegister40ByBoard) {
    for (const auto& [kind, start] : {std::pair{BoardKind::PagedDecoderNoiseFilter, 0xC1},
                                      std::pair{BoardKind::PagedDecoderNoiseFilter2, 0xC8}}) {
        Make(kind);
        // Taken anew for each board, as Make destroys the filter of the previous rig. The log is
        // then cleared so that the count covers the initialisation alone.
        hardware::NoiseFilterModel& filter = *rig->Board().NoiseFilter(0);
        filter.ClearTransfers();
        ASSERT_EQ(NoiseFilterInit(Ctx(), 0), 1u);
        const auto& log = filter.Transfers();
        // Each transfer is a register number and a value. Index 8 is register 0x48, in step with
        // the start at 0x40, but index 24 is 0x60 and not 0x58, so the table skips registers and
        // an index cannot be turned into an address.
        ASSERT_EQ(log.size(), 31u);
        EXPECT_EQ(log.front().bytes, (std::vector<std::uint8_t>{0x40, static_cast<std::uint8_t>(start)}));
        EXPECT_EQ(log[8].bytes, (std::vector<std::uint8_t>{0x48, 0x00}));
        EXPECT_EQ(log[24].bytes, (std::vector<std::uint8_t>{0x60, 0xE2}));
        EXPECT_EQ(log.back().bytes, (std::vector<std::uint8_t>{0x79, 0x00}));
        EXPECT_EQ(filter.Register(0x4E), 0xE6);
        EXPECT_EQ(filter.ProtocolErrors(), 0u);
    }
}

TEST_F(PagedDecoderTest, NoiseFilterInitialisationStartsOverAfterAFailedWrite) {
    Make(BoardKind::PagedDecoderNoiseFilter);
    hardware::NoiseFilterModel& filter = *rig->Board().NoiseFilter(0);
    filter.ClearTransfers();
    // Four NACKs use up the tries of the first entry and end the pass; the next pass sends all 31,
    // so the log has 35. Sixteen end four passes at their first entry, the same limits as in the
    // decoder's table writer.
    filter.NackNext(4);
    ASSERT_EQ(NoiseFilterInit(Ctx(), 0), 1u);
    EXPECT_EQ(filter.Transfers().size(), 4u + 31u);
    filter.ClearTransfers();
    filter.NackNext(16);
    EXPECT_EQ(NoiseFilterInit(Ctx(), 0), 0u);
    EXPECT_EQ(filter.Transfers().size(), 16u);
}

TEST_F(PagedDecoderTest, NoiseFilterStandardAndMode) {
    Make(BoardKind::PagedDecoderNoiseFilter2);
    hardware::NoiseFilterModel& filter = *rig->Board().NoiseFilter(0);
    struct Case {
        ULONG standard;
        int value;  // -1: refused
    };
    // Only 0x1 and 0x2 select 0xC1. PAL M, 0x200, gets 0xC0 here although it shares NTSC's group
    // for TV audio. The last four standards are refused without a transfer, so the register keeps
    // the value of the case before.
    for (const Case c :
         {Case{0x1, 0xC1}, Case{0x2, 0xC1}, Case{0x10, 0xC0}, Case{0x20, 0xC0}, Case{0x100, 0xC0},
          Case{0x200, 0xC0}, Case{0x400, 0xC0}, Case{0x1000, 0xC0}, Case{0x80000, 0xC0}, Case{0x800, -1},
          Case{0x4, -1}, Case{0x100000, -1}, Case{0, -1}}) {
        filter.ClearTransfers();
        EXPECT_EQ(NoiseFilterSetStandard(Ctx(), 0, c.standard), c.value >= 0 ? 1u : 0u) << c.standard;
        if (c.value >= 0) {
            EXPECT_EQ(filter.Register(0x40), c.value) << c.standard;
        } else {
            EXPECT_TRUE(filter.Transfers().empty()) << c.standard;
        }
    }
    // The mode is a choice among three fixed bytes and not a number written through: 0 gives 0x11,
    // 1 gives 0x00 and 2 gives 0x02. Its neighbours on both sides, -1 and 3, are refused before
    // the bus is used.
    for (const auto& [mode, value] : {std::pair{0, 0x11}, std::pair{1, 0x00}, std::pair{2, 0x02}}) {
        ASSERT_EQ(NoiseFilterSetMode(Ctx(), 0, mode), 1u);
        EXPECT_EQ(filter.Register(0x48), value);
    }
    filter.ClearTransfers();
    EXPECT_EQ(NoiseFilterSetMode(Ctx(), 0, 3), 0u);
    EXPECT_EQ(NoiseFilterSetMode(Ctx(), 0, -1), 0u);
    EXPECT_TRUE(filter.Transfers().empty());
}

}  // namespace
}  // namespace zq2avs::testing
