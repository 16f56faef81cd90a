/*
 * Runs DPCs, interrupt service and the passage of time, either on two background threads or step
 * by step in the caller under a virtual clock. QueueDpc fills a queue that RunDpcs drains, and
 * InterruptsChanged wakes the thread that services asserted lines. In deterministic mode the same
 * work is done by Service and ServiceTop whenever the caller pauses, lets time pass or asks for
 * pending work. Both start calls go through Reset, which stops the threads and empties the queue,
 * so the modes never overlap.
 */
#include "platform/kernel/executive.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/kernel/interrupt.h"
#include "platform/kernel/lock_rank.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/work_item.h"

namespace kernel {

namespace {
// A line that stays asserted is serviced again, but a stuck one may not starve everything else.
constexpr int kMaxIsrPassesPerStep = 64;
}  // namespace

struct Executive::State {
    // Guards the DPC queue and the interrupt signal count; nothing is called with it held.
    RankedMutex mutex{lock_rank::kDpcQueue, "DPC queue"};
    // dpcWake wakes the DPC thread, irqWake the interrupt thread and dpcsIdle the callers of
    // FlushDpcs. The `_any` kind is needed because RankedMutex is not a std::mutex.
    std::condition_variable_any dpcWake;
    std::condition_variable_any irqWake;
    std::condition_variable_any dpcsIdle;
    std::deque<PKDPC> dpcs;
    // Covers the time when a DPC has left the queue but its routine has not finished; an empty
    // queue alone does not mean idle.
    bool dpcRunning = false;
    RunMode mode = RunMode::Threaded;
    bool threadsRunning = false;
    bool stopping = false;
    std::uint64_t irqSignals = 0;
    base::VirtualClock* clock = nullptr;
    // An absolute virtual time, not a duration; Pause and RunFor throw HangDetected rather than go
    // past it.
    std::optional<base::Duration> hangBound;
    std::function<void(PKDPC)> dpcRemovalHook;
    std::thread dpcThread;
    std::thread irqThread;
    std::optional<base::ScopedClockOverride> clockOverride;
};

Executive& Executive::Get() {
    static Executive instance;
    return instance;
}

Executive::Executive() : state_(std::make_unique<State>()) {}

Executive::~Executive() {
    // Joins the threads, since destroying a std::thread that is still joinable ends the process.
    Reset();
}

RunMode Executive::Mode() const {
    return state_->mode;
}

void Executive::StartDeterministic(base::VirtualClock& clock) {
    Reset();
    state_->mode = RunMode::Deterministic;
    state_->clock = &clock;
    state_->clockOverride.emplace(clock);
}

void Executive::StartThreaded() {
    Reset();
    State& s = *state_;
    s.mode = RunMode::Threaded;
    s.stopping = false;
    s.threadsRunning = true;
    s.dpcThread = std::thread([this] {
        State& st = *state_;
        std::unique_lock lock(st.mutex);
        while (!st.stopping) {
            if (st.dpcs.empty()) {
                // The mutex is held from the empty test to the wait, and QueueDpc needs it to add
                // a DPC, so no wake-up is lost in between.
                st.dpcWake.wait(lock);
                continue;
            }
            // RunDpcs takes the mutex itself and returns once the queue is empty.
            lock.unlock();
            RunDpcs();
            lock.lock();
        }
    });
    s.irqThread = std::thread([this] { InterruptThread(); });
}

// Services lines while any is serviceable, then sleeps until a line is asserted or an ISR connected. The
// signal count is read before the lines are looked at, so an assertion racing the look is never lost; the
// lines are looked at with the queue's lock released (the two locks never nest).
void Executive::InterruptThread() {
    State& st = *state_;
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(st.mutex);
            if (st.stopping) {
                return;
            }
            seen = st.irqSignals;
        }
        if (AnyLineServiceable(PASSIVE_LEVEL)) {
            // A single pass per round, so `stopping` is checked between passes and a line that
            // stays asserted cannot hold up the join in Reset.
            ServiceAssertedLines(PASSIVE_LEVEL, 1);
            std::this_thread::yield();
            continue;
        }
        std::unique_lock lock(st.mutex);
        st.irqWake.wait(lock, [&] { return st.stopping || st.irqSignals != seen; });
    }
}

void Executive::Reset() {
    State& s = *state_;
    ResetWorkItems();
    if (s.threadsRunning) {
        {
            // Set under the mutex; otherwise a thread that had just tested the flag could fall
            // asleep after the notification and the join would never return.
            std::lock_guard lock(s.mutex);
            s.stopping = true;
        }
        s.dpcWake.notify_all();
        s.irqWake.notify_all();
        s.dpcsIdle.notify_all();
        s.dpcThread.join();
        s.irqThread.join();
        s.threadsRunning = false;
    }
    {
        std::lock_guard lock(s.mutex);
        // Waiting DPCs are dropped without being run. Their flag is cleared because QueueDpc
        // refuses a DPC still marked as inserted.
        for (PKDPC dpc : s.dpcs) {
            dpc->Inserted.store(false);
        }
        s.dpcs.clear();
        s.stopping = false;
    }
    ResetInterrupts();
    s.hangBound.reset();
    s.dpcRemovalHook = nullptr;
    s.clockOverride.reset();
    s.clock = nullptr;
    s.mode = RunMode::Threaded;
}

