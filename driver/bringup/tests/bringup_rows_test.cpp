// Rules that hold for every row of the bring-up tables, and for what every row makes a member do.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "driver/bringup/boot_script.h"
#include "driver/bringup/first_generation_rows.h"
#include "driver/bringup/second_generation_rows.h"
#include "driver/bringup/tests/recording_host.h"

namespace bringup::testing {
namespace {

// Checks the two row tables twice over: the values of a row against each other, and then the
// register writes a member makes when it runs that row. Each parameterised test gets a row index,
// finds a clock mode that selects the row, runs the script's member on a RecordingHost and
// compares the log and final registers with values worked out from the row. The helpers up to
// SequencerPairs do the translation: script to name and member, row to mode, step 1 value to DRAM
// clock, log to command steps. Plain tests pin what sets similar rows apart.
const char* ScriptName(FirstGenScript s) {
    constexpr const char* kNames[] = {"Default", "Id30", "Id40", "Id42", "Id48",
                                      "Id50",    "Id51", "Id54", "Id56", "Id59"};
    return kNames[static_cast<int>(s)];
}

// Indexed by the enum value, so the names must stay in the order of SecondGenScript; a new script
// needs an entry here and in Member.
const char* ScriptName(SecondGenScript s) {
    constexpr const char* kNames[] = {"Id1000005", "Id100004A", "Id1000033", "Id1000035", "Id1000037"};
    return kNames[static_cast<int>(s)];
}

// The array follows the order of FirstGenScript. A swapped entry would run one script's member
// against another script's row.
BootScriptFn Member(FirstGenScript s) {
    constexpr BootScriptFn kMembers[] = {BootScriptDefault, BootScriptId30, BootScriptId40, BootScriptId42,
                                         BootScriptId48,    BootScriptId50, BootScriptId51, BootScriptId54,
                                         BootScriptId56,    BootScriptId59};
    return kMembers[static_cast<int>(s)];
}

BootScriptFn Member(SecondGenScript s) {
    constexpr BootScriptFn kMembers[] = {BootScriptId1000005, BootScriptId100004A, BootScriptId1000033,
                                         BootScriptId1000035, BootScriptId1000037};
    return kMembers[static_cast<int>(s)];
}

// Builds the test name from the script and its modes, such as Id1000005_7_8_9_10 or
// Id1000033_other. gtest needs these names to be unique, which holds as long as no two rows of a
// script share their modes.
template <typename Row>
std::string RowName(const Row& row) {
    std::string name = ScriptName(row.script);
    if (row.modes.IsDefault()) {
        return name + "_other";
    }
    for (ULONG m = 0; m < 32; ++m) {
        if (row.modes.Lists(m)) {
            name += "_" + std::to_string(m);
        }
    }
    return name;
}

// A mode that selects the row: one it lists, or for a default row a mode no row of its script lists.
template <typename Row, typename Rows>
ULONG ModeFor(const Row& row, const Rows& all) {
    if (!row.modes.IsDefault()) {
        ULONG m = 0;
        // Ends only because a row that isn't a default lists at least one mode.
        while (!row.modes.Lists(m)) {
            ++m;
        }
        return m;
    }
    // Takes the lowest free mode. Id1000005 lists 2 and 7 to 12, so its default row is run with
    // mode 0.
    for (ULONG m = 0;; ++m) {
        bool listed = false;
        for (const auto& other : all) {
            listed = listed || (other.script == row.script && other.modes.Lists(m));
        }
        if (!listed) {
            return m;
        }
    }
}

// The DRAM clock the step 1 value stands for, in kHz: W1 = 200 us of the clock + 1.
ULONG DramKhz(ULONG step1Value) {
    // 200 us hold kHz / 5 clocks, hence the factor 5. For 0x794B0000 the upper half is 31051, and
    // 31050 * 5 gives 155250 kHz.
    return ((step1Value >> 16) - 1) * 5;
}

// Bits 31-16 of T1: 7.8 us of the DRAM clock, rounded up.
ULONG RefreshCycles(ULONG dramKhz) {
    // Adding 9999 before the division rounds up: 155250 * 78 is 12109500, which gives 1211 or
    // 0x4BB, the upper half of the second-generation T1 words.
    return (dramKhz * 78 + 9999) / 10000;
}

// Turns the write log into (command, value) pairs. The last value written to 0x824 is held until a
// command reaches 0x820; a 0 there is the clearing write between steps and yields no pair.
std::vector<std::pair<ULONG, ULONG>> SequencerPairs(const AccessLog& log) {
    std::vector<std::pair<ULONG, ULONG>> out;
    ULONG value = 0;
    for (auto [offset, v] : Writes(log)) {
        if (offset == 0x824) {
            value = v;
        } else if (offset == 0x820 && v != 0) {
            out.emplace_back(v, value);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------------------

class FirstGenRowRules : public ::testing::TestWithParam<std::size_t> {
  protected:
    // The parameter is an index into the table, so a new row is tested without further code.
    const FirstGenRow& Row() const { return kFirstGenRows[GetParam()]; }
};

TEST_P(FirstGenRowRules, ValuesAreConsistent) {
    const FirstGenRow& row = Row();
    // DramKhz drops the lower half, so stray bits there would otherwise go unnoticed.
    EXPECT_EQ(row.step1Value & 0xFFFF, 0u);
    const ULONG khz = DramKhz(row.step1Value);
    // This is the clock derived from step 1, not row.khz, which may differ from it.
    const std::set<ULONG> clocks = {84375, 97875, 148500, 155250, 162000, 175500};
    EXPECT_TRUE(clocks.count(khz)) << khz;
    EXPECT_EQ(row.timing[1] >> 16, RefreshCycles(khz));
    EXPECT_NE(row.mr & 0x100, 0) << "MR carries the DLL reset bit";
    const std::set<ULONG> modeWords = {0x122, 0x123, 0x132, 0x133, 0x162, 0x163};
    EXPECT_TRUE(modeWords.count(row.mr));
    EXPECT_TRUE(row.e0 == 0 || row.e0 == 2);
    EXPECT_TRUE(row.lanes == 2 || row.lanes == 4);
    EXPECT_GE(row.clockSet, 1);
    EXPECT_LE(row.clockSet, 13);
    EXPECT_TRUE(row.padField == 0x80 || row.padField == 0xC0 || row.padField == 0xE0);
    // Compares two truth values, so it fails both for a mode 1 row without an ending and for an
    // ending in a row of another mode.
    EXPECT_EQ(row.lowPower != LowPowerEnding::None, row.modes.Lists(1))
        << "the ending belongs to mode 1 rows";
    // Clearing the lowest set bit must leave nothing: 0x80 & 0x7F is 0, but 0x180 & 0x17F leaves
    // 0x100.
    EXPECT_TRUE(row.modes.IsDefault() || (row.modes.Mask() & (row.modes.Mask() - 1)) == 0)
        << "first-generation rows list one mode each";
}

// What the row makes its member do in a full and a quick run.
TEST_P(FirstGenRowRules, MemberRunsTheRow) {
    const FirstGenRow& row = Row();
    const ULONG mode = ModeFor(row, kFirstGenRows);
    // One phase stands for each path: 0 for the full bring-up, 2 for the quick one. The host is
    // new for each, so the checks for unwritten registers see this run alone.
    for (ULONG phase : {0u, 2u}) {
        SCOPED_TRACE(phase);
        RecordingHost host;
        BootScriptParams params;
        params.activeClockMode = mode;
        params.bootState = phase;
        params.chipId = 30;
        ASSERT_EQ(Member(row.script)(host, params), kBootScriptOk);
        EXPECT_EQ(params.coreClockKhz, row.khz);
        EXPECT_EQ(params.dramSize, row.mb * 1048576u);

        // The DDR command sequence with its values from E, e, MR and R.
        std::vector<std::pair<ULONG, ULONG>> steps;
        if (phase == 0) {
            // MR is loaded twice, first with its DLL reset bit and near the end without it: 0x132
            // is sent as 0x132 and then as 0x32.
            steps = {{0x11F1, row.step1Value},
                     {0x10A1, 0x0001FFFF},
                     {0x1081, (ULONG{row.e1} << 16) | row.e0},
                     {0x0081, 0x00020000 | row.mr},
                     {0x00A1, 0x0002FFFF},
                     {0x0091, ULONG{row.e1} << 16},
                     {0x0091, ULONG{row.r} << 16},
                     {0x0081, (ULONG{row.r} << 16) | (row.mr & 0xFF)},
                     {0x01F3, 0x00C80000}};
            if (row.finalStepTwice) {
                steps.push_back({0x01F3, 0x00C80000});
            }
        } else {
            steps = {{0x01F3, 0x00C80000}};
        }
        EXPECT_EQ(SequencerPairs(host.log), steps);

        EXPECT_EQ(host.Get(0x814), row.timing[1]);
        EXPECT_EQ(host.Get(0x818), row.timing[2]);
        EXPECT_EQ(host.Get(0x81C), row.timing[3]);
        EXPECT_EQ(host.Get(0x810), row.timing[0]);
        EXPECT_EQ((host.Get(0x890) >> 20) & 0xFF, row.padField);
        EXPECT_EQ(host.Get(0x890) & 0x4, 0x4u);
        // A lane in use ends with bit 1 set and bit 0 clear. In a row with two lanes, 0x868 and
        // 0x86C must have bit 0 set and keep bit 1 as it started.
        for (int lane = 0; lane < 4; ++lane) {
            const ULONG offset = 0x860 + 4 * lane;
            const ULONG pad = host.Get(offset);
            // Unused lanes are switched off and otherwise left alone.
            const ULONG expected = lane < row.lanes ? 0x2u : 0x1u | (InitialValue(offset) & 0x2u);
            EXPECT_EQ(pad & 0x3, expected) << "lane " << lane;
        }
        const bool ending = row.lowPower == LowPowerEnding::FullAndQuick ||
                            (row.lowPower == LowPowerEnding::Full && phase == 0);
        // A full run of nine steps takes 2 + 18 = 20 ticks, or 22 when the final step is repeated;
        // a quick run takes 3. A low-power ending adds 3 where it applies.
        EXPECT_EQ(DelayTicksTotal(host.log), (phase == 0 ? 2 + 2 * steps.size() : 3) + (ending ? 3u : 0u));

        if (phase == 0) {
            const ClockSet& set = row.Clocks();
            EXPECT_EQ(host.Get(0x050), set.pllWord);
            EXPECT_EQ(host.Get(0x058) & 0x7F, set.pllControl);
            for (int d = 0; d < 5; ++d) {
                EXPECT_EQ((host.Get(0x010 + 8 * d) >> 8) & 0x3F, set.dividers[d]) << "domain " << d;
            }
            // Checked both ways: 0x0C0 is written if the row has a value for it and left alone if
            // not.
            EXPECT_EQ(host.regs.count(0x0C0) != 0, row.reg0C0.has_value());
            EXPECT_EQ(host.Get(0x400), 0x39Cu);
            EXPECT_NE(host.Get(0x43C) & (1u << 17), 0u);
        } else {
            // The quick path must leave the PLL word and these two registers as the full bring-up
            // set them.
            EXPECT_EQ(host.regs.count(0x43C), 0u);
            EXPECT_EQ(host.regs.count(0x400), 0u);
            EXPECT_EQ(host.regs.count(0x050), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllRows, FirstGenRowRules, ::testing::Range<std::size_t>(0, kFirstGenRows.size()),
                         [](const auto& p) { return RowName(kFirstGenRows[p.param]); });

// Every script's rows list distinct modes.
TEST(BringupTables, ModesListedOncePerScript) {
    for (const FirstGenRow& a : kFirstGenRows) {
        for (const FirstGenRow& b : kFirstGenRows) {
            // Rows are told apart by address, so an exact copy of a row is still caught as a
            // duplicate.
            if (&a != &b && a.script == b.script) {
                EXPECT_EQ(a.modes.Mask() & b.modes.Mask(), 0u) << RowName(a) << " / " << RowName(b);
                EXPECT_FALSE(a.modes.IsDefault() && b.modes.IsDefault()) << RowName(a);
            }
        }
    }
    for (const SecondGenRow& a : kSecondGenRows) {
        for (const SecondGenRow& b : kSecondGenRows) {
            // Default rows aren't compared here, because a static_assert beside the table already
            // demands exactly one for each script.
            if (&a != &b && a.script == b.script) {
                EXPECT_EQ(a.modes.Mask() & b.modes.Mask(), 0u) << RowName(a) << " / " << RowName(b);
            }
        }
    }
    // The sizes are fixed on purpose: adding or dropping a row means changing these numbers too.
    EXPECT_EQ(kFirstGenRows.size(), 75u);
    EXPECT_EQ(kSecondGenRows.size(), 12u);
}

// Rows that look alike but differ.
TEST(BringupTables, LookAlikeRowsKeepTheirOwnValues) {
    // These scripts record 97870 for mode 3 where the default script has 97875; the gap of 5 kHz
    // has to stay.
    for (FirstGenScript s : {FirstGenScript::Id48, FirstGenScript::Id51, FirstGenScript::Id59}) {
        EXPECT_EQ(SelectFirstGenRow(s, 3).khz, 97870u) << ScriptName(s);
    }
    EXPECT_EQ(SelectFirstGenRow(FirstGenScript::Default, 3).khz, 97875u);
    const FirstGenRow& id54m9 = SelectFirstGenRow(FirstGenScript::Id54, 9);
    const FirstGenRow& id54m8 = SelectFirstGenRow(FirstGenScript::Id54, 8);
    EXPECT_EQ(id54m9.khz, 148500u);
    EXPECT_EQ(id54m9.Clocks().pllWord, 0x0FB4FF40u);
    // Mode 9 must share its DRAM timing and step 1 word with mode 8, while its clock and PLL word
    // are pinned by number above.
    EXPECT_EQ(id54m9.timing, id54m8.timing);
    EXPECT_EQ(id54m9.step1Value, id54m8.step1Value);
    EXPECT_FALSE(SelectFirstGenRow(FirstGenScript::Id40, 5).reg0C0.has_value());
    for (ULONG m : {0u, 7u, 8u, 11u}) {
        // Comparing an optional with a plain value also fails when it is empty, so no separate
        // has_value check is needed.
        EXPECT_EQ(SelectFirstGenRow(FirstGenScript::Id40, m).reg0C0, 0x23333u);
    }
    for (const FirstGenRow& row : kFirstGenRows) {
        if (row.script == FirstGenScript::Id54) {
            EXPECT_EQ(row.e0, 2) << RowName(row);
            // True in modes 3, 5 and 7 and false in every other Id54 row, the default included.
            EXPECT_EQ(row.finalStepTwice, row.modes.Lists(3) || row.modes.Lists(5) || row.modes.Lists(7));
        } else {
            EXPECT_EQ(row.e0, 0) << RowName(row);
            EXPECT_FALSE(row.finalStepTwice) << RowName(row);
        }
        if (row.script == FirstGenScript::Id56) {
            EXPECT_EQ(row.lanes, 2);
            EXPECT_EQ(row.mb, 64u);
        }
        EXPECT_EQ(row.lowPower == LowPowerEnding::FullAndQuick,
                  row.script == FirstGenScript::Id59 && row.modes.Lists(1));
    }
    EXPECT_EQ(SelectFirstGenRow(FirstGenScript::Id30, 13).khz, 148500u);
}

// ---------------------------------------------------------------------------------------------------------------

class SecondGenRowRules : public ::testing::TestWithParam<std::size_t> {
  protected:
    const SecondGenRow& Row() const { return kSecondGenRows[GetParam()]; }
};

TEST_P(SecondGenRowRules, ValuesAreConsistent) {
    const SecondGenRow& row = Row();
    EXPECT_EQ(row.step1Value, 0x794B0000u);
    // Also holds for Id1000005, whose row.khz is 162000: its step 1 word and refresh count still
    // belong to a DRAM clock of 155250 kHz.
    EXPECT_EQ(DramKhz(row.step1Value), 155250u);
    EXPECT_EQ(row.timing[1] >> 16, RefreshCycles(155250));
    EXPECT_NE(row.mr & 0x100, 0);
    // The two come as a pair; Id1000005 rows have neither.
    EXPECT_EQ(row.reg808.has_value(), row.reg80C.has_value());
}

TEST_P(SecondGenRowRules, MemberRunsTheRow) {
    const SecondGenRow& row = Row();
    RecordingHost host;
    // DoDriverChipInit keeps its default. With 0 the member would return Ok at once and record no
    // clock or size.
    BootScriptParams params;
    params.activeClockMode = ModeFor(row, kSecondGenRows);
    ASSERT_EQ(Member(row.script)(host, params), kBootScriptOk);
    EXPECT_EQ(params.coreClockKhz, row.khz);
    EXPECT_EQ(params.dramSize, row.mb * 1048576u);
    // E is 3 and e is 0 in every row, hence the fixed 0x00030000. With MR 0x132 and R 0x0B, the MR
    // loads are 0x00020132 and 0x000B0032.
    const std::vector<std::pair<ULONG, ULONG>> steps = {
        {0x11F1, 0x794B0000},         {0x10A1, 0x0001FFFF},
        {0x1081, 0x00030000},         {0x0081, 0x00020000 | row.mr},
        {0x00A1, 0x0002FFFF},         {0x0091, 0x00030000},
        {0x0091, ULONG{row.r} << 16}, {0x0081, (ULONG{row.r} << 16) | (row.mr & 0xFF)},
        {0x01F3, 0x00C80000}};
    EXPECT_EQ(SequencerPairs(host.log), steps);
    EXPECT_EQ(host.Get(0x050), row.pllWord);
    EXPECT_EQ(host.Get(0x070), row.reg070);
    EXPECT_EQ(host.Get(0x840), row.arbitration);
    // The end value wins if there is one: mode 12 of Id1000005 writes 0 early and finishes with
    // 0x478.
    EXPECT_EQ(host.Get(0x068), row.reg068End.value_or(row.reg068Early));
    // Two ticks pass before the sequencer starts, one in each of the nine steps and one in the T0
    // pulse. The total leaves no room for extra ticks from polling.
    EXPECT_EQ(DelayTicksTotal(host.log), 2u + 9u + 1u);
    // Never written by this sequence.
    for (ULONG offset : {0x428u, 0x020u, 0x028u, 0x868u, 0x86Cu, 0x0C0u}) {
        EXPECT_EQ(host.regs.count(offset), 0u) << std::hex << offset;
    }
}

INSTANTIATE_TEST_SUITE_P(AllRows, SecondGenRowRules, ::testing::Range<std::size_t>(0, kSecondGenRows.size()),
                         [](const auto& p) { return RowName(kSecondGenRows[p.param]); });

}  // namespace
}  // namespace bringup::testing
