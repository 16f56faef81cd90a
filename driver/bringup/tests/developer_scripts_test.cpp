// Golden records of the developer clock modes, their bounded polls and the frame-buffer page they leave.

#include <gtest/gtest.h>

#include <vector>

#include "driver/bringup/boot_script.h"
#include "driver/bringup/dram_sequencer.h"
#include "driver/bringup/tests/recording_host.h"

namespace bringup::testing {
namespace {

using Step = std::pair<ULONG, ULONG>;

// Pairs of 0x824 value and 0x820 command, in issue order. Script A writes both words whole, so
// they show up in the record exactly as typed here.
const std::vector<Step> kStepsA = {{0x4C780000, 0x11F1}, {0x0001FFFF, 0x10A1}, {0x00020000, 0x1081},
                                   {0x00020132, 0x0081}, {0x0002FFFF, 0x00A1}, {0x00020000, 0x0091},
                                   {0x00070000, 0x0091}, {0x00070032, 0x0081}, {0x00C80000, 0x01F3}};
// Script B merges these under the keep masks 0x0000E000 and 0xFFFFCE0C, so a value has to leave
// bits 13 to 15 clear and a command has to stay inside 0x31F3; a stray bit would be ORed into the
// kept field.
const std::vector<Step> kStepsB = {{0x27100000, 0x31F1}, {0x00010400, 0x30A1}, {0x00010000, 0x1081},
                                   {0x00020123, 0x0081}, {0x00020400, 0x00A1}, {0x00010000, 0x0091},
                                   {0x00040000, 0x0091}, {0x00040023, 0x0081}, {0x00020000, 0x01F3}};

void Prologue(Expect& e) {
    e.W(0x810, 0x016A0936);
    e.R(0x810);
    e.FbRead(0);
    // Both writes reuse this one read. From the initial pattern 0x5A5A5A5A, where bit 4 is already
    // set, they are 0x5A5A5A5A and 0x5A5A5A4A. Chaining Set and Clear instead would add a second
    // read to the record.
    const ULONG v = e.R(0x000);
    e.W(0x000, v | 0x10).W(0x000, v & ~0x10u);
}

AccessLog ExpectedA(bool prologue) {
    Expect e;
    if (prologue) {
        Prologue(e);
    }
    e.Clear(0x43C, 1u << 17).W(0x000, 0xFFFFFFFF).W(0x058, 0x01000000);
    const ULONG domains[] = {0x010, 0x018, 0x020, 0x028, 0x030};
    const ULONG dividers[] = {0x1D, 0x1D, 0x1E, 0x1E, 0x1E};
    for (ULONG d : domains) {
        e.Set(d, 0x00C00000);
    }
    e.W(0x05C, 0x0000FFFD);
    for (int i = 0; i < 5; ++i) {
        e.Masked(domains[i], 0xFFFFC0FF, dividers[i] << 8);
    }
    // Bit 23 drops in both registers before bit 22 drops in either, with a tick after each pair.
    // Register 0x010 starts at 0x5A5B5A4A, becomes 0x5ADB5A4A with both bits set and 0x5ADB5D4A
    // with divider 0x1D, then 0x5A5B5D4A and 0x5A1B5D4A here.
    e.Clear(0x010, 1u << 23)
        .Clear(0x018, 1u << 23)
        .Delay(1)
        .Clear(0x010, 1u << 22)
        .Clear(0x018, 1u << 22)
        .Delay(1);
    e.W(0x050, 0x0FDDDFD1).Masked(0x058, 0xFFFFFF80, 0x7F);
    e.W(0x05C, 0x0F000000).W(0x060, 0).W(0x008, 0x800FFEFF).Clear(0x000, 0x10);
    e.Set(0x890, 0x4);
    for (ULONG pad : {0x860u, 0x864u, 0x868u, 0x86Cu}) {
        e.Clear(pad, 0x1);
    }
    e.Masked(0x880, 0xFFFFFFBE, 0x40).Delay(1);
    for (ULONG pad : {0x860u, 0x864u, 0x868u, 0x86Cu}) {
        e.Set(pad, 0x2);
    }
    e.Set(0x880, 0x2).Delay(1);
    e.W(0x810, 0x026A0936).W(0x814, 0x02FC0624).W(0x818, 0x01222207).W(0x81C, 0x00000031);
    for (const Step& s : kStepsA) {
        e.W(0x824, s.first).W(0x820, s.second).Delay(1);
        e.R(0x828);
        e.W(0x820, 0);
    }
    e.W(0x850, 0).W(0x840, 0x88888888).W(0x844, 0x88888888).W(0x848, 0xF);
    e.Masked(0x890, 0xF00FFFFF, 0x80u << 20);
    e.Set(0x43C, 1u << 17).W(0x400, 0x0000039C);
    return e.Log();
}

struct VariantB {
    std::vector<ULONG> pads;
    ULONG t0;
    bool prologue;
    bool b5;
};

// The B scripts differ in the pad list, the t0 word, the prologue and the b5 branches; the rest is
// shared. The waits add up to 100 + 20 + 9 x 20 + 40 = 340 ticks, or 320 with b5, which has one
// 20-tick wait fewer at the end.
AccessLog ExpectedB(const VariantB& v) {
    Expect e;
    if (v.prologue) {
        Prologue(e);
    }
    e.Set(0x000, 0x10).Delay(100).Clear(0x000, 0x10);
    e.Set(0x890, 0x4);
    for (ULONG pad : v.pads) {
        e.Masked(pad, 0xFFFFFFFC, 2);
    }
    // The result depends on what 0x810 held. Without the prologue the initial 0x5ADB524A leaves
    // 0x48804000, so t0 0x036A0936 is recorded as 0x4BEA4936. The prologue's 0x016A0936 has none
    // of the kept bits set, and t0 then lands unchanged.
    e.Masked(0x810, 0xC880E080, v.t0).W(0x814, 0x01860413);
    e.Masked(0x818, 0xF0000000, 0x01222104).Masked(0x81C, 0xFFFFFE00, 0x21);
    e.Delay(20);
    e.R(0x828);
    for (std::size_t i = 0; i < kStepsB.size(); ++i) {
        e.Masked(0x824, 0x0000E000, kStepsB[i].first).Masked(0x820, 0xFFFFCE0C, kStepsB[i].second).Delay(20);
        // With b5 the commands of steps 8 and 9 are not zeroed, so step 9 is merged over step 8's
        // 0x0081. The status is read once ahead of the loop and after steps 1 to 8, nine reads in
        // all; nothing polls after step 9.
        if (!v.b5 || i < 7) {
            e.W(0x820, 0);
        }
        if (i < 8) {
            e.R(0x828);
        }
    }
    if (!v.b5) {
        e.Delay(20).W(0x800, 0).Delay(20).Masked(0x43C, 0xFFFCFFFF, 0x00030000);
    } else {
        e.W(0x800, 0).Delay(20);
        e.R(0x43C);
        e.W(0x43C, 0x00030000).Page(0).W(0x068, 0x478);
    }
    return e.Log();
}

const VariantB kB2{{0x860, 0x864, 0x868, 0x86C, 0x880}, 0x036A0936, false, false};
const VariantB kB3{{0x860, 0x864, 0x880}, 0x136A0936, false, false};
const VariantB kB5{{0x860, 0x864, 0x880}, 0x036A0936, false, true};

struct Outcome {
    LONG result;
    BootScriptParams params;
    RecordingHost host;
};

Outcome RunMember(BootScriptFn run, ULONG mode, ULONG phase) {
    Outcome o{};
    o.params.activeClockMode = mode;
    o.params.bootState = phase;
    o.result = run(o.host, o.params);
    return o;
}

TEST(DeveloperScripts, ScriptAInEveryPhase) {
    for (ULONG phase : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(phase);
        Outcome o = RunMember(BootScriptDefault, 0xFFFF0001, phase);
        EXPECT_EQ(o.result, kBootScriptOk);
        EXPECT_EQ(o.params.coreClockKhz, 97875u);
        EXPECT_EQ(o.params.dramSize, 128u * 1048576u);
        EXPECT_TRUE(SameLog(o.host.log, ExpectedA(phase >= 2)));
    }
}

TEST(DeveloperScripts, ScriptBVariants) {
    struct Case {
        const char* name;
        BootScriptFn run;
        ULONG mode;
        ULONG phase;
        VariantB variant;
        ULONG khz;
        ULONG mb;
        ULONG ticks;
    };
    // The default member puts the prologue in front from phase 2 on, so the quick variants differ
    // from kB2 and kB3 in that flag alone. B5 needs no such copy: the same record is expected in
    // phases 0 and 2.
    VariantB b2Quick = kB2;
    b2Quick.prologue = true;
    VariantB b3Quick = kB3;
    b3Quick.prologue = true;
    const Case cases[] = {
        {"B2 phase 0", BootScriptDefault, 0xFFFF0002, 0, kB2, 97875, 128, 340},
        {"B2 phase 3", BootScriptDefault, 0xFFFF0002, 3, b2Quick, 97875, 128, 340},
        {"B3 phase 1", BootScriptDefault, 0xFFFF0003, 1, kB3, 25000, 32, 340},
        {"B3 phase 2", BootScriptDefault, 0xFFFF0003, 2, b3Quick, 25000, 32, 340},
        {"B5 phase 0", BootScriptId1000005, 0xFFFF0003, 0, kB5, 25000, 32, 320},
        {"B5 phase 2", BootScriptId1000005, 0xFFFF0003, 2, kB5, 25000, 32, 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = RunMember(c.run, c.mode, c.phase);
        EXPECT_EQ(o.result, kBootScriptOk);
        EXPECT_EQ(o.params.coreClockKhz, c.khz);
        EXPECT_EQ(o.params.dramSize, c.mb * 1048576u);
        EXPECT_TRUE(SameLog(o.host.log, ExpectedB(c.variant)));
        // The long waits are DelayTicks calls the chip layer carries out, never a spin in the script.
        EXPECT_EQ(o.host.ticksWaited, c.ticks);
    }
}

// B5 overwrites 0x43C whole, which zeroes the frame-buffer page bits: the driver's page select must learn it.
TEST(DeveloperScripts, B5RestoresPageZeroThroughThePageSelect) {
    Outcome o = RunMember(BootScriptId1000005, 0xFFFF0003, 0);
    ASSERT_EQ(o.result, kBootScriptOk);
    EXPECT_EQ(o.host.currentPage, 0u);
    // 0x43C starts as 0x5A199E66, whose bits 8 to 14 hold 0x1E, so a zero here shows that the
    // script changed the field.
    EXPECT_EQ((o.host.Get(0x43C) >> 8) & 0x7F, 0u);
    // Scripts that keep the page bits leave the driver's page alone.
    for (ULONG mode : {0xFFFF0002u, 0xFFFF0003u, 0xFFFF0001u, 6u}) {
        Outcome d = RunMember(BootScriptDefault, mode, 0);
        EXPECT_EQ(d.host.currentPage, 5u);
        EXPECT_EQ(d.host.Get(0x43C) & 0x7F00, InitialValue(0x43C) & 0x7F00) << std::hex << mode;
    }
}

TEST(DeveloperScripts, PollsAreBoundedAndFail) {
    struct Case {
        const char* name;
        BootScriptFn run;
        ULONG mode;
        std::size_t readyReads;  // status reads that answer ready before the chip stops answering
        ULONG lastValueWritten;  // 0x824 low bits of the last step issued, or none
    };
    const Case cases[] = {
        {"A first step", BootScriptDefault, 0xFFFF0001, 0, 0x4C780000},
        {"A fifth step", BootScriptDefault, 0xFFFF0001, 4, 0x0002FFFF},
        {"B2 before the steps", BootScriptDefault, 0xFFFF0002, 0, 0},
        {"B3 after step 8", BootScriptDefault, 0xFFFF0003, 8, 0x00040023},
        {"B5 after step 2", BootScriptId1000005, 0xFFFF0003, 2, 0x00010400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        // n counts the earlier status reads. The B scripts spend one read before the first step,
        // so 8 ready answers carry B3 through step 7 and step 8 fails with 0x00040023. Script A
        // has no such read, so 4 ready answers make its fifth step fail.
        host.ready = [&c](std::size_t n) { return n < c.readyReads; };
        BootScriptParams params;
        params.activeClockMode = c.mode;
        EXPECT_EQ(c.run(host, params), kBootScriptFailed);
        EXPECT_EQ(host.statusReads, c.readyReads + kDramReadyPollRetries + 1);
        EXPECT_EQ(host.log.back().offset, 0x828u);
        if (c.lastValueWritten != 0) {
            // Bits 13 to 15 are left out on both sides because the B scripts keep the old register
            // bits there.
            EXPECT_EQ(host.Get(0x824) & 0xFFFF1FFF, c.lastValueWritten & 0xFFFF1FFF);
        } else {
            EXPECT_EQ(host.regs.count(0x824), 0u);
        }
        EXPECT_EQ(host.regs.count(0x400), 0u);
        EXPECT_EQ(host.currentPage, 5u);
    }
}

TEST(DeveloperScripts, SkippedWithoutDriverChipInit) {
    for (auto [run, mode] : {std::pair<BootScriptFn, ULONG>{BootScriptDefault, 0xFFFF0001u},
                             std::pair<BootScriptFn, ULONG>{BootScriptDefault, 0xFFFF0002u},
                             std::pair<BootScriptFn, ULONG>{BootScriptDefault, 0xFFFF0003u},
                             std::pair<BootScriptFn, ULONG>{BootScriptId1000005, 0xFFFF0003u}}) {
        RecordingHost host;
        BootScriptParams params;
        params.DoDriverChipInit = 0;
        params.activeClockMode = mode;
        // Phase 2 would start with the prologue in the default member, so an empty log shows that
        // even those accesses are skipped.
        params.bootState = 2;
        EXPECT_EQ(run(host, params), kBootScriptOk);
        EXPECT_TRUE(host.log.empty());
        EXPECT_EQ(params.coreClockKhz, 0u);
    }
}

}  // namespace
}  // namespace bringup::testing
