/*
 * Checks the chip's two free-running counters, 0x6130 and 0xF8, against the deterministic kernel's
 * virtual clock. A counter moves when the test runs the kernel or a wait loop spends time, so
 * differences between reads can be compared exactly. The tests cover rates, stopping and resuming,
 * polling loops under a run-time bound, and wrapping at 32 bits.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "hardware/chip/card.h"
#include "hardware/chip/free_running_counter.h"
#include "hardware/chip/tests/mapped_card.h"
#include "platform/kernel/testing/deterministic_kernel.h"
#include "platform/kernel/wdm.h"

namespace {

using hardware::BoardKind;
using hardware::Card;
using hardware::CardConfig;
using hardware::testing::MappedCard;
using namespace std::chrono_literals;

class CounterTest : public ::testing::Test {
  protected:
    kernel::testing::DeterministicKernel k;
    Card card{BoardKind::FirstGeneration};
    MappedCard m{card};

    // The I2C poll's shape: busy-wait until 0xF8 has moved 0x8000 counts.
    void WaitForTimeBase() const {
        const ULONG t0 = m.Read(0xF8);
        // Unsigned subtraction keeps the elapsed count right when the counter wraps. At 1 MHz,
        // 0x8000 counts take 32.768 ms.
        while (m.Read(0xF8) - t0 < 0x8000) {
            // The yield has to advance virtual time: reads alone do not, and the loop would never
            // end.
            YieldProcessor();
        }
    }
};

TEST_F(CounterTest, BothCountersRunAtOneMegahertzOnTheVirtualClock) {
    for (ULONG offset : {0x6130u, 0xF8u}) {
        SCOPED_TRACE(offset);
        const ULONG a = m.Read(offset);
        EXPECT_EQ(m.Read(offset), a) << "virtual time stands still between reads";
        k.RunFor(15ms);  // one watchdog period
        const ULONG b = m.Read(offset);
        EXPECT_EQ(b - a, 15000u);
        KeStallExecutionProcessor(7);  // a busy wait moves time too
        EXPECT_EQ(m.Read(offset) - b, 7u);
        m.Write(offset, 0);
        EXPECT_NE(m.Read(offset), 0u) << "host writes are ignored";
    }
}

TEST_F(CounterTest, RatesArePerCard) {
    CardConfig config = CardConfig::ForBoard(BoardKind::DualCx2584x);
    config.chip.chipClockHz = 27'000'000;
    config.chip.i2cTimeBaseHz = 3;
    Card other(config);
    MappedCard mo(other);
    const ULONG clock = mo.Read(0x6130), base = mo.Read(0xF8);
    k.RunFor(1s);
    EXPECT_EQ(mo.Read(0x6130) - clock, 27'000'000u);
    EXPECT_EQ(mo.Read(0xF8) - base, 3u);
}

TEST_F(CounterTest, ABoundedPollEndsWhenTheTimeBaseRuns) {
    k.BoundRunTime(100ms);
    const auto t0 = k.Clock().Now();
    WaitForTimeBase();
    EXPECT_GE(k.Clock().Now() - t0, 32768us);
    EXPECT_LT(k.Clock().Now() - t0, 33ms);
}

TEST_F(CounterTest, AStoppedTimeBaseMakesABoundedWaitFailInsteadOfHanging) {
    card.Chip().SetCounterStopped(0xF8, true);
    k.BoundRunTime(100ms);
    // The frozen counter keeps the difference at 0, so the 100 ms bound ends the loop with an
    // exception.
    EXPECT_THROW(WaitForTimeBase(), kernel::HangDetected);
}

TEST_F(CounterTest, AStoppedCounterResumesFromWhereItStopped) {
    k.RunFor(5ms);
    card.Chip().SetCounterStopped(0x6130, true);
    const ULONG stopped = m.Read(0x6130);
    k.RunFor(20ms);
    EXPECT_EQ(m.Read(0x6130), stopped);
    card.Chip().SetCounterStopped(0x6130, false);
    k.RunFor(1ms);
    // The 20 ms spent stopped are not caught up; just the 1 ms after the restart adds 1000 counts.
    EXPECT_EQ(m.Read(0x6130), stopped + 1000);
}

TEST(FreeRunningCounter, WrapsAt32Bits) {
    kernel::testing::DeterministicKernel k;
    hardware::FreeRunningCounter counter(1'000'000, 0xFFFFFFF0);
    // 32 counts from 0xFFFFFFF0 pass zero after 16 and end at 0x10.
    k.RunFor(32us);
    EXPECT_EQ(counter.Value(), 0x10u);
    // The bound has to exceed the 24 h run that follows.
    k.BoundRunTime(25h);
    k.RunFor(24h);  // no overflow of the tick arithmetic over long runs
    // A day is 86.4 billion counts, so the cast keeps the low 32 bits, as the counter does.
    EXPECT_EQ(counter.Value(), static_cast<std::uint32_t>(0x10 + 86'400'000'000ull));
}

}  // namespace
