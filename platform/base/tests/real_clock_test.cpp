/*
 * Checks that a one-shot timer on the real clock runs its callback.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/base/clock.h"

namespace base {
namespace {

TEST(RealClock, OneShotTimerFires) {
    RealClock clock;
    std::mutex m;
    std::condition_variable cv;
    bool fired = false;
    clock.ScheduleAfter(1ms, [&] {
        std::lock_guard lock(m);
        fired = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    // The predicate covers a callback that ran before this wait began; the ten seconds only bound
    // a failing run.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return fired; }));
}

}  // namespace
}  // namespace base
