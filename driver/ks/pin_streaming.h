#pragma once
// What every streaming pin of the driver shares: the pin context's lifetime, the buffer-submission family
// that hands a pin's one held frame to a queue of the chip stream, and the processing and completion steps
// around it.
//
// One frame per pin is with the chip at a time. Process holds the locked leading-edge frame and submits it;
// the chip layer calls the pin's completion routine once per buffer, possibly inside the queue call. The
// held frame, the attempt-processing flag and the counters are shared between Process and completions on
// other CPUs, so all of them change only through interlocked operations.

#include "driver/chip/stream/stream_object.h"
#include "driver/ks/pin_context.h"
#include "platform/ks/ks.h"

namespace zq2avs {

// Which channel words count a pin's buffers.
enum class BufferCount : ULONG { Preview, Encoder, Vbi };

// ---- Context lifetime

// Allocates the zeroed context with `tag`, adds it to the pin's bag and makes it the pin's context: device,
// pin, lock, one reference (the pin's) and its own address as the stream key.
NTSTATUS PinContextAllocate(PKSPIN pin, ULONG tag, PinContext** context);
// The pin closes: the context leaves the bag and the pin, and the pin's reference goes. Buffers still with
// the chip keep it alive; their completions then only let their frames go.
void PinContextRetire(PKSPIN pin);
void PinContextAddRef(PinContext* context);
void PinContextRelease(PinContext* context);
// The pin's live context, or null.
PinContext* PinContextOf(PKSPIN pin);

// ---- Counters

volatile LONG* SubmittedWord(DeviceState* state, ULONG channel, BufferCount count);
volatile LONG* CompletedWord(DeviceState* state, ULONG channel, BufferCount count);
volatile LONG* InFlightWord(DeviceState* state, ULONG channel, BufferCount count);
// Reads a shared word with the ordering of the interlocked operations that write it.
ULONG ReadShared(const volatile ULONG* word);
LONG ReadShared(const volatile LONG* word);
void PublishState(volatile ULONG* word, ULONG value);

// Polls without sleeping until `drained` answers true or one second (in interrupt time) has passed.
bool WaitDrained(bool (*drained)(void* argument), void* argument);

// ---- Submission

using SubmitRoutine = NTSTATUS (*)(PinContext* context);

// Output members: the held frame's buffer (its start, its Count) to the queue with the routine and the
// context's completion record. STATUS_FAIL_CHECK without a data pointer, STATUS_UNSUCCESSFUL for an empty
// frame, else the queue's answer (STATUS_PENDING when queued).
NTSTATUS SubmitPreviewBuffer(PinContext* context);
NTSTATUS SubmitPcmBuffer(PinContext* context);
NTSTATUS SubmitVbiBuffer(PinContext* context);
NTSTATUS SubmitMpegBuffer(PinContext* context);
NTSTATUS SubmitTcOutputBuffer(PinContext* context);
NTSTATUS SubmitTcAudioOutputBuffer(PinContext* context);
// Input members: the unconsumed rest of the held frame, with the end-of-stream flag.
NTSTATUS SubmitTcInputBuffer(PinContext* context, ULONG endOfStream);
NTSTATUS SubmitTcInputBuffer2(PinContext* context, ULONG endOfStream);

// ---- Processing and completion

// Steps 2 to 5 of a pin's processing, once its stream state shows it acquired: count, hold the leading
// frame, submit. `taken` (may be null) runs once a frame is held, before the submission.
NTSTATUS ProcessHeldFrame(PinContext* context, BufferCount count, ULONG channel, SubmitRoutine submit,
                          void (*taken)(PinContext* context, PKSSTREAM_POINTER frame) = nullptr);

// The common frame of a completion routine: counts the completion, and on destruction lets an unfinished
// frame go unadvanced, clears the held frame, asks for processing again when it was refused meanwhile and
// gives back the buffer's reference. After the pin closed only the frame is let go.
class BufferCompletion {
  public:
    BufferCompletion(chip::StrmBufferCompletion* record, BufferCount count);
    ~BufferCompletion();
    BufferCompletion(const BufferCompletion&) = delete;
    BufferCompletion& operator=(const BufferCompletion&) = delete;

    PinContext* Context() const { return context_; }
    const chip::StrmBufferCompletion& Record() const { return *record_; }
    // The held frame of a pin still open, or null.
    PKSSTREAM_POINTER Frame() const { return live_ ? frame_ : nullptr; }
    // Advances the frame's offset (the output or input side) and completes it when `eject`; the frame is
    // then no longer this completion's.
    void Advance(ULONG outUsed, ULONG inUsed, bool eject);

  private:
    chip::StrmBufferCompletion* record_;
    PinContext* context_;
    PKSSTREAM_POINTER frame_ = nullptr;
    bool live_ = false;
};

}  // namespace zq2avs
