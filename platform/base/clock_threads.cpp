/*
 * Runs threads and their waits on the system clock. On a virtual clock the registered threads take
 * turns: a baton lets one run until it waits or ends, then passes to the next ready thread or, if
 * none is ready, back to the driving thread, which moves time to the next deadline. On the real
 * clock the same calls block on one process-wide condition variable. A notify names no condition,
 * so callers must test their own again in a loop.
 */
#include "platform/base/clock_threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace base {

// Shared by the ClockThread, its running thread and the scheduler, so it survives a detach. The
// scheduling fields are guarded by the Scheduler's mutex_; ended is atomic because Ended() reads
// it without that lock.
struct ClockThread::Record {
    enum class State { Ready, Running, Waiting, Ended };
    std::string name;
    std::uint64_t order = 0;
    bool onVirtualClock = false;
    State state = State::Ready;
    Duration deadline{0};
    bool notified = false;
    // Set for sleeps, which a notify must not cut short.
    bool sleeping = false;
    std::string what;
    // Permission to run, and the condition tested around batonGiven, so a spurious wake does not
    // let the thread go on.
    bool baton = false;
    std::atomic<bool> ended{false};
    std::condition_variable batonGiven;
};

namespace {

using Record = ClockThread::Record;
using State = Record::State;

VirtualClock* CurrentVirtualClock() {
    return dynamic_cast<VirtualClock*>(&SystemClock());
}

std::string FormatDeadline(Duration d) {
    if (d == kForever) {
        return "forever";
    }
    char text[48];
    // For example 2500000 ns becomes "until 2.500 ms".
    std::snprintf(text, sizeof text, "until %.3f ms", static_cast<double>(d.count()) / 1e6);
    return text;
}

// The registered threads of the virtual clock and who holds the baton.
class Scheduler {
  public:
    // Never destroyed, like RealWake.
    static Scheduler& Instance() {
        static auto* instance = new Scheduler;
        return *instance;
    }

    void Register(const std::shared_ptr<Record>& rec, Duration now) {
        std::lock_guard lock(mutex_);
        // Called from the constructor on the creating thread, so turns follow creation order and
        // not the order in which the system starts the threads.
        rec->order = nextOrder_++;
        rec->deadline = now;
        threads_.push_back(rec);
    }

    void AwaitFirstBaton(Record* rec) {
        std::unique_lock lock(mutex_);
        rec->batonGiven.wait(lock, [&] { return rec->baton; });
        rec->state = State::Running;
    }

    void Finish(Record* rec, Duration now) {
        std::lock_guard lock(mutex_);
        rec->state = State::Ended;
        rec->ended = true;
        rec->baton = false;
        std::erase_if(threads_, [&](const std::shared_ptr<Record>& r) { return r.get() == rec; });
        // Waiters are marked before the hand-off, so a thread joining this one already counts as
        // ready when the next is picked.
        MarkNotifiedLocked();
        HandOffLocked(now);
    }

    // A registered thread's wait: give up the baton, get it back when ready. True when notified.
    bool WaitRegistered(Record* rec, std::unique_lock<std::mutex>* userLock, Duration deadline,
                        std::string_view what, bool sleeping, VirtualClock& clock) {
        std::unique_lock lock(mutex_);
        rec->state = State::Waiting;
        rec->deadline = deadline;
        rec->notified = false;
        rec->sleeping = sleeping;
        rec->what = std::string(what);
        rec->baton = false;
        // The pick can be this same thread if its deadline has passed; the wait below then returns
        // at once. Another thread cannot proceed before mutex_ is free, and by then the caller's
        // lock has been released too.
        HandOffLocked(clock.Now());
        if (userLock) {
            userLock->unlock();
        }
        rec->batonGiven.wait(lock, [&] { return rec->baton; });
        rec->state = State::Running;
        bool notified = rec->notified;
        // mutex_ is released before the caller's lock is taken again. Notifying threads may hold
        // that lock while they ask for mutex_, so the opposite order could deadlock.
        lock.unlock();
        if (userLock) {
            userLock->lock();
        }
        return notified;
    }

