#include "platform/kernel/sync.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/clock.h"
#include "platform/kernel/executive.h"
#include "platform/kernel/lock_rank.h"

namespace kernel {

std::uintptr_t CurrentThreadToken() {
    static thread_local char marker;
    return reinterpret_cast<std::uintptr_t>(&marker);
}

namespace {
std::mutex gWaitMutex;
std::condition_variable gWaitCv;
}  // namespace

void NotifyWaiters() {
    { std::lock_guard lock(gWaitMutex); }
    gWaitCv.notify_all();
}

}  // namespace kernel

using kernel::CurrentThreadToken;

void KeInitializeSpinLock(PKSPIN_LOCK lock) {
    lock->Owner.store(0);
    lock->Rank = kernel::kUnranked;
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
    if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
        kernel::BugCheck("KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
    }
    const std::uintptr_t me = CurrentThreadToken();
    kernel::CheckLockRank(lock, lock->Rank);
    std::uintptr_t expected = 0;
    while (!lock->Owner.compare_exchange_weak(expected, me, std::memory_order_acquire)) {
        if (expected == me ||
            (expected != 0 && kernel::Executive::Get().Mode() == kernel::RunMode::Deterministic)) {
            kernel::BugCheck("spin lock deadlock: lock already held by this context");
        }
        expected = 0;
        std::this_thread::yield();
    }
    kernel::NoteRankedLockHeld(lock, lock->Rank);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) {
    if (lock->Owner.load() != CurrentThreadToken()) {
        kernel::BugCheck("SPIN_LOCK_NOT_OWNED");
    }
    kernel::NoteRankedLockReleased(lock, lock->Rank);
    lock->Owner.store(0, std::memory_order_release);
}

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
    KeRaiseIrql(std::max(KeGetCurrentIrql(), DISPATCH_LEVEL), oldIrql);
    KeAcquireSpinLockAtDpcLevel(lock);
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) {
    KeReleaseSpinLockFromDpcLevel(lock);
    KeLowerIrql(newIrql);
}

bool KeSpinLockHeld(const KSPIN_LOCK* lock) {
    return lock->Owner.load() != 0;
}

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    event->Header.Type = DispatcherEvent;
    event->Kind = type;
    event->Header.SignalState.store(state ? 1 : 0);
}

LONG KeSetEvent(PKEVENT event, LONG, BOOLEAN) {
    LONG previous = event->Header.SignalState.exchange(1);
    kernel::NotifyWaiters();
    return previous;
}

void KeClearEvent(PKEVENT event) {
    event->Header.SignalState.store(0);
}

LONG KeResetEvent(PKEVENT event) {
    return event->Header.SignalState.exchange(0);
}

LONG KeReadStateEvent(PKEVENT event) {
    return event->Header.SignalState.load();
}

void KeInitializeMutex(PKMUTEX mutex, ULONG) {
    mutex->Header.Type = DispatcherMutex;
    mutex->Header.SignalState.store(1);
    mutex->Owner.store(0);
    mutex->Recursion = 0;
    mutex->Rank = kernel::kUnranked;
}

LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN) {
    if (mutex->Owner.load() != CurrentThreadToken()) {
        kernel::BugCheck("MUTANT_NOT_OWNED");
    }
    if (--mutex->Recursion == 0) {
        kernel::NoteRankedLockReleased(mutex, mutex->Rank);
        mutex->Owner.store(0, std::memory_order_release);
        mutex->Header.SignalState.store(1);
        kernel::NotifyWaiters();
    }
    return 0;
}

LONG KeReadStateMutex(PKMUTEX mutex) {
    return mutex->Header.SignalState.load();
}

namespace {

// Takes the object when it is signalled; answers whether the wait is satisfied.
bool TrySatisfy(DISPATCHER_HEADER* header) {
    switch (header->Type) {
        case DispatcherEvent: {
            auto* event = reinterpret_cast<KEVENT*>(header);
            if (event->Kind == SynchronizationEvent) {
                LONG one = 1;
                return header->SignalState.compare_exchange_strong(one, 0);
            }
            return header->SignalState.load() != 0;
        }
        case DispatcherMutex: {
            auto* mutex = reinterpret_cast<KMUTEX*>(header);
            const std::uintptr_t me = CurrentThreadToken();
            std::uintptr_t expected = 0;
            if (mutex->Owner.compare_exchange_strong(expected, me) || expected == me) {
                if (expected == 0) {
                    kernel::NoteRankedLockHeld(mutex, mutex->Rank);
                }
                ++mutex->Recursion;
                header->SignalState.store(0);
                return true;
            }
            return false;
        }
        case DispatcherTimer:
            return header->SignalState.load() != 0;
        default:
            kernel::BugCheck("KeWaitForSingleObject on an object that is not a dispatcher object");
    }
}

}  // namespace

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, LARGE_INTEGER* timeout) {
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    if (header->Type == DispatcherMutex) {
        auto* mutex = static_cast<KMUTEX*>(object);
        if (mutex->Owner.load() != CurrentThreadToken()) {
            kernel::CheckLockRank(mutex, mutex->Rank);
        }
    }
    if (TrySatisfy(header)) {
        return STATUS_SUCCESS;
    }
    if (timeout && timeout->QuadPart == 0) {
        return STATUS_TIMEOUT;
    }
    if (KeGetCurrentIrql() > APC_LEVEL) {
        kernel::BugCheck("IRQL_NOT_LESS_OR_EQUAL: waiting with a time-out above APC_LEVEL");
    }
    base::Clock& clock = base::SystemClock();
    base::Duration deadline = base::Duration::max();
    if (timeout) {
        LONGLONG t = timeout->QuadPart;
        deadline = t < 0 ? clock.Now() + base::Duration(-t * 100) : base::Duration(t * 100);
    }
    auto& exec = kernel::Executive::Get();
    if (exec.Mode() == kernel::RunMode::Deterministic) {
        for (;;) {
            if (TrySatisfy(header)) {
                return STATUS_SUCCESS;
            }
            if (clock.Now() >= deadline) {
                return STATUS_TIMEOUT;
            }
            exec.Pause(std::chrono::microseconds(100));
        }
    }
    std::unique_lock lock(kernel::gWaitMutex);
    for (;;) {
        if (TrySatisfy(header)) {
            return STATUS_SUCCESS;
        }
        base::Duration now = clock.Now();
        if (now >= deadline) {
            return STATUS_TIMEOUT;
        }
        // Wake at least every millisecond: signals from other threads may race the predicate check.
        kernel::gWaitCv.wait_for(lock,
                                 std::min<base::Duration>(deadline - now, std::chrono::milliseconds(1)));
    }
}

void KeStallExecutionProcessor(ULONG microseconds) {
    auto& exec = kernel::Executive::Get();
    base::Clock& clock = base::SystemClock();
    const base::Duration end = clock.Now() + std::chrono::microseconds(microseconds);
    if (exec.Mode() == kernel::RunMode::Deterministic) {
        base::Duration left = end - clock.Now();
        while (left > base::Duration::zero()) {
            exec.Pause(std::min(left, kernel::Executive::kDefaultPause));
            left = end - clock.Now();
        }
        return;
    }
    while (clock.Now() < end) {
        exec.Pause();
    }
}

void YieldProcessor() {
    kernel::Executive::Get().Pause();
}

ULONGLONG KeQueryInterruptTime() {
    return base::SystemClock().InterruptTime();
}
