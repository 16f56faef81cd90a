// Work items on the system worker threads, queued from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/kernel/executive.h"
#include "platform/kernel/live_counts.h"
#include "platform/kernel/wdm.h"

namespace {

using namespace std::chrono_literals;

// Shared by the worker threads, which may run items in parallel: the counters are atomic, while
// the set needs the mutex. Breaches are counted here and checked later on the test's own thread.
struct Tally {
    std::atomic<int> ran{0};
    std::atomic<int> notPassive{0};
    std::atomic<int> unreferenced{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
};

struct Job {
    Tally* tally;
    PIO_WORKITEM item;
};

// Takes over the Job that the queuer released and frees the work item from inside its own routine.
// ran must go up last: once the test sees the full count it reads the other fields and may destroy
// the tally.
void CountAndFree(PDEVICE_OBJECT device, PVOID context) {
    std::unique_ptr<Job> job(static_cast<Job*>(context));
    Tally& t = *job->tally;
    t.notPassive += KeGetCurrentIrql() == PASSIVE_LEVEL ? 0 : 1;
    // ReferenceCount is a plain LONG that other threads change while they queue items, so it is
    // read through an atomic_ref.
    t.unreferenced += std::atomic_ref<LONG>(device->ReferenceCount).load() > 0 ? 0 : 1;
    {
        std::lock_guard lock(t.mutex);
        t.threads.insert(std::this_thread::get_id());
    }
    IoFreeWorkItem(job->item);
    ++t.ran;
}

// Real threads: waiting real time is what this test is about.
template <class Done>
bool WaitFor(Done done, std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(200us);
    }
    return true;
}

class ThreadedWorkItems : public ::testing::Test {
  protected:
    void SetUp() override {
        kernel::Executive::Get().StartThreaded();
        ASSERT_EQ(kernel::LoadedDriver::Load(
                      L"worker", [](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }, driver),
                  STATUS_SUCCESS);
        ASSERT_EQ(IoCreateDevice(driver->Object(), 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
                  STATUS_SUCCESS);
    }
    void TearDown() override {
        // A routine can have reported its result while its device reference is still held, so the
        // count must fall to zero before the device is deleted.
        EXPECT_TRUE(WaitFor([&] { return std::atomic_ref<LONG>(device->ReferenceCount).load() == 0; }, 30s));
        IoDeleteDevice(device);
        driver->Unload();
        kernel::Executive::Get().Reset();
        EXPECT_EQ(kernel::CurrentLiveCounts(), kernel::LiveCounts{});
    }
    std::unique_ptr<kernel::LoadedDriver> driver;
    PDEVICE_OBJECT device = nullptr;
};

TEST_F(ThreadedWorkItems, ItemsQueuedFromManyThreadsEachRunOnceOnAWorkerAtPassive) {
    constexpr int kQueuers = 4;
    constexpr int kPerQueuer = 500;
    Tally tally;
    std::vector<std::thread> queuers;
    std::set<std::thread::id> queuerIds;
    for (int q = 0; q < kQueuers; ++q) {
        queuers.emplace_back([&, q] {
            for (int i = 0; i < kPerQueuer; ++i) {
                auto job = std::make_unique<Job>(Job{&tally, IoAllocateWorkItem(device)});
                KIRQL old = PASSIVE_LEVEL;
                // Half of the items take each path: queuer 0 raises the level for i = 0, 2, 4 and
                // queuer 1 for i = 1, 3, 5.
                const bool fromDispatch = (q + i) % 2 == 0;  // as a DPC would queue it
                if (fromDispatch) {
                    KeRaiseIrql(DISPATCH_LEVEL, &old);
                }
                // Copied out first because argument order is unspecified: release() could empty
                // job before job->item is read.
                PIO_WORKITEM item = job->item;
                IoQueueWorkItem(item, CountAndFree, DelayedWorkQueue, job.release());
                if (fromDispatch) {
                    KeLowerIrql(old);
                }
            }
        });
        // The id is taken before join(), after which get_id() no longer names the thread.
        queuerIds.insert(queuers.back().get_id());
    }
    for (auto& t : queuers) {
        t.join();
    }
    ASSERT_TRUE(WaitFor([&] { return tally.ran.load() == kQueuers * kPerQueuer; }, 60s)) << tally.ran.load();
    EXPECT_EQ(tally.notPassive.load(), 0);
    EXPECT_EQ(tally.unreferenced.load(), 0);
    // No lock is needed here: each routine inserts its id before it raises ran, and ran has
    // reached 4 * 500 = 2000.
    for (std::thread::id id : tally.threads) {
        EXPECT_EQ(queuerIds.count(id), 0u);
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

// A worker is a thread of its own: an item may block at PASSIVE_LEVEL until a later item releases it.
TEST_F(ThreadedWorkItems, AnItemMayWaitForALaterOne) {
    struct Pair {
        KEVENT released;
        std::atomic<bool> firstDone{false};
        PIO_WORKITEM first;
        PIO_WORKITEM second;
    } pair;
    KeInitializeEvent(&pair.released, NotificationEvent, FALSE);
    pair.first = IoAllocateWorkItem(device);
    pair.second = IoAllocateWorkItem(device);
    IoQueueWorkItem(
        pair.first,
        [](PDEVICE_OBJECT, PVOID c) {
            auto* p = static_cast<Pair*>(c);
            LARGE_INTEGER bound;
            // Negative means relative, in units of 100 ns: 30 * 10'000'000 is 30 seconds. If the
            // second item never runs, the wait times out and firstDone stays false, so the test
            // fails and the worker is not blocked forever.
            bound.QuadPart = -30LL * 10'000'000;
            if (KeWaitForSingleObject(&p->released, Executive, KernelMode, FALSE, &bound) == STATUS_SUCCESS) {
                p->firstDone = true;
            }
        },
        DelayedWorkQueue, &pair);
    IoQueueWorkItem(
        pair.second, [](PDEVICE_OBJECT, PVOID c) { KeSetEvent(&static_cast<Pair*>(c)->released, 0, FALSE); },
        DelayedWorkQueue, &pair);
    ASSERT_TRUE(WaitFor([&] { return pair.firstDone.load(); }, 60s));
    // firstDone is set inside the routine, so the first item may still be finishing. The items are
    // freed, and pair leaves the stack, only after the device references are gone.
    EXPECT_TRUE(WaitFor([&] { return std::atomic_ref<LONG>(device->ReferenceCount).load() == 0; }, 30s));
    IoFreeWorkItem(pair.first);
    IoFreeWorkItem(pair.second);
}

}  // namespace
