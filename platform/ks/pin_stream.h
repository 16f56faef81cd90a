#pragma once
// The streaming side of a pin: its frame queue, the leading-edge stream pointer and the dispatch of Process.
//
// Frames wait in arrival order; the first is the leading edge. Only the leading-edge pointer locks a frame,
// so every frame but a locked first one is unlocked. Process runs in PAUSE or RUN (RUN only with
// PROCESS_IN_RUN_STATE_ONLY), never twice at once for one pin, in a DPC for dispatch-level pins and in a work
// item otherwise; the queue lock is never held while the framework calls the driver or a sink.

#include <atomic>
#include <cstdint>

#include "platform/ks/frame.h"
#include "platform/ks/object.h"

namespace ks {

class Pin;

inline constexpr ULONG kFrameTag = PoolTag("KsFr");

// What a pin's processing did so far.
struct PinStats {
    std::uint64_t processCalls = 0;
    // Calls that moved nothing while a frame waited at the leading edge.
    std::uint64_t idleCalls = 0;
    // Calls that answered an error (treated as success).
    std::uint64_t errorCalls = 0;
    NTSTATUS lastError = STATUS_SUCCESS;
    std::uint64_t framesQueued = 0;
    std::uint64_t framesCompleted = 0;
    std::uint64_t framesCancelled = 0;
};

class PinStream {
  public:
    explicit PinStream(Pin& pin);
    ~PinStream();
    PinStream(const PinStream&) = delete;
    PinStream& operator=(const PinStream&) = delete;

    // Work item for passive pins; answers STATUS_INSUFFICIENT_RESOURCES when it cannot be had.
    NTSTATUS Prepare(PDEVICE_OBJECT device);

    // A stream request's frame: checked, queued, processing triggered. A refusal calls the sink.
    NTSTATUS Accept(Frame& frame, bool write);

    // The pin reached a state (the driver agreed to the step). STOP cancels the unlocked frames.
    void Entered(KSSTATE state);
    // Reset begin: no frames taken and the unlocked ones cancelled; end: frames taken again.
    void BeginReset();
    void EndReset();
    // The pin closes: no more processing; waits for a running Process and drops queued dispatches.
    void Quiesce();

    void AttemptProcessing(bool asynchronous);

    PKSSTREAM_POINTER LeadingEdge(KSSTREAM_POINTER_STATE state);
    static PinStream& Of(PKSSTREAM_POINTER pointer);
    NTSTATUS Lock();
    NTSTATUS AdvanceOffsets(ULONG inUsed, ULONG outUsed, bool eject);
    void Unlock(bool eject);

    PinStats Stats();

  private:
    struct Entry;
    struct Pointer {
        ULONG signature;
        PinStream* owner;
        KSSTREAM_POINTER pub;
    };
    enum class Next { None, Now, Later };

    bool ProcessAllowedLocked() const;
    bool DispatchLevel() const;
    ULONG FramingSize() const;
    NTSTATUS CheckFrame(Frame& frame, bool write) const;
    void TriggerLocked(KIRQL& irql, bool attempt, bool asynchronous);
    void QueueDispatchLocked();
    void Run(bool fromDispatch);
    NTSTATUS CallProcess();
    void ScheduleLocked(Next next);
    void FillPointerLocked();
    Entry* PopHeadLocked();
    Entry* TakeUnlockedLocked();
    void Finish(Entry* entries, NTSTATUS status);
    void RequireLockedPointer(const char* what) const;

    static void DpcRoutine(PKDPC, PVOID context, PVOID, PVOID);
    static void TimerRoutine(PKDPC, PVOID context, PVOID, PVOID);
    static void WorkRoutine(PDEVICE_OBJECT, PVOID context);

    Pin& pin_;
    KSPIN_LOCK lock_;
    Entry* head_ = nullptr;
    Entry* tail_ = nullptr;
    Pointer pointer_{};
    bool locked_ = false;
    Entry* lockedEntry_ = nullptr;  // the frame the locked pointer is on; null once it moved past the last
    KSSTATE state_ = KSSTATE_STOP;
    bool resetting_ = false;
    bool closing_ = false;
    // Processing: a dispatch queued (DPC, work item or re-call timer), Process running, what came meanwhile.
    bool queued_ = false;
    bool timerSet_ = false;
    bool running_ = false;
    bool attemptWhileRunning_ = false;
    bool arrivalWhileRunning_ = false;
    // Process answered STATUS_PENDING: only KsPinAttemptProcessing (or a state entry) calls it again.
    bool hold_ = false;
    std::uint64_t progress_ = 0;
    PinStats stats_;
    KEVENT idle_;
    KDPC dpc_;
    KDPC timerDpc_;
    KTIMER timer_;
    PIO_WORKITEM workItem_ = nullptr;
};

}  // namespace ks
