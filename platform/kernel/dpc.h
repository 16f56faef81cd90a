#pragma once
// Deferred procedure calls.

#include <atomic>

#include "platform/base/types.h"

struct KDPC;
using PKDPC = KDPC*;
using PKDEFERRED_ROUTINE = void (*)(PKDPC dpc, PVOID deferredContext, PVOID systemArgument1,
                                    PVOID systemArgument2);

struct KDPC {
    PKDEFERRED_ROUTINE DeferredRoutine = nullptr;
    PVOID DeferredContext = nullptr;
    PVOID SystemArgument1 = nullptr;
    PVOID SystemArgument2 = nullptr;
    std::atomic<bool> Inserted{false};
};

void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
// FALSE when the DPC is already queued (it then runs once, with the arguments it was first queued with).
BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID systemArgument1, PVOID systemArgument2);
// TRUE when the DPC was queued and is now removed.
BOOLEAN KeRemoveQueueDpc(PKDPC dpc);
// Returns once every DPC queued before the call has run to its end. PASSIVE_LEVEL only: a driver calls it
// before it frees what its DPCs use.
void KeFlushQueuedDpcs();