    // A thread that is not registered waits by driving the registered ones.
    bool WaitDriving(std::unique_lock<std::mutex>* userLock, Duration deadline, std::string_view what,
                     bool sleeping, VirtualClock& clock) {
        Record self;
        self.name = "(driver)";
        self.what = std::string(what);
        self.state = State::Waiting;
        self.sleeping = sleeping;
        {
            std::lock_guard lock(mutex_);
            // Listed before the caller's lock is released, so a notify sent right after that is
            // not missed. The record lives on this stack and must leave the list before the
            // function returns.
            drivers_.push_back(&self);
        }
        if (userLock) {
            userLock->unlock();
        }
        bool stopped = Drive(
            clock,
            [&] {
                // Drive calls this without holding mutex_, which is not recursive.
                std::lock_guard lock(mutex_);
                return self.notified || clock.Now() >= deadline;
            },
            deadline, Mode::UntilStop);
        bool notified;
        {
            std::lock_guard lock(mutex_);
            std::erase(drivers_, &self);
            notified = self.notified;
        }
        // Happens with an endless deadline when no thread is ready and no deadline or timer is
        // left to move time. With a finite deadline Drive advances to it, and the stop condition
        // then holds.
        if (!stopped) {
            std::fprintf(stderr, "clock: a wait on %s can never end; waits:\n%s", self.what.c_str(),
                         DescribeWaits().c_str());
            std::abort();
        }
        if (userLock) {
            userLock->lock();
        }
        return notified;
    }

    void Notify() {
        std::lock_guard lock(mutex_);
        MarkNotifiedLocked();
    }

    enum class Mode { UntilStop, For, UntilIdle };

    // Runs registered threads and moves time up to `end`. True when `stop` held (or, for For, always;
    // for UntilIdle, when idle was reached).
    bool Drive(VirtualClock& clock, const std::function<bool()>& stop, Duration end, Mode mode) {
        // Recursive because a timer callback run by AdvanceTo below may itself wait and drive
        // again on this thread. Other driving threads queue here.
        std::lock_guard driving(driveMutex_);
        for (;;) {
            if (mode == Mode::UntilStop && stop()) {
                return true;
            }
            std::unique_lock lock(mutex_);
            Duration now = clock.Now();
            if (Record* next = PickReadyLocked(now)) {
                GiveBatonLocked(next);
                // running_ becomes null when no thread is ready any more, so one baton given here
                // may pass through several threads before the driver goes on.
                driverWake_.wait(lock, [&] { return running_ == nullptr; });
                continue;
            }
            Duration due = std::min(EarliestDeadlineLocked(), clock.NextDeadline());
            if (mode == Mode::UntilIdle && due == kForever) {
                return true;
            }
            // Nothing is due within the budget, so time goes straight to its end. With the end at
            // 10 ms and the next deadline at 12, For stops at 10 with true and UntilIdle with
            // false, as work is still pending.
            if (due > end || due == kForever) {
                lock.unlock();
                if (end != kForever && end > clock.Now()) {
                    clock.AdvanceTo(end);
                }
                if (mode == Mode::UntilStop) {
                    return stop();
                }
                return mode == Mode::For;
            }
            // Timer callbacks run inside AdvanceTo and may notify, which takes mutex_.
            lock.unlock();
            // An overdue timer has a deadline before now; advancing to now still fires it.
            clock.AdvanceTo(std::max(due, now));
        }
    }

    std::string DescribeWaits() {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& rec : threads_) {
            text += "  " + rec->name + ": ";
            switch (rec->state) {
                case State::Waiting:
                    text += "waits on " + rec->what + " " + FormatDeadline(rec->deadline);
                    break;
                case State::Running:
                    text += "running";
                    break;
                // Ready is the one state left here, as Finish takes ended threads off the list.
                default:
                    text += "ready";
                    break;
            }
            text += "\n";
        }
        for (const Record* rec : drivers_) {
            text += "  (test thread): waits on " + rec->what + "\n";
        }
        return text;
    }

  private:
    void MarkNotifiedLocked() {
        for (const auto& rec : threads_) {
            // Reaches every wait that is not a sleep, whatever it waits on, so a woken thread may
            // find its condition still false.
            if (rec->state == State::Waiting && !rec->sleeping) {
                rec->notified = true;
            }
        }
        for (Record* rec : drivers_) {
            if (!rec->sleeping) {
                rec->notified = true;
            }
        }
    }

