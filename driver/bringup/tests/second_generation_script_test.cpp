// Golden records of second-generation members and the bound on their DRAM polls.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "driver/bringup/boot_script.h"
#include "driver/bringup/dram_sequencer.h"
#include "driver/bringup/tests/recording_host.h"

namespace bringup::testing {
namespace {

using Step = std::pair<ULONG, ULONG>;

// One golden row: what goes into the run (chipId, mode, boardFlag), what the script must report
// back (khz, mb) and the register words that depend on the member. Rows are filled by position, so
// a new field must be added at the same place in each of them.
struct SecondGenCase {
    const char* name;
    BootScriptFn run;
    ULONG chipId;
    ULONG mode;
    ULONG boardFlag;
    ULONG khz;
    ULONG mb;
    ULONG reg070;
    ULONG pll;
    // Registers that lose bits 23 and 22 again, in the order the accesses must appear.
    std::vector<ULONG> gate;
    ULONG reg060;
    // Value of the first 0x068 write. When reg068End is present, the same register is written once
    // more as the last access of the run.
    ULONG reg068Early;
    std::array<ULONG, 4> timing;
    std::optional<std::pair<ULONG, ULONG>> reg808And80C;
    std::vector<Step> steps;
    ULONG arbitration;
    std::optional<ULONG> reg068End;
};

// Builds the full access list of a successful run in order. Literals are common to the rows;
// whatever differs is taken from the row.
AccessLog Expected(const SecondGenCase& c) {
    Expect e;
    e.Clear(0x43C, 1u << 17);
    e.W(0x418, 0).W(0x420, 0).W(0x430, 0).W(0x000, 0xFFFFFFFF);
    e.W(0x058, c.boardFlag != 0 ? 0x03000000 : 0x01000000);
    for (ULONG d : {0x010u, 0x018u, 0x030u}) {
        e.Set(d, 0x00C00000);
    }
    e.W(0x05C, 0x0000FFFD).W(0x070, c.reg070);
    for (ULONG d : {0x010u, 0x018u, 0x030u}) {
        // The mask leaves bits 8-13 open, and 0x17 << 8 = 0x1700 fits inside them.
        e.Masked(d, 0xFFFFC0FF, 0x17 << 8);
    }
    // Bit 23 goes from each gated register before bit 22 goes from the first one, hence two loops.
    // Registers outside the list keep both bits set above: 0x018 and 0x030 in the 0x1000005 row.
    for (ULONG d : c.gate) {
        e.Clear(d, 1u << 23);
    }
    for (ULONG d : c.gate) {
        e.Clear(d, 1u << 22);
    }
    e.Delay(1);
    e.W(0x050, c.pll);
    e.Masked(0x058, 0xFFFFFD90, 0x26F);
    e.W(0x05C, 0x0F000000).W(0x060, c.reg060).W(0x008, 0x800FFAB7).W(0x068, c.reg068Early);
    e.Clear(0x000, 0x10);
    e.Set(0x890, 0x4).Clear(0x860, 0x1).Clear(0x864, 0x1);
    e.Masked(0x880, 0xFFFFFFBE, 0x40);
    e.R(0x880);
    e.Delay(1);
    e.Set(0x860, 0x2).Set(0x864, 0x2).Set(0x880, 0x2);
    e.W(0x810, c.timing[0]).W(0x814, c.timing[1]).W(0x818, c.timing[2]).W(0x81C, c.timing[3]);
    if (c.reg808And80C) {
        e.W(0x808, c.reg808And80C->first).W(0x80C, c.reg808And80C->second);
    }
    // The 0x824 word is written before the 0x820 word that uses it. One 0x828 read per step holds
    // only for a host that reports ready at once; each retry would add a wait and a read.
    for (const Step& s : c.steps) {
        e.W(0x824, s.first).W(0x820, s.second).Delay(1);
        e.R(0x828);
        e.W(0x820, 0);
    }
    e.W(0x850, 0).W(0x840, c.arbitration).W(0x844, c.arbitration).W(0x848, 0xF);
    // Bit 30 is pulsed around whatever 0x810 holds: with 0x026A0936 read back, the writes are
    // 0x426A0936 and then 0x026A0936 again.
    const ULONG t0 = e.R(0x810);
    e.W(0x810, t0 | 0x40000000).Delay(1).W(0x810, t0 & ~0x40000000u);
    e.Set(0x43C, 1u << 17).W(0x400, 0x00000F9C);
    if (c.reg068End) {
        e.W(0x068, *c.reg068End);
    }
    return e.Log();
}

// 0x1000005 in mode 12: board flag set, its own PLL word and 0x060 value, only 0x010 gated, 0x068 late.
SecondGenCase Id1000005Mode12() {
    return {"Id1000005Mode12",
            BootScriptId1000005,
            0x1000005,
            12,
            1,
            162000,
            32,
            0x01000000,
            0x00DD0FD4,
            {0x010},
            0x40,
            0,
            {0x126A0936, 0x04BB0937, 0x0223230B, 0x00000031},
            std::nullopt,
            {{0x794B0000, 0x11F1},
             {0x0001FFFF, 0x10A1},
             {0x00030000, 0x1081},
             {0x00020132, 0x81},
             {0x0002FFFF, 0xA1},
             {0x00030000, 0x91},
             {0x000B0000, 0x91},
             {0x000B0032, 0x81},
             {0x00C80000, 0x1F3}},
            0x88888888,
            0x478};
}

// 0x1000033 in the working mode 6: the default row with 0x808 and 0x80C.
SecondGenCase Id1000033Mode6() {
    // 0x068 gets 0x478 early and no closing write, whereas the row above starts it at 0 and writes
    // 0x478 last.
    return {"Id1000033Mode6",
            BootScriptId1000033,
            0x1000033,
            6,
            0,
            155250,
            64,
            0x010003FC,
            0x009B0FD0,
            {0x010, 0x018, 0x030},
            0,
            0x478,
            {0x026A0936, 0x04BB0A37, 0x0113230C, 0x00000121},
            std::pair<ULONG, ULONG>{0x0C0C00C8, 0x01D2009C},
            {{0x794B0000, 0x11F1},
             {0x0001FFFF, 0x10A1},
             {0x00030000, 0x1081},
             {0x00020162, 0x81},
             {0x0002FFFF, 0xA1},
             {0x00030000, 0x91},
             {0x000C0000, 0x91},
             {0x000C0062, 0x81},
             {0x00C80000, 0x1F3}},
            0xFFFFFFFF,
            std::nullopt};
}

// 0x1000033 in mode 11: 32 MB and the two-lane T0, all else as mode 6.
SecondGenCase Id1000033Mode11() {
    // Starting from the mode 6 row keeps the two in step: a change there applies here too. The new
    // T0 differs from 0x026A0936 in bit 28 alone.
    SecondGenCase c = Id1000033Mode6();
    c.name = "Id1000033Mode11";
    c.mode = 11;
    c.mb = 32;
    c.timing[0] = 0x126A0936;
    return c;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SecondGenCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const SecondGenCase& c, std::ostream* os) {
    *os << c.name;
}

class SecondGenGolden : public ::testing::TestWithParam<SecondGenCase> {};

// The expected log takes no phase, so all four boot states must give the same one. Host and
// parameters are new for each phase, which keeps register contents of one run out of the next.
TEST_P(SecondGenGolden, SameSequenceInEveryPhase) {
    const SecondGenCase& c = GetParam();
    for (ULONG phase : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(phase);
        RecordingHost host;
        BootScriptParams params;
        params.chipId = c.chipId;
        params.activeClockMode = c.mode;
        params.boardFlag = c.boardFlag;
        params.bootState = phase;
        EXPECT_EQ(c.run(host, params), kBootScriptOk);
        EXPECT_EQ(params.coreClockKhz, c.khz);
        EXPECT_EQ(params.dramSize, c.mb * 1048576u);
        EXPECT_TRUE(SameLog(host.log, Expected(c)));
    }
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Members, SecondGenGolden,
                         ::testing::Values(Id1000005Mode12(), Id1000033Mode6(), Id1000033Mode11()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SecondGenScript, Id100004AIsTheSameForEveryModeAndPhase) {
    RecordingHost reference;
    BootScriptParams refParams;
    // Fatal on failure, because the runs below are compared with this log.
    ASSERT_EQ(BootScriptId100004A(reference, refParams), kBootScriptOk);
    for (ULONG mode : {0u, 1u, 6u, 11u, 12u, 13u, 0xFFFF0003u}) {
        for (ULONG phase : {0u, 2u, 3u}) {
            RecordingHost host;
            BootScriptParams params;
            params.activeClockMode = mode;
            params.bootState = phase;
            EXPECT_EQ(BootScriptId100004A(host, params), kBootScriptOk);
            EXPECT_TRUE(SameLog(host.log, reference.log)) << mode << "/" << phase;
            EXPECT_EQ(params.coreClockKhz, 155250u);
            EXPECT_EQ(params.dramSize, 32u * 1048576u);
        }
    }
}

TEST(SecondGenScript, Id1000005ModeTableAndSmallDram) {
    struct Case {
        ULONG mode;
        ULONG mb;
        ULONG early068;
    };
    // Each row gives the mode, the DRAM size in MB and the first 0x068 value. Size and early value
    // vary separately: modes 7 and 2 both report 32 MB but start 0x068 at 0 and 0x478.
    for (Case c : {Case{6, 64, 0x478}, Case{2, 32, 0x478}, Case{7, 32, 0}, Case{10, 32, 0}, Case{11, 16, 0},
                   Case{12, 32, 0}, Case{13, 64, 0x478}}) {
        RecordingHost host;
        BootScriptParams params;
        params.activeClockMode = c.mode;
        params.boardFlag = 1;
        ASSERT_EQ(BootScriptId1000005(host, params), kBootScriptOk);
        EXPECT_EQ(params.dramSize, c.mb * 1048576u) << c.mode;
        EXPECT_EQ(params.coreClockKhz, 162000u);
        std::vector<ULONG> writes068;
        for (auto [offset, value] : Writes(host.log)) {
            if (offset == 0x068) {
                writes068.push_back(value);
            }
        }
        // Comparing the whole vector also proves that 0x068 is written exactly twice, the second
        // time with 0x478 in every mode listed.
        EXPECT_EQ(writes068, (std::vector<ULONG>{c.early068, 0x478})) << c.mode;
    }
}

TEST(SecondGenScript, SkippedWithoutDriverChipInit) {
    for (BootScriptFn run : {BootScriptId1000005, BootScriptId100004A, BootScriptId1000033,
                             BootScriptId1000035, BootScriptId1000037}) {
        RecordingHost host;
        BootScriptParams params;
        params.DoDriverChipInit = 0;
        // 7 is no size a script reports, so finding it unchanged shows that the field was left
        // alone.
        params.dramSize = 7;
        EXPECT_EQ(run(host, params), kBootScriptOk);
        EXPECT_TRUE(host.log.empty());
        EXPECT_EQ(params.dramSize, 7u);
        EXPECT_EQ(params.coreClockKhz, 0u);
    }
}

// A chip whose DRAM never answers: the poll gives up after its bound, waiting only through DelayTicks, and
// the member fails without issuing another command.
TEST(SecondGenScript, DramPollIsBoundedAndFailsTheScript) {
    for (BootScriptFn run : {BootScriptId1000005, BootScriptId100004A, BootScriptId1000033,
                             BootScriptId1000035, BootScriptId1000037}) {
        RecordingHost host;
        host.ready = [](std::size_t) { return false; };
        BootScriptParams params;
        EXPECT_EQ(run(host, params), kBootScriptFailed);
        // One first read plus one for each retry.
        EXPECT_EQ(host.statusReads, kDramReadyPollRetries + 1);
        EXPECT_EQ(host.Get(0x820), 0x11F1u);  // the command stays, nothing more is written
        EXPECT_EQ(host.log.back(), (Access{Access::Kind::Read, 0x828, 0}));
        ULONG calls = 0;
        DelayTicksTotal(host.log, &calls);
        // Two fixed waits come before the first DRAM command, one follows it, and each retry adds
        // one.
        EXPECT_EQ(calls, 2u + 1u + kDramReadyPollRetries);
        // 0x400 is written only near the end of a successful run, so its absence shows that the
        // script stopped early.
        EXPECT_EQ(host.regs.count(0x400), 0u);
    }
}

// A slow answer within the bound is waited for, one tick at a time.
TEST(SecondGenScript, SlowDramAnswerWithinTheBound) {
    RecordingHost host;
    // Status reads are numbered from 0 across the whole run, so reads 0, 1 and 2 fail and every
    // later one succeeds.
    host.ready = [](std::size_t n) { return n >= 3; };
    BootScriptParams params;
    EXPECT_EQ(BootScriptId1000037(host, params), kBootScriptOk);
    // Three failed reads in the first step, then one good read for each of the nine steps, 12 in
    // total.
    EXPECT_EQ(host.statusReads, 3u + 9u);
    std::size_t zeroDelays = 0;
    for (const Access& a : host.log) {
        // Retry waits are logged with value 0 and the fixed ones with 1, so counting zeros counts
        // the retries alone.
        zeroDelays += (a.kind == Access::Kind::Delay && a.value == 0) ? 1 : 0;
    }
    EXPECT_EQ(zeroDelays, 3u);
}

TEST(DramSequencer, PollGivesUpAtTheBoundAndBootWaitLooksOnce) {
    RecordingHost host;
    // With numbering from 0, the read numbered kDramReadyPollRetries is the last one made; an
    // answer one read later comes too late.
    host.ready = [](std::size_t n) { return n == kDramReadyPollRetries; };
    EXPECT_EQ(PollDramReady(host), kBootScriptOk);  // the last allowed read answers
    RecordingHost late;
    late.ready = [](std::size_t n) { return n == kDramReadyPollRetries + 1; };
    EXPECT_EQ(PollDramReady(late), kBootScriptFailed);

    RecordingHost once;
    // Only read 0 is made, so an answer at read 1 is not seen.
    once.ready = [](std::size_t n) { return n == 1; };
    EXPECT_EQ(BootWaitDramReady(once), kBootScriptFailed);
    EXPECT_TRUE(SameLog(once.log, {{Access::Kind::Delay, 0, 1}, {Access::Kind::Read, 0x828, 0}}));
}

}  // namespace
}  // namespace bringup::testing
