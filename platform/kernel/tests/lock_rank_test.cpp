#include <gtest/gtest.h>

#include <mutex>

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

TEST_F(LockRankTest, AnInversionLeavesTheLevelAndTheHeldSetAsTheyWere) {
    KIRQL a, b;
    KeAcquireSpinLock(&inner, &a);
    EXPECT_THROW(KeAcquireSpinLock(&middle, &b), kernel::KernelFault);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    EXPECT_FALSE(KeSpinLockHeld(&middle));
    EXPECT_EQ(kernel::HeldRankedLocks(), 1);
    // A driver's lock held while calling the kernel ranks below every lock of the kernel.
    ExFreePool(ExAllocatePoolWithTag(NonPagedPool, 8, 0x74736554));  // 'tseT'
    KeReleaseSpinLock(&inner, a);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(kernel::HeldRankedLocks(), 0);
}

TEST_F(LockRankTest, ADriverRankOutsideItsRangeIsABugCheck) {
    EXPECT_THROW(kernel::SetLockRank(&middle, -1), kernel::KernelFault);
    EXPECT_THROW(kernel::SetLockRank(&middle, kernel::lock_rank::kFirstKernelRank), kernel::KernelFault);
    kernel::SetLockRank(&middle, kernel::kUnranked);
}

// The kernel's own host locks take part in the same order.
TEST(KernelLockOrder, RisingRanksPassAndAnInversionOrEqualRankIsABugCheckBeforeBlocking) {
    kernel::RankedMutex low(10, "low");
    kernel::RankedMutex high(20, "high");
    kernel::RankedMutex twin(20, "twin");
    {
        std::lock_guard a(low);
        std::lock_guard b(high);
        EXPECT_EQ(kernel::HeldRankedLocks(), 2);
        EXPECT_THROW(std::lock_guard c(twin), kernel::KernelFault);
    }
    {
        std::lock_guard b(high);
        EXPECT_THROW(std::lock_guard a(low), kernel::KernelFault);
    }
    EXPECT_EQ(kernel::HeldRankedLocks(), 0);  // a refused lock leaves nothing behind
    // Released out of order, the rest still counts.
    low.lock();
    high.lock();
    low.unlock();
    EXPECT_EQ(kernel::HeldRankedLocks(), 1);
    EXPECT_THROW(std::lock_guard b(twin), kernel::KernelFault);
    high.unlock();
}

}  // namespace