    static bool IsReady(const Record& rec, Duration now) {
        return rec.state == State::Ready ||
               (rec.state == State::Waiting && (rec.notified || rec.deadline <= now));
    }

    Record* PickReadyLocked(Duration now) {
        Record* best = nullptr;
        for (const auto& rec : threads_) {
            if (!IsReady(*rec, now)) {
                continue;
            }
            // Earliest deadline first, then registration order: of two threads due at 5 ms, the
            // one registered first runs. A notified thread still ranks by its deadline, so one
            // waiting forever comes after those that are due.
            if (!best || std::pair(rec->deadline, rec->order) < std::pair(best->deadline, best->order)) {
                best = rec.get();
            }
        }
        return best;
    }

    Duration EarliestDeadlineLocked() const {
        Duration earliest = kForever;
        for (const auto& rec : threads_) {
            // Ready threads are left out because Drive runs them before it asks for a deadline.
            if (rec->state == State::Waiting) {
                earliest = std::min(earliest, rec->deadline);
            }
        }
        return earliest;
    }

    void GiveBatonLocked(Record* rec) {
        running_ = rec;
        rec->baton = true;
        rec->batonGiven.notify_one();
    }

    void HandOffLocked(Duration now) {
        if (Record* next = PickReadyLocked(now)) {
            GiveBatonLocked(next);
            return;
        }
        running_ = nullptr;
        driverWake_.notify_all();
    }

    // Held for a whole drive and taken before mutex_; the other way round could deadlock.
    std::recursive_mutex driveMutex_;
    std::mutex mutex_;
    std::condition_variable driverWake_;
    std::vector<std::shared_ptr<Record>> threads_;
    std::vector<Record*> drivers_;
    // Not null while a registered thread has the baton; the driver waits for null before it moves
    // time.
    Record* running_ = nullptr;
    std::uint64_t nextOrder_ = 0;
};

// Empty on threads that ClockThread did not start; on a virtual clock those wait by driving.
thread_local std::shared_ptr<Record> tCurrent;

// Never destroyed: a detached thread may still notify while the process exits.
std::condition_variable_any& RealWake() {
    static auto* wake = new std::condition_variable_any;
    return *wake;
}

std::chrono::steady_clock::time_point RealDeadline(Duration deadline) {
    Duration left = deadline - SystemClock().Now();
    // Moves the deadline from the clock's own origin to steady_clock's: a deadline of 500 ms at
    // clock time 200 ms becomes 300 ms from now.
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(left);
}

bool WaitOn(std::unique_lock<std::mutex>* lock, Duration deadline, std::string_view what, bool sleeping) {
    VirtualClock* clock = CurrentVirtualClock();
    if (clock) {
        if (tCurrent && tCurrent->onVirtualClock) {
            return Scheduler::Instance().WaitRegistered(tCurrent.get(), lock, deadline, what, sleeping,
                                                        *clock);
        }
        return Scheduler::Instance().WaitDriving(lock, deadline, what, sleeping, *clock);
    }
    // No lock means a sleep, which nothing notifies, so the answer is false.
    if (!lock) {
        Duration left = deadline - SystemClock().Now();
        if (left > Duration::zero()) {
            std::this_thread::sleep_for(left);
        }
        return false;
    }
    // Kept apart because the deadline arithmetic is meant for finite times. True can also come
    // from a spurious wake.
    if (deadline == kForever) {
        RealWake().wait(*lock);
        return true;
    }
    return RealWake().wait_until(*lock, RealDeadline(deadline)) == std::cv_status::no_timeout;
}

}  // namespace

