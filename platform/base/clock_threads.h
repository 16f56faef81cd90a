#pragma once
// Threads registered with the clock, and the one wait every blocking call of the user-mode stand-ins goes
// through.
//
// On the real clock a registered thread is a plain thread and the wait is a condition wait with a deadline.
// On the virtual clock registered threads run one at a time: the running thread hands on only inside a clock
// wait (object, sleep, lock, pipe), to the ready thread with the smallest (deadline, registration order).
// Time moves only inside a run budget (`RunFor`, `RunUntil`, `RunUntilIdle`) or inside a wait of a thread
// that is not registered (a test's own thread), which drives the registered ones until its wait ends.
//
// The wait is a condition wait: the caller holds the lock that guards its condition, checks the condition,
// and calls `ClockWait`; whoever changes that state does so under the same lock and then calls `ClockNotify`.
// Wake-ups may be spurious: callers loop on their condition.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/clock.h"

namespace base {

inline constexpr Duration kForever = Duration::max();

struct RunReport {
    bool ok = true;
    // One line per registered thread that was still waiting when the budget ran out.
    std::string waits;
    explicit operator bool() const { return ok; }
};

class ClockThread {
  public:
    ClockThread(std::string name, std::function<void()> body);
    // Joins: on the virtual clock the joining thread drives the others until this one has ended.
    ~ClockThread();
    ClockThread(const ClockThread&) = delete;
    ClockThread& operator=(const ClockThread&) = delete;

    void Join();
    // Lets the thread run on its own; its end is seen through whatever state it leaves behind.
    void Detach();
    bool Ended() const;

    struct Record;

  private:
    std::shared_ptr<Record> record_;
    std::thread thread_;
};

// Blocks until `ClockNotify` or the absolute clock deadline (kForever: none). Releases `lock` while blocked.
// Returns false when the deadline passed.
bool ClockWait(std::unique_lock<std::mutex>& lock, Duration deadline, std::string_view what);
// Wakes every clock wait so that it re-checks its condition.
void ClockNotify();
// Sleeps on the clock until the absolute deadline; notifications do not end it.
void ClockSleepUntil(Duration deadline, std::string_view what);
inline void ClockSleepFor(Duration d, std::string_view what) {
    ClockSleepUntil(SystemClock().Now() + d, what);
}
// True on a thread registered with the clock.
bool OnClockThread();
// Name of the calling registered thread ("" elsewhere).
std::string ClockThreadName();

// Budgets for tests on the virtual clock. Each runs the registered threads and moves time.
// Runs for exactly `d` of virtual time; always succeeds.
RunReport RunFor(Duration d);
// Runs until `done` holds; fails, naming every wait, when the budget is spent first.
RunReport RunUntil(const std::function<bool()>& done, Duration budget);
// Runs until no thread is ready and nothing is due on the clock; fails when time would pass the budget.
RunReport RunUntilIdle(Duration budget);
// One line per registered thread: its name and what it waits on.
std::string DescribeClockWaits();

}  // namespace base
