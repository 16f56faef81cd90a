/*
 * Checks the thread scheduler on both clocks. The fixture tests install a virtual clock, register
 * threads whose bodies record what they see, and let a run budget or the test thread's own wait
 * drive them, so exact times and orders can be asserted. The last two tests use the real clock,
 * where only the outcome and a lower bound on elapsed time are checked.
 */
#include "platform/base/clock_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace base {
namespace {

class VirtualThreads : public ::testing::Test {
  protected:
    // Declaration order matters: the override refers to the clock, so it must be built after it
    // and is undone before the clock is destroyed.
    VirtualClock clock_;
    ScopedClockOverride override_{clock_};
    std::mutex mutex_;
};

TEST_F(VirtualThreads, SleepersWakeAtExactDeadlinesInDeadlineThenRegistrationOrder) {
    std::vector<std::pair<std::string, Duration>> woke;
    auto sleeper = [&](std::string name, Duration d) {
        // The name and duration are captured by copy because they are parameters of the factory
        // and are gone once it returns, long before the thread body uses them.
        return [&, name, d] {
            ClockSleepFor(d, "sleep");
            std::lock_guard lock(mutex_);
            woke.emplace_back(name, clock_.Now());
        };
    };
    // Registered first but due last, so registration order alone cannot produce the expected
    // result.
    ClockThread late("late", sleeper("late", 30ms));
    ClockThread first("first", sleeper("first", 10ms));
    ClockThread second("second", sleeper("second", 10ms));
    ASSERT_TRUE(RunUntilIdle(1s));
    ASSERT_EQ(woke.size(), 3u);
    EXPECT_EQ(woke[0], std::pair(std::string("first"), Duration(10ms)));
    EXPECT_EQ(woke[1], std::pair(std::string("second"), Duration(10ms)));
    EXPECT_EQ(woke[2], std::pair(std::string("late"), Duration(30ms)));
    EXPECT_EQ(clock_.Now(), 30ms);
}

TEST_F(VirtualThreads, OneThreadRunsAtATimeAndHandsOnOnlyInAWait) {
    std::atomic<int> running{0};
    std::atomic<int> overlap{0};
    std::string trace;
    auto worker = [&](char tag) {
        return [&, tag] {
            for (int i = 0; i < 3; ++i) {
                // A nonzero old value means another worker is between its add and its subtract,
                // that is, two were running at once.
                if (running.fetch_add(1) != 0) {
                    ++overlap;
                }
                trace += tag;
                running.fetch_sub(1);
                std::unique_lock lock(mutex_);
                // Both workers wait for the same deadline each round, so registration order breaks
                // the tie and the trace alternates a, b.
                ClockWait(lock, clock_.Now() + 1ms, "tick");
            }
        };
    };
    ClockThread a("a", worker('a'));
    ClockThread b("b", worker('b'));
    ASSERT_TRUE(RunUntilIdle(1s));
    EXPECT_EQ(overlap.load(), 0);
    EXPECT_EQ(trace, "ababab");
}

TEST_F(VirtualThreads, NotifyWakesAWaiterWithoutMovingTime) {
    bool flag = false;
    // A value the clock does not show here, so a waiter that never got past its loop cannot pass
    // the check.
    Duration seenAt{-1};
    ClockThread waiter("waiter", [&] {
        std::unique_lock lock(mutex_);
        while (!flag) {
            ClockWait(lock, kForever, "flag");
        }
        seenAt = clock_.Now();
    });
    ClockThread setter("setter", [&] {
        ClockSleepFor(5ms, "delay");
        std::lock_guard lock(mutex_);
        flag = true;
        ClockNotify();
    });
    ASSERT_TRUE(RunUntilIdle(1s));
    EXPECT_EQ(seenAt, 5ms);
}

TEST_F(VirtualThreads, SpentBudgetFailsAndNamesEachWait) {
    bool door = false;
    ClockThread host("device-host", [&] {
        std::unique_lock lock(mutex_);
        while (!door) {
            ClockWait(lock, kForever, "the door");
        }
    });
    // The condition never holds, so the whole budget is spent and the clock stops at exactly 250
    // ms.
    RunReport report = RunUntil([&] { return false; }, 250ms);
    EXPECT_FALSE(report);
    EXPECT_NE(report.waits.find("device-host: waits on the door"), std::string::npos) << report.waits;
    EXPECT_EQ(clock_.Now(), 250ms);
    // Lets the host leave its loop; otherwise the join in its destructor would wait forever. The
    // guard is declared after the host, so the mutex is released before that join starts.
    std::lock_guard lock(mutex_);
    door = true;
    ClockNotify();
}

TEST_F(VirtualThreads, RunForMovesExactlyItsTimeAndClockTimersFireInside) {
    int fired = 0;
    clock_.ScheduleAfter(40ms, [&] { ++fired; });
    EXPECT_TRUE(RunFor(30ms));
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(clock_.Now(), 30ms);
    EXPECT_TRUE(RunFor(30ms));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(clock_.Now(), 60ms);
}

TEST_F(VirtualThreads, TestThreadWaitDrivesRegisteredThreadsAndTimesOutAtItsDeadline) {
    bool done = false;
    ClockThread worker("worker", [&] {
        ClockSleepFor(20ms, "work");
        std::lock_guard lock(mutex_);
        done = true;
        ClockNotify();
    });
    std::unique_lock lock(mutex_);
    // The worker sleeps until 20 ms, so this wait ends at its own deadline of 5 ms with the worker
    // still pending.
    EXPECT_FALSE(ClockWait(lock, clock_.Now() + 5ms, "early look"));
    EXPECT_EQ(clock_.Now(), 5ms);
    while (!done) {
        ASSERT_TRUE(ClockWait(lock, clock_.Now() + 100ms, "worker done"));
    }
    EXPECT_EQ(clock_.Now(), 20ms);
}

TEST(RealThreads, PingPongThroughTheOneWait) {
    std::mutex mutex;
    int turn = 0;
    constexpr int kRounds = 2000;
    auto player = [&](int me) {
        return [&, me] {
            for (int i = 0; i < kRounds; ++i) {
                std::unique_lock lock(mutex);
                // Player 0 moves on even turns and player 1 on odd ones, so each move needs a
                // wake-up from the other and a lost one would stall the game.
                while (turn % 2 != me) {
                    ClockWait(lock, SystemClock().Now() + 10s, "turn");
                }
                ++turn;
                ClockNotify();
            }
        };
    };
    {
        // The inner scope joins both players before the turn counter is read without the lock.
        ClockThread a("a", player(0));
        ClockThread b("b", player(1));
    }
    EXPECT_EQ(turn, 2 * kRounds);
}

TEST(RealThreads, WaitTimesOutOnTheRealClock) {
    std::mutex mutex;
    std::unique_lock lock(mutex);
    Duration start = SystemClock().Now();
    EXPECT_FALSE(ClockWait(lock, start + 20ms, "nothing"));
    EXPECT_GE(SystemClock().Now() - start, 20ms);
}

}  // namespace
}  // namespace base
