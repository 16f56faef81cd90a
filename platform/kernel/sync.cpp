/*
 * Implements spin locks, events, mutexes, waits and stalls on top of atomics, telling threads
 * apart by CurrentThreadToken. Spin locks loop on their Owner field, while waits go through
 * TrySatisfy, which takes the object if it can. Setting an event or fully releasing a mutex stores
 * the new state first and then calls NotifyWaiters, which wakes threads sleeping on the shared
 * gWaitCv. In deterministic mode waits do not sleep there but poll, calling the executive's Pause
 * between tries. Misuse such as a wrong IRQL or a release by a non-owner goes to BugCheck.
 */
#include "platform/kernel/sync.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/clock.h"
#include "platform/kernel/executive.h"
#include "platform/kernel/lock_rank.h"

namespace kernel {

// The address of a thread-local variable differs between live threads and is never 0, which leaves
// 0 free to mean "no owner" in the Owner fields.
std::uintptr_t CurrentThreadToken() {
    static thread_local char marker;
    return reinterpret_cast<std::uintptr_t>(&marker);
}

namespace {
RankedMutex gWaitMutex(lock_rank::kWaiters, "kernel waiters");
std::condition_variable_any gWaitCv;

const char* SpinLockName(const KSPIN_LOCK* lock) {
    return lock->Rank >= lock_rank::kFirstKernelRank ? "an interrupt object's spin lock" : "a spin lock";
}

}  // namespace

// Call this after storing the new state. A waiter holds gWaitMutex from its check until wait_for
// releases it, so passing through the mutex ensures that a waiter who saw the old state is already
// waiting when the notify comes.
void NotifyWaiters() {
    { std::lock_guard lock(gWaitMutex); }
    gWaitCv.notify_all();
}

// Takes the lock at whatever raised level the caller is at. Deterministic mode has one thread: a lock held by
// anyone else can never be released, so that is a deadlock as well.
void AcquireInterruptLock(PKSPIN_LOCK lock) {
    const std::uintptr_t me = CurrentThreadToken();
    // A relaxed load is enough: only this thread ever stores its own token, so it cannot miss that
    // it holds the lock.
    if (lock->Owner.load(std::memory_order_relaxed) == me) {
        BugCheck("spin lock deadlock: lock already held by this context");
    }
    CheckLockRank(lock, lock->Rank, SpinLockName(lock));
    std::uintptr_t expected = 0;
    while (!lock->Owner.compare_exchange_weak(expected, me, std::memory_order_acquire)) {
        // The weak exchange may fail spuriously with expected still 0, which does not mean that
        // someone holds the lock, so only a nonzero owner counts as a deadlock.
        if (expected != 0 && Executive::Get().Mode() == RunMode::Deterministic) {
            BugCheck("spin lock deadlock: lock held by a context that cannot run");
        }
        // A failed exchange writes the current owner into expected. Left there, the next try could
        // match that owner and take over a lock still held.
        expected = 0;
        std::this_thread::yield();
    }
    NoteRankedLockHeld(lock, lock->Rank);
}

void ReleaseInterruptLock(PKSPIN_LOCK lock) {
    if (lock->Owner.load() != CurrentThreadToken()) {
        BugCheck("SPIN_LOCK_NOT_OWNED");
    }
    // The bookkeeping comes before the store to Owner, while the lock still belongs to this
    // thread. The release store then makes the writes done under the lock visible to the next
    // acquirer.
    NoteRankedLockReleased(lock, lock->Rank);
    lock->Owner.store(0, std::memory_order_release);
}

}  // namespace kernel

using kernel::CurrentThreadToken;

