/*
 * Exercises the virtual clock by moving time by hand and checking which timers fired, in what
 * order and at what reading, then checks that a system clock override ends with its scope.
 */
#include "platform/base/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

TEST(VirtualClock, TimersFireInDeadlineThenArmingOrder) {
    VirtualClock clock;
    std::string order;
    clock.ScheduleAfter(20ms, [&] { order += "c"; });
    clock.ScheduleAfter(10ms, [&] { order += "a"; });
    clock.ScheduleAfter(10ms, [&] { order += "b"; });
    clock.Advance(9ms);
    EXPECT_EQ(order, "");
    // 9 ms + 11 ms lands exactly on the last deadline, which shows that a timer due at the end of
    // an advance still fires.
    clock.Advance(11ms);
    EXPECT_EQ(order, "abc");
    EXPECT_EQ(clock.Now(), 20ms);
}

TEST(VirtualClock, CallbackSeesItsOwnDeadlineAndMayArmMore) {
    VirtualClock clock;
    std::vector<Duration> seen;
    clock.ScheduleAfter(5ms, [&] {
        seen.push_back(clock.Now());
        // Armed at 5 ms from inside the callback, so it is due at 10 ms and must fire within the
        // same advance.
        clock.ScheduleAfter(5ms, [&] { seen.push_back(clock.Now()); });
    });
    clock.Advance(100ms);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], 5ms);
    EXPECT_EQ(seen[1], 10ms);
}

TEST(VirtualClock, PeriodicTimerAndCancel) {
    VirtualClock clock;
    int fired = 0;
    auto id = clock.ScheduleAfter(
        15ms, [&] { ++fired; }, 15ms);
    clock.Advance(60ms);
    // Due at 15, 30, 45 and 60 ms, the end point included.
    EXPECT_EQ(fired, 4);
    EXPECT_TRUE(clock.Cancel(id));
    EXPECT_FALSE(clock.Cancel(id));
    clock.Advance(60ms);
    EXPECT_EQ(fired, 4);
}

TEST(VirtualClock, SleepAdvancesAndInterruptTimeIn100ns) {
    VirtualClock clock;
    clock.SleepFor(1s);
    EXPECT_EQ(clock.InterruptTime(), 10'000'000u);
    // Subtracting a fresh clock's reading cancels whatever wall time a virtual clock starts from.
    EXPECT_EQ(clock.WallNanoseconds() - VirtualClock().WallNanoseconds(), 1'000'000'000);
}

TEST(SystemClock, OverrideIsScoped) {
    VirtualClock clock;
    {
        ScopedClockOverride use(clock);
        EXPECT_EQ(&SystemClock(), &clock);
    }
    EXPECT_NE(&SystemClock(), &clock);
}

}  // namespace
}  // namespace base
