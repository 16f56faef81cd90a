#include "platform/kernel/timer.h"

#include <mutex>

#include "platform/kernel/executive.h"
#include "platform/kernel/lock_rank.h"

namespace {
// Guards timer state against an expiry racing a re-arm or cancel on another thread. Held across the clock's
// own calls only (the clock's lock is a leaf below the kernel).
kernel::RankedMutex gTimerMutex(kernel::lock_rank::kTimers, "kernel timers");

void Expire(PKTIMER timer, std::uint64_t generation) {
    PKDPC dpc = nullptr;
    {
        std::lock_guard lock(gTimerMutex);
        if (timer->Generation != generation) {
            return;
        }
        timer->Header.SignalState.store(1);
        dpc = timer->Dpc;
    }
    kernel::NotifyWaiters();
    if (dpc) {
        KeInsertQueueDpc(dpc, nullptr, nullptr);
    }
}

}  // namespace

void KeInitializeTimer(PKTIMER timer) {
    KeInitializeTimerEx(timer, NotificationTimer);
}

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
    timer->Header.Type = DispatcherTimer;
    timer->Header.SignalState.store(0);
    timer->Kind = type;
    timer->Dpc = nullptr;
    timer->ClockTimer = 0;
    timer->Generation = 0;
    timer->Set = false;
}

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc) {
    base::Clock& clock = base::SystemClock();
    std::lock_guard lock(gTimerMutex);
    BOOLEAN wasSet = FALSE;
    if (timer->Set) {
        wasSet = clock.Cancel(timer->ClockTimer) ? TRUE : FALSE;
    }
    timer->Header.SignalState.store(0);
    timer->Dpc = dpc;
    const std::uint64_t generation = ++timer->Generation;
    base::Duration deadline = dueTime.QuadPart < 0 ? clock.Now() + base::Duration(-dueTime.QuadPart * 100)
                                                   : base::Duration(dueTime.QuadPart * 100);
    base::Duration period = std::chrono::milliseconds(periodMs > 0 ? periodMs : 0);
    timer->ClockTimer = clock.ScheduleAt(
        deadline,
        [timer, generation, periodic = periodMs > 0] {
            if (!periodic) {
                std::lock_guard l(gTimerMutex);
                if (timer->Generation == generation) {
                    timer->Set = false;
                }
            }
            Expire(timer, generation);
        },
        period);
    timer->Set = true;
    return wasSet;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) {
    return KeSetTimerEx(timer, dueTime, 0, dpc);
}

BOOLEAN KeCancelTimer(PKTIMER timer) {
    std::lock_guard lock(gTimerMutex);
    ++timer->Generation;
    if (!timer->Set) {
        return FALSE;
    }
    timer->Set = false;
    return base::SystemClock().Cancel(timer->ClockTimer) ? TRUE : FALSE;
}

BOOLEAN KeReadStateTimer(PKTIMER timer) {
    return timer->Header.SignalState.load() ? TRUE : FALSE;
}
