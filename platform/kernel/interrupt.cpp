#include "platform/kernel/interrupt.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <vector>

#include "platform/kernel/executive.h"
#include "platform/kernel/lock_rank.h"

namespace {

// A connected interrupt object. `running` counts the service passes that may still call its routine; a
// disconnect waits for it to drop to zero, so the routine never runs after IoDisconnectInterrupt returns.
struct Connection {
    KINTERRUPT object;
    int running = 0;
    bool disconnected = false;
};
using ConnectionRef = std::shared_ptr<Connection>;

struct Line {
    int asserting = 0;  // sources asserting the line
    std::vector<ConnectionRef> chain;
};

// Guards the lines and their chains only: no routine runs under it and nothing is called with it held.
kernel::RankedMutex gMutex(kernel::lock_rank::kInterruptLines, "interrupt lines");
std::condition_variable_any gPassEnded;
std::map<ULONG, Line> gLines;

bool Serviceable(const Line& line, KIRQL callerIrql) {
    return line.asserting > 0 && !line.chain.empty() && line.chain.front()->object.Irql > callerIrql;
}

}  // namespace

NTSTATUS IoConnectInterrupt(PKINTERRUPT* interruptObject, PKSERVICE_ROUTINE serviceRoutine,
                            PVOID serviceContext, PKSPIN_LOCK spinLock, ULONG vector, KIRQL irql,
                            KIRQL synchronizeIrql, KINTERRUPT_MODE mode, BOOLEAN shareVector, KAFFINITY,
                            BOOLEAN) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        kernel::BugCheck("IRQL_NOT_LESS_OR_EQUAL: IoConnectInterrupt above PASSIVE_LEVEL");
    }
    if (!interruptObject || !serviceRoutine || irql <= DISPATCH_LEVEL || synchronizeIrql < irql) {
        return STATUS_INVALID_PARAMETER;
    }
    auto connection = std::make_shared<Connection>();
    KINTERRUPT& obj = connection->object;
    obj.ServiceRoutine = serviceRoutine;
    obj.ServiceContext = serviceContext;
    obj.Vector = vector;
    obj.Irql = irql;
    obj.SynchronizeIrql = synchronizeIrql;
    obj.Mode = mode;
    obj.ShareVector = shareVector;
    KeInitializeSpinLock(&obj.Lock);
    obj.Lock.Rank = kernel::lock_rank::kInterruptObject;
    obj.ActualLock = spinLock ? spinLock : &obj.Lock;
    {
        std::lock_guard lock(gMutex);
        Line& line = gLines[vector];
        if (!line.chain.empty() && (!shareVector || !line.chain.front()->object.ShareVector)) {
            return STATUS_INVALID_PARAMETER;
        }
        *interruptObject = &obj;
        line.chain.push_back(std::move(connection));
    }
    kernel::Executive::Get().InterruptsChanged();
    return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(PKINTERRUPT interruptObject) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        kernel::BugCheck("IRQL_NOT_LESS_OR_EQUAL: IoDisconnectInterrupt above PASSIVE_LEVEL");
    }
    std::unique_lock lock(gMutex);
    auto it = gLines.find(interruptObject->Vector);
    if (it == gLines.end()) {
        kernel::BugCheck("IoDisconnectInterrupt of an object that is not connected");
    }
    auto& chain = it->second.chain;
    auto pos = std::find_if(chain.begin(), chain.end(),
                            [&](const ConnectionRef& c) { return &c->object == interruptObject; });
    if (pos == chain.end()) {
        kernel::BugCheck("IoDisconnectInterrupt of an object that is not connected");
    }
    ConnectionRef connection = *pos;
    chain.erase(pos);
    connection->disconnected = true;
    gPassEnded.wait(lock, [&] { return connection->running == 0; });
}

BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE routine, PVOID context) {
    if (KeGetCurrentIrql() > interrupt->SynchronizeIrql) {
        kernel::BugCheck("IRQL_NOT_LESS_OR_EQUAL: KeSynchronizeExecution above the interrupt's level");
    }
    KIRQL old;
    KeRaiseIrql(interrupt->SynchronizeIrql, &old);
    BOOLEAN result = FALSE;
    try {
        kernel::AcquireInterruptLock(interrupt->ActualLock);
    } catch (...) {
        KeLowerIrql(old);
        throw;
    }
    try {
        result = routine(context);
    } catch (...) {
        kernel::ReleaseInterruptLock(interrupt->ActualLock);
        KeLowerIrql(old);
        throw;
    }
    kernel::ReleaseInterruptLock(interrupt->ActualLock);
    KeLowerIrql(old);
    return result;
}

namespace kernel {

namespace {

// Calls one routine at its level under its lock, in a lock-order context of its own.
bool CallRoutine(Connection& c) {
    LockRankContext ownContext;
    KINTERRUPT& obj = c.object;
    const KIRQL old = KeGetCurrentIrql();
    SetCurrentIrql(obj.SynchronizeIrql);
    BOOLEAN claimed = FALSE;
    try {
        AcquireInterruptLock(obj.ActualLock);
        try {
            claimed = obj.ServiceRoutine(&obj, obj.ServiceContext);
        } catch (...) {
            ReleaseInterruptLock(obj.ActualLock);
            throw;
        }
        ReleaseInterruptLock(obj.ActualLock);
    } catch (...) {
        SetCurrentIrql(old);
        throw;
    }
    SetCurrentIrql(old);
    return claimed != FALSE;
}

// Ends a pass: the connections it held may be disconnected now.
void EndPass(const std::vector<ConnectionRef>& chain) {
    {
        std::lock_guard lock(gMutex);
        for (const ConnectionRef& c : chain) {
            --c->running;
        }
    }
    gPassEnded.notify_all();
}

// One pass of the chain of a line that is serviceable at `callerIrql`: the chain stops at the first routine
// that claims the interrupt. Answers whether the line was serviceable. Routines run with no kernel lock held,
// so they may reach the device, move its line and queue DPCs while KeSynchronizeExecution waits for them.
bool ServiceLineOnce(ULONG vector, KIRQL callerIrql) {
    std::vector<ConnectionRef> chain;
    {
        std::lock_guard lock(gMutex);
        auto it = gLines.find(vector);
        if (it == gLines.end() || !Serviceable(it->second, callerIrql)) {
            return false;
        }
        chain = it->second.chain;
        for (const ConnectionRef& c : chain) {
            ++c->running;
        }
    }
    try {
        for (const ConnectionRef& c : chain) {
            bool skip;
            {
                std::lock_guard lock(gMutex);
                skip = c->disconnected;
            }
            if (!skip && CallRoutine(*c)) {
                break;
            }
        }
    } catch (...) {
        EndPass(chain);
        throw;
    }
    EndPass(chain);
    return true;
}

std::vector<ULONG> Vectors() {
    std::lock_guard lock(gMutex);
    std::vector<ULONG> vectors;
    for (const auto& [vector, line] : gLines) {
        vectors.push_back(vector);
    }
    return vectors;
}

}  // namespace

bool AnyLineServiceable(KIRQL callerIrql) {
    std::lock_guard lock(gMutex);
    return std::any_of(gLines.begin(), gLines.end(),
                       [&](const auto& kv) { return Serviceable(kv.second, callerIrql); });
}

bool ServiceAssertedLines(KIRQL callerIrql, int maxPasses) {
    bool ran = false;
    for (ULONG vector : Vectors()) {
        for (int pass = 0; pass < maxPasses && ServiceLineOnce(vector, callerIrql); ++pass) {
            ran = true;
        }
    }
    return ran;
}

void ResetInterrupts() {
    std::lock_guard lock(gMutex);
    for (auto& [vector, line] : gLines) {
        for (const ConnectionRef& c : line.chain) {
            c->disconnected = true;
        }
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
