#include "platform/kernel/timer.h"

#include <mutex>
#include <unordered_map>

#include "platform/kernel/executive.h"
#include "platform/kernel/lock_rank.h"

namespace {
// Guards timer state against an expiry racing a re-arm or cancel on another thread. Held across the clock's
// own calls only (the clock's lock is a leaf below the kernel).
kernel::RankedMutex gTimerMutex(kernel::lock_rank::kTimers, "kernel timers");

// The arming of each set timer. A late expiry finds its timer here before touching it: a driver may free
// a timer as soon as its cancel returns, and a freed timer's address may come back as another timer.
std::unordered_map<PKTIMER, std::uint64_t>& Armed() {
    static std::unordered_map<PKTIMER, std::uint64_t> armed;
    return armed;
}
std::uint64_t gLastArming = 0;

// Whether the timer expires is decided in one step with the cancel's: a cancel that returns FALSE leaves
// an expiry whose DPC is queued or has run, and one that returns TRUE leaves none.
void Expire(PKTIMER timer, std::uint64_t arming, bool periodic) {
    {
        std::lock_guard lock(gTimerMutex);
        const auto it = Armed().find(timer);
        if (it == Armed().end() || it->second != arming) {
            return;
        }
        if (!periodic) {
            Armed().erase(it);
        }
        timer->Header.SignalState.store(1);
        // Queued under the timers' lock: once a cancel returns FALSE, the DPC is in the queue or has run.
        if (timer->Dpc) {
            KeInsertQueueDpc(timer->Dpc, nullptr, nullptr);
        }
    }
    kernel::NotifyWaiters();
}

// Stops the timer's arming; answers whether it was set. Under gTimerMutex.
bool DisarmLocked(PKTIMER timer) {
    if (Armed().erase(timer) == 0) {
        return false;
    }
    base::SystemClock().Cancel(timer->ClockTimer);
    return true;
}

}  // namespace

void KeInitializeTimer(PKTIMER timer) {
    KeInitializeTimerEx(timer, NotificationTimer);
}

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
    {
        std::lock_guard lock(gTimerMutex);
        Armed().erase(timer);
    }
    timer->Header.Type = DispatcherTimer;
    timer->Header.SignalState.store(0);
    timer->Kind = type;
    timer->Dpc = nullptr;
    timer->ClockTimer = 0;
}

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc) {
    base::Clock& clock = base::SystemClock();
    std::lock_guard lock(gTimerMutex);
    const BOOLEAN wasSet = DisarmLocked(timer) ? TRUE : FALSE;
    timer->Header.SignalState.store(0);
    timer->Dpc = dpc;
    const std::uint64_t arming = ++gLastArming;
    Armed()[timer] = arming;
    base::Duration deadline = dueTime.QuadPart < 0 ? clock.Now() + base::Duration(-dueTime.QuadPart * 100)
                                                   : base::Duration(dueTime.QuadPart * 100);
    base::Duration period = std::chrono::milliseconds(periodMs > 0 ? periodMs : 0);
    timer->ClockTimer = clock.ScheduleAt(
        deadline, [timer, arming, periodic = periodMs > 0] { Expire(timer, arming, periodic); }, period);
    return wasSet;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) {
    return KeSetTimerEx(timer, dueTime, 0, dpc);
}

BOOLEAN KeCancelTimer(PKTIMER timer) {
    std::lock_guard lock(gTimerMutex);
    return DisarmLocked(timer) ? TRUE : FALSE;
}

BOOLEAN KeReadStateTimer(PKTIMER timer) {
    return timer->Header.SignalState.load() ? TRUE : FALSE;
}
