#pragma once
// The one clock of the system. Every "now", sleep, tick and timer goes through it, so tests can run on a
// virtual clock that they advance by hand while the device host and the programs run on real time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace base {

using Duration = std::chrono::nanoseconds;
using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""us;
using std::chrono_literals::operator""ns;
using std::chrono_literals::operator""s;

class Clock {
  public:
    using TimerId = std::uint64_t;
    using Callback = std::function<void()>;

    virtual ~Clock() = default;

    // Monotonic time since the clock started.
    virtual Duration Now() const = 0;
    // Wall-clock time in nanoseconds since 1970-01-01 UTC.
    virtual std::int64_t WallNanoseconds() const = 0;
    virtual void SleepFor(Duration d) = 0;

    // One-shot timer at an absolute monotonic time; a period above zero makes it periodic.
    virtual TimerId ScheduleAt(Duration deadline, Callback callback, Duration period = Duration::zero()) = 0;
    // True when the timer was still pending. A callback already running is not waited for.
    virtual bool Cancel(TimerId id) = 0;

    TimerId ScheduleAfter(Duration delay, Callback callback, Duration period = Duration::zero()) {
        return ScheduleAt(Now() + delay, std::move(callback), period);
    }
    // Kernel interrupt time: 100 ns units.
    std::uint64_t InterruptTime() const { return static_cast<std::uint64_t>(Now().count() / 100); }
};

// Timers ordered by deadline, then by the order they were armed (so equal deadlines fire in arming order).
class TimerQueue {
  public:
    struct Entry {
        Clock::TimerId id;
        Clock::Callback callback;
        Duration period;
    };
    Clock::TimerId Add(Duration deadline, Clock::Callback cb, Duration period);
    bool Remove(Clock::TimerId id);
    // Earliest deadline, or Duration::max() when empty.
    Duration NextDeadline() const;
    // Takes the earliest entry when its deadline is at or before `now`.
    bool PopDue(Duration now, Duration* deadline, Entry* out);
    void Reinsert(Duration deadline, Entry entry);
    bool Empty() const { return byKey_.empty(); }

  private:
    using Key = std::pair<Duration, std::uint64_t>;
    std::map<Key, Entry> byKey_;
    std::map<Clock::TimerId, Key> keyOf_;
    std::uint64_t nextSeq_ = 0;
    Clock::TimerId nextId_ = 1;
};

// Real time. Timer callbacks run on one timer thread of the clock.
class RealClock final : public Clock {
  public:
    RealClock();
    ~RealClock() override;
    Duration Now() const override;
    std::int64_t WallNanoseconds() const override;
    void SleepFor(Duration d) override;
    TimerId ScheduleAt(Duration deadline, Callback callback, Duration period) override;
    bool Cancel(TimerId id) override;

  private:
    void Run();
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    TimerQueue timers_;
    bool stopping_ = false;
    std::thread thread_;
};

// A virtual clock that cannot move on: more callbacks fell due at one instant than any run needs (a
// zero-delay timer that keeps re-arming itself).
class TimeStalled : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Time moves only when the owner advances it; due timers then fire in deadline order on the advancing thread.
class VirtualClock final : public Clock {
  public:
    // Wall time at virtual zero: 2026-01-01 00:00:00 UTC unless set.
    explicit VirtualClock(std::int64_t wallEpochNs = 1767225600LL * 1'000'000'000LL);
    Duration Now() const override;
    std::int64_t WallNanoseconds() const override;
    // Sleeping on a virtual clock advances it.
    void SleepFor(Duration d) override { Advance(d); }
    TimerId ScheduleAt(Duration deadline, Callback callback, Duration period) override;
    bool Cancel(TimerId id) override;

    // Both throw TimeStalled when more than kMaxCallbacksPerInstant callbacks run at one instant.
    void Advance(Duration d);
    void AdvanceTo(Duration t);
    static constexpr int kMaxCallbacksPerInstant = 100'000;
    Duration NextDeadline() const;
    bool HasTimers() const;

  private:
    mutable std::mutex mutex_;
    Duration now_{0};
    std::int64_t wallEpochNs_;
    TimerQueue timers_;
};

// The process-wide clock: real by default; tests install a virtual one.
Clock& SystemClock();

class ScopedClockOverride {
  public:
    explicit ScopedClockOverride(Clock& clock);
    ~ScopedClockOverride();
    ScopedClockOverride(const ScopedClockOverride&) = delete;
    ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

  private:
    Clock* previous_;
};

}  // namespace base
