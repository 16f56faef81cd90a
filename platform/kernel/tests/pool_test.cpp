/*
 * Checks the pool's bookkeeping by tag: live blocks are counted under their tag, freeing with a
 * different tag is a fault, and a requested failure is used up by the next allocation with that
 * tag.
 */
#include <gtest/gtest.h>

#include "platform/kernel/testing/deterministic_kernel.h"
#include "platform/kernel/wdm.h"

namespace {

TEST(Pool, TagAccountingShowsLeaksAndCatchesWrongTags) {
    kernel::testing::DeterministicKernel k;
    constexpr ULONG kTag = PoolTag("TEST");
    EXPECT_EQ(kTag, 0x54534554u);  // bytes T E S T in memory
    auto before = kernel::PoolLiveCount(kTag);
    void* a = ExAllocatePoolWithTag(NonPagedPool, 64, kTag);
    void* b = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(kernel::PoolLiveCount(kTag), before + 2);
    ExFreePoolWithTag(a, kTag);
    EXPECT_EQ(kernel::PoolLiveCount(kTag), before + 1);
    // The fault leaves b allocated, so the untagged free below can still release it and bring the
    // count back to its start.
    EXPECT_THROW(ExFreePoolWithTag(b, PoolTag("OTHR")), kernel::KernelFault);
    ExFreePool(b);
    EXPECT_EQ(kernel::PoolLiveCount(kTag), before);
}

TEST(Pool, InjectedFailures) {
    kernel::testing::DeterministicKernel k;
    constexpr ULONG kTag = PoolTag("FAIL");
    kernel::PoolFailNext(kTag, 1);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, kTag), nullptr);
    void* p = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
    EXPECT_NE(p, nullptr);
    ExFreePoolWithTag(p, kTag);
}

}  // namespace
