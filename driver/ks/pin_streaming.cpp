/*
 * Carries a pin's frames to the chip stream queues and back, one at a time. ProcessHeldFrame locks
 * the leading-edge frame, stores it in the context and calls a Submit routine, which pairs a queue
 * with a completion routine and goes through QueueOutput or QueueInput. The completion record's
 * callerWord leads a BufferCompletion back to the context; its destructor empties the frame slot
 * and asks for more processing. The context is reference counted, one for the pin and one per
 * queued buffer, so either may finish last.
 */
#include "driver/ks/pin_streaming.h"

#include <cstring>

#include "driver/ks/capture_pins.h"
#include "driver/ks/device_state.h"

namespace zq2avs {

namespace {

constexpr ULONGLONG kDrainBound = 10'000'000;  // one second in 100 ns units

PKSSTREAM_POINTER HeldFrame(PinContext* p) {
    return __atomic_load_n(&p->heldFrame, __ATOMIC_SEQ_CST);
}

void SetHeldFrame(PinContext* p, PKSSTREAM_POINTER frame) {
    __atomic_store_n(&p->heldFrame, frame, __ATOMIC_SEQ_CST);
}

// The context has a single record, which is enough because only one frame is out at a time.
// BufferCompletion finds the context through callerWord, so this must run before the queue call.
void ResetRecord(PinContext* p) {
    p->completion.status = 0;
    p->completion.length = 0;
    p->completion.endOfStream = 0;
    p->completion.callerWord = p;
}

using OutputQueue = NTSTATUS (*)(chip::ChipContext*, LONG, ULONG, PVOID, ULONG, chip::StrmCompletionRoutine,
                                 chip::StrmBufferCompletion*);
using InputQueue = NTSTATUS (*)(chip::ChipContext*, ULONG, PVOID, ULONG, ULONG, chip::StrmCompletionRoutine,
                                chip::StrmBufferCompletion*);

// The buffer's reference is taken before the queue call: its completion may run inside it.
NTSTATUS QueueOutput(PinContext* p, OutputQueue queue, chip::StrmCompletionRoutine routine) {
    PKSSTREAM_POINTER sp = HeldFrame(p);
    if (!sp || !sp->StreamHeader || !sp->StreamHeader->Data) {
        return STATUS_FAIL_CHECK;
    }
    ResetRecord(p);
    const ULONG bytes = sp->Offset ? sp->Offset->Count : 0;
    if (bytes == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    PinContextAddRef(p);
    const NTSTATUS s =
        queue(p->device->chip, static_cast<LONG>(p->streamHandle), static_cast<ULONG>(p->streamKey),
              sp->StreamHeader->Data, bytes, routine, &p->completion);
    // The buffer's reference is given back here on the understanding that a refused buffer gets no
    // completion, which would release it a second time.
    if (!NT_SUCCESS(s)) {
        PinContextRelease(p);
    }
    return s;
}

NTSTATUS QueueInput(PinContext* p, InputQueue queue, ULONG endOfStream, chip::StrmCompletionRoutine routine) {
    PKSSTREAM_POINTER sp = HeldFrame(p);
    if (!sp || !sp->StreamHeader || !sp->Offset) {
        return STATUS_FAIL_CHECK;
    }
    // With endOfStream set, a frame without data or with nothing remaining still goes to the
    // queue, so the end can be signalled by an empty buffer.
    if (!endOfStream) {
        if (!sp->StreamHeader->Data) {
            return STATUS_FAIL_CHECK;
        }
        if (sp->Offset->Remaining == 0) {
            return STATUS_UNSUCCESSFUL;
        }
    }
    ResetRecord(p);
    // The current position: the bytes a partial consumption left.
    const ULONG consumed = sp->Offset->Count - sp->Offset->Remaining;
    // With a Count of 1000 and 400 remaining, 600 bytes are consumed: the queue gets the address
    // 600 bytes in and a length of 400.
    auto* data = sp->StreamHeader->Data ? static_cast<UCHAR*>(sp->StreamHeader->Data) + consumed : nullptr;
    PinContextAddRef(p);
    const NTSTATUS s = queue(p->device->chip, static_cast<ULONG>(p->streamKey), data, sp->Offset->Remaining,
                             endOfStream, routine, &p->completion);
    if (!NT_SUCCESS(s)) {
        PinContextRelease(p);
    }
    return s;
}

}  // namespace

// ---- Context lifetime

NTSTATUS PinContextAllocate(PKSPIN pin, ULONG tag, PinContext** context) {
    *context = nullptr;
    DeviceState* state = DeviceStateFromDevice(KsPinGetDevice(pin));
    if (!state) {
        return STATUS_UNSUCCESSFUL;
    }
    auto* p = static_cast<PinContext*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PinContext), tag));
    if (!p) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // No constructor runs on the pool block, so this fill provides the starting state: no held
    // frame, not closed and no processing request.
    std::memset(static_cast<void*>(p), 0, sizeof(PinContext));
    p->device = state;
    p->pin = pin;
    p->tag = tag;
    p->references = 1;
    p->streamKey = reinterpret_cast<ULONG_PTR>(p);
    KeInitializeSpinLock(&p->lock);
    KeInitializeMutex(&p->vbiMutex, 0);
    // The bag holds it without freeing it: the last reference does.
    if (NTSTATUS s = KsAddItemToObjectBag(pin->Bag, p, [](PVOID) {}); !NT_SUCCESS(s)) {
        ExFreePoolWithTag(p, tag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pin->Context = p;
    *context = p;
    return STATUS_SUCCESS;
}

// The release comes last because the lock lives in the context it may free. A second call finds
// pin->Context null and does nothing.
void PinContextRetire(PKSPIN pin) {
    auto* p = static_cast<PinContext*>(pin->Context);
    if (!p) {
        return;
    }
    KsRemoveItemFromObjectBag(pin->Bag, p, FALSE);
    pin->Context = nullptr;
    {
        // A completion asking for processing holds the lock: the pin is still there until it lets go.
        KIRQL irql;
        KeAcquireSpinLock(&p->lock, &irql);
        InterlockedExchange(&p->closed, 1);
        KeReleaseSpinLock(&p->lock, irql);
    }
    PinContextRelease(p);
}

void PinContextAddRef(PinContext* p) {
    InterlockedIncrement(&p->references);
}

void PinContextRelease(PinContext* p) {
    // The decrement returns the new count, so exactly one caller sees zero and frees the block.
    if (InterlockedDecrement(&p->references) == 0) {
        ExFreePoolWithTag(p, p->tag);
    }
}

PinContext* PinContextOf(PKSPIN pin) {
    return pin ? static_cast<PinContext*>(pin->Context) : nullptr;
}

// ---- Counters

volatile LONG* SubmittedWord(DeviceState* s, ULONG channel, BufferCount count) {
    // The modulo keeps a channel past the end inside the array, where it shares another channel's
    // words. Preview and Encoder share this word and the completed one; they part only in
    // InFlightWord.
    ChannelStreamWords& w = s->streams[channel % kChannels];
    return count == BufferCount::Vbi ? &w.vbiSubmitted : &w.submitted;
}

volatile LONG* CompletedWord(DeviceState* s, ULONG channel, BufferCount count) {
    ChannelStreamWords& w = s->streams[channel % kChannels];
    return count == BufferCount::Vbi ? &w.vbiCompleted : &w.completed;
}

volatile LONG* InFlightWord(DeviceState* s, ULONG channel, BufferCount count) {
    ChannelStreamWords& w = s->streams[channel % kChannels];
    switch (count) {
        case BufferCount::Preview:
            return &w.previewInFlight;
        case BufferCount::Encoder:
            return &w.encoderInFlight;
        // Leaves the switch for the return below, so a value outside the enumeration also counts
        // as Vbi.
        case BufferCount::Vbi:
            break;
    }
    return &w.vbiInFlight;
}

ULONG ReadShared(const volatile ULONG* word) {
    return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}

LONG ReadShared(const volatile LONG* word) {
    return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}

void PublishState(volatile ULONG* word, ULONG value) {
    __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
}

bool WaitDrained(bool (*drained)(void*), void* argument) {
    const ULONGLONG start = KeQueryInterruptTime();
    // The condition is tested before the clock, so work already drained answers true without any
    // wait.
    while (!drained(argument)) {
        if (KeQueryInterruptTime() - start >= kDrainBound) {
            return false;
        }
        YieldProcessor();
    }
    return true;
}

// ---- Submission

NTSTATUS SubmitPreviewBuffer(PinContext* p) {
    return QueueOutput(p, chip::StrmQueueOutBuffer, PreviewBufferDone);
}
NTSTATUS SubmitPcmBuffer(PinContext* p) {
    return QueueOutput(p, chip::StrmQueueAudioOutBuffer, PcmBufferDone);
}
NTSTATUS SubmitVbiBuffer(PinContext* p) {
    return QueueOutput(p, chip::StrmQueueVbiBuffer, VbiBufferDone);
}
NTSTATUS SubmitMpegBuffer(PinContext* p) {
    return QueueOutput(p, chip::StrmQueueOutBuffer, MpegBufferDone);
}
NTSTATUS SubmitTcOutputBuffer(PinContext* p) {
    return QueueOutput(p, chip::StrmQueueOutBuffer, TcOutputDone);
}
NTSTATUS SubmitTcAudioOutputBuffer(PinContext* p) {
    return QueueOutput(p, chip::StrmQueueAudioOutBuffer, TcOutputDone);
}
// The extra argument keeps the two input members from matching SubmitRoutine, so ProcessHeldFrame
// can take them only through a wrapper that supplies endOfStream.
NTSTATUS SubmitTcInputBuffer(PinContext* p, ULONG endOfStream) {
    return QueueInput(p, chip::StrmQueueInBuffer, endOfStream, TcInputDone);
}
NTSTATUS SubmitTcInputBuffer2(PinContext* p, ULONG endOfStream) {
    return QueueInput(p, chip::StrmQueueInBuffer2, endOfStream, TcInputDone);
}

// ---- Processing and completion

NTSTATUS ProcessHeldFrame(PinContext* p, BufferCount count, ULONG channel, SubmitRoutine submit,
                          void (*taken)(PinContext*, PKSSTREAM_POINTER)) {
    DeviceState* s = p->device;
    volatile LONG* submitted = SubmittedWord(s, channel, count);
    // Counted before the slot is examined and taken back when the slot is busy, no frame is there
    // or the submission is refused, so only a queued buffer stays counted.
    InterlockedIncrement(submitted);
    if (HeldFrame(p)) {
        InterlockedDecrement(submitted);
        // The flag must be raised before the slot is read again. A completion empties the slot
        // before it tests the flag, so at least one side sees the other's write and the next frame
        // is not left waiting.
        InterlockedExchange(&p->attemptProcessing, 1);
        // The completion may have let the frame go before the flag was set: ask again ourselves.
        if (!HeldFrame(p)) {
            KsPinAttemptProcessing(p->pin, TRUE);
        }
        return STATUS_PENDING;
    }
    PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(p->pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (!sp) {
        InterlockedDecrement(submitted);
        return STATUS_SUCCESS;
    }
    // The channel, the held frame and the in-flight count must all be in place before submit,
    // because the completion reads them and may run inside that call.
    p->countChannel = channel;
    SetHeldFrame(p, sp);
    // Raised for an ordinary submission too, so that its completion asks for the next round of
    // processing without a refused call in between.
    InterlockedExchange(&p->attemptProcessing, 1);
    if (taken) {
        taken(p, sp);
    }
    volatile LONG* inFlight = InFlightWord(s, channel, count);
    InterlockedIncrement(inFlight);
    const NTSTATUS status = submit(p);
    // STATUS_PENDING passes NT_SUCCESS, so a queued buffer skips this undo. After success sp must
    // not be touched, as the completion may already have let it go. On failure the frame is
    // unlocked without being ejected and stays at the leading edge.
    if (!NT_SUCCESS(status)) {
        InterlockedDecrement(inFlight);
        InterlockedDecrement(submitted);
        SetHeldFrame(p, nullptr);
        InterlockedExchange(&p->attemptProcessing, 0);
        KsStreamPointerUnlock(sp, FALSE);
    }
    return status;
}

// The context is still alive here through the buffer's reference. The count must be the one given
// to ProcessHeldFrame, or the wrong in-flight word goes down.
BufferCompletion::BufferCompletion(chip::StrmBufferCompletion* record, BufferCount count)
    : record_(record), context_(static_cast<PinContext*>(record->callerWord)) {
    PinContext* p = context_;
    InterlockedIncrement(CompletedWord(p->device, p->countChannel, count));
    InterlockedDecrement(InFlightWord(p->device, p->countChannel, count));
    frame_ = HeldFrame(p);
    // A snapshot for Frame() only: the pin may close later, so the destructor reads closed again
    // under the lock.
    live_ = ReadShared(&p->closed) == 0;
}

void BufferCompletion::Advance(ULONG outUsed, ULONG inUsed, bool eject) {
    if (!frame_) {
        return;
    }
    if (!eject) {
        // The framework takes the input count first, the reverse of this method's parameters. The
        // frame stays locked until the destructor, and a later QueueInput starts at the new
        // offset.
        KsStreamPointerAdvanceOffsets(frame_, inUsed, outUsed, FALSE);
        return;
    }
    KsStreamPointerAdvanceOffsetsAndUnlock(frame_, inUsed, outUsed, TRUE);
    SetHeldFrame(context_, nullptr);
    // Keeps the destructor from unlocking a frame that has already been given up.
    frame_ = nullptr;
}

BufferCompletion::~BufferCompletion() {
    PinContext* p = context_;
    if (frame_) {
        // Left at the leading edge for the next submission (or ended by the framework after close).
        KsStreamPointerUnlock(frame_, FALSE);
        // The slot empties only after the unlock; the other way round, ProcessHeldFrame could take
        // the same leading-edge frame while this lock is still out.
        SetHeldFrame(p, nullptr);
    }
    {
        KIRQL irql;
        KeAcquireSpinLock(&p->lock, &irql);
        // PinContextRetire sets closed under this lock, so the pin cannot go away between the test
        // and the call. The exchange consumes the request, giving one attempt for it.
        if (ReadShared(&p->closed) == 0 && InterlockedExchange(&p->attemptProcessing, 0) != 0) {
            KsPinAttemptProcessing(p->pin, TRUE);
        }
        KeReleaseSpinLock(&p->lock, irql);
    }
    PinContextRelease(p);
}

}  // namespace zq2avs
