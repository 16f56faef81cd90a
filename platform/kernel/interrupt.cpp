#include "platform/kernel/interrupt.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/executive.h"
#include "platform/kernel/lock_rank.h"

namespace {

struct Line {
    int asserting = 0;  // sources asserting the line
    std::vector<std::unique_ptr<KINTERRUPT>> chain;
};

std::recursive_mutex gMutex;
std::map<ULONG, Line> gLines;

}  // namespace

NTSTATUS IoConnectInterrupt(PKINTERRUPT* interruptObject, PKSERVICE_ROUTINE serviceRoutine,
                            PVOID serviceContext, PKSPIN_LOCK spinLock, ULONG vector, KIRQL irql,
                            KIRQL synchronizeIrql, KINTERRUPT_MODE mode, BOOLEAN shareVector, KAFFINITY,
                            BOOLEAN) {
    if (!interruptObject || !serviceRoutine || irql <= DISPATCH_LEVEL || synchronizeIrql < irql) {
        return STATUS_INVALID_PARAMETER;
    }
    {
        std::lock_guard lock(gMutex);
        Line& line = gLines[vector];
        if (!line.chain.empty() && (!shareVector || !line.chain.front()->ShareVector)) {
            return STATUS_INVALID_PARAMETER;
        }
        auto obj = std::make_unique<KINTERRUPT>();
        obj->ServiceRoutine = serviceRoutine;
        obj->ServiceContext = serviceContext;
        obj->Vector = vector;
        obj->Irql = irql;
        obj->SynchronizeIrql = synchronizeIrql;
        obj->Mode = mode;
        obj->ShareVector = shareVector;
        obj->ActualLock = spinLock ? spinLock : &obj->Lock;
        *interruptObject = obj.get();
        line.chain.push_back(std::move(obj));
    }
    // Outside the line table's lock: the interrupt thread takes the executive's lock first, then this one.
    kernel::Executive::Get().InterruptsChanged();
    return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(PKINTERRUPT interruptObject) {
    std::lock_guard lock(gMutex);
    auto it = gLines.find(interruptObject->Vector);
    if (it == gLines.end()) {
        kernel::BugCheck("IoDisconnectInterrupt of an object that is not connected");
    }
    auto& chain = it->second.chain;
    auto pos = std::find_if(chain.begin(), chain.end(), [&](auto& p) { return p.get() == interruptObject; });
    if (pos == chain.end()) {
        kernel::BugCheck("IoDisconnectInterrupt of an object that is not connected");
    }
    chain.erase(pos);
}

BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE routine, PVOID context) {
    KIRQL old;
    KeRaiseIrql(std::max(KeGetCurrentIrql(), interrupt->SynchronizeIrql), &old);
    KeAcquireSpinLockAtDpcLevel(interrupt->ActualLock);
    BOOLEAN result = FALSE;
    try {
        result = routine(context);
    } catch (...) {
        KeReleaseSpinLockFromDpcLevel(interrupt->ActualLock);
        KeLowerIrql(old);
        throw;
    }
    KeReleaseSpinLockFromDpcLevel(interrupt->ActualLock);
    KeLowerIrql(old);
    return result;
}

namespace kernel {

namespace {

// Runs one ISR chain pass on a line; the chain stops at the first routine that claims the interrupt.
void RunChain(Line& line) {
    for (auto& obj : line.chain) {
        LockRankContext ownContext;
        KIRQL old = KeGetCurrentIrql();
        SetCurrentIrql(obj->SynchronizeIrql);
        KeAcquireSpinLockAtDpcLevel(obj->ActualLock);
        BOOLEAN claimed = FALSE;
        try {
            claimed = obj->ServiceRoutine(obj.get(), obj->ServiceContext);
        } catch (...) {
            KeReleaseSpinLockFromDpcLevel(obj->ActualLock);
            SetCurrentIrql(old);
            throw;
        }
        KeReleaseSpinLockFromDpcLevel(obj->ActualLock);
        SetCurrentIrql(old);
        if (claimed) {
            break;
        }
    }
}

bool Serviceable(const Line& line, KIRQL callerIrql) {
    return line.asserting > 0 && !line.chain.empty() && line.chain.front()->Irql > callerIrql;
}

}  // namespace

bool AnyLineServiceable(KIRQL callerIrql) {
    std::lock_guard lock(gMutex);
    return std::any_of(gLines.begin(), gLines.end(),
                       [&](auto& kv) { return Serviceable(kv.second, callerIrql); });
}

bool ServiceAssertedLines(KIRQL callerIrql, int maxPasses) {
    std::lock_guard lock(gMutex);
    bool ran = false;
    for (auto& [vector, line] : gLines) {
        for (int pass = 0; pass < maxPasses && Serviceable(line, callerIrql); ++pass) {
            RunChain(line);
            ran = true;
        }
    }
    return ran;
}

void ResetInterrupts() {
    std::lock_guard lock(gMutex);
    for (auto& [vector, line] : gLines) {
        line.chain.clear();
    }
}

InterruptSource::~InterruptSource() {
    Set(false);
}

void InterruptSource::Set(bool asserted) {
    {
        // Devices drive their line from several threads; the source's own state changes under the same lock
        // as the line's count, so the count always matches.
        std::lock_guard lock(gMutex);
        if (asserted == asserted_) {
            return;
        }
        asserted_ = asserted;
        gLines[vector_].asserting += asserted ? 1 : -1;
    }
    if (asserted) {
        Executive::Get().InterruptsChanged();
    }
}

}  // namespace kernel
