#pragma once
// The scheduler behind the kernel stand-in. Two ways to run:
//  - Threaded: DPCs run on a DPC thread, ISRs on an interrupt thread, timers on the real clock.
//  - Deterministic: one thread; interrupts, DPCs and timers run from one loop on a virtual clock, and every
//    busy wait of simulated code calls Pause(), which advances virtual time and lets due work run: the ISR
//    always, DPCs only when the waiting thread is below DISPATCH_LEVEL. Work items run only from the top
//    loop (RunFor, RunUntil, RunPending, RunUntilIdle), never from Pause().

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/clock.h"
#include "platform/kernel/dpc.h"
#include "platform/kernel/irql.h"

namespace kernel {

enum class RunMode { Threaded, Deterministic };

class Executive {
  public:
    static Executive& Get();

    RunMode Mode() const;

    // Switches to deterministic mode on the given clock (which must stay alive until Reset()).
    void StartDeterministic(base::VirtualClock& clock);
    // Switches to threaded mode on the system clock (starts the DPC and interrupt threads).
    void StartThreaded();
    // Drops queued work, stops threads and returns to the idle threaded default.
    void Reset();

    // Queues the DPC with its arguments unless it is queued already (then false).
    bool QueueDpc(PKDPC dpc, PVOID systemArgument1, PVOID systemArgument2);
    // Takes a queued DPC out of the queue; false when it was not queued.
    bool RemoveDpc(PKDPC dpc);
    // Waits until the DPC queue is empty and no routine runs; in deterministic mode it runs the queue.
    void FlushDpcs();

    // The one busy-wait primitive. Deterministic: advances virtual time by `quantum` and runs due work.
    // Threaded: yields the processor.
    void Pause(base::Duration quantum = kDefaultPause);

    // Deterministic test loop, at PASSIVE_LEVEL on the test thread.
    void RunFor(base::Duration duration);
    // Runs until `done` answers true or virtual time passes `bound` from now; false on the bound.
    bool RunUntil(const std::function<bool()>& done, base::Duration bound);
    // Delivers pending interrupts and runs queued DPCs and work items without advancing time.
    void RunPending();
    // RunPending until nothing is left to run; false when work keeps coming after `maxRounds` rounds.
    bool RunUntilIdle(int maxRounds = 10000);

    // A Pause() or RunFor() that passes this absolute virtual time throws HangDetected.
    void SetHangBound(base::Duration absoluteLimit);
    void ClearHangBound();

    // Tests: called on every KeRemoveQueueDpc before it looks at the queue, so work can be injected at that
    // moment (a timer falling due, say). Cleared by Reset() or by an empty function.
    void SetDpcRemovalHook(std::function<void(PKDPC)> hook);
    void RunDpcRemovalHook(PKDPC dpc);

    // Called when a line was asserted or an ISR connected: wakes the interrupt thread in threaded mode.
    void InterruptsChanged();

    static constexpr base::Duration kDefaultPause = std::chrono::microseconds(10);

    struct State;

  private:
    Executive();
    ~Executive();
    void Service();
    // Service() plus the work items of the top loop, which only the test thread's loop runs.
    void ServiceTop();
    void InterruptThread();
    void DeliverInterrupts();
    void RunDpcs();
    std::unique_ptr<State> state_;
};

}  // namespace kernel
