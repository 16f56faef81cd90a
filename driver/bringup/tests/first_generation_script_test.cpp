// Golden records of first-generation members, written from the register sequence the members must produce and
// the values of a few representative rows (typed here, not taken from the driver's tables).

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "driver/bringup/boot_script.h"
#include "driver/bringup/tests/recording_host.h"

namespace bringup::testing {
namespace {

using Step = std::pair<ULONG, ULONG>;  // value, command

// One row: the inputs of a run, the clock and size the script must report, and the register words
// both expected records are built from. A case lists what differs; the defaults mean no gated or
// enabled domain, no 0x0C0 write, four lanes and no low-power ending.
struct FirstGenCase {
    const char* name;
    BootScriptFn run;
    ULONG mode = 6;
    ULONG bootState = 0;
    ULONG boardFlag = 0;
    ULONG chipId = 1;
    ULONG khz = 0;
    ULONG mb = 0;
    ULONG pll = 0;
    ULONG pllBits = 0;
    std::array<ULONG, 5> dividers{};
    std::vector<ULONG> gate;
    std::vector<ULONG> enable;
    std::optional<ULONG> reg0C0;
    int lanes = 4;
    std::array<ULONG, 4> timing{};
    std::vector<Step> steps;
    ULONG padField = 0;
    bool lowPowerFull = false;
    bool lowPowerQuick = false;
};

// The order matters: ExpectedFull pairs kDomains[i] with dividers[i], and DramPart compares the
// index into kPads with the lane count.
constexpr std::array<ULONG, 5> kDomains = {0x010, 0x018, 0x020, 0x028, 0x030};
constexpr std::array<ULONG, 4> kPads = {0x860, 0x864, 0x868, 0x86C};
const std::vector<ULONG> kAllDomains(kDomains.begin(), kDomains.end());

// Closes the record after the rest of a path and adds three one-tick waits. The 0x060 write comes
// before the 0x05C write, the order LowPowerEndingWhereItBelongs looks for at the end of the log.
void LowPowerEnding(Expect& e) {
    e.Delay(1).W(0x060, 0x00701DF0).Delay(1).W(0x05C, 0x00000018).Delay(1);
}

// DRAM part shared by both paths: pads, timing words, the given steps, controller words and the 0x890 field.
void DramPart(Expect& e, const FirstGenCase& c, const std::vector<Step>& steps) {
    e.Set(0x890, 0x4);
    // All four pads are touched even when fewer lanes are used. With two lanes, 0x860 and 0x864
    // get bit 0 cleared here and bit 1 set further down, while 0x868 and 0x86C get bit 0 set and
    // keep their old bit 1.
    for (int lane = 0; lane < 4; ++lane) {
        e.Masked(kPads[lane], ~1u, lane < c.lanes ? 0u : 1u);
    }
    e.Masked(0x880, 0xFFFFFFBE, 0x40);
    // A separate read right after the read-modify-write. Its value goes nowhere, yet the record
    // needs the entry because SameLog compares reads as well as writes.
    e.R(0x880);
    e.Delay(1);
    for (int lane = 0; lane < c.lanes; ++lane) {
        e.Set(kPads[lane], 0x2);
    }
    e.Set(0x880, 0x2);
    e.W(0x810, c.timing[0]).W(0x814, c.timing[1]).W(0x818, c.timing[2]).W(0x81C, c.timing[3]);
    for (const Step& s : steps) {
        // Two one-tick waits are two log entries, so a single Delay(2) would not match. The
        // command is zeroed after the status read, which is why a step that fails leaves its
        // command in 0x820.
        e.W(0x824, s.first).W(0x820, s.second).Delay(1).Delay(1);
        e.R(0x828);
        e.W(0x820, 0);
    }
    e.W(0x850, 0).W(0x840, 0x88888888).W(0x844, 0x88888888).W(0x848, 0x0000000F);
    // padField fills bits 20 to 27, so it has to fit in eight bits: 0xE0 becomes 0x0E000000. The
    // rest of 0x890 is kept, including bit 2 set at the start.
    e.Masked(0x890, 0xF00FFFFF, c.padField << 20);
}

// Record of phases 0 and 1. Bit 17 of 0x43C is cleared first and set again once the DRAM part is
// done; the clock registers are programmed in between, and the domains listed in enable are
// switched back on after that.
AccessLog ExpectedFull(const FirstGenCase& c) {
    Expect e;
    e.Clear(0x43C, 1u << 17);
    e.W(0x418, 0).W(0x420, 0).W(0x428, 0).W(0x430, 0).W(0x000, 0xFFFFFFFF);
    e.W(0x058, c.boardFlag != 0 ? 0x03000000 : 0x01000000);
    for (ULONG d : kDomains) {
        e.Set(d, 0x00C00000);
    }
    e.W(0x05C, 0x0000FFFD);
    for (std::size_t i = 0; i < 5; ++i) {
        e.Masked(kDomains[i], 0xFFFFC0FF, c.dividers[i] << 8);
    }
    // Bit 23 goes down in all gated domains before bit 22 does in any, and one tick follows both
    // loops. In DefaultMode6, 0x030 goes from 0x5AD95D6A to 0x5A595D6A to 0x5A195D6A, and the
    // enable loop later brings it back to 0x5AD95D6A.
    for (ULONG d : c.gate) {
        e.Clear(d, 1u << 23);
    }
    for (ULONG d : c.gate) {
        e.Clear(d, 1u << 22);
    }
    e.Delay(1);
    e.W(0x050, c.pll);
    e.Masked(0x058, 0xFFFFFF80, c.pllBits);
    e.W(0x05C, 0x0F000000).W(0x060, 0).W(0x008, 0x800FFEFF);
    e.Clear(0x000, 0x10);
    // An empty optional means no access at all, which is not the same as writing 0: an extra entry
    // would put the rest of the log out of step.
    if (c.reg0C0) {
        e.W(0x0C0, *c.reg0C0);
    }
    DramPart(e, c, c.steps);
    e.Set(0x43C, 1u << 17);
    e.W(0x400, 0x0000039C);
    for (ULONG d : c.enable) {
        e.Set(d, 0x00C00000);
    }
    if (c.lowPowerFull) {
        LowPowerEnding(e);
    }
    return e.Log();
}

// Record of phases 2 and 3, which leaves the dividers, gates and 0x050 alone. 0x810 is written as
// 0x016A0936 first and gets the row's own timing word later, in DramPart.
AccessLog ExpectedQuick(const FirstGenCase& c) {
    Expect e;
    e.W(0x810, 0x016A0936);
    e.R(0x810);
    e.FbRead(0);
    const ULONG v = e.R(0x000);
    e.W(0x000, v | 0x10).W(0x000, v & ~0x10u);
    // The row's step list is replaced by its closing step, command 0x1F3, so this path has one
    // status read and 1 + 2 = 3 ticks before any low-power ending.
    DramPart(e, c, {{0x00C80000, 0x1F3}});
    if (c.lowPowerQuick) {
        LowPowerEnding(e);
    }
    return e.Log();
}

// BootScriptDefault, mode 6: clock set K5, four lanes, 148.5 MHz DRAM steps.
FirstGenCase DefaultMode6() {
    FirstGenCase c{"DefaultMode6", BootScriptDefault};
    c.mode = 6;
    c.khz = 148500;
    c.mb = 128;
    c.pll = 0x0FA7AF00;
    c.pllBits = 0x7F;
    c.dividers = {0x1A, 0x16, 0x17, 0x1B, 0x1D};
    c.gate = kAllDomains;
    c.enable = {0x030};
    c.timing = {0x026A0936, 0x05590A38, 0x0223230D, 0x00000031};
    c.steps = {{0x891D0000, 0x11F1}, {0x0001FFFF, 0x10A1}, {0x00030000, 0x1081},
               {0x00020132, 0x81},   {0x0002FFFF, 0xA1},   {0x00030000, 0x91},
               {0x000D0000, 0x91},   {0x000D0032, 0x81},   {0x00C80000, 0x1F3}};
    c.padField = 0x80;
    return c;
}

// BootScriptId40, mode 11: two lanes, 0x0C0 written, half the DRAM.
FirstGenCase Id40Mode11() {
    FirstGenCase c{"Id40Mode11", BootScriptId40};
    c.chipId = 40;
    c.mode = 11;
    c.khz = 148500;
    c.mb = 32;
    c.pll = 0x0FA7AF00;
    c.pllBits = 0x7F;
    c.dividers = {0x1A, 0x16, 0x17, 0x1B, 0x1D};
    c.gate = kAllDomains;
    c.enable = {0x030};
    c.reg0C0 = 0x23333;
    c.lanes = 2;
    c.timing = {0x126A0932, 0x05590C48, 0x0445340F, 0x00000031};
    c.steps = {{0x891D0000, 0x11F1}, {0x0001FFFF, 0x10A1}, {0x00040000, 0x1081},
               {0x00020132, 0x81},   {0x0002FFFF, 0xA1},   {0x00040000, 0x91},
               {0x000F0000, 0x91},   {0x000F0032, 0x81},   {0x00C80000, 0x1F3}};
    c.padField = 0xE0;
    return c;
}

// BootScriptId54, mode 3: reduced drive (e = 2) and the final step twice.
FirstGenCase Id54Mode3() {
    FirstGenCase c{"Id54Mode3", BootScriptId54};
    c.chipId = 54;
    c.mode = 3;
    c.khz = 97875;
    c.mb = 128;
    c.pll = 0x0F5DFFD1;
    c.pllBits = 0x6F;
    c.dividers = {0x1D, 0x17, 0x1D, 0x1D, 0x1D};
    c.gate = kAllDomains;
    c.enable = {0x020, 0x028, 0x030};
    c.reg0C0 = 0x2222;
    c.timing = {0x026A0936, 0x02FC0624, 0x02222207, 0x00000021};
    // Ten steps where the other rows have nine: the repeated 0x1F3 entry adds two ticks, making 22
    // on the full path. The quick path still issues it once, because ExpectedQuick passes its own
    // single step.
    c.steps = {{0x4C780000, 0x11F1}, {0x0001FFFF, 0x10A1}, {0x00020002, 0x1081}, {0x00020122, 0x81},
               {0x0002FFFF, 0xA1},   {0x00020000, 0x91},   {0x00070000, 0x91},   {0x00070022, 0x81},
               {0x00C80000, 0x1F3},  {0x00C80000, 0x1F3}};
    c.padField = 0x80;
    return c;
}

// BootScriptDefault, mode 1: clock set K1 and the low-power ending after the full path.
FirstGenCase DefaultMode1() {
    FirstGenCase c{"DefaultMode1", BootScriptDefault};
    c.mode = 1;
    c.khz = 49500;
    c.mb = 128;
    c.pll = 0x0FF6FF61;
    c.pllBits = 0x2F;
    c.dividers = {0x19, 0x16, 0x1D, 0x1D, 0x1D};
    c.gate = kAllDomains;
    c.enable = {0x020, 0x028, 0x030};
    c.timing = {0x026A0936, 0x02930524, 0x02222206, 0x00000021};
    c.steps = {{0x41EC0000, 0x11F1}, {0x0001FFFF, 0x10A1}, {0x00020000, 0x1081},
               {0x00020122, 0x81},   {0x0002FFFF, 0xA1},   {0x00020000, 0x91},
               {0x00060000, 0x91},   {0x00060022, 0x81},   {0x00C80000, 0x1F3}};
    c.padField = 0x80;
    c.lowPowerFull = true;
    return c;
}

// BootScriptDefault, mode 7: clock set K6 gates only two domains and enables none; two lanes.
FirstGenCase DefaultMode7() {
    FirstGenCase c{"DefaultMode7", BootScriptDefault};
    c.mode = 7;
    c.khz = 49500;
    c.mb = 64;
    c.pll = 0x0FF6FF61;
    c.pllBits = 0x2F;
    c.dividers = {0x19, 0x16, 0x1E, 0x1E, 0x1E};
    // With enable left empty, 0x010 and 0x018 end with bits 22 and 23 clear, while 0x020, 0x028
    // and 0x030 keep both bits set from the first domain loop of ExpectedFull.
    c.gate = {0x010, 0x018};
    c.lanes = 2;
    c.timing = {0x136A0936, 0x02930624, 0x01222206, 0x00000121};
    c.steps = {{0x41EC0000, 0x11F1}, {0x0001FFFF, 0x10A1}, {0x00020000, 0x1081},
               {0x00020163, 0x81},   {0x0002FFFF, 0xA1},   {0x00020000, 0x91},
               {0x00060000, 0x91},   {0x00060063, 0x81},   {0x00C80000, 0x1F3}};
    c.padField = 0xC0;
    return c;
}

// BootScriptId59, mode 1: the only member with the low-power ending after the quick path as well.
FirstGenCase Id59Mode1() {
    FirstGenCase c{"Id59Mode1", BootScriptId59};
    c.chipId = 59;
    c.mode = 1;
    c.khz = 49500;
    c.mb = 128;
    c.pll = 0x0FF6FF61;
    c.pllBits = 0x2F;
    c.dividers = {0x19, 0x16, 0x1D, 0x1D, 0x1D};
    c.gate = kAllDomains;
    c.enable = {0x020, 0x028, 0x030};
    c.timing = {0x026A0936, 0x02930624, 0x02122207, 0x00000021};
    c.steps = {{0x41EC0000, 0x11F1}, {0x0001FFFF, 0x10A1}, {0x00020000, 0x1081},
               {0x00020122, 0x81},   {0x0002FFFF, 0xA1},   {0x00020000, 0x91},
               {0x00070000, 0x91},   {0x00070022, 0x81},   {0x00C80000, 0x1F3}};
    c.padField = 0x80;
    c.lowPowerFull = true;
    c.lowPowerQuick = true;
    return c;
}

struct Outcome {
    LONG result;
    BootScriptParams params;
    RecordingHost host;
};

// DoDriverChipInit is not set here, so the golden tests depend on its default letting the script
// touch the chip. The host is returned inside the outcome so that its log outlives the run.
Outcome RunCase(const FirstGenCase& c, ULONG bootState) {
    Outcome r{};
    r.params.activeClockMode = c.mode;
    r.params.bootState = bootState;
    r.params.boardFlag = c.boardFlag;
    r.params.chipId = c.chipId;
    r.result = c.run(r.host, r.params);
    return r;
}

// The test library finds this by argument-dependent lookup, so it has to stay in the namespace of
// FirstGenCase; failures then show the case name and not a byte dump.
void PrintTo(const FirstGenCase& c, std::ostream* os) {
    *os << c.name;
}

class FirstGenGolden : public ::testing::TestWithParam<FirstGenCase> {};

TEST_P(FirstGenGolden, FullPathInPhasesZeroAndOne) {
    const FirstGenCase& c = GetParam();
    for (ULONG phase : {0u, 1u}) {
        SCOPED_TRACE(phase);
        Outcome r = RunCase(c, phase);
        EXPECT_EQ(r.result, kBootScriptOk);
        EXPECT_EQ(r.params.coreClockKhz, c.khz);
        EXPECT_EQ(r.params.dramSize, c.mb * 1048576u);
        EXPECT_TRUE(SameLog(r.host.log, ExpectedFull(c)));
    }
}

TEST_P(FirstGenGolden, QuickPathInPhasesTwoAndThree) {
    const FirstGenCase& c = GetParam();
    for (ULONG phase : {2u, 3u}) {
        SCOPED_TRACE(phase);
        Outcome r = RunCase(c, phase);
        EXPECT_EQ(r.result, kBootScriptOk);
        EXPECT_EQ(r.params.coreClockKhz, c.khz);
        EXPECT_EQ(r.params.dramSize, c.mb * 1048576u);
        EXPECT_TRUE(SameLog(r.host.log, ExpectedQuick(c)));
    }
}

// The last argument turns the case name into part of the test name, so names have to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Members, FirstGenGolden,
                         ::testing::Values(DefaultMode6(), Id40Mode11(), Id54Mode3(), DefaultMode1(),
                                           DefaultMode7(), Id59Mode1()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(FirstGenScript, FullBringUpDelaysTwentyTimesAndLowPowerAddsThree) {
    ULONG calls = 0;
    Outcome r = RunCase(DefaultMode6(), 0);
    // One tick after gating, one after the pads and two for each of nine steps: 1 + 1 + 18 = 20.
    // The call count is checked too, so merging waits would fail even with the same total. The
    // low-power ending adds 3, and the quick path has 1 + 2 = 3.
    EXPECT_EQ(DelayTicksTotal(r.host.log, &calls), 20u);
    EXPECT_EQ(calls, 20u);
    r = RunCase(DefaultMode1(), 0);
    EXPECT_EQ(DelayTicksTotal(r.host.log), 23u);
    r = RunCase(DefaultMode6(), 2);
    EXPECT_EQ(DelayTicksTotal(r.host.log), 3u);
}

TEST(FirstGenScript, SkippedWithoutDriverChipInit) {
    for (BootScriptFn run :
         {BootScriptDefault, BootScriptId30, BootScriptId40, BootScriptId42, BootScriptId48, BootScriptId50,
          BootScriptId51, BootScriptId54, BootScriptId56, BootScriptId59}) {
        for (ULONG phase : {0u, 2u}) {
            RecordingHost host;
            BootScriptParams params;
            params.DoDriverChipInit = 0;
            params.bootState = phase;
            // Sizes that no row uses: if they survive, the script returned without recording a
            // row's values.
            params.coreClockKhz = 1234;
            params.dramSize = 5678;
            EXPECT_EQ(run(host, params), kBootScriptOk);
            EXPECT_TRUE(host.log.empty());
            EXPECT_EQ(params.coreClockKhz, 1234u);
            EXPECT_EQ(params.dramSize, 5678u);
        }
    }
}

// The sequencer never answers: -1 after the first step's wait, nothing issued after it, 0x820 keeps the
// command.
TEST(FirstGenScript, SequencerNeverReadyFailsAfterFirstStep) {
    for (ULONG phase : {0u, 2u}) {
        SCOPED_TRACE(phase);
        RecordingHost host;
        host.ready = [](std::size_t) { return false; };
        BootScriptParams params;
        params.bootState = phase;
        EXPECT_EQ(BootScriptDefault(host, params), kBootScriptFailed);
        EXPECT_EQ(params.coreClockKhz, 148500u);  // the row's values are already recorded
        EXPECT_EQ(params.dramSize, 128u * 1048576u);
        ASSERT_FALSE(host.log.empty());
        EXPECT_EQ(host.log.back(), (Access{Access::Kind::Read, 0x828, 0}));
        // One look at the status is enough to fail here; this script does not poll again.
        EXPECT_EQ(host.statusReads, 1u);
        const ULONG firstCommand = phase == 0 ? 0x11F1 : 0x1F3;
        EXPECT_EQ(host.Get(0x820), firstCommand);
        int valueWrites = 0;
        for (auto [offset, value] : Writes(host.log)) {
            valueWrites += offset == 0x824 ? 1 : 0;
        }
        EXPECT_EQ(valueWrites, 1);
    }
}

// A later step that fails stops there too.
TEST(FirstGenScript, SequencerFailingAtFourthStepStopsThere) {
    RecordingHost host;
    // Reads 0 to 2 answer ready, so steps one to three pass and the fourth, 0x00020132 with
    // command 0x81, is left in the registers.
    host.ready = [](std::size_t n) { return n < 3; };
    BootScriptParams params;
    EXPECT_EQ(BootScriptDefault(host, params), kBootScriptFailed);
    EXPECT_EQ(host.Get(0x820), 0x81u);
    EXPECT_EQ(host.Get(0x824), 0x00020132u);
    EXPECT_EQ(host.log.back().offset, 0x828u);
}

// The board flag picks the first 0x058 value; later updates of 0x058 keep what that write left.
TEST(FirstGenScript, BoardFlagChangesOnlyTheFirstPllControlWrite) {
    FirstGenCase c = DefaultMode6();
    c.run = BootScriptId48;
    c.chipId = 48;
    const Outcome plain = RunCase(c, 0);
    c.boardFlag = 1;
    const Outcome board = RunCase(c, 0);
    auto a = Writes(plain.host.log);
    auto b = Writes(board.host.log);
    ASSERT_EQ(a.size(), b.size());
    std::vector<std::pair<ULONG, ULONG>> pllControlA, pllControlB;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].first == 0x058) {
            pllControlA.push_back(a[i]);
            pllControlB.push_back(b[i]);
        } else {
            EXPECT_EQ(a[i], b[i]) << i;
        }
    }
    using W = std::pair<ULONG, ULONG>;
    // The later update keeps 0xFFFFFF80 and puts in 0x7F, so 0x01000000 becomes 0x0100007F and
    // 0x03000000 becomes 0x0300007F: the flag's bit 25 survives.
    EXPECT_EQ(pllControlA, (std::vector<W>{{0x058, 0x01000000}, {0x058, 0x0100007F}}));
    EXPECT_EQ(pllControlB, (std::vector<W>{{0x058, 0x03000000}, {0x058, 0x0300007F}}));
}

