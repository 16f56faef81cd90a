#pragma once
// Spin locks, kernel mutexes, events, waits and interlocked operations.

#include <atomic>
#include <cstdint>

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/kernel/irql.h"

struct KSPIN_LOCK {
    std::atomic<std::uintptr_t> Owner{0};
    int Rank = 0;  // lock-order rank (kernel::SetLockRank), 0 when unranked
};
using PKSPIN_LOCK = KSPIN_LOCK*;

// Also drops the lock's rank.
void KeInitializeSpinLock(PKSPIN_LOCK lock);
// Raises to DISPATCH_LEVEL and keeps the previous level for the release. Above DISPATCH_LEVEL a bug check.
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql);
// The caller is at DISPATCH_LEVEL; at any other level a bug check.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);
bool KeSpinLockHeld(const KSPIN_LOCK* lock);

enum DISPATCHER_OBJECT_TYPE : UCHAR { DispatcherEvent = 1, DispatcherMutex = 2, DispatcherTimer = 3 };

struct DISPATCHER_HEADER {
    UCHAR Type = 0;
    std::atomic<LONG> SignalState{0};
};

enum EVENT_TYPE { NotificationEvent, SynchronizationEvent };

struct KEVENT {
    DISPATCHER_HEADER Header;
    EVENT_TYPE Kind = NotificationEvent;
};
using PKEVENT = KEVENT*;

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PKEVENT event, LONG increment, BOOLEAN wait);
void KeClearEvent(PKEVENT event);
LONG KeResetEvent(PKEVENT event);
LONG KeReadStateEvent(PKEVENT event);

struct KMUTEX {
    DISPATCHER_HEADER Header;
    std::atomic<std::uintptr_t> Owner{0};
    LONG Recursion = 0;
    int Rank = 0;  // lock-order rank (kernel::SetLockRank), 0 when unranked
};
using PKMUTEX = KMUTEX*;

void KeInitializeMutex(PKMUTEX mutex, ULONG level);
LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN wait);
LONG KeReadStateMutex(PKMUTEX mutex);

enum KWAIT_REASON { Executive = 0, UserRequest = 6 };
enum KPROCESSOR_MODE { KernelMode = 0, UserMode = 1 };

// Waits on an event, mutex or timer. Timeout: null waits forever; 0 tests and returns; negative is a relative
// time in 100 ns units. Answers STATUS_SUCCESS or STATUS_TIMEOUT. At DISPATCH_LEVEL or above only a zero
// time-out is allowed: anything else is a bug check, whether or not the object is signalled.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               LARGE_INTEGER* timeout);

// Busy wait of the given microseconds (a Pause() in deterministic mode).
void KeStallExecutionProcessor(ULONG microseconds);
// The pause instruction of a polling loop.
void YieldProcessor();
ULONGLONG KeQueryInterruptTime();

inline LONG InterlockedIncrement(volatile LONG* p) {
    return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(volatile LONG* p) {
    return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(volatile LONG* p, LONG v) {
    return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(volatile LONG* p, LONG v) {
    return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline LONG InterlockedOr(volatile LONG* p, LONG v) {
    return __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedAnd(volatile LONG* p, LONG v) {
    return __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST);
}

namespace kernel {
// Identity of the running thread for lock ownership.
std::uintptr_t CurrentThreadToken();
// The spin lock of an interrupt object, taken at the caller's (raised) level by the ISR dispatch and
// KeSynchronizeExecution.
void AcquireInterruptLock(PKSPIN_LOCK lock);
void ReleaseInterruptLock(PKSPIN_LOCK lock);
// Wakes threads blocked in KeWaitForSingleObject (threaded mode) after a dispatcher object changed.
void NotifyWaiters();
}  // namespace kernel