void KeInitializeSpinLock(PKSPIN_LOCK lock) {
    lock->Owner.store(0);
    // Initialising also drops any rank, so a rank has to be assigned after this call.
    lock->Rank = kernel::kUnranked;
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
    // Exactly DISPATCH_LEVEL is required, and the message tells which side was missed.
    // AcquireInterruptLock has no such check and serves callers at higher levels.
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
        kernel::BugCheck(KeGetCurrentIrql() < DISPATCH_LEVEL
                             ? "IRQL_NOT_GREATER_OR_EQUAL: KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL"
                             : "IRQL_NOT_LESS_OR_EQUAL: a spin lock acquired above DISPATCH_LEVEL");
    }
    kernel::AcquireInterruptLock(lock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) {
    kernel::ReleaseInterruptLock(lock);
}

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        kernel::BugCheck("IRQL_NOT_LESS_OR_EQUAL: KeAcquireSpinLock above DISPATCH_LEVEL");
    }
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // A failed acquire can leave by exception. The IRQL is then put back before rethrowing, and
    // *oldIrql is written only on success.
    try {
        KeAcquireSpinLockAtDpcLevel(lock);
    } catch (...) {
        KeLowerIrql(old);
        throw;
    }
    *oldIrql = old;
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) {
    // Released before lowering, so the lock is never held below DISPATCH_LEVEL on this path.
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

// Returns the state before the call, nonzero if the event was already set. The priority increment
// and wait flag are ignored.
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
    // Only the owner gets here, so Recursion needs no atomic. After two acquisitions the first
    // release takes it from 2 to 1 and the mutex stays owned; the second reaches 0 and frees it.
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
            // The cast relies on Header sitting at the start of KEVENT, as it must for each object
            // passed to a wait.
            auto* event = reinterpret_cast<KEVENT*>(header);
            if (event->Kind == SynchronizationEvent) {
                // A synchronization event is consumed by the exchange from 1 to 0, so one set
                // satisfies one waiter. Other events are only read and stay signalled until
                // cleared.
                LONG one = 1;
                return header->SignalState.compare_exchange_strong(one, 0);
            }
            return header->SignalState.load() != 0;
        }
        case DispatcherMutex: {
            auto* mutex = reinterpret_cast<KMUTEX*>(header);
            const std::uintptr_t me = CurrentThreadToken();
            std::uintptr_t expected = 0;
            // Owner decides here, not SignalState. When the exchange fails, expected receives the
            // current owner; finding our own token means a recursive acquisition, which adds to
            // Recursion but is not noted as a newly held lock.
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
    // A zero timeout never blocks, so such a wait is allowed at DISPATCH_LEVEL and above. A null
    // timeout waits without limit.
    const bool poll = timeout && timeout->QuadPart == 0;
    if (!poll && KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        kernel::BugCheck("IRQL_NOT_LESS_OR_EQUAL: a wait that may block at DISPATCH_LEVEL or above");
    }
    if (header->Type == DispatcherMutex) {
        auto* mutex = static_cast<KMUTEX*>(object);
        // The rank is checked before the first try, so a wait in the wrong order is examined even
        // when the mutex is free. A recursive acquisition is exempt, as the mutex is already held.
        if (mutex->Owner.load() != CurrentThreadToken()) {
            kernel::CheckLockRank(mutex, mutex->Rank);
        }
    }
    if (TrySatisfy(header)) {
        return STATUS_SUCCESS;
    }
    if (poll) {
        return STATUS_TIMEOUT;
    }
    base::Clock& clock = base::SystemClock();
    base::Duration deadline = base::Duration::max();
    if (timeout) {
        LONGLONG t = timeout->QuadPart;
        // Negative timeouts are relative, positive ones are absolute on this clock. For example,
        // -10000 gives the current time plus 1000000 Duration units.
        deadline = t < 0 ? clock.Now() + base::Duration(-t * 100) : base::Duration(t * 100);
    }
    auto& exec = kernel::Executive::Get();
    if (exec.Mode() == kernel::RunMode::Deterministic) {
        for (;;) {
            // The object is tried before the deadline is tested, so a signal that arrives during
            // the last pause still wins over the timeout.
            if (TrySatisfy(header)) {
                return STATUS_SUCCESS;
            }
            if (clock.Now() >= deadline) {
                return STATUS_TIMEOUT;
            }
            exec.Pause(std::chrono::microseconds(100));
        }
    }
    // Held while testing the object and given up only inside wait_for, which is what NotifyWaiters
    // relies on.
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
            // Each pause is cut to the time left, so the last one does not ask for more than
            // remains. The remainder is then read from the clock again rather than computed from
            // the requested pause.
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
