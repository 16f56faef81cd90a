/*
 * Runs driver routines later at PASSIVE_LEVEL through one process-wide first-in, first-out queue.
 * Queueing marks the item, references its device, counts it there and appends it; RunItem undoes
 * those steps around the routine call. In threaded mode worker threads started by the first
 * queueing feed RunItem, otherwise RunQueuedWorkItems does so on its caller's thread.
 * ResetWorkItems joins the workers before it drops what is left.
 */
#include "platform/kernel/work_item.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/device_record.h"
#include "platform/kernel/executive.h"
#include "platform/kernel/lock_rank.h"

struct IO_WORKITEM {
    PDEVICE_OBJECT Device = nullptr;
    PIO_WORKITEM_ROUTINE Routine = nullptr;
    PVOID Context = nullptr;
    // Set from queueing until just before the routine starts, not until it returns, so a routine
    // may requeue or free its own item.
    std::atomic<bool> Queued{false};
};

namespace kernel {
namespace {

constexpr int kWorkerThreads = 2;

// The mutex guards items, workers and stopping.
struct WorkQueue {
    RankedMutex mutex{lock_rank::kWorkQueue, "work queue"};
    // The _any form is needed because std::condition_variable waits only on a std::mutex, not on a
    // RankedMutex.
    std::condition_variable_any wake;
    std::deque<PIO_WORKITEM> items;
    std::vector<std::thread> workers;
    bool stopping = false;
};

// Never destroyed: the executive's own teardown stops the workers.
WorkQueue& Queue() {
    static auto* queue = new WorkQueue;
    return *queue;
}

// Counts items allocated and not yet freed, whether queued or idle.
std::atomic<std::int64_t> gLiveItems{0};

// Runs one dequeued item; its device reference goes when the routine has returned.
void RunItem(PIO_WORKITEM item) {
    // Copied before Queued is cleared: from then on the item may be requeued with another routine
    // and context, or freed.
    PDEVICE_OBJECT device = item->Device;
    PIO_WORKITEM_ROUTINE routine = item->Routine;
    PVOID context = item->Context;
    AddQueuedWorkItem(device, -1);
    item->Queued.store(false);
    routine(device, context);  // may free the item
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        BugCheck("a work item routine returned above PASSIVE_LEVEL");
    }
    ObDereferenceObject(device);
}

void WorkerLoop() {
    WorkQueue& q = Queue();
    std::unique_lock lock(q.mutex);
    for (;;) {
        q.wake.wait(lock, [&] { return q.stopping || !q.items.empty(); });
        // Tested before the items, so a stopping worker leaves the rest of the queue for
        // ResetWorkItems to drop.
        if (q.stopping) {
            return;
        }
        PIO_WORKITEM item = q.items.front();
        q.items.pop_front();
        // Routines run without the lock, so they can queue items themselves and the other worker
        // can go on taking them.
        lock.unlock();
        RunItem(item);
        lock.lock();
    }
}

void StartWorkersLocked(WorkQueue& q) {
    if (!q.workers.empty()) {
        return;
    }
    q.stopping = false;
    for (int i = 0; i < kWorkerThreads; ++i) {
        q.workers.emplace_back(WorkerLoop);
    }
}

}  // namespace

// Takes the whole queue in one swap. An item queued by a routine of this batch waits for the next
// call, so a routine that requeues itself cannot keep this loop going forever.
bool RunQueuedWorkItems() {
    WorkQueue& q = Queue();
    std::deque<PIO_WORKITEM> batch;
    {
        std::lock_guard lock(q.mutex);
        batch.swap(q.items);
    }
    for (PIO_WORKITEM item : batch) {
        RunItem(item);
    }
    return !batch.empty();
}

bool WorkItemsQueued() {
    WorkQueue& q = Queue();
    std::lock_guard lock(q.mutex);
    return !q.items.empty();
}

void ResetWorkItems() {
    WorkQueue& q = Queue();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(q.mutex);
        q.stopping = true;
        // Moved out under the lock but joined without it: a worker needs the mutex to see stopping
        // and to come back from RunItem.
        workers.swap(q.workers);
    }
    q.wake.notify_all();
    for (std::thread& t : workers) {
        t.join();
    }
    std::deque<PIO_WORKITEM> dropped;
    {
        std::lock_guard lock(q.mutex);
        dropped.swap(q.items);
        q.stopping = false;
    }
    // Undoes the queueing without running the routine. The items themselves are not deleted; their
    // owners still have to free them.
    for (PIO_WORKITEM item : dropped) {
        AddQueuedWorkItem(item->Device, -1);
        item->Queued.store(false);
        ObDereferenceObject(item->Device);
    }
}

std::int64_t LiveWorkItems() {
    return gLiveItems.load();
}

}  // namespace kernel

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT device) {
    if (!device) {
        return nullptr;
    }
    auto* item = new IO_WORKITEM;
    // Not referenced here; the device gets a reference only while the item is queued.
    item->Device = device;
    kernel::gLiveItems.fetch_add(1);
    return item;
}

void IoFreeWorkItem(PIO_WORKITEM item) {
    if (item->Queued.load()) {
        kernel::BugCheck("IoFreeWorkItem of a work item that is still queued");
    }
    delete item;
    kernel::gLiveItems.fetch_sub(1);
}

// The queue type is ignored: items of every type share the one queue.
void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE, PVOID context) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        kernel::BugCheck("IoQueueWorkItem above DISPATCH_LEVEL");
    }
    if (!routine) {
        kernel::BugCheck("IoQueueWorkItem without a routine");
    }
    bool expected = false;
    // Claims the item before its fields are written, so of two racing calls one wins and a queued
    // item's routine and context are never overwritten.
    if (!item->Queued.compare_exchange_strong(expected, true)) {
        kernel::BugCheck("IoQueueWorkItem of a work item that is already queued");
    }
    item->Routine = routine;
    item->Context = context;
    // Must come before the push: a worker may run the item and drop this reference before the call
    // here returns.
    ObReferenceObject(item->Device);
    kernel::AddQueuedWorkItem(item->Device, 1);
    kernel::WorkQueue& q = kernel::Queue();
    {
        std::lock_guard lock(q.mutex);
        q.items.push_back(item);
        if (kernel::Executive::Get().Mode() == kernel::RunMode::Threaded) {
            kernel::StartWorkersLocked(q);
        }
    }
    q.wake.notify_one();
}