ClockThread::ClockThread(std::string name, std::function<void()> body) : record_(std::make_shared<Record>()) {
    record_->name = std::move(name);
    VirtualClock* clock = CurrentVirtualClock();
    record_->onVirtualClock = clock != nullptr;
    if (clock) {
        Scheduler::Instance().Register(record_, clock->Now());
    }
    // The lambda holds its own reference to the record, so the thread can use it after the
    // ClockThread is gone.
    thread_ = std::thread([rec = record_, body = std::move(body)] {
        tCurrent = rec;
        if (rec->onVirtualClock) {
            Scheduler::Instance().AwaitFirstBaton(rec.get());
        }
        body();
        if (rec->onVirtualClock) {
            // The override may have ended while the body ran, so the clock is looked up again and
            // can be missing.
            VirtualClock* c = CurrentVirtualClock();
            Scheduler::Instance().Finish(rec.get(), c ? c->Now() : Duration::zero());
        } else {
            // Set before the notify, so a woken waiter finds the thread ended.
            rec->ended = true;
            ClockNotify();
        }
        tCurrent.reset();
    });
}

ClockThread::~ClockThread() {
    Join();
}

bool ClockThread::Ended() const {
    return record_->ended;
}

void ClockThread::Join() {
    if (!thread_.joinable()) {
        return;
    }
    if (record_->onVirtualClock) {
        // A plain join would block without driving the clock or passing the baton, and the thread
        // being joined might never get its turn. The mutex protects nothing; ClockWait just needs
        // a lock.
        std::mutex m;
        std::unique_lock lock(m);
        while (!Ended()) {
            ClockWait(lock, kForever, "the end of thread " + record_->name);
        }
    }
    // Finish marks the thread ended slightly before it really exits, so the join is still needed.
    thread_.join();
}

void ClockThread::Detach() {
    if (thread_.joinable()) {
        thread_.detach();
    }
}

bool ClockWait(std::unique_lock<std::mutex>& lock, Duration deadline, std::string_view what) {
    return WaitOn(&lock, deadline, what, false);
}

void ClockNotify() {
    if (CurrentVirtualClock()) {
        Scheduler::Instance().Notify();
    }
    // Also done under a virtual clock, for threads that began a real wait before it was installed.
    RealWake().notify_all();
}

void ClockSleepUntil(Duration deadline, std::string_view what) {
    while (SystemClock().Now() < deadline) {
        WaitOn(nullptr, deadline, what, true);
        // On the real clock one sleep lasts at least the time asked for, so no second look is
        // needed.
        if (!CurrentVirtualClock()) {
            return;
        }
    }
}

bool OnClockThread() {
    return tCurrent != nullptr;
}

std::string ClockThreadName() {
    return tCurrent ? tCurrent->name : std::string();
}

namespace {

RunReport Finish(bool ok) {
    RunReport report;
    report.ok = ok;
    if (!ok) {
        // The list of waits is filled in on failure, to show what each thread was stuck on.
        report.waits = Scheduler::Instance().DescribeWaits();
    }
    return report;
}

VirtualClock& RequireVirtualClock() {
    VirtualClock* clock = CurrentVirtualClock();
    if (!clock) {
        std::fprintf(stderr, "clock: run budgets need the virtual clock\n");
        std::abort();
    }
    return *clock;
}

}  // namespace

RunReport RunFor(Duration d) {
    VirtualClock& clock = RequireVirtualClock();
    // Reports ok in every case, since mode For ends by reaching its time.
    return Finish(Scheduler::Instance().Drive(
        clock, [] { return false; }, clock.Now() + d, Scheduler::Mode::For));
}

RunReport RunUntil(const std::function<bool()>& done, Duration budget) {
    VirtualClock& clock = RequireVirtualClock();
    // The condition is tested on the calling thread between turns, and once more when the budget
    // is used up; ok is false if it still fails then.
    return Finish(Scheduler::Instance().Drive(clock, done, clock.Now() + budget, Scheduler::Mode::UntilStop));
}

RunReport RunUntilIdle(Duration budget) {
    VirtualClock& clock = RequireVirtualClock();
    // Idle means no timer and no finite deadline is left; threads waiting forever do not prevent
    // it. A periodic timer does, and the run then ends at its budget with ok false.
    return Finish(Scheduler::Instance().Drive(
        clock, [] { return false; }, clock.Now() + budget, Scheduler::Mode::UntilIdle));
}

std::string DescribeClockWaits() {
    return Scheduler::Instance().DescribeWaits();
}

}  // namespace base
