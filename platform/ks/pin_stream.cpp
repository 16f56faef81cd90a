/*
 * Keeps a pin's frames in order, calls the driver's Process for them and returns each frame to its
 * sink. Accept checks and appends a frame, Run calls Process, which reaches the data through the
 * pin's one stream pointer, and Finish hands back what was consumed, ejected or cancelled. After
 * each call Run picks the time of the next from what moved and what came meanwhile. lock_ guards
 * the shared flags and the queue, and methods ending in Locked need it held. A queued dispatch, a
 * set timer and a locked pointer each hold a reference on the pin.
 */
#include "platform/ks/pin_stream.h"

#include <string>

#include "platform/ks/pin.h"

namespace ks {
namespace {

constexpr ULONG kPointerSignature = PoolTag("KsSp");
// A Process call that moved nothing while a frame waited is called again after this, so a pin waiting on
// its hardware polls instead of spinning.
constexpr LONGLONG kIdleRecallMs = 1;

// Holds a spin lock for one scope. Taking it raises the IRQL to DISPATCH_LEVEL, so inside the
// scope only Previous still tells at which level the caller came in.
class SpinHold {
  public:
    explicit SpinHold(PKSPIN_LOCK lock) : lock_(lock) { KeAcquireSpinLock(lock_, &irql_); }
    ~SpinHold() { KeReleaseSpinLock(lock_, irql_); }
    SpinHold(const SpinHold&) = delete;
    SpinHold& operator=(const SpinHold&) = delete;
    KIRQL Previous() const { return irql_; }

