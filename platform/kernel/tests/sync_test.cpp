/*
 * Checks spin locks, mutexes, events, waits and interlocked operations against the interrupt level
 * rules, on a kernel whose time is virtual. Each fixture test gets its own deterministic kernel,
 * so time-outs and stalls move its clock and need no real waiting. Broken rules show up as
 * KernelFault exceptions, after which a test can go on to check that the level and the lock are
 * unchanged. The last tests make runs that would never end and expect an exception from them.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/kernel/testing/deterministic_kernel.h"
#include "platform/kernel/wdm.h"

namespace {

using namespace std::chrono_literals;

class SyncTest : public ::testing::Test {
  protected:
    kernel::testing::DeterministicKernel k;
};

TEST_F(SyncTest, SpinLockRaisesAndRestoresIrql) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    ASSERT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_TRUE(KeSpinLockHeld(&lock));
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_FALSE(KeSpinLockHeld(&lock));
}

TEST_F(SyncTest, SpinLockTakenAtDispatchReleasesBackToDispatch) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // Two saved levels are needed: old brings the lock back to DISPATCH_LEVEL, and entry is the
    // only record of the level before the raise.
    KIRQL entry, old;
    KeRaiseIrql(DISPATCH_LEVEL, &entry);
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(old, DISPATCH_LEVEL);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    EXPECT_FALSE(KeSpinLockHeld(&lock));
    KeLowerIrql(entry);
}

// Each rule of the level is a bug check, and the failing call leaves the level where it was.
TEST_F(SyncTest, LevelRulesAreBugChecksThatLeaveTheLevelAsItWas) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // Signalled from the start, so the waits below could be satisfied at once. They must fault all
    // the same, which shows that the level is checked whatever the state of the object.
    KEVENT signalled;
    KeInitializeEvent(&signalled, NotificationEvent, TRUE);
    LARGE_INTEGER oneMs = RelativeMs(1);
    LARGE_INTEGER zero{};
    // level is where the loop puts the processor before it runs call, and name identifies the row
    // in a failure message.
    struct Rule {
        const char* name;
        KIRQL level;
        std::function<void()> call;
    };
    const Rule rules[] = {
        {"KeAcquireSpinLock at DIRQL", DIRQL_BASE,
         [&] {
             KIRQL o;
             KeAcquireSpinLock(&lock, &o);
         }},
        {"KeAcquireSpinLockAtDpcLevel at DIRQL", DIRQL_BASE, [&] { KeAcquireSpinLockAtDpcLevel(&lock); }},
        {"pool above DISPATCH", DIRQL_BASE, [] { ExAllocatePoolWithTag(NonPagedPool, 16, PoolTag("Test")); }},
        {"timed wait at DISPATCH, object signalled", DISPATCH_LEVEL,
         [&] { KeWaitForSingleObject(&signalled, Executive, KernelMode, FALSE, &oneMs); }},
        {"endless wait at DISPATCH", DISPATCH_LEVEL,
         [&] { KeWaitForSingleObject(&signalled, Executive, KernelMode, FALSE, nullptr); }},
        {"mapping I/O space above DISPATCH", DIRQL_BASE,
         [] { MmMapIoSpace(PHYSICAL_ADDRESS{}, 4, MmNonCached); }},
        {"connecting an interrupt at DISPATCH", DISPATCH_LEVEL,
         [] {
             PKINTERRUPT obj;
             IoConnectInterrupt(
                 &obj, [](PKINTERRUPT, PVOID) -> BOOLEAN { return FALSE; }, nullptr, nullptr, 40, DIRQL_BASE,
                 DIRQL_BASE, LevelSensitive, TRUE, 1, FALSE);
         }},
    };
    for (const Rule& rule : rules) {
        KIRQL old;
        // Each rule is entered from the same starting level. Since the faulting call must not
        // change the level, old is still the right value to lower to afterwards.
        KeRaiseIrql(rule.level, &old);
        EXPECT_THROW(rule.call(), kernel::KernelFault) << rule.name;
        EXPECT_EQ(KeGetCurrentIrql(), rule.level) << rule.name;
        EXPECT_FALSE(KeSpinLockHeld(&lock)) << rule.name;
        KeLowerIrql(old);
    }
    // A zero time-out only tests the object: allowed at DISPATCH.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(KeWaitForSingleObject(&signalled, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    KeLowerIrql(old);
}

TEST_F(SyncTest, LockRuleBreachesAreBugChecks) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    EXPECT_THROW(KeAcquireSpinLockAtDpcLevel(&lock), kernel::KernelFault);  // at PASSIVE
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    // The lock is already held here, so really spinning for it would never end. The fault takes
    // the place of that deadlock.
    EXPECT_THROW(KeAcquireSpinLockAtDpcLevel(&lock), kernel::KernelFault);  // recursive acquire
    KIRQL again;
    EXPECT_THROW(KeAcquireSpinLock(&lock, &again), kernel::KernelFault);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    // Released with old from the successful acquire. The failed one gives no level to restore, so
    // again is not used.
    KeReleaseSpinLock(&lock, old);
    EXPECT_THROW(KeReleaseSpinLockFromDpcLevel(&lock), kernel::KernelFault);  // not owned
}

TEST_F(SyncTest, MutexZeroWaitAndRecursion) {
    KMUTEX m;
    KeInitializeMutex(&m, 0);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);  // same owner
    KeReleaseMutex(&m, FALSE);
    // The state is 1 when free and drops by one with each acquire. Two acquires bring it to -1,
    // the first release to 0, which is still owned, and the second to 1. A third release has no
    // owner and faults.
    EXPECT_EQ(KeReadStateMutex(&m), 0);
    KeReleaseMutex(&m, FALSE);
    EXPECT_EQ(KeReadStateMutex(&m), 1);
    EXPECT_THROW(KeReleaseMutex(&m, FALSE), kernel::KernelFault);
}

TEST_F(SyncTest, EventKindsAndTimedWaitOnVirtualClock) {
    KEVENT notification, sync;
    KeInitializeEvent(&notification, NotificationEvent, TRUE);
    KeInitializeEvent(&sync, SynchronizationEvent, TRUE);
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&notification), 1);  // stays signalled
    EXPECT_EQ(KeWaitForSingleObject(&sync, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&sync), 0);  // auto-reset

    LARGE_INTEGER timeout = RelativeMs(50);
    auto start = k.Clock().Now();
    // The wait above consumed the synchronization event, so nothing can satisfy this one. The 50
    // ms pass on the virtual clock.
    EXPECT_EQ(KeWaitForSingleObject(&sync, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
    EXPECT_GE(k.Clock().Now() - start, 50ms);

    k.Clock().ScheduleAfter(5ms, [&] { KeSetEvent(&sync, 0, FALSE); });
    // This wait has no time-out, so it ends only if waiting itself moves the clock on to the
    // callback due in 5 ms.
    EXPECT_EQ(KeWaitForSingleObject(&sync, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
}

TEST_F(SyncTest, WaitingAboveApcLevelIsABugCheck) {
    KEVENT e;
    KeInitializeEvent(&e, NotificationEvent, FALSE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    LARGE_INTEGER timeout = RelativeMs(1);
    EXPECT_THROW(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &timeout), kernel::KernelFault);
    KeLowerIrql(old);
}

TEST_F(SyncTest, InterlockedOperations) {
    volatile LONG v = 5;
    // Increment and decrement return the new value, the exchange calls the old one. With v at 9,
    // the comparison with 8 leaves it alone and the one with 9 stores 1, yet both return 9.
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
    EXPECT_EQ(v, 1);
}

TEST_F(SyncTest, StallAdvancesVirtualTimeAndHangBoundStopsIt) {
    auto start = k.Clock().Now();
    // The argument is in microseconds, so 1000 is exactly 1 ms. Equality can be tested because the
    // time is virtual.
    KeStallExecutionProcessor(1000);
    EXPECT_EQ(k.Clock().Now() - start, 1ms);
    k.BoundRunTime(100ms);
    // A poll whose condition never comes true is a hang, reported instead of stuck.
    EXPECT_THROW(
        {
            for (;;) {
                YieldProcessor();
            }
        },
        kernel::HangDetected);
}

// Without any bound set by the test, a run that never ends still fails; so does a timer that re-arms itself
// at the same instant forever.
TEST_F(SyncTest, DeterministicRunsFailInsteadOfHanging) {
    // An hour of virtual time is more than a run may take by default, so this throws although the
    // test never called BoundRunTime.
    EXPECT_THROW(k.RunFor(std::chrono::hours(1)), kernel::HangDetected);

    kernel::testing::DeterministicKernel fresh;
    // The function captures itself by reference and so must outlive the run. It first fires at 1
    // ms and re-arms with no delay, so the clock never gets to the 2 ms that RunFor is waiting
    // for.
    std::function<void()> again = [&] { fresh.Clock().ScheduleAfter(0ns, again); };
    fresh.Clock().ScheduleAfter(1ms, again);
    EXPECT_THROW(fresh.RunFor(2ms), base::TimeStalled);
}

}  // namespace