bool Executive::QueueDpc(PKDPC dpc, PVOID systemArgument1, PVOID systemArgument2) {
    {
        std::lock_guard lock(state_->mutex);
        // Tested and set under the same lock as the push, so a DPC is in the queue at most once.
        if (dpc->Inserted.load()) {
            return false;
        }
        dpc->Inserted.store(true);
        dpc->SystemArgument1 = systemArgument1;
        dpc->SystemArgument2 = systemArgument2;
        state_->dpcs.push_back(dpc);
    }
    state_->dpcWake.notify_one();
    return true;
}

bool Executive::RemoveDpc(PKDPC dpc) {
    std::lock_guard lock(state_->mutex);
    for (auto it = state_->dpcs.begin(); it != state_->dpcs.end(); ++it) {
        if (*it == dpc) {
            state_->dpcs.erase(it);
            dpc->Inserted.store(false);
            return true;
        }
    }
    // Not in the queue does not mean finished: RunDpcs may have taken the DPC out and still be
    // running it. FlushDpcs waits for that.
    return false;
}

void Executive::FlushDpcs() {
    // With the threads running, a DPC that flushed would wait for its own end.
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        BugCheck("KeFlushQueuedDpcs above PASSIVE_LEVEL");
    }
    State& s = *state_;
    if (s.mode == RunMode::Deterministic) {
        RunDpcs();
        return;
    }
    std::unique_lock lock(s.mutex);
    // The first two conditions let a waiter go when Reset stops the threads, as the queue may then
    // never drain.
    s.dpcsIdle.wait(lock, [&] { return s.stopping || !s.threadsRunning || (s.dpcs.empty() && !s.dpcRunning); });
}

void Executive::InterruptsChanged() {
    {
        std::lock_guard lock(state_->mutex);
        ++state_->irqSignals;
    }
    state_->irqWake.notify_one();
}

void Executive::RunDpcs() {
    for (;;) {
        PKDPC dpc;
        PVOID a1;
        PVOID a2;
        {
            // Out of the queue before it runs: queued again meanwhile, it runs again.
            std::lock_guard lock(state_->mutex);
            // Reached again after each routine returns, so the flag falls and an empty queue is
            // announced in one locked step.
            state_->dpcRunning = false;
            if (state_->dpcs.empty()) {
                state_->dpcsIdle.notify_all();
                return;
            }
            state_->dpcRunning = true;
            dpc = state_->dpcs.front();
            state_->dpcs.pop_front();
            // Copied under the lock, because once Inserted is clear QueueDpc may overwrite them
            // for the next run.
            a1 = dpc->SystemArgument1;
            a2 = dpc->SystemArgument2;
            dpc->Inserted.store(false);
        }
        KIRQL old = KeGetCurrentIrql();
        SetCurrentIrql(DISPATCH_LEVEL);
        try {
            LockRankContext ownContext;
            dpc->DeferredRoutine(dpc, dpc->DeferredContext, a1, a2);
        } catch (...) {
            // A routine can throw, for example HangDetected out of Pause. Without this the caller
            // would stay at DISPATCH_LEVEL, where Service no longer runs DPCs.
            SetCurrentIrql(old);
            {
                std::lock_guard lock(state_->mutex);
                state_->dpcRunning = false;
            }
            state_->dpcsIdle.notify_all();
            throw;
        }
        SetCurrentIrql(old);
        if (state_->mode == RunMode::Deterministic) {
            // Interrupts preempt the DPC queue between routines.
            DeliverInterrupts();
        }
    }
}

void Executive::DeliverInterrupts() {
    ServiceAssertedLines(KeGetCurrentIrql(), kMaxIsrPassesPerStep);
}

void Executive::Service() {
    DeliverInterrupts();
    // DPCs cannot preempt code at DISPATCH_LEVEL, so they stay queued. This also keeps a DPC that
    // pauses from running the queue inside itself.
    if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
        RunDpcs();
    }
}

void Executive::Pause(base::Duration quantum) {
    State& s = *state_;
    if (s.mode != RunMode::Deterministic) {
        std::this_thread::yield();
        return;
    }
    // Tested before the clock moves: at 95 ms with a quantum of 10 ms and a bound of 100 ms this
    // throws, and the clock still reads 95.
    if (s.hangBound && s.clock->Now() + quantum > *s.hangBound) {
        throw HangDetected("virtual time passed the test's bound in a busy wait");
    }
    s.clock->Advance(quantum);
    Service();
}