TEST(FirstGenScript, Id31RecordsTwiceTheDramWithTheSameRegisters) {
    for (ULONG mode : {7u, 6u, 2u}) {
        RecordingHost host30, host31;
        BootScriptParams p30, p31;
        p30.activeClockMode = p31.activeClockMode = mode;
        p30.chipId = 30;
        p31.chipId = 31;
        EXPECT_EQ(BootScriptId30(host30, p30), kBootScriptOk);
        // The same function serves both chip ids; the id alone changes the recorded size.
        EXPECT_EQ(BootScriptId30(host31, p31), kBootScriptOk);
        EXPECT_TRUE(SameLog(host31.log, host30.log));
        EXPECT_EQ(p31.dramSize, 2 * p30.dramSize);
    }
    BootScriptParams p;
    RecordingHost host;
    p.chipId = 31;
    p.activeClockMode = 7;
    BootScriptId30(host, p);
    // The ratio above would also hold for two wrong sizes, so mode 7 is pinned as well: 64 x
    // 1048576 = 67108864, which puts chip 30 at half of that, 33554432.
    EXPECT_EQ(p.dramSize, 67108864u);
}

// Modes without a row of their own, including the developer modes outside the default member.
TEST(FirstGenScript, UnlistedModesTakeTheDefaultRow) {
    // khz, mb and t0 together identify the row taken. The fallback belongs to the member, not to
    // the mode: mode 6 has its own row in the default member, and unlisted modes there give 49500
    // kHz, while BootScriptId30 falls back to 148500 kHz.
    struct Case {
        BootScriptFn run;
        ULONG mode;
        ULONG khz;
        ULONG mb;
        ULONG t0;
    };
    const Case cases[] = {
        {BootScriptDefault, 13, 49500, 128, 0x026A0936},
        {BootScriptDefault, 0, 49500, 128, 0x026A0936},
        {BootScriptDefault, 9, 49500, 128, 0x026A0936},
        {BootScriptId30, 6, 148500, 64, 0x026A0936},
        {BootScriptId30, 1, 148500, 64, 0x026A0936},
        {BootScriptId56, 9, 49500, 64, 0x126A0936},
        {BootScriptId56, 10, 49500, 64, 0x126A0936},
        {BootScriptId40, 0xFFFF0001, 49500, 64, 0x026A0932},
        {BootScriptId59, 0xFFFF0003, 49500, 128, 0x026A0936},
        {BootScriptId42, 0xFFFFFFFF, 49500, 64, 0x026A0932},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        RecordingHost host;
        BootScriptParams params;
        params.activeClockMode = c.mode;
        EXPECT_EQ(c.run(host, params), kBootScriptOk);
        EXPECT_EQ(params.coreClockKhz, c.khz);
        EXPECT_EQ(params.dramSize, c.mb * 1048576u);
        EXPECT_EQ(host.Get(0x810), c.t0);
    }
}