  private:
    PKSPIN_LOCK lock_;
    KIRQL irql_;
};

}  // namespace

// One queued frame and how far the driver got in it. position never exceeds count and survives an
// unlock, so the next lock resumes there: after 1024 of 4096 bytes, Data starts at byte 1024 and
// 3072 remain.
struct PinStream::Entry {
    Frame* frame;
    Entry* next;
    bool write;
    PUCHAR data;
    ULONG count;     // input: DataUsed; output: FrameExtent
    ULONG position;  // bytes consumed (input) or filled (output)
};

PinStream::PinStream(Pin& pin) : pin_(pin) {
    KeInitializeSpinLock(&lock_);
    kernel::SetLockRank(&lock_, kQueueLockRank);
    pointer_.signature = kPointerSignature;
    pointer_.owner = this;
    pointer_.pub.Pin = pin.Public();
    KeInitializeEvent(&idle_, NotificationEvent, TRUE);
    KeInitializeDpc(&dpc_, DpcRoutine, this);
    KeInitializeDpc(&timerDpc_, TimerRoutine, this);
    KeInitializeTimer(&timer_);
}

PinStream::~PinStream() {
    if (head_) {
        kernel::BugCheck("kernel-streaming pin freed with frames queued");
    }
    if (workItem_) {
        IoFreeWorkItem(workItem_);
    }
}

NTSTATUS PinStream::Prepare(PDEVICE_OBJECT device) {
    if (DispatchLevel()) {
        return STATUS_SUCCESS;
    }
    workItem_ = IoAllocateWorkItem(device);
    return workItem_ ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

bool PinStream::DispatchLevel() const {
    return (pin_.Public()->Descriptor->Flags & KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING) != 0;
}

ULONG PinStream::FramingSize() const {
    const KSALLOCATOR_FRAMING_EX* framing = pin_.Public()->Descriptor->AllocatorFraming;
    return framing ? framing->FramingItem[0].FramingRange.Range.MaxFrameSize : 0;
}

// Decides whether Process may be called now. Run asks again although whoever queued the dispatch
// already did, because the state, a reset or the queue may have changed in between.
bool PinStream::ProcessAllowedLocked() const {
    const ULONG flags = pin_.Public()->Descriptor->Flags;
    const bool stateAllows =
        state_ == KSSTATE_RUN || (state_ == KSSTATE_PAUSE && !(flags & KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY));
    return stateAllows && !closing_ && !resetting_ &&
           (head_ || (flags & KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING));
}

// ---- Frames
// ------------------------------------------------------------------------------------------------

NTSTATUS PinStream::CheckFrame(Frame& frame, bool write) const {
    KSSTREAM_HEADER& header = frame.Header();
    if (header.Size < sizeof(KSSTREAM_HEADER) || header.Size != frame.HeaderBlock().size()) {
        return STATUS_INVALID_PARAMETER;
    }
    const KSPIN_DATAFLOW flow = pin_.Public()->DataFlow;
    if (write != (flow == KSPIN_DATAFLOW_IN)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Input must keep DataUsed <= FrameExtent <= Capacity, and an empty frame passes only as an
    // end-of-stream mark. With an extent of 2048, 2048 used bytes pass and 2049 are refused.
    if (write) {
        if (header.FrameExtent > frame.Capacity() || header.DataUsed > header.FrameExtent ||
            (header.DataUsed == 0 && !(header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM))) {
            return STATUS_INVALID_PARAMETER;
        }
    } else {
        const ULONG framing = FramingSize();
        if (framing > frame.Capacity()) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        // Output starts empty whatever the header said before. A framing of 1024 limits a
        // 4096-byte buffer to 1024; without framing the whole buffer is offered.
        header.FrameExtent = framing ? framing : frame.Capacity();
        header.DataUsed = 0;
        header.OptionsFlags = 0;
    }
    header.Data = frame.Payload().data();
    return STATUS_SUCCESS;
}

// Takes a frame into the queue or refuses it. A refusal is told both by the return value and by
// the sink, with the same status and after the lock is released. The local entry becomes null once
// the queue owns it, so one still set at the end was not queued and is freed.
NTSTATUS PinStream::Accept(Frame& frame, bool write) {
    if (!frame.BeginFlight()) {
        kernel::BugCheck("frame sent again before its end");
    }
    NTSTATUS s = CheckFrame(frame, write);
    auto* entry = NT_SUCCESS(s)
                      ? static_cast<Entry*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Entry), kFrameTag))
                      : nullptr;
    if (NT_SUCCESS(s) && !entry) {
        s = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (entry) {
        const KSSTREAM_HEADER& header = frame.Header();
        *entry = {&frame,
                  nullptr,
                  write,
                  static_cast<PUCHAR>(header.Data),
                  write ? header.DataUsed : header.FrameExtent,
                  0};
        SpinHold hold(&lock_);
        if (closing_ || state_ == KSSTATE_STOP) {
            s = STATUS_INVALID_DEVICE_STATE;
        } else if (resetting_) {
            s = STATUS_DEVICE_NOT_READY;
        } else {
            // Only a frame that lands in an empty queue triggers processing, and not while hold_
            // is set. During a running Process the arrival is just noted, and Run acts on it when
            // the call returns.
            const bool wasEmpty = head_ == nullptr;
            (tail_ ? tail_->next : head_) = entry;
            tail_ = entry;
            ++stats_.framesQueued;
            entry = nullptr;
            if (wasEmpty && !hold_) {
                if (running_) {
                    arrivalWhileRunning_ = true;
                } else if (ProcessAllowedLocked()) {
                    QueueDispatchLocked();
                }
            }
        }
    }
    if (entry) {
        ExFreePoolWithTag(entry, kFrameTag);
    }
    if (!NT_SUCCESS(s)) {
        frame.EndFlight();
        frame.Sink().frameCompleted(frame, s);
    }
    return s;
}

PinStream::Entry* PinStream::PopHeadLocked() {
    Entry* e = head_;
    head_ = e->next;
    if (!head_) {
        tail_ = nullptr;
    }
    e->next = nullptr;
    ++progress_;
    return e;
}

// Detaches every frame but a locked one, in order.
PinStream::Entry* PinStream::TakeUnlockedLocked() {
    // The locked entry stays, since the driver may still be using its data; Unlock or an advance
    // ends it. With A locked in A, B, C, the result is B, C and the queue keeps A; with nothing
    // locked the queue ends up empty.
    Entry* kept = lockedEntry_;
    Entry* taken = nullptr;
    Entry** link = &taken;
    for (Entry* e = head_; e;) {
        Entry* next = e->next;
        e->next = nullptr;
        if (e != kept) {
            *link = e;
            link = &e->next;
        }
        e = next;
    }
    head_ = tail_ = kept;
    return taken;
}

// Hands back a detached list, where null is an empty one. The caller must not hold lock_, which is
// taken here for the counters and is not recursive.
void PinStream::Finish(Entry* entries, NTSTATUS status) {
    while (entries) {
        Entry* e = entries;
        entries = e->next;
        Frame& frame = *e->frame;
        if (!e->write) {
            frame.Header().DataUsed = e->position;
        }
        {
            SpinHold hold(&lock_);
            ++(status == STATUS_CANCELLED ? stats_.framesCancelled : stats_.framesCompleted);
        }
        ExFreePoolWithTag(e, kFrameTag);
        // The flight ends before the sink is told; otherwise sending the frame again from the
        // callback would trip the check in Accept.
        frame.EndFlight();
        frame.Sink().frameCompleted(frame, status);
    }
}

// A step into PAUSE or RUN lifts hold_ and queues a dispatch if processing is allowed. During a
// running Process it leaves a note instead, which makes Run schedule another call.
void PinStream::Entered(KSSTATE state) {
    Entry* cancelled = nullptr;
    {
        SpinHold hold(&lock_);
        state_ = state;
        if (state == KSSTATE_STOP) {
            hold_ = false;
            cancelled = TakeUnlockedLocked();
        } else if (state == KSSTATE_PAUSE || state == KSSTATE_RUN) {
            hold_ = false;
            if (running_) {
                attemptWhileRunning_ = true;
            } else if (ProcessAllowedLocked()) {
                QueueDispatchLocked();
            }
        }
    }
    Finish(cancelled, STATUS_CANCELLED);
}

void PinStream::BeginReset() {
    Entry* cancelled;
    {
        SpinHold hold(&lock_);
        resetting_ = true;
        hold_ = false;
        cancelled = TakeUnlockedLocked();
    }
    Finish(cancelled, STATUS_CANCELLED);
}

void PinStream::EndReset() {
    SpinHold hold(&lock_);
    resetting_ = false;
}

// Needs an IRQL at which waiting is allowed, and must not be called from Process, which would wait
// for its own return. running_ is checked again after each wake.
void PinStream::Quiesce() {
    for (;;) {
        {
            SpinHold hold(&lock_);
            closing_ = true;
            if (!running_) {
                break;
            }
            // Cleared under the same lock under which Run sets it, so the signal of a call that is
            // just ending cannot be lost.
            KeClearEvent(&idle_);
        }
        KeWaitForSingleObject(&idle_, Executive, KernelMode, FALSE, nullptr);
    }
    // Dispatches still queued hold a reference each; take back those that will not run.
    int dropped = 0;
    // A successful cancel or removal means the routine will not run, so its reference is given
    // back below. A queued work item is not taken back: it still runs, finds closing_ set and
    // releases its own.
    const bool timerTaken = KeCancelTimer(&timer_) || KeRemoveQueueDpc(&timerDpc_);
    const bool dpcTaken = DispatchLevel() && KeRemoveQueueDpc(&dpc_);
    {
        SpinHold hold(&lock_);
        if (timerTaken) {
            timerSet_ = false;
            ++dropped;
        }
        if (dpcTaken) {
            queued_ = false;
            ++dropped;
        }
    }
    for (; dropped > 0; --dropped) {
        pin_.Release();
    }
}

// ---- Processing
// --------------------------------------------------------------------------------------------

void PinStream::QueueDispatchLocked() {
    // One queued dispatch serves any number of triggers. Its reference keeps the pin alive until
    // Run(true) or Quiesce gives it back.
    if (queued_) {
        return;
    }
    queued_ = true;
    pin_.AddRef();
    if (DispatchLevel()) {
        KeInsertQueueDpc(&dpc_, nullptr, nullptr);
    } else {
        const ULONG flags = pin_.Public()->Descriptor->Flags;
        const WORK_QUEUE_TYPE queue = (flags & KSPIN_FLAG_HYPERCRITICAL_PROCESSING) ? HyperCriticalWorkQueue
                                      : (flags & KSPIN_FLAG_CRITICAL_PROCESSING)    ? CriticalWorkQueue
                                                                                    : DelayedWorkQueue;
        IoQueueWorkItem(workItem_, WorkRoutine, queue, this);
    }
}

void PinStream::ScheduleLocked(Next next) {
    if (next == Next::Now) {
        QueueDispatchLocked();
    } else if (next == Next::Later && !queued_ && !timerSet_) {
        timerSet_ = true;
        pin_.AddRef();
        KeSetTimer(&timer_, RelativeMs(kIdleRecallMs), &timerDpc_);
    }
}

void PinStream::AttemptProcessing(bool asynchronous) {
    bool runInline = false;
    {
        SpinHold hold(&lock_);
        hold_ = false;
        if (running_) {
            attemptWhileRunning_ = true;
            return;
        }
        if (!ProcessAllowedLocked()) {
            return;
        }
        const KIRQL highest = DispatchLevel() ? DISPATCH_LEVEL : PASSIVE_LEVEL;
        // Runs inline only if the caller came in no higher than Process may run. A passive pin
        // attempted from DISPATCH_LEVEL goes to its work item; a dispatch-level pin attempted from
        // PASSIVE_LEVEL runs here, and CallProcess raises the IRQL.
        runInline = !asynchronous && hold.Previous() <= highest;
        if (!runInline) {
            QueueDispatchLocked();
        }
    }
    if (runInline) {
        Run(false);
    }
}

NTSTATUS PinStream::CallProcess() {
    const KSPIN_DISPATCH* dispatch = pin_.Public()->Descriptor->Dispatch;
    if (!dispatch || !dispatch->Process) {
        return STATUS_SUCCESS;
    }
    if (!DispatchLevel()) {
        return dispatch->Process(pin_.Public());
    }
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const NTSTATUS s = dispatch->Process(pin_.Public());
    KeLowerIrql(old);
    return s;
}

void PinStream::Run(bool fromDispatch) {
    std::uint64_t before;
    {
        SpinHold hold(&lock_);
        if (fromDispatch) {
            queued_ = false;
        }
        if (running_ || !ProcessAllowedLocked()) {
            if (running_) {
                attemptWhileRunning_ = true;
            }
            // All bits set marks a pass that calls nothing. An attempt that met a running Process
            // is left for the end of that call.
            before = ~std::uint64_t{0};
        } else {
            running_ = true;
            attemptWhileRunning_ = arrivalWhileRunning_ = false;
            KeClearEvent(&idle_);
            before = progress_;
        }
    }
    if (before != ~std::uint64_t{0}) {
        const NTSTATUS s = CallProcess();
        SpinHold hold(&lock_);
        running_ = false;
        ++stats_.processCalls;
        const bool moved = progress_ != before;
        if (!NT_SUCCESS(s)) {
            ++stats_.errorCalls;
            stats_.lastError = s;
        }
        if (head_ && !moved) {
            ++stats_.idleCalls;
        }
        Next next = Next::None;
        if (s == STATUS_PENDING) {
            // The pin goes on hold unless an attempt came during the call; without that exception,
            // a wake-up just before Process returned would be lost. A mere frame arrival does not
            // prevent the hold.
            hold_ = !attemptWhileRunning_;
            next = hold_ ? Next::None : Next::Now;
        } else if (head_) {
            // With a frame waiting, progress, an arrival or an attempt asks for a call at once.
            // Taking 512 of 4096 bytes counts as progress and gives Now; a call that moved nothing
            // and saw nothing new gives Later.
            next = moved || arrivalWhileRunning_ || attemptWhileRunning_ ? Next::Now : Next::Later;
        } else if (attemptWhileRunning_ || arrivalWhileRunning_) {
            next = Next::Now;
        }
        if (!closing_ && ProcessAllowedLocked()) {
            ScheduleLocked(next);
        }
        KeSetEvent(&idle_, 0, FALSE);
    }
    if (fromDispatch) {
        // Done last and without the lock, because it may drop the reference that kept the pin
        // alive.
        pin_.Release();
    }
}

void PinStream::DpcRoutine(PKDPC, PVOID context, PVOID, PVOID) {
    static_cast<PinStream*>(context)->Run(true);
}

void PinStream::WorkRoutine(PDEVICE_OBJECT, PVOID context) {
    static_cast<PinStream*>(context)->Run(true);
}

// Queues an ordinary dispatch instead of calling Process, since a timer's DPC runs at
// DISPATCH_LEVEL, where a passive pin must not be called.
void PinStream::TimerRoutine(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<PinStream*>(context);
    {
        SpinHold hold(&self->lock_);
        self->timerSet_ = false;
        if (!self->closing_ && self->ProcessAllowedLocked()) {
            self->QueueDispatchLocked();
        }
    }
    self->pin_.Release();
}

// ---- Stream pointers
// ---------------------------------------------------------------------------------------

PinStream& PinStream::Of(PKSSTREAM_POINTER pointer) {
    if (!pointer) {
        kernel::BugCheck("null stream pointer");
    }
    auto* record = reinterpret_cast<Pointer*>(reinterpret_cast<char*>(pointer) - offsetof(Pointer, pub));
    if (record->signature != kPointerSignature) {
        kernel::BugCheck("not a kernel-streaming stream pointer");
    }
    return *record->owner;
}

void PinStream::FillPointerLocked() {
    KSSTREAM_POINTER& pub = pointer_.pub;
    pub.OffsetIn = {};
    pub.OffsetOut = {};
    // A locked pointer that moved past the last frame shows nothing, even if new frames have
    // arrived since; an unlocked one shows the current head.
    Entry* e = lockedEntry_ ? lockedEntry_ : (locked_ ? nullptr : head_);
    if (!e) {
        pub.StreamHeader = nullptr;
        pub.Offset = nullptr;
        return;
    }
    pub.StreamHeader = &e->frame->Header();
    KSSTREAM_POINTER_OFFSET& offset = e->write ? pub.OffsetIn : pub.OffsetOut;
    offset.Data = e->data + e->position;
    offset.Count = e->count;
    offset.Remaining = e->count - e->position;
    pub.Offset = &offset;
}

// The pin has a single stream pointer, so a second locked request gets null. An unlocked request
// only refreshes the view and takes no reference; a locked one must be ended by Unlock, which
// returns it.
PKSSTREAM_POINTER PinStream::LeadingEdge(KSSTREAM_POINTER_STATE state) {
    SpinHold hold(&lock_);
    if (!head_ || (locked_ && state == KSSTREAM_POINTER_STATE_LOCKED)) {
        return nullptr;
    }
    if (state == KSSTREAM_POINTER_STATE_LOCKED) {
        locked_ = true;
        lockedEntry_ = head_;
        pin_.AddRef();
    }
    FillPointerLocked();
    return &pointer_.pub;
}

NTSTATUS PinStream::Lock() {
    SpinHold hold(&lock_);
    if (locked_) {
        kernel::BugCheck("stream pointer locked twice");
    }
    if (!head_) {
        return STATUS_DEVICE_NOT_READY;
    }
    locked_ = true;
    lockedEntry_ = head_;
    pin_.AddRef();
    FillPointerLocked();
    return STATUS_SUCCESS;
}

void PinStream::RequireLockedPointer(const char* what) const {
    if (!locked_) {
        kernel::BugCheck(std::string(what) + " of a stream pointer that is not locked");
    }
}

// Moves the locked pointer on. A used-up or ejected frame is completed and the pointer passes,
// still locked, to the next. STATUS_DEVICE_NOT_READY says there is none, and the pointer must be
// unlocked even then.
NTSTATUS PinStream::AdvanceOffsets(ULONG inUsed, ULONG outUsed, bool eject) {
    Entry* done = nullptr;
    NTSTATUS s = STATUS_SUCCESS;
    {
        SpinHold hold(&lock_);
        RequireLockedPointer("advance");
        Entry* e = lockedEntry_;
        if (!e) {
            kernel::BugCheck("advance of a stream pointer whose frame completed");
        }
        // Only the count for the frame's own direction matters. Comparing with the remainder
        // avoids a sum that could wrap: at 3000 of 4096, at most 1096 passes.
        const ULONG used = e->write ? inUsed : outUsed;
        if (used > e->count - e->position) {
            kernel::BugCheck("stream pointer advanced past the end of its frame");
        }
        e->position += used;
        if (used) {
            ++progress_;
        }
        // An empty end-of-stream frame has a count of 0, so even an advance by 0 completes it.
        if (eject || e->position == e->count) {
            done = PopHeadLocked();
            lockedEntry_ = head_;
            s = head_ ? STATUS_SUCCESS : STATUS_DEVICE_NOT_READY;
        }
        FillPointerLocked();
    }
    Finish(done, STATUS_SUCCESS);
    return s;
}

// Ends a lock made by LeadingEdge or Lock. An ejected frame completes with success even while the
// pin is ending; one not ejected keeps its place and position if the pin goes on.
void PinStream::Unlock(bool eject) {
    Entry* done = nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    {
        SpinHold hold(&lock_);
        RequireLockedPointer("unlock");
        if (lockedEntry_) {
            // A frame left at the edge of a pin that takes no more frames ends here.
            const bool ending = state_ == KSSTATE_STOP || resetting_ || closing_;
            if (eject || ending) {
                done = PopHeadLocked();
                status = eject ? STATUS_SUCCESS : STATUS_CANCELLED;
            }
        }
        locked_ = false;
        lockedEntry_ = nullptr;
        pointer_.pub.StreamHeader = nullptr;
        pointer_.pub.Offset = nullptr;
        pointer_.pub.OffsetIn = {};
        pointer_.pub.OffsetOut = {};
    }
    Finish(done, status);
    pin_.ReleaseFromStream();
}

PinStats PinStream::Stats() {
    SpinHold hold(&lock_);
    return stats_;
}

}  // namespace ks

