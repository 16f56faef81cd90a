/*
 * Keeps timers in deadline order and fires them on real or virtual time. Both clocks guard a
 * TimerQueue with their mutex, pop one due entry, re-arm it if periodic and run its callback with
 * the mutex released. The real clock does this on its own thread, the virtual one on the thread
 * that advances it. SystemClock returns the installed override, or else a real clock built on
 * first use.
 */
#include "platform/base/clock.h"

#include <atomic>
#include <string>

namespace base {

Clock::TimerId TimerQueue::Add(Duration deadline, Clock::Callback cb, Duration period) {
    Clock::TimerId id = nextId_++;
    // The sequence number keeps keys unique when deadlines are equal. An entry's key must stand in
    // both maps, because Remove finds it by id and PopDue by time.
    Key key{deadline, nextSeq_++};
    byKey_.emplace(key, Entry{id, std::move(cb), period});
    keyOf_.emplace(id, key);
    return id;
}

bool TimerQueue::Remove(Clock::TimerId id) {
    auto it = keyOf_.find(id);
    if (it == keyOf_.end()) {
        return false;
    }
    byKey_.erase(it->second);
    keyOf_.erase(it);
    return true;
}

Duration TimerQueue::NextDeadline() const {
    return byKey_.empty() ? Duration::max() : byKey_.begin()->first.first;
}

bool TimerQueue::PopDue(Duration now, Duration* deadline, Entry* out) {
    if (byKey_.empty() || byKey_.begin()->first.first > now) {
        return false;
    }
    auto first = byKey_.begin();
    *deadline = first->first.first;
    *out = std::move(first->second);
    // The id is still readable after the move because it now sits in *out.
    keyOf_.erase(out->id);
    byKey_.erase(first);
    return true;
}

void TimerQueue::Reinsert(Duration deadline, Entry entry) {
    // The id stays the same, so the holder can still cancel a periodic timer, but the new number
    // puts it behind timers already armed for that deadline.
    Key key{deadline, nextSeq_++};
    keyOf_.emplace(entry.id, key);
    byKey_.emplace(key, std::move(entry));
}

// thread_ is the last member declared, so everything Run uses exists before the thread starts.
RealClock::RealClock() : start_(std::chrono::steady_clock::now()), thread_([this] { Run(); }) {}

RealClock::~RealClock() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so Run cannot miss it between testing the flag and starting to wait.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

Duration RealClock::Now() const {
    return std::chrono::steady_clock::now() - start_;
}

std::int64_t RealClock::WallNanoseconds() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void RealClock::SleepFor(Duration d) {
    std::this_thread::sleep_for(d);
}

Clock::TimerId RealClock::ScheduleAt(Duration deadline, Callback callback, Duration period) {
    Clock::TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = timers_.Add(deadline, std::move(callback), period);
    }
    // The new timer may be due before the one the thread is waiting for.
    wake_.notify_all();
    return id;
}

bool RealClock::Cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    return timers_.Remove(id);
}

void RealClock::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        Duration deadline;
        TimerQueue::Entry entry;
        if (timers_.PopDue(Now(), &deadline, &entry)) {
            // Copied first, because re-arming moves the entry away.
            auto cb = entry.callback;
            if (entry.period > Duration::zero()) {
                // Counted from the old deadline, not from now, so a late callback adds no drift.
                // Re-arming before the call lets the callback cancel its own timer.
                timers_.Reinsert(deadline + entry.period, std::move(entry));
            }
            lock.unlock();
            cb();
            lock.lock();
            continue;
        }
        Duration next = timers_.NextDeadline();
        if (next == Duration::max()) {
            // With no timers the deadline is Duration::max(), which would overflow when added to
            // start_.
            wake_.wait(lock);
        } else {
            wake_.wait_until(lock, start_ + next);
        }
    }
}

VirtualClock::VirtualClock(std::int64_t wallEpochNs) : wallEpochNs_(wallEpochNs) {}

Duration VirtualClock::Now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::int64_t VirtualClock::WallNanoseconds() const {
    std::lock_guard lock(mutex_);
    return wallEpochNs_ + now_.count();
}

Clock::TimerId VirtualClock::ScheduleAt(Duration deadline, Callback callback, Duration period) {
    std::lock_guard lock(mutex_);
    return timers_.Add(deadline, std::move(callback), period);
}

bool VirtualClock::Cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    return timers_.Remove(id);
}

void VirtualClock::Advance(Duration d) {
    AdvanceTo(Now() + d);
}

void VirtualClock::AdvanceTo(Duration target) {
    std::unique_lock lock(mutex_);
    int atThisInstant = 0;
    for (;;) {
        Duration deadline;
        TimerQueue::Entry entry;
        if (!timers_.PopDue(target, &deadline, &entry)) {
            break;
        }
        // Time steps to each deadline before its callback runs. Advancing from 0 to 10 ms with a 3
        // ms periodic timer fires at 3, 6 and 9, then ends at 10. An overdue timer leaves the time
        // as it is.
        if (deadline > now_) {
            now_ = deadline;
            atThisInstant = 0;
        }
        if (++atThisInstant > kMaxCallbacksPerInstant) {
            // Put back before throwing, so the timer is not lost.
            timers_.Reinsert(deadline, std::move(entry));
            throw TimeStalled("virtual clock: more than " + std::to_string(kMaxCallbacksPerInstant) +
                              " timer callbacks at one instant");
        }
        auto cb = entry.callback;
        if (entry.period > Duration::zero()) {
            timers_.Reinsert(deadline + entry.period, std::move(entry));
        }
        lock.unlock();
        cb();
        lock.lock();
    }
    // A callback may itself have advanced the clock past the target; time must not go back.
    if (target > now_) {
        now_ = target;
    }
}

Duration VirtualClock::NextDeadline() const {
    std::lock_guard lock(mutex_);
    return timers_.NextDeadline();
}

bool VirtualClock::HasTimers() const {
    std::lock_guard lock(mutex_);
    return !timers_.Empty();
}

namespace {
std::atomic<Clock*> gOverride{nullptr};
}

Clock& SystemClock() {
    if (Clock* c = gOverride.load(std::memory_order_acquire)) {
        return *c;
    }
    static RealClock real;
    return real;
}

// Overrides nest by remembering the previous clock, so they must end in reverse order, and the
// clock must outlive its override.
ScopedClockOverride::ScopedClockOverride(Clock& clock) : previous_(gOverride.exchange(&clock)) {}

ScopedClockOverride::~ScopedClockOverride() {
    gOverride.store(previous_);
}

}  // namespace base
