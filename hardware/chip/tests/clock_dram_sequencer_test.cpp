/*
 * Exercises the model that brings up the card's DRAM through clock, pad, timing and command
 * registers. A step is a value in 0x824 followed by a command in 0x820; bit 0 of 0x828 then reads
 * 0 until the step's cycles have passed in virtual time. The fixture sets pads and timing, issues
 * steps one by one and inspects the state the sequencer reports. Memory becomes usable after a
 * complete, correctly ordered list with pads on and acceptable lane and timing settings. Finishing
 * a step says nothing about that, so the tests check controller state and usable size separately.
 */
#include "hardware/chip/clock_dram_sequencer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "hardware/chip/card.h"
#include "hardware/chip/tests/mapped_card.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace {

using hardware::BoardKind;
using hardware::Card;
using hardware::ClockDramSequencer;
using hardware::DramInitState;
using hardware::testing::MappedCard;
using namespace std::chrono_literals;

using Step = std::pair<ULONG, ULONG>;  // value, command

// A DDR power-up order with CAS 3, burst 4 and a 175.5 MHz step 1 wait.
const std::vector<Step> kDdrInit = {{0x891D0000, 0x11F1}, {0x0001FFFF, 0x10A1}, {0x00030000, 0x1081},
                                    {0x00020132, 0x0081}, {0x0002FFFF, 0x00A1}, {0x00030000, 0x0091},
                                    {0x000D0000, 0x0091}, {0x000D0032, 0x0081}, {0x00C80000, 0x01F3}};

class ClockDramSequencerTest : public ::testing::Test {
  protected:
    // Install needs a constructed card_, and dram_ refers to the model it returns, so the member
    // order below matters. The default board lets plain tests construct the fixture, while a
    // derived fixture passes another.
    explicit ClockDramSequencerTest(BoardKind board = BoardKind::FirstGeneration)
        : card_(board), dram_(card_.Chip().Install<ClockDramSequencer>()), m_(card_) {}

    // Pads on with `lanes` data lanes up, and the timing words.
    void PadsAndTiming(int lanes, ULONG t0 = 0x026A0936, ULONG t1 = 0x05590A38) {
        // Modify takes the bits to clear, then the bits to set; this sets 0x4 and clears nothing.
        m_.Modify(0x890, 0, 0x4);
        for (int lane = 0; lane < 4; ++lane) {
            // With lanes = 2, 0x860 and 0x864 get 0x2 (up), and 0x868 and 0x86C get 0x1.
            m_.Write(0x860 + 4 * lane, lane < lanes ? 0x2 : 0x1);
        }
        m_.Write(0x880, 0x42);
        m_.Write(0x810, t0);
        m_.Write(0x814, t1);
    }

    // Issues a step and waits for the sequencer; false when it did not finish within 10 ms.
    bool Issue(const Step& s) {
        // The value goes first because writing the command starts the step.
        m_.Write(0x824, s.first);
        m_.Write(0x820, s.second);
        const bool done = k_.RunUntil([&] { return (m_.Read(0x828) & 1) != 0; }, 10ms);
        // Written even after a timeout, so the command register is back at 0 before the next step.
        // The zero is not counted as a command: nine steps give commandsIssued 9.
        m_.Write(0x820, 0);
        return done;
    }

    void RunAll(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            // A failed ASSERT leaves this helper but not the calling test, which carries on with
            // its own checks.
            ASSERT_TRUE(Issue(s)) << std::hex << s.second;
        }
    }

    kernel::testing::DeterministicKernel k_;
    Card card_;
    ClockDramSequencer& dram_;
    MappedCard m_;
};

TEST_F(ClockDramSequencerTest, MemoryIsUnusableUntilTheDramIsBroughtUp) {
    EXPECT_EQ(m_.Read(0x828) & 1, 1u) << "an idle sequencer reads ready";
    m_.WriteFb(256, 0xBADF00DA);
    EXPECT_EQ(m_.ReadFb(256), 0xFFFFFFFFu);
    EXPECT_EQ(dram_.State().dram, DramInitState::Off);

    PadsAndTiming(4);
    RunAll(kDdrInit);
    const auto s = dram_.State();
    EXPECT_EQ(s.dram, DramInitState::Ready);
    EXPECT_TRUE(s.controllerEnabled);
    EXPECT_EQ(s.casLatencyTenths, 30u);
    EXPECT_EQ(s.burstLength, 4u);
    // The last mode write counts: 0x00020132 and then 0x000D0032 leave 0x032, which holds burst 4
    // in its low three bits and CAS 3 in bits 4-6.
    EXPECT_EQ(s.modeRegister, 0x032u);
    EXPECT_FALSE(s.reducedDrive);
    // The upper half of the second timing word: 0x05590A38 gives 0x559.
    EXPECT_EQ(s.refreshCycles, 0x559u);
    EXPECT_EQ(s.lanes, 4u);
    EXPECT_EQ(s.usableBytes, card_.Chip().Memory().Size());
    EXPECT_EQ(s.commandsIssued, 9u);
    EXPECT_EQ(s.protocolErrors, 0u);
    m_.WriteFb(256, 0xBADF00DA);
    EXPECT_EQ(m_.ReadFb(256), 0xBADF00DAu);
}

