/*
 * Checks when a queued work item runs and how long it holds its device, on a kernel where the test
 * decides when items run. The base fixture loads a driver and creates a device, and the derived
 * one adds the deterministic kernel. Tests queue a routine that records its surroundings in a
 * Calls object, then compare the record with the device's reference count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/kernel/live_counts.h"
#include "platform/kernel/testing/deterministic_kernel.h"
#include "platform/kernel/wdm.h"

namespace {

struct Calls {
    std::atomic<int> count{0};
    // Starts at HIGH_LEVEL so that the check for PASSIVE_LEVEL cannot pass unless the routine has
    // stored a level.
    std::atomic<KIRQL> irql{HIGH_LEVEL};
    std::atomic<std::thread::id> thread;
    std::atomic<LONG> referencesDuring{0};
    PIO_WORKITEM freeSelf = nullptr;
};

void Routine(PDEVICE_OBJECT device, PVOID context) {
    auto& run = *static_cast<Calls*>(context);
    run.irql = KeGetCurrentIrql();
    run.thread = std::this_thread::get_id();
    run.referencesDuring = std::atomic_ref<LONG>(device->ReferenceCount).load();
    // Set only for an item's last run, since the item must not be queued or freed again
    // afterwards.
    if (run.freeSelf) {
        IoFreeWorkItem(run.freeSelf);
    }
    run.count++;
}

class WorkItemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(kernel::LoadedDriver::Load(
                      L"worker", [](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }, driver),
                  STATUS_SUCCESS);
        ASSERT_EQ(IoCreateDevice(driver->Object(), 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
                  STATUS_SUCCESS);
    }
    void TearDown() override {
        IoDeleteDevice(device);
        driver->Unload();
        EXPECT_EQ(kernel::CurrentLiveCounts(), kernel::LiveCounts{});
    }
    std::unique_ptr<kernel::LoadedDriver> driver;
    PDEVICE_OBJECT device = nullptr;
};

class DeterministicWorkItem : public WorkItemTest {
  protected:
    // As a member it exists before SetUp and until after TearDown, so the driver and device live
    // entirely within this kernel.
    kernel::testing::DeterministicKernel k;
};

TEST_F(DeterministicWorkItem, RunsFromTheTopLoopNeverInsideABusyWait) {
    Calls run;
    PIO_WORKITEM item = IoAllocateWorkItem(device);
    IoQueueWorkItem(item, Routine, DelayedWorkQueue, &run);
    // The three refused calls must leave the queued item intact: it still runs exactly once below.
    EXPECT_THROW(IoQueueWorkItem(item, Routine, DelayedWorkQueue, &run), kernel::KernelFault);
    EXPECT_THROW(IoDeleteDevice(device), kernel::KernelFault);  // an item is queued
    EXPECT_THROW(IoFreeWorkItem(item), kernel::KernelFault);
    // Busy waits and a DPC pass leave it queued.
    KeStallExecutionProcessor(500);
    for (int i = 0; i < 10; ++i) {
        YieldProcessor();
        k.Exec().Pause();
    }
    EXPECT_EQ(run.count, 0);
    k.Exec().RunPending();
    EXPECT_EQ(run.count, 1);
    EXPECT_EQ(run.irql, PASSIVE_LEVEL);
    EXPECT_EQ(run.referencesDuring, 1);  // the device is held while the routine runs
    EXPECT_EQ(device->ReferenceCount, 0);
    // Queued again, it runs from RunFor and from RunUntilIdle too; freeing itself in the routine is fine.
    IoQueueWorkItem(item, Routine, DelayedWorkQueue, &run);
    k.RunFor(std::chrono::milliseconds(1));
    EXPECT_EQ(run.count, 2);
    // From here the routine owns the item, which is why the test ends without a free of its own.
    run.freeSelf = item;
    IoQueueWorkItem(item, Routine, CriticalWorkQueue, &run);
    EXPECT_TRUE(k.Exec().RunUntilIdle());
    EXPECT_EQ(run.count, 3);
}

TEST_F(DeterministicWorkItem, QueuedItemsOfAResetAreDroppedWithTheirReferences) {
    Calls run;
    PIO_WORKITEM item = IoAllocateWorkItem(device);
    IoQueueWorkItem(item, Routine, DelayedWorkQueue, &run);
    // Drops the item from the queue without running it and gives back its device reference. The
    // item's memory still belongs to the test, and freeing it no longer faults because it is not
    // queued.
    kernel::ResetWorkItems();
    EXPECT_EQ(run.count, 0);
    EXPECT_EQ(device->ReferenceCount, 0);
    IoFreeWorkItem(item);
}

}  // namespace
