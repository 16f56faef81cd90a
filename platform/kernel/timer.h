#pragma once
// Kernel timers on the system clock; an expiry signals the timer and queues its DPC.

#include "platform/base/clock.h"
#include "platform/kernel/dpc.h"
#include "platform/kernel/sync.h"

enum TIMER_TYPE { NotificationTimer, SynchronizationTimer };

struct KTIMER {
    DISPATCHER_HEADER Header;
    TIMER_TYPE Kind = NotificationTimer;
    PKDPC Dpc = nullptr;
    base::Clock::TimerId ClockTimer = 0;
};
using PKTIMER = KTIMER*;

void KeInitializeTimer(PKTIMER timer);
void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
// dueTime: negative relative 100 ns units, positive absolute interrupt time. Answers whether it was already
// set.
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc);
BOOLEAN KeCancelTimer(PKTIMER timer);
BOOLEAN KeReadStateTimer(PKTIMER timer);

// Relative due time of the given milliseconds.
inline LARGE_INTEGER RelativeMs(LONGLONG ms) {
    LARGE_INTEGER t;
    t.QuadPart = -ms * 10'000;
    return t;
}
