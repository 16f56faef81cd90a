#pragma once
// Interrupt objects: connect a service routine to a level-sensitive, possibly shared line.

#include "platform/base/status.h"
#include "platform/kernel/sync.h"

struct KINTERRUPT;
using PKINTERRUPT = KINTERRUPT*;
using PKSERVICE_ROUTINE = BOOLEAN (*)(PKINTERRUPT interrupt, PVOID serviceContext);
using PKSYNCHRONIZE_ROUTINE = BOOLEAN (*)(PVOID synchronizeContext);
using KAFFINITY = ULONG_PTR;

enum KINTERRUPT_MODE { LevelSensitive, Latched };

struct KINTERRUPT {
    PKSERVICE_ROUTINE ServiceRoutine = nullptr;
    PVOID ServiceContext = nullptr;
    ULONG Vector = 0;
    KIRQL Irql = 0;
    KIRQL SynchronizeIrql = 0;
    KINTERRUPT_MODE Mode = LevelSensitive;
    BOOLEAN ShareVector = FALSE;
    KSPIN_LOCK Lock;
    PKSPIN_LOCK ActualLock = nullptr;
};

NTSTATUS IoConnectInterrupt(PKINTERRUPT* interruptObject, PKSERVICE_ROUTINE serviceRoutine,
                            PVOID serviceContext, PKSPIN_LOCK spinLock, ULONG vector, KIRQL irql,
                            KIRQL synchronizeIrql, KINTERRUPT_MODE mode, BOOLEAN shareVector,
                            KAFFINITY affinity, BOOLEAN floatingSave);
void IoDisconnectInterrupt(PKINTERRUPT interruptObject);
// Runs the routine at the interrupt's level holding its lock, so it cannot overlap the ISR.
BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE routine, PVOID context);

namespace kernel {

// Calls the ISR chain of every asserted line whose level is above `callerIrql`, again while the line stays
// asserted, at most `maxPasses` times per line. Answers whether any ISR ran.
bool ServiceAssertedLines(KIRQL callerIrql, int maxPasses);
bool AnyLineServiceable(KIRQL callerIrql);
void ResetInterrupts();

// A device's connection to an interrupt line: the line is asserted while any source on it asserts it.
class InterruptSource {
  public:
    explicit InterruptSource(ULONG vector) : vector_(vector) {}
    ~InterruptSource();
    InterruptSource(const InterruptSource&) = delete;
    InterruptSource& operator=(const InterruptSource&) = delete;
    void Set(bool asserted);
    ULONG Vector() const { return vector_; }

  private:
    ULONG vector_;
    bool asserted_ = false;
};

}  // namespace kernel
