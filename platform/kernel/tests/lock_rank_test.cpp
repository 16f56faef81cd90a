#include <gtest/gtest.h>

#include "platform/kernel/testing/deterministic_kernel.h"
#include "platform/kernel/wdm.h"

namespace {

class LockRankTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KeInitializeMutex(&outer, 0);
        KeInitializeSpinLock(&middle);
        KeInitializeSpinLock(&inner);
        KeInitializeSpinLock(&sameAsInner);
        KeInitializeSpinLock(&unranked);
        kernel::SetLockRank(&outer, 10);
        kernel::SetLockRank(&middle, 20);
        kernel::SetLockRank(&inner, 30);
        kernel::SetLockRank(&sameAsInner, 30);
    }
    void Wait(PKMUTEX m) { KeWaitForSingleObject(m, Executive, KernelMode, FALSE, nullptr); }

    kernel::testing::DeterministicKernel k;
    KMUTEX outer;
    KSPIN_LOCK middle, inner, sameAsInner, unranked;
};

TEST_F(LockRankTest, RisingOrderAndUnrankedLocksPass) {
    Wait(&outer);
    Wait(&outer);  // recursion of a held mutex is not a nesting
    KIRQL a, b, c;
    KeAcquireSpinLock(&middle, &a);
    KeAcquireSpinLock(&unranked, &b);
    KeAcquireSpinLock(&inner, &c);
    KeReleaseSpinLock(&inner, c);
    KeReleaseSpinLock(&unranked, b);
    KeReleaseSpinLock(&middle, a);
    KeReleaseMutex(&outer, FALSE);
    KeReleaseMutex(&outer, FALSE);
    // Released in any order, the next round starts clean.
    KeAcquireSpinLock(&inner, &a);
    KeReleaseSpinLock(&inner, a);
}

TEST_F(LockRankTest, InversionAndEqualRanksAreBugChecks) {
    KIRQL a, b;
    KeAcquireSpinLock(&inner, &a);
    EXPECT_THROW(KeAcquireSpinLock(&middle, &b), kernel::KernelFault);
    KeLowerIrql(DISPATCH_LEVEL);
    EXPECT_THROW(KeAcquireSpinLock(&sameAsInner, &b), kernel::KernelFault);
    KeLowerIrql(DISPATCH_LEVEL);
    KeReleaseSpinLock(&inner, a);

    KeAcquireSpinLock(&middle, &a);
    KeLowerIrql(PASSIVE_LEVEL);  // only to reach the wait; the rank check comes first
    EXPECT_THROW(Wait(&outer), kernel::KernelFault);
    EXPECT_EQ(KeReadStateMutex(&outer), 1);  // not taken
    KeRaiseIrql(DISPATCH_LEVEL, &b);
    KeReleaseSpinLock(&middle, a);
}

KSPIN_LOCK* gDpcLock = nullptr;
bool gDpcRan = false;
void TakeLock(PKDPC, PVOID, PVOID, PVOID) {
    KeAcquireSpinLockAtDpcLevel(gDpcLock);
    KeReleaseSpinLockFromDpcLevel(gDpcLock);
    gDpcRan = true;
}

TEST_F(LockRankTest, ADpcDoesNotNestInTheThreadItInterrupted) {
    KSPIN_LOCK low;  // ranked below the mutex the interrupted thread holds
    KeInitializeSpinLock(&low);
    kernel::SetLockRank(&low, 5);
    gDpcLock = &low;
    KDPC dpc;
    KeInitializeDpc(&dpc, TakeLock, nullptr);
    Wait(&outer);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    KeStallExecutionProcessor(100);  // the DPC runs inside this busy wait, holding nothing of its own
    EXPECT_TRUE(gDpcRan);
    KeReleaseMutex(&outer, FALSE);
}

}  // namespace