void KsPinAttemptProcessing(PKSPIN Pin, BOOLEAN Asynchronous) {
    ks::Pin::From(Pin)->Stream().AttemptProcessing(Asynchronous != FALSE);
}

PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN Pin, KSSTREAM_POINTER_STATE State) {
    return ks::Pin::From(Pin)->Stream().LeadingEdge(State);
}

NTSTATUS KsStreamPointerLock(PKSSTREAM_POINTER StreamPointer) {
    return ks::PinStream::Of(StreamPointer).Lock();
}

NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER StreamPointer, ULONG InUsed, ULONG OutUsed,
                                       BOOLEAN Eject) {
    return ks::PinStream::Of(StreamPointer).AdvanceOffsets(InUsed, OutUsed, Eject != FALSE);
}

NTSTATUS KsStreamPointerAdvanceOffsetsAndUnlock(PKSSTREAM_POINTER StreamPointer, ULONG InUsed, ULONG OutUsed,
                                                BOOLEAN Eject) {
    ks::PinStream& stream = ks::PinStream::Of(StreamPointer);
    const NTSTATUS s = stream.AdvanceOffsets(InUsed, OutUsed, Eject != FALSE);
    stream.Unlock(false);
    // A missing next frame is no failure here, as the pointer has been given up anyway.
    return s == STATUS_DEVICE_NOT_READY ? STATUS_SUCCESS : s;
}

NTSTATUS KsStreamPointerAdvance(PKSSTREAM_POINTER StreamPointer) {
    // Ejects the frame wherever the pointer stands: an output frame ends with the bytes filled so
    // far as its DataUsed.
    return ks::PinStream::Of(StreamPointer).AdvanceOffsets(0, 0, true);
}

void KsStreamPointerUnlock(PKSSTREAM_POINTER StreamPointer, BOOLEAN Eject) {
    ks::PinStream::Of(StreamPointer).Unlock(Eject != FALSE);
}