// Busy for the step's cycles at the DRAM clock: 0x891D cycles at 148.5 MHz are about 236 us.
TEST_F(ClockDramSequencerTest, SequencerBusyForTheCommandsCycles) {
    m_.Write(0x824, 0x891D0000);
    // Issue is not used here because it would wait for the end and hide the busy period.
    m_.Write(0x820, 0x11F1);
    EXPECT_EQ(m_.Read(0x828) & 1, 0u);
    EXPECT_TRUE(dram_.State().sequencerBusy);
    k_.RunFor(230us);
    EXPECT_EQ(m_.Read(0x828) & 1, 0u);
    k_.RunFor(10us);
    EXPECT_EQ(m_.Read(0x828) & 1, 1u);
    m_.Write(0x828, 0);  // status is an input
    EXPECT_EQ(m_.Read(0x828) & 1, 1u);
}

TEST_F(ClockDramSequencerTest, HeldClocksStopTheSequencerUntilReleased) {
    m_.Modify(0x000, 0, 0x10);
    m_.Write(0x824, 0x00C80000);
    m_.Write(0x820, 0x1F3);
    // The step is 0xC8 = 200 cycles, about 1.3 us at 148.5 MHz. Still being busy after 5 ms
    // therefore shows the hold, and 5 us is ample once the clocks are released.
    k_.RunFor(5ms);
    EXPECT_EQ(m_.Read(0x828) & 1, 0u);
    m_.Modify(0x000, 0x10, 0);
    k_.RunFor(5us);
    EXPECT_EQ(m_.Read(0x828) & 1, 1u);
}

TEST_F(ClockDramSequencerTest, HungSequencerNeverReportsReady) {
    dram_.SetHung(true);
    EXPECT_FALSE(Issue(kDdrInit[0]));
    k_.RunFor(1s);
    EXPECT_EQ(m_.Read(0x828) & 1, 0u);
    // The pending step is not lost: it completes once the hang is lifted, without being issued
    // again.
    dram_.SetHung(false);
    k_.RunFor(1ms);
    EXPECT_EQ(m_.Read(0x828) & 1, 1u);
}