// Low-power ending: both paths in Id59, only the full path in the default member, never outside mode 1.
TEST(FirstGenScript, LowPowerEndingWhereItBelongs) {
    auto endsWithLowPower = [](BootScriptFn run, ULONG mode, ULONG phase) {
        RecordingHost host;
        BootScriptParams params;
        params.activeClockMode = mode;
        params.bootState = phase;
        run(host, params);
        auto w = Writes(host.log);
        // The size test comes first because w.size() - 2 would wrap around for an empty list.
        // Writes drops the delays, so the closing tick does not hide the 0x05C write.
        return w.size() >= 2 && w[w.size() - 2] == std::pair<ULONG, ULONG>{0x060, 0x00701DF0} &&
               w.back() == std::pair<ULONG, ULONG>{0x05C, 0x00000018};
    };
    EXPECT_TRUE(endsWithLowPower(BootScriptId59, 1, 0));
    EXPECT_TRUE(endsWithLowPower(BootScriptId59, 1, 3));
    EXPECT_TRUE(endsWithLowPower(BootScriptDefault, 1, 1));
    EXPECT_FALSE(endsWithLowPower(BootScriptDefault, 1, 2));
    EXPECT_TRUE(endsWithLowPower(BootScriptId48, 1, 0));
    EXPECT_TRUE(endsWithLowPower(BootScriptId50, 1, 0));
    EXPECT_TRUE(endsWithLowPower(BootScriptId51, 1, 0));
    EXPECT_FALSE(endsWithLowPower(BootScriptId54, 1, 0));  // mode 1 takes the default row there
    EXPECT_FALSE(endsWithLowPower(BootScriptId59, 6, 0));
}

}  // namespace
}  // namespace bringup::testing
