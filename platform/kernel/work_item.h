#pragma once
// Work items: a routine run later at PASSIVE_LEVEL, standing for a system worker thread. The device stays
// referenced from queueing until the routine returns. Threaded mode runs them on system worker threads;
// deterministic mode only from the executive's top loop (RunFor, RunUntil, RunPending, RunUntilIdle), never
// inside a busy wait, since a work item is another thread and must not run nested in the code that waits.

#include "platform/kernel/driver_object.h"

struct IO_WORKITEM;
using PIO_WORKITEM = IO_WORKITEM*;
using PIO_WORKITEM_ROUTINE = void (*)(PDEVICE_OBJECT device, PVOID context);

enum WORK_QUEUE_TYPE { CriticalWorkQueue = 0, DelayedWorkQueue = 1, HyperCriticalWorkQueue = 2 };

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT device);
// Freeing an item that is queued and has not started is a bug check (freeing it from its routine is fine).
void IoFreeWorkItem(PIO_WORKITEM item);
// Queueing an item that is still queued is a bug check.
void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queueType,
                     PVOID context);

namespace kernel {

// Deterministic top loop: runs the items queued so far, at PASSIVE_LEVEL on the calling thread; answers
// whether any ran.
bool RunQueuedWorkItems();
bool WorkItemsQueued();
// Stops the worker threads and drops the items still queued (their devices are released).
void ResetWorkItems();
std::int64_t LiveWorkItems();

}  // namespace kernel
