// Start, stop and close of a stream object, and the sizing of its queues.
#include <initializer_list>

#include "driver/chip/core/hal_commands.h"
#include "driver/chip/stream/stream_object.h"

namespace chip {

namespace {

constexpr ULONG kUntracked = 0xFFFFFFFF;
// Stream kind words whose top twelve bits are 0xEE0 carry the video input in bits 16-18, the audio in 0-2.
constexpr ULONG kSplitKindMask = 0xFFF00000;
constexpr ULONG kSplitKind = 0xEE000000;

void SetWaitedHeader(HalCommandBlock& h, ULONG command, ULONG size) {
    h.command = command;
    h.size = size;
    h.timeoutMs = kUntracked;
    h.status = HAL_STATUS_PENDING;
    h.completion = 0;
}

// Runs `change` on the object of `key` (created when absent) under its control mutex, only while stopped.
template <typename Change>
NTSTATUS WhileStopped(ChipContext* c, ULONG key, Change change) {
    StreamObjectRef ref = StreamLookupOrCreate(c, key);
    if (!ref) {
        return STATUS_UNSUCCESSFUL;
    }
    StreamControlGuard control(ref.Get());
    if (ref->closed || StreamHandleOf(ref.Get()) != 0) {
        return STATUS_UNSUCCESSFUL;
    }
    return change(ref.Get()) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Re-sizes the listed queues to `count` entries each, all or none.
bool ResizeQueues(StreamObject* o, std::initializer_list<StreamQueue> kinds, ULONG count) {
    std::array<StreamPoolArray<StreamBufferEntry>, kStreamQueueCount> pools;
    ULONG n = 0;
    for (StreamQueue k : kinds) {
        pools[n] = StreamPoolArray<StreamBufferEntry>::Allocate(count);
        if (pools[n].Empty() || !o->Queue(k).Idle()) {
            return false;
        }
        ++n;
    }
    // A stopped stream takes no buffers, so the idle queues stay idle until they are installed.
    n = 0;
    bool ok = true;
    for (StreamQueue k : kinds) {
        ok = o->Queue(k).InstallPool(pools[n++]) && ok;
    }
    return ok;
}

}  // namespace

NTSTATUS StrmStart(ChipContext* c, ULONG streamKind, ULONG key) {
    StreamObjectRef ref = StreamLookupOrCreate(c, key);
    if (!ref) {
        return STATUS_UNSUCCESSFUL;
    }
    StreamObject* o = ref.Get();
    StreamControlGuard control(o);
    {
        SpinLockGuard state(o->stateLock);
        if (o->closed || o->handle != 0 || o->startCount != 0) {
            return STATUS_UNSUCCESSFUL;
        }
        ++o->startCount;
    }
    StreamCreateBlock& b = o->create;
    b.createFlags |= create_flags::kStarted;
    InterlockedExchange(&o->endOfStreamCount, 0);
    if ((streamKind & kSplitKindMask) == kSplitKind) {
        b.videoSource = (streamKind >> 16) & 7;
        b.audioSource = streamKind & 7;
    } else {
        b.videoSource = streamKind;
        b.audioSource = streamKind;
    }
    b.chainedVideoHandle = 0;
    b.chainedAudioHandle = 0;
    SetWaitedHeader(b.header, HAL_CMD_STREAM_CREATE, sizeof b);
    b.handle = 0;
    if (b.outputBufferSize < kStreamMinBufferSize) {
        b.outputBufferSize = kStreamDefaultBufferSize;
    }
    b.initialTimestamp = {};
    b.auxPair[0] = 0xFFFFFFFF;
    b.videoParams[0] = 0xFFFFFFFF;
    b.audioParams[0] = 0xFFFFFFFF;

    const bool routed = o->routedFlag != 0;
    StreamHandle handle = 0;
    if (routed) {
        StreamRoutedBlockBuild(o);
        if (StreamSendWaited(c, &o->routed.header)) {
            handle = o->routed.handle;
        }
    } else {
        if (b.createFlags & (create_flags::kMainKindC | create_flags::kTopFieldFirst)) {
            b.miscFlags |= 1;  // top field first
        }
        if (StreamSendWaited(c, &b.header)) {
            handle = b.handle;
        }
    }

    // The queues take their buffer kinds whether or not the slot was created.
    const ULONG flags = routed ? o->routed.routeFlags : b.createFlags;
    for (ULONG i = 0; i < kStreamQueueCount; ++i) {
        if (const auto kind = StreamBufferKind(static_cast<StreamQueue>(i), routed, flags)) {
            o->queues[i].bufferKind = *kind;
        }
    }
    {
        SpinLockGuard state(o->stateLock);
        o->handle = handle;
        o->routed.handle = routed ? handle : 0;
        --o->startCount;
    }
    return handle != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS StrmStop(ChipContext* c, ULONG, ULONG key) {
    StreamObjectRef ref = StreamLookup(c, key);
    if (!ref) {
        return STATUS_UNSUCCESSFUL;
    }
    StreamObject* o = ref.Get();
    StreamControlGuard control(o);
    const StreamHandle handle = StreamHandleOf(o);
    if (o->closed || handle == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    InterlockedExchange(&o->endOfStreamCount, 1);
    StreamUpdateBlock& u = StreamUpdateBegin(o, handle);
    u.stopFlags = 1;
    u.changeMask = update_mask::kStop;
    return StreamUpdateSend(c, o) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS StrmClose(ChipContext* c, ULONG, ULONG key) {
    // Closing never creates an object: an unknown key simply fails.
    StreamObjectRef ref = StreamLookup(c, key);
    if (!ref) {
        return STATUS_UNSUCCESSFUL;
    }
    StreamObject* o = ref.Get();
    {
        StreamControlGuard control(o);
        {
            SpinLockGuard state(o->stateLock);
            if (o->closed || o->startCount != 0 || o->handle == 0) {
                return STATUS_UNSUCCESSFUL;
            }
            // From here the stream counts as stopped: new buffers are refused.
            o->close.handle = o->handle;
            o->handle = 0;
        }
        SetWaitedHeader(o->close.header, HAL_CMD_STREAM_CLOSE, sizeof o->close);
        if (!StreamSendWaited(c, &o->close.header)) {
            // The slot is still there: keep its handle so a later close (or stop) reaches it.
            SpinLockGuard state(o->stateLock);
            o->handle = o->close.handle;
            return STATUS_UNSUCCESSFUL;
        }
        // Lookups by key pass a closed object by from here on.
        SpinLockGuard registry(c->streams.lock);
        o->closed = 1;
    }
    StreamRetireClosed(c, std::move(ref));
    return STATUS_SUCCESS;
}

NTSTATUS StrmSetQueues(ChipContext* c, ULONG, ULONG key, ULONG count, ULONG bufferSize) {
    if (count < kStreamMinEntries || bufferSize < kStreamMinBufferSize) {
        return STATUS_UNSUCCESSFUL;
    }
    return WhileStopped(c, key, [&](StreamObject* o) {
        if (!ResizeQueues(o, {StreamQueue::MainOutput, StreamQueue::Input1, StreamQueue::Input2}, count)) {
            return false;
        }
        o->create.outputBufferSize = bufferSize;
        o->routedFlag = 0;
        return true;
    });
}

NTSTATUS StrmSetDescriptors(ChipContext* c, ULONG, ULONG key, ULONG count, ULONG) {
    if (count < kStreamMinEntries || count >= kStreamPoolMaxRecords) {
        return STATUS_UNSUCCESSFUL;
    }
    return WhileStopped(c, key, [&](StreamObject* o) { return o->sideInfo.Resize(count + 1); });
}

NTSTATUS StrmSetVbiQueue(ChipContext* c, ULONG, ULONG key, ULONG count, ULONG) {
    if (count < kStreamMinEntries || count >= kStreamPoolMaxRecords) {
        return STATUS_UNSUCCESSFUL;
    }
    return WhileStopped(c, key, [&](StreamObject* o) {
        if (!ResizeQueues(o, {StreamQueue::VbiOutput}, count + 1)) {
            return false;
        }
        o->create.createFlags |= create_flags::kVbiOutput;
        return true;
    });
}

}  // namespace chip
