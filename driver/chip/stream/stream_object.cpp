/*
 * Moves caller buffers between host queues and firmware stream slots. A queue call validates its
 * arguments, looks up the open object by key under the registry lock, pushes an entry and, when
 * the queue asks for it, runs a pump loop that fills the queue's single command block and
 * dispatches it. A block completion finds its object by the block's address and runs the same
 * loop, which hands the buffer back and sends the next one. Counted references keep an object
 * alive meanwhile; freeing needs it unlinked first. The rest prepares and sends waited commands
 * under the object's control mutex.
 */
#include "driver/chip/stream/stream_object.h"

#include <algorithm>
#include <cstring>

#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/hal_commands.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/dma/dma_host_buffers.h"
#include "platform/base/debug_log.h"

namespace chip {

namespace {

// How long a close waits for the queues to give their last buffers back: the longest block a queue sends
// (a read of 5000 ms) with the dispatcher's margin.
constexpr ULONG kRetireWaitMs = 5000 / 2 * 3 + 20;
// Far past the longest a working engine keeps a block; only a dead firmware with a deep ring queue is slower.
constexpr ULONG kEngineLetGoMs = 60'000;

// Valid for list nodes other than the registry head: the head is a bare links struct with no
// StreamObject around it, so loops compare against it before they convert.
StreamObject* ObjectOf(StreamObjectLinks* links) {
    return static_cast<StreamObject*>(links);
}

bool IsOutput(StreamQueue q) {
    return q == StreamQueue::MainOutput || q == StreamQueue::AudioOutput || q == StreamQueue::VbiOutput ||
           q == StreamQueue::AuxOutput;
}

// Inverse of StreamObject::Queue: an enumerator's value is its position in the queues array, so
// reordering the enumerators moves the queues with them.
StreamQueue QueueAt(ULONG index) {
    return static_cast<StreamQueue>(index);
}

// The open object of `key`; the caller holds the registry lock.
StreamObject* FindLocked(StreamRegistryState& r, ULONG key) {
    // The list is circular with r.head as its sentinel, so the walk ends on coming back to the
    // head and an empty list ends it at once. Closed objects can still be linked here; passing
    // them by lets a key be opened again while its former object waits for its last buffers.
    for (StreamObjectLinks* l = r.head.next; l != &r.head; l = l->next) {
        StreamObject* o = ObjectOf(l);
        if (o->key == key && !o->closed) {
            return o;
        }
    }
    return nullptr;
}

// Links the object between the current last node and the head. In an empty list head.previous is
// the head itself, so the same four assignments also set head.next.
void InsertTailLocked(StreamRegistryState& r, StreamObject* o) {
    o->next = &r.head;
    o->previous = r.head.previous;
    r.head.previous->next = o;
    r.head.previous = o;
}

void UnlinkLocked(StreamObject* o) {
    if (!o->next || !o->previous) {
        return;  // not in the list
    }
    o->previous->next = o->next;
    o->next->previous = o->previous;
    // Null links mark the object as out of the list, which turns a second unlink into a no-op
    // instead of a write through stale neighbours.
    o->next = nullptr;
    o->previous = nullptr;
}

// Hands a buffer that will never be served back to its caller as failed.
void AbortEntry(ChipContext* c, StreamBufferEntry* e) {
    // The host-buffer handle has to end before the routine runs, because from then on the caller
    // may reuse or free the memory behind it.
    if (e->bufferHandle != 0) {
        DmaHostBufferRelease(c, e->bufferHandle);
        e->bufferHandle = 0;
    }
    StrmBufferCompletion* r = e->completion;
    r->status = kStrmBufferFailed;
    r->length = 0;
    r->endOfStream = 0;
    r->flags = 0;
    r->pts = kStrmNoPts;
    KIRQL old;
    // Completion routines run at DISPATCH_LEVEL whatever level this path was entered at, so they
    // may not wait or touch pageable memory. The current level must not be above DISPATCH_LEVEL
    // here.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    e->routine(r);
    KeLowerIrql(old);
}

// Frees an object nothing can reach any more (out of the registry, no pass or completion running for it).
void FreeObject(ChipContext* c, StreamObject* o) {
    for (auto& q : o->queues) {
        // A block still tracked by the dispatcher must not outlive the object that holds it.
        if (HalStatusLoad(q.Header()) == HAL_STATUS_PENDING) {
            // The completion word is cleared before the block is untracked, so a block that ends
            // in between has no callback left to run into an object about to be freed.
            q.Header()->completion = 0;
            HalRequestUntrack(c, q.Header());
        }
        // Entries still queued go back as failed, oldest first, so callers see their buffers in
        // the order they queued them.
        while (StreamBufferEntry* e = q.TakeOldest()) {
            AbortEntry(c, e);
        }
    }
    PoolDelete(o, kTagStreamObject);
}

// A new object with the default pools, or null (nothing left allocated).
StreamObject* CreateObject(ULONG key) {
    StreamObject* o = PoolNew<StreamObject>(kTagStreamObject);
    if (!o) {
        return nullptr;
    }
    o->key = key;
    o->tag = kTagStreamObject;
    KeInitializeSpinLock(&o->stateLock);
    KeInitializeMutex(&o->controlMutex, 0);
    bool ok = o->sideInfo.Resize(kStreamDefaultEntries);
    // Installs a pool of 64 entries in each of the six queues. After one failure ok stays false
    // and no further pool is installed; the half-built object is then deleted whole, so callers
    // get a complete object or null.
    for (auto& q : o->queues) {
        auto pool = StreamPoolArray<StreamBufferEntry>::Allocate(kStreamDefaultEntries);
        ok = ok && !pool.Empty() && q.InstallPool(pool);
    }
    if (!ok) {
        PoolDelete(o, kTagStreamObject);
        return nullptr;
    }
    return o;
}

// Called with the registry lock held. Because references are added only under that lock, a holder
// of the lock who sees a count of 1 knows it cannot rise while the lock is held.
StreamObjectRef RefLocked(StreamObject* o) {
    InterlockedIncrement(&o->references);
    return StreamObjectRef(o);
}

bool AllQueuesIdle(StreamObject* o) {
    return std::all_of(o->queues.begin(), o->queues.end(), [](StreamBufferQueue& q) { return q.Idle(); });
}

// After a successful close: waits until the queues have given every buffer back and no one else holds the
// object, then takes it out of the registry and frees it. When that does not happen in time the object stays
// in the registry, closed, and the teardown frees it.
void RetireObject(ChipContext* c, StreamObjectRef ref) {
    StreamObject* o = ref.Get();
    // KeQueryInterruptTime counts in units of 100 ns, so one millisecond is 10,000 of them. The
    // wait is 5000 / 2 * 3 + 20 = 7520 ms, which makes 75,200,000 units.
    const ULONGLONG deadline = KeQueryInterruptTime() + ULONGLONG(kRetireWaitMs) * 10'000;
    for (;;) {
        if (AllQueuesIdle(o)) {
            SpinLockGuard guard(c->streams.lock);
            // A count of 1 is the reference passed in. Testing it and unlinking under one hold of
            // the registry lock leaves no gap in which a lookup or a block completion could find
            // the object and take a new reference.
            if (o->references == 1) {
                UnlinkLocked(o);
                break;
            }
        }
        if (KeQueryInterruptTime() >= deadline) {
            VEMBA_DEBUG("stream", "close of stream %#x: buffers still out, object left to the teardown",
                        o->key);
            return;
        }
        YieldProcessor();
    }
    // The reference is dropped before the object is freed; left to the destructor, it would
    // decrement the count inside released memory.
    ref.Reset();
    FreeObject(c, o);
}

// --- Buffer path ---------------------------------------------------------------------------------------

ULONG AttachBuffer(ChipContext* c, PVOID address, ULONG length) {
    return DmaHostBufferAttach(c, address, length);
}

void DetachBuffer(ChipContext* c, StreamBufferEntry* e) {
    if (e->bufferHandle != 0) {
        DmaHostBufferRelease(c, e->bufferHandle);
        e->bufferHandle = 0;
    }
}

// Fills the queue's block for the entry and dispatches it. True when the block is pending (its completion
// comes later, possibly before this returns); false when it is final now.
bool SendEntry(ChipContext* c, StreamObject* o, StreamQueue kind, StreamBufferQueue& q,
               StreamBufferEntry* e) {
    // The handle is read once under the state lock and used for the whole send. A stop may have
    // come after QueueBuffer checked it, so this second look is what catches an entry queued just
    // before the stop.
    const StreamHandle handle = StreamHandleOf(o);
    HalCommandBlock& h = *q.Header();
    h.status = HAL_STATUS_PENDING;
    if (IsOutput(kind)) {
        StreamReadBlock& b = q.Read();
        h.command = HAL_CMD_STREAM_READ;
        h.size = sizeof(StreamReadBlock);
        h.timeoutMs = 5000;
        static const ULONG outputCompletion = HalCallbackHandle(StreamOutputCompletion);
        h.completion = outputCompletion;
        h.reserved112[0] = o->serial;
        // Result words of the previous buffer must not survive into this one.
        std::memset(reinterpret_cast<UCHAR*>(&b) + offsetof(StreamReadBlock, resultFlags), 0,
                    sizeof(StreamReadBlock) - offsetof(StreamReadBlock, resultFlags));
        b.handle = handle;
        b.bufferFlags = q.bufferKind;
        b.length = e->length;
        b.bufferAddress = 0;
        b.infoFlags = 0;
        b.sideInfoPresent = 0;
    } else {
        StreamWriteBlock& b = q.Write();
        h.command = HAL_CMD_STREAM_WRITE;
        h.size = sizeof(StreamWriteBlock);
        h.timeoutMs = 500;
        static const ULONG inputCompletion = HalCallbackHandle(StreamInputCompletion);
        h.completion = inputCompletion;
        // The end-of-stream mark travels in the block's flags beside the queue's buffer kind, and
        // FinishEntry reads it back from there.
        b.handle = handle;
        b.bufferFlags = q.bufferKind | (e->endOfStream ? buffer_flags::kEndOfStream : 0);
        b.timestamp = {};
        b.timestamp2 = {};
        b.length = e->length;
        b.dataAddress = 0;
    }
    // Read and write blocks keep their length and address words under different names; these
    // references let the failure and attach steps below serve both directions.
    ULONG& lengthWord = IsOutput(kind) ? q.Read().length : q.Write().length;
    ULONG& addressWord = IsOutput(kind) ? q.Read().bufferAddress : q.Write().dataAddress;
    if (handle == 0) {
        h.status = HAL_STATUS_NO_HANDLE;  // stopped or closing: not sent
        // FinishEntry reports the block's length word as the bytes transferred, so it is zeroed
        // for a buffer that was not sent. For a 4096-byte buffer on a stopped stream the caller
        // gets kStrmBufferFailed with length 0, not 4096.
        lengthWord = 0;
        return false;
    }
    // Length 0 occurs only for an end-of-stream input buffer, which is sent with address word 0
    // and takes no host-buffer handle.
    if (e->length != 0) {
        e->bufferHandle = AttachBuffer(c, e->address, e->length);
        if (e->bufferHandle == 0) {
            h.status = HAL_STATUS_NO_MEMORY;
            lengthWord = 0;
            return false;
        }
        addressWord = e->bufferHandle;
    }
    // Once the block is dispatched its completion may already have finished the entry and refilled
    // the block, so neither is touched after this call.
    return HalDispatchCommand(c, 0, nullptr, &h) == kHalPending;
}

// Hands a finished entry back to its caller and retires it.
void FinishEntry(ChipContext* c, StreamObject* o, StreamQueue kind, StreamBufferQueue& q,
                 StreamBufferEntry* e) {
    // Ends the device's use of the memory before the caller's routine runs. An entry that failed
    // before the attach, or an empty one, has handle 0 and is left alone.
    DetachBuffer(c, e);
    StrmBufferCompletion* r = e->completion;
    // For an entry that was never sent this is the status SendEntry wrote itself, so unsent and
    // completed buffers share one path from here on.
    const LONG status = q.Header()->status;
    bool keepSideInfo = false;
    SideInfoWords sideInfo{};
    if (IsOutput(kind)) {
        StreamReadBlock& b = q.Read();
        if (status == HAL_STATUS_END_OF_STREAM) {
            b.infoFlags |= read_flags::kEndOfStream;  // ended without data for this buffer
        }
        // End of stream counts as success. A read that ends with HAL_STATUS_END_OF_STREAM got its
        // flag just above, so the caller sees status 0 and endOfStream 1, and the object's
        // end-of-stream count goes up by one.
        r->status = (status == HAL_STATUS_DONE || status == HAL_STATUS_END_OF_STREAM) ? 0 : kStrmBufferFailed;
        r->length = b.length;
        r->flags = 0;
        r->pictureNumber = b.pictureNumber.Get();
        r->dropCount = b.dropCount.Get();
        // The pts word means something only when the slot flagged it valid; otherwise the caller
        // gets kStrmNoPts, so a cleared word is not mistaken for time 0.
        r->pts = (b.infoFlags & read_flags::kPtsValid) ? b.pts.Get() : kStrmNoPts;
        if ((kind == StreamQueue::VbiOutput || kind == StreamQueue::AuxOutput) &&
            (b.resultFlags & read_flags::kDiscontinuity)) {
            r->flags |= kStrmDiscontinuity;
        }
        r->endOfStream = 0;
        if (b.infoFlags & read_flags::kEndOfStream) {
            r->endOfStream = 1;
            InterlockedIncrement(&o->endOfStreamCount);
        }
        // The words are copied out now because they are stored only after the entry is retired,
        // when the block is no longer this entry's.
        if (kind == StreamQueue::MainOutput && b.sideInfoPresent != 0) {
            keepSideInfo = true;
            sideInfo = {b.sideInfo188, b.sideInfo192.low, b.sideInfo192.high, b.sideInfo200, b.sideInfo204};
        }
    } else {
        StreamWriteBlock& b = q.Write();
        r->status = status == HAL_STATUS_DONE ? 0 : kStrmBufferFailed;
        r->length = b.length;
        // An input buffer confirms end of stream only if the slot took it; a failed one reports 0
        // even though it was queued with the mark.
        r->endOfStream = (status == HAL_STATUS_DONE && (b.bufferFlags & buffer_flags::kEndOfStream)) ? 1 : 0;
    }
    const StrmCompletionRoutine routine = e->routine;
    {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        routine(r);
        KeLowerIrql(old);
    }
    q.Retire(e);
    // Stored last, so that a waiting side-information request is answered after the picture's own
    // buffer has been handed back.
    if (keepSideInfo) {
        o->sideInfo.Store(sideInfo);
    }
}

// Runs one queue until it has no step left. A block that stays pending is picked up later through
// BlockCompleted; one that is final at once is marked finished, so the loop hands it back instead
// of waiting for a completion that will not come. It enters caller routines, so no spin lock may
// be held around it.
void RunPump(ChipContext* c, StreamObject* o, StreamQueue kind) {
    StreamBufferQueue& q = o->Queue(kind);
    for (;;) {
        const StreamBufferQueue::Step step = q.Next();
        switch (step.kind) {
            case StreamBufferQueue::Step::Done:
                return;
            case StreamBufferQueue::Step::Finish:
                FinishEntry(c, o, kind, q, step.entry);
                break;
            case StreamBufferQueue::Step::Send:
                if (!SendEntry(c, o, kind, q, step.entry)) {
                    q.MarkBlockFinished();
                }
                break;
        }
    }
}

// Success means the buffer was accepted, not that it was transferred. The pump runs inside this
// call, so the caller's routine may already have run, even with a failure, before STATUS_SUCCESS
// is returned.
NTSTATUS QueueBuffer(ChipContext* c, StreamQueue kind, ULONG key, const StreamBufferEntry& fields) {
    StreamObjectRef ref = StreamLookup(c, key);
    if (!ref) {
        return STATUS_UNSUCCESSFUL;
    }
    StreamObject* o = ref.Get();
    {
        // The guard's block must end before the push: the pump reaches StreamHandleOf, which takes
        // the same spin lock, and a spin lock taken twice on one processor deadlocks.
        SpinLockGuard guard(o->stateLock);
        if (o->handle == 0) {
            return STATUS_UNSUCCESSFUL;
        }
        // Completions count ends of stream without the state lock: read the count as they write it.
        if (kind == StreamQueue::MainOutput && InterlockedCompareExchange(&o->endOfStreamCount, 0, 0) >= 2) {
            return STATUS_UNSUCCESSFUL;
        }
        // The second input belongs to the routed stream, so an open main handle is not enough for
        // it.
        if (kind == StreamQueue::Input2 && o->routed.handle == 0) {
            return STATUS_UNSUCCESSFUL;
        }
    }
    switch (o->Queue(kind).Push(fields)) {
        case StreamBufferQueue::PushResult::Refused:
            return STATUS_UNSUCCESSFUL;
        case StreamBufferQueue::PushResult::Queued:
            return STATUS_SUCCESS;
        case StreamBufferQueue::PushResult::Pump:
            RunPump(c, o, kind);
            return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
}

// Shared by the output queues. With a minimum of 16 bytes, a 15-byte buffer is refused before any
// lookup, and its routine is not called.
NTSTATUS QueueOutput(ChipContext* c, StreamQueue kind, LONG callerTag, ULONG key, PVOID buffer, ULONG length,
                     StrmCompletionRoutine routine, StrmBufferCompletion* completion) {
    if (length < kStreamMinBufferBytes || !buffer || !routine || !completion) {
        return STATUS_UNSUCCESSFUL;
    }
    StreamBufferEntry e;
    e.length = length;
    e.address = buffer;
    e.callerTag = callerTag;
    e.streamKey = key;
    e.completion = completion;
    e.routine = routine;
    return QueueBuffer(c, kind, key, e);
}

NTSTATUS QueueInput(ChipContext* c, StreamQueue kind, ULONG key, PVOID data, ULONG length, ULONG endOfStream,
                    StrmCompletionRoutine routine, StrmBufferCompletion* completion) {
    // Anything but 0 or 1 is refused. With endOfStream 1, length 0 with null data and length 5
    // with data both pass; with endOfStream 0 those 5 bytes are below the minimum of 16 and are
    // refused.
    if (endOfStream > 1 || !routine || !completion) {
        return STATUS_UNSUCCESSFUL;
    }
    // An end-of-stream buffer may be empty; an empty one carries no address.
    if (endOfStream == 0 && (length < kStreamMinBufferBytes || !data)) {
        return STATUS_UNSUCCESSFUL;
    }
    if (length != 0 && !data) {
        return STATUS_UNSUCCESSFUL;
    }
    StreamBufferEntry e;
    e.length = length;
    e.address = data;
    e.callerTag = -1;
    e.streamKey = key;
    e.completion = completion;
    e.routine = routine;
    e.endOfStream = endOfStream;
    return QueueBuffer(c, kind, key, e);
}

// The object and queue whose embedded block this is, with a reference; closing objects included.
StreamObjectRef FindByBlock(ChipContext* c, const HalCommandBlock* block, StreamQueue* kind) {
    StreamRegistryState& r = c->streams;
    SpinLockGuard guard(r.lock);
    for (StreamObjectLinks* l = r.head.next; l != &r.head; l = l->next) {
        StreamObject* o = ObjectOf(l);
        for (ULONG i = 0; i < kStreamQueueCount; ++i) {
            if (o->queues[i].Header() == block) {
                *kind = QueueAt(i);
                return RefLocked(o);
            }
        }
    }
    return {};
}

void BlockCompleted(ChipContext* c, HalCommandBlock* block) {
    StreamQueue kind{};
    StreamObjectRef ref = FindByBlock(c, block, &kind);
    if (!ref) {
        VEMBA_DEBUG("stream", "completion of a block no stream object owns (command %u)", block->command);
        return;
    }
    // True means this completion has to run the pump itself. The reference held in ref keeps the
    // object alive through the whole pass, including the caller routines it enters.
    if (ref->Queue(kind).BlockCompleted()) {
        RunPump(c, ref.Get(), kind);
    }
}

}  // namespace

// --- References and registry -----------------------------------------------------------------------------

StreamObjectRef& StreamObjectRef::operator=(StreamObjectRef&& other) noexcept {
    // Without this test a self-move would drop the reference and leave the object pointer null.
    if (this != &other) {
        Reset();
        object_ = other.object_;
        other.object_ = nullptr;
    }
    return *this;
}

// Only lowers the count; reaching 0 frees nothing. Freeing is left to RetireObject and
// StreamFreeAll, so an open object stays in the registry with no references.
void StreamObjectRef::Reset() {
    if (object_) {
        InterlockedDecrement(&object_->references);
        object_ = nullptr;
    }
}

void StreamRegistryInit(ChipContext* c) {
    StreamRegistryState& r = c->streams;
    KeInitializeSpinLock(&r.lock);
    // A head that points at itself is the empty list. Zeroed links would not do, since the walks
    // stop only at the head.
    r.head.next = &r.head;
    r.head.previous = &r.head;
    r.nextSerial = 0;
    r.ready = 1;
}

void StreamFreeAll(ChipContext* c) {
    StreamRegistryState& r = c->streams;
    // Before StreamRegistryInit has run, the lock and the head links are not set up, so there is
    // nothing to walk.
    if (!r.ready) {
        return;
    }
    for (;;) {
        StreamObject* o = nullptr;
        {
            // One object is unlinked per hold of the lock and freed after it is released, because
            // FreeObject calls caller routines and those may come back into functions that take
            // this lock.
            SpinLockGuard guard(r.lock);
            if (r.head.next == &r.head) {
                return;
            }
            o = ObjectOf(r.head.next);
            UnlinkLocked(o);
        }
        FreeObject(c, o);
    }
}

StreamObjectRef StreamLookup(ChipContext* c, ULONG key) {
    StreamRegistryState& r = c->streams;
    SpinLockGuard guard(r.lock);
    StreamObject* o = FindLocked(r, key);
    return o ? RefLocked(o) : StreamObjectRef();
}

StreamObjectRef StreamLookupOrCreate(ChipContext* c, ULONG key) {
    if (StreamObjectRef ref = StreamLookup(c, key)) {
        return ref;
    }
    // Built outside the registry lock and inserted only when no other caller inserted one meanwhile, so a
    // key never has two open objects.
    StreamObject* fresh = CreateObject(key);
    if (!fresh) {
        return {};
    }
    StreamRegistryState& r = c->streams;
    StreamObjectRef result;
    {
        SpinLockGuard guard(r.lock);
        // Looks again under the lock, since another caller may have inserted the key while this
        // one was allocating. The loser takes a reference to the winner's object and uses up no
        // serial; the first object inserted gets serial 1.
        if (StreamObject* o = FindLocked(r, key)) {
            result = RefLocked(o);
        } else {
            fresh->serial = ++r.nextSerial;
            InsertTailLocked(r, fresh);
            result = RefLocked(fresh);
            fresh = nullptr;
        }
    }
    if (fresh) {
        // A plain delete is enough here: this object was never in the registry, so no buffer was
        // queued on it and no block was sent.
        PoolDelete(fresh, kTagStreamObject);
    }
    return result;
}

// The caller must give up its only reference. A second one held elsewhere keeps the count at 2, so
// the wait runs its full 7520 ms and the object is left to StreamFreeAll.
void StreamRetireClosed(ChipContext* c, StreamObjectRef ref) {
    RetireObject(c, std::move(ref));
}

ULONG StreamObjectCount(ChipContext* c) {
    StreamRegistryState& r = c->streams;
    SpinLockGuard guard(r.lock);
    ULONG n = 0;
    for (StreamObjectLinks* l = r.head.next; l != &r.head; l = l->next) {
        ++n;
    }
    return n;
}

// Waits without a time limit, so it must be called below DISPATCH_LEVEL and with no spin lock
// held. The guard stores a bare pointer: the caller needs a StreamObjectRef that outlives it, or
// the destructor would release a mutex in freed memory.
StreamControlGuard::StreamControlGuard(StreamObject* object) : object_(object) {
    KeWaitForSingleObject(&object_->controlMutex, Executive, KernelMode, FALSE, nullptr);
}

StreamControlGuard::~StreamControlGuard() {
    KeReleaseMutex(&object_->controlMutex, FALSE);
}

StreamHandle StreamHandleOf(StreamObject* o) {
    SpinLockGuard guard(o->stateLock);
    return o->handle;
}

// A finished wait is not yet success: the block must also have ended as HAL_STATUS_DONE. When the
// wait itself fails the answer is false, even if the engine completes the block during the extra
// time given below.
bool StreamSendWaited(ChipContext* c, HalCommandBlock* block) {
    const NTSTATUS s = HalSubmitSync(c, block, HalWait::Wait);
    if (NT_SUCCESS(s)) {
        return HalStatusLoad(block) == HAL_STATUS_DONE;
    }
    // The object's blocks are filled again by the next operation: a block the wait gave up on is awaited
    // until its engine lets go (the slot and the message ring end every block they take, each within its own
    // bound).
    const ULONGLONG deadline = KeQueryInterruptTime() + ULONGLONG(kEngineLetGoMs) * 10'000;
    while (HalEngineHolds(c, block)) {
        if (KeQueryInterruptTime() >= deadline) {
            VEMBA_DEBUG("chip", "command %u: its engine still holds it after %u ms", block->command,
                        kEngineLetGoMs);
            break;
        }
        YieldProcessor();
    }
    return false;
}

StreamUpdateBlock& StreamUpdateBegin(StreamObject* o, StreamHandle handle) {
    StreamUpdateBlock& u = o->update;
    // Clears from the end of the header onward, so words of an earlier change are not sent again
    // with this one. The handle lies in that range and is therefore written after the clear.
    std::memset(HalParamBytes(&u.header), 0, sizeof u - kHalHeaderBytes);
    u.header.command = HAL_CMD_STREAM_UPDATE;
    u.header.size = sizeof u;
    u.header.timeoutMs = 0xFFFFFFFF;
    u.header.status = HAL_STATUS_PENDING;
    // No callback is set, because StreamUpdateSend waits for the block itself.
    u.header.completion = 0;
    u.handle = handle;
    return u;
}

bool StreamUpdateSend(ChipContext* c, StreamObject* o) {
    const bool ok = StreamSendWaited(c, &o->update.header);
    // The handle is saved across the clear, so the block keeps naming its stream while its change
    // words are gone, whether the update succeeded or not.
    const StreamHandle handle = o->update.handle;
    std::memset(HalParamBytes(&o->update.header), 0, sizeof o->update - kHalHeaderBytes);
    o->update.handle = handle;
    return ok;
}

// --- Queue operations and completions ----------------------------------------------------------------------

NTSTATUS StrmQueueOutBuffer(ChipContext* c, LONG callerTag, ULONG key, PVOID buffer, ULONG length,
                            StrmCompletionRoutine routine, StrmBufferCompletion* completion) {
    return QueueOutput(c, StreamQueue::MainOutput, callerTag, key, buffer, length, routine, completion);
}

NTSTATUS StrmQueueAudioOutBuffer(ChipContext* c, LONG callerTag, ULONG key, PVOID buffer, ULONG length,
                                 StrmCompletionRoutine routine, StrmBufferCompletion* completion) {
    return QueueOutput(c, StreamQueue::AudioOutput, callerTag, key, buffer, length, routine, completion);
}

NTSTATUS StrmQueueVbiBuffer(ChipContext* c, LONG callerTag, ULONG key, PVOID buffer, ULONG length,
                            StrmCompletionRoutine routine, StrmBufferCompletion* completion) {
    return QueueOutput(c, StreamQueue::VbiOutput, callerTag, key, buffer, length, routine, completion);
}

NTSTATUS StrmQueueInBuffer(ChipContext* c, ULONG key, PVOID data, ULONG length, ULONG endOfStream,
                           StrmCompletionRoutine routine, StrmBufferCompletion* completion) {
    return QueueInput(c, StreamQueue::Input1, key, data, length, endOfStream, routine, completion);
}

// Accepted only while the object's routed block holds a handle; otherwise QueueBuffer refuses it.
NTSTATUS StrmQueueInBuffer2(ChipContext* c, ULONG key, PVOID data, ULONG length, ULONG endOfStream,
                            StrmCompletionRoutine routine, StrmBufferCompletion* completion) {
    return QueueInput(c, StreamQueue::Input2, key, data, length, endOfStream, routine, completion);
}

// Needs an open object but not a running stream, as no handle is checked. If side information is
// already stored, the routine may run before this returns, so destination and completion must be
// ready beforehand.
NTSTATUS StrmQueueSideInfoRequest(ChipContext* c, ULONG key, ULONG* destination,
                                  StrmCompletionRoutine routine, StrmBufferCompletion* completion) {
    if (!destination || !routine || !completion) {
        return STATUS_UNSUCCESSFUL;
    }
    StreamObjectRef ref = StreamLookup(c, key);
    if (!ref) {
        return STATUS_UNSUCCESSFUL;
    }
    StreamBufferEntry request;
    request.address = destination;
    request.length = sizeof(SideInfoWords);
    request.streamKey = key;
    request.routine = routine;
    request.completion = completion;
    return ref->sideInfo.Request(request) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Does the same as the input completion: the queue, and with it the direction, is found from the
// block's address, not from which of the two was called.
void StreamOutputCompletion(ChipContext* c, HalCommandBlock* block, ULONG, ULONG) {
    BlockCompleted(c, block);
}

void StreamInputCompletion(ChipContext* c, HalCommandBlock* block, ULONG, ULONG) {
    BlockCompleted(c, block);
}

}  // namespace chip