// Orders the DRAM does not accept leave memory unusable; a new power-up wait starts over.
TEST_F(ClockDramSequencerTest, OutOfOrderInitialisationFails) {
    // Each order drops or swaps entries of kDdrInit. "One refresh" omits index 6, the second
    // 0x0091 command, and "no DLL reset" omits index 3, the first mode write.
    struct Case {
        const char* name;
        std::vector<std::size_t> order;  // indexes into kDdrInit
    };
    const Case cases[] = {
        {"one refresh", {0, 1, 2, 3, 4, 5, 7, 8}},
        {"no DLL reset", {0, 1, 2, 4, 5, 6, 7, 8}},
        {"mode before extended mode", {0, 1, 3, 2, 4, 5, 6, 7, 8}},
        {"no power-up wait", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"no final step", {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    PadsAndTiming(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t i : c.order) {
            // A wrongly ordered step still finishes, so the ready bit does not reveal the mistake.
            // The checks after the loop do.
            ASSERT_TRUE(Issue(kDdrInit[i]));
        }
        EXPECT_FALSE(dram_.State().controllerEnabled);
        EXPECT_EQ(dram_.UsableBytes(), 0u);
        EXPECT_EQ(m_.ReadFb(256), 0xFFFFFFFFu);
    }
    RunAll(kDdrInit);
    EXPECT_TRUE(dram_.State().controllerEnabled);
}

TEST_F(ClockDramSequencerTest, CommandsWithThePadsOffAreLost) {
    m_.Write(0x810, 0x026A0936);
    m_.Write(0x814, 0x05590A38);
    // RunAll succeeds even though each command is lost, because the sequencer still goes through
    // its timing and reports ready.
    RunAll(kDdrInit);
    const auto s = dram_.State();
    EXPECT_EQ(s.commandsLost, 9u);
    EXPECT_FALSE(s.controllerEnabled);
}

TEST_F(ClockDramSequencerTest, LanesAndHalfWidthDecideTheUsableSize) {
    struct Case {
        int lanes;
        ULONG t0;
        ULONG t1;
        std::size_t usableDivisor;  // 0: not enabled
    };
    const std::size_t size = card_.Chip().Memory().Size();
    // Bit 28 of t0 selects half width. Two lanes fail without it and give size / 2 with it, and
    // four lanes with it also give half. The last row has a zero refresh count in the upper half
    // of t1, so the controller stays off.
    for (Case c : {Case{4, 0x026A0936, 0x05590A38, 1}, Case{2, 0x026A0936, 0x05590A38, 0},
                   Case{2, 0x126A0936, 0x05590A38, 2}, Case{4, 0x136A0936, 0x05590A38, 2},
                   Case{4, 0x026A0936, 0x00000A38, 0}}) {
        SCOPED_TRACE(c.lanes);
        PadsAndTiming(c.lanes, c.t0, c.t1);
        RunAll(kDdrInit);
        EXPECT_EQ(dram_.UsableBytes(), c.usableDivisor == 0 ? 0 : size / c.usableDivisor);
        EXPECT_EQ(card_.Chip().Memory().Available(), c.usableDivisor != 0);
    }
}

// The quick re-initialisation: held clocks stop the controller, the final step alone restarts it; a new PLL
// word needs the whole order again.
TEST_F(ClockDramSequencerTest, ClockHoldNeedsTheFinalStepAndPllChangeNeedsEverything) {
    PadsAndTiming(4);
    RunAll(kDdrInit);
    const ULONG v = m_.Read(0x000);
    m_.Write(0x000, v | 0x10);
    // Setting and then clearing 0x10 leaves the other bits as read. The pulse alone stops the
    // controller, although no time passes in between.
    m_.Write(0x000, v & ~0x10u);
    EXPECT_FALSE(dram_.State().controllerEnabled);
    EXPECT_EQ(dram_.State().dram, DramInitState::Ready);
    ASSERT_TRUE(Issue({0x00C80000, 0x1F3}));
    EXPECT_TRUE(dram_.State().controllerEnabled);

    m_.Write(0x050, 0x0FA7AF00);
    EXPECT_EQ(dram_.State().dram, DramInitState::Off);
    ASSERT_TRUE(Issue({0x00C80000, 0x1F3}));
    EXPECT_FALSE(dram_.State().controllerEnabled);
    RunAll(kDdrInit);
    EXPECT_TRUE(dram_.State().controllerEnabled);
    EXPECT_EQ(dram_.State().pllWord, 0x0FA7AF00u);
    // The two full lists and the final step after the clock hold make three. The lone final step
    // after the PLL change does not count.
    EXPECT_EQ(dram_.State().bringUps, 3u);
}

TEST_F(ClockDramSequencerTest, CommandWhileBusyIsAProtocolError) {
    PadsAndTiming(4);
    m_.Write(0x824, 0x891D0000);
    m_.Write(0x820, 0x11F1);
    // No virtual time has passed since the first command, so it is still busy. The second is
    // counted as an error and not as issued.
    m_.Write(0x820, 0x10A1);
    EXPECT_EQ(dram_.State().protocolErrors, 1u);
    EXPECT_EQ(dram_.State().commandsIssued, 1u);
}

TEST_F(ClockDramSequencerTest, ReportsTheClockSettingsAsWritten) {
    m_.Write(0x050, 0x0FA7AF00);
    m_.Write(0x058, 0x0100007F);
    const ULONG dividers[] = {0x1A, 0x16, 0x17, 0x1B, 0x1D};
    for (int d = 0; d < 5; ++d) {
        // Dividers sit 8 bytes apart from 0x010 to 0x030, with the value in bits 8-15: 0x1A is
        // written as 0x00C01A00.
        m_.Write(0x010 + 8 * d, 0x00C00000 | (dividers[d] << 8));
    }
    const auto s = dram_.State();
    EXPECT_EQ(s.pllWord, 0x0FA7AF00u);
    EXPECT_EQ(s.pllControl, 0x7Fu);
    EXPECT_EQ(s.dividers, (std::array<std::uint8_t, 5>{0x1A, 0x16, 0x17, 0x1B, 0x1D}));
    EXPECT_EQ(s.pllWrites, 1u);
}

class SecondGenerationDram : public ClockDramSequencerTest {
  protected:
    SecondGenerationDram() : ClockDramSequencerTest(BoardKind::DualCx2584x) {}
};

// Second-generation chips have two data lanes at full width.
TEST_F(SecondGenerationDram, TwoLanesAreFullWidth) {
    PadsAndTiming(2, 0x026A0936, 0x04BB0A37);
    RunAll(kDdrInit);
    EXPECT_EQ(dram_.UsableBytes(), card_.Chip().Memory().Size());
    // The same t0 bit that makes two lanes acceptable on the first generation halves the size
    // here, where two lanes are already full width.
    PadsAndTiming(2, 0x126A0936, 0x04BB0A37);
    RunAll(kDdrInit);
    EXPECT_EQ(dram_.UsableBytes(), card_.Chip().Memory().Size() / 2);
}

}  // namespace