void Executive::ServiceTop() {
    Service();
    // Work items may queue DPCs or assert lines, so each batch is followed by another Service
    // until no batch is left.
    while (KeGetCurrentIrql() == PASSIVE_LEVEL && RunQueuedWorkItems()) {
        Service();
    }
}

void Executive::RunPending() {
    if (state_->mode == RunMode::Deterministic) {
        ServiceTop();
    }
}

bool Executive::RunUntilIdle(int maxRounds) {
    if (state_->mode != RunMode::Deterministic) {
        // With the threads running only the work items are watched, for at most ten seconds.
        return RunUntil([] { return !WorkItemsQueued(); }, std::chrono::seconds(10));
    }
    for (int round = 0; round < maxRounds; ++round) {
        ServiceTop();
        bool busy;
        {
            std::lock_guard lock(state_->mutex);
            busy = !state_->dpcs.empty();
        }
        // Servicing one source can feed another, so all three must be quiet at the end of the same
        // round.
        if (!busy && !WorkItemsQueued() && !AnyLineServiceable(PASSIVE_LEVEL)) {
            return true;
        }
    }
    return false;
}

void Executive::RunFor(base::Duration duration) {
    State& s = *state_;
    if (s.mode != RunMode::Deterministic) {
        base::SystemClock().SleepFor(duration);
        return;
    }
    const base::Duration end = s.clock->Now() + duration;
    ServiceTop();
    while (s.clock->Now() < end) {
        // Stops at each deadline on the way, so what falls due is serviced at its own time. With
        // the end at 10 ms and one deadline at 4 ms, the clock goes to 4, is serviced, then goes
        // to 10.
        base::Duration next = std::min(end, s.clock->NextDeadline());
        // An overdue deadline counts as now, as the clock must not run backwards.
        if (next <= s.clock->Now()) {
            next = s.clock->Now();
        }
        if (s.hangBound && next > *s.hangBound) {
            // Goes up to the bound and services once more, so work due exactly then still happens
            // before the throw.
            s.clock->AdvanceTo(*s.hangBound);
            ServiceTop();
            throw HangDetected("virtual time passed the test's bound");
        }
        s.clock->AdvanceTo(next);
        ServiceTop();
    }
}

bool Executive::RunUntil(const std::function<bool()>& done, base::Duration bound) {
    State& s = *state_;
    if (s.mode != RunMode::Deterministic) {
        base::Clock& clock = base::SystemClock();
        const base::Duration end = clock.Now() + bound;
        // The condition is tested before the time, so one that comes true during the last sleep
        // still counts.
        while (!done()) {
            if (clock.Now() >= end) {
                return false;
            }
            clock.SleepFor(std::chrono::microseconds(100));
        }
        return true;
    }
    const base::Duration end = s.clock->Now() + bound;
    ServiceTop();
    while (!done()) {
        if (s.clock->Now() >= end) {
            return false;
        }
        // Steps are at most 1 ms, so `done` is tested often even when the next deadline is far
        // away.
        base::Duration next =
            std::min({end, s.clock->NextDeadline(), s.clock->Now() + std::chrono::milliseconds(1)});
        s.clock->AdvanceTo(std::max(next, s.clock->Now()));
        ServiceTop();
    }
    return true;
}

void Executive::SetDpcRemovalHook(std::function<void(PKDPC)> hook) {
    state_->dpcRemovalHook = std::move(hook);
}

void Executive::RunDpcRemovalHook(PKDPC dpc) {
    if (state_->dpcRemovalHook) {
        state_->dpcRemovalHook(dpc);
    }
}

void Executive::SetHangBound(base::Duration absoluteLimit) {
    state_->hangBound = absoluteLimit;
}

void Executive::ClearHangBound() {
    state_->hangBound.reset();
}

}  // namespace kernel

void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
    dpc->SystemArgument1 = nullptr;
    dpc->SystemArgument2 = nullptr;
    // Must not be done to a queued DPC: with the flag cleared it could enter the queue a second
    // time.
    dpc->Inserted.store(false);
}

BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID systemArgument1, PVOID systemArgument2) {
    return kernel::Executive::Get().QueueDpc(dpc, systemArgument1, systemArgument2) ? TRUE : FALSE;
}

void KeFlushQueuedDpcs() {
    kernel::Executive::Get().FlushDpcs();
}

BOOLEAN KeRemoveQueueDpc(PKDPC dpc) {
    // Called with no lock held and before the search, so a hook that lets the DPC run first makes
    // the removal answer FALSE.
    kernel::Executive::Get().RunDpcRemovalHook(dpc);
    return kernel::Executive::Get().RemoveDpc(dpc) ? TRUE : FALSE;
}
