// The input half of the stream data path: writes (code 19), their copy or raw conversion into the port's
// buffers, the input-buffer message and the firmware's input-done event.
#include <algorithm>
#include <cstring>

#include "driver/chip/boot/mips_events.h"
#include "driver/chip/boot/mips_ring.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/dma/dma_host_buffers.h"
#include "driver/chip/stream/raw_repack.h"
#include "driver/chip/stream/slot_control.h"
#include "driver/chip/stream/slot_data_path.h"
#include "driver/chip/stream/stream_flags.h"
#include "platform/base/debug_log.h"

namespace chip {
namespace {

namespace bf = buffer_flags;

constexpr ULONG kPortBits = bf::kVideo | bf::kKind200 | bf::kKind2000 | bf::kRawVideo;
constexpr ULONG kEnding = slot_state::kClosing | slot_state::kClosed;
// Raw input must carry at least this many lines of the stream's width.
constexpr ULONG kRawMinimumLines = 32;
constexpr ULONG kPortStateBits[kInputPortCount] = {slot_state::kInput0, slot_state::kInput1};

StreamWriteBlock* WriteOf(const SlotNode* node) {
    return StreamBlockOf<StreamWriteBlock>(node->block);
}
bool IsMarker(const SlotNode* node) {
    return node->length == 0;
}

LONG InputStart(ChipContext* c, SlotNode* node);
LONG InputEndOfStreamSend(ChipContext* c, SlotNode* node);

// Serves the queue from its head while the pump is this caller's. Entered with the lock held and pumpBusy
// set; leaves without the lock. With `finishClose` a pass that ends on a closing slot moves the close on.
void InputPump(ChipContext* c, StreamSlot* slot, InputPort* port, KIRQL saved, bool finishClose) {
    for (;;) {
        if (port->pending.Empty() || (slot->state & kEnding)) {
            break;
        }
        SlotNode* head = port->pending.Front();
        SlotUnlock(c, slot, saved);
        const LONG answer = IsMarker(head) ? InputEndOfStreamSend(c, head) : InputStart(c, head);
        if (answer == kHalFailed) {
            return;  // with the firmware; its completion serves the rest
        }
        SlotBlockFinish(c, head, answer);
        SlotLock(c, slot, &saved);
    }
    port->pumpBusy = 0;
    if (finishClose && (slot->state & kEnding)) {
        SlotCloseFinish(c, slot, saved);
    } else {
        SlotUnlock(c, slot, saved);
    }
}

// Finishes the block in flight and serves the next. Called without the lock.
void InputNodeDone(ChipContext* c, SlotNode* node, LONG status) {
    StreamSlot* slot = node->slot;
    InputPort* port = node->port;
    SlotBlockFinish(c, node, status);
    KIRQL saved;
    SlotLock(c, slot, &saved);
    InputPump(c, slot, port, saved, true);
}

LONG InputBufferSend(ChipContext* c, SlotNode* node, ULONG index, ULONG bytes) {
    StreamSlot* slot = node->slot;
    InputPort* port = node->port;
    const StreamWriteBlock* w = WriteOf(node);
    MipsMessage* m = port->message;
    ULONG code = InputCodeOf(w->bufferFlags);
    code |= (w->bufferFlags & bf::kTimestamp) ? 1 : 0;
    code |= (w->bufferFlags & bf::kTimestamp2) ? 2 : 0;
    bool ok = m != nullptr;
    ok = ok && MipsPayloadWrite(m, 0x00, slot->firmwareHandle);
    ok = ok && MipsPayloadWrite(m, 0x04, code);
    ok = ok && MipsPayloadWrite(m, 0x08, (w->bufferFlags & bf::kTimestamp) ? w->timestamp.low : 0);
    ok = ok && MipsPayloadWrite(m, 0x0C, (w->bufferFlags & bf::kTimestamp) ? w->timestamp.high : 0);
    ok = ok && MipsPayloadWrite(m, 0x10, (w->bufferFlags & bf::kTimestamp2) ? w->timestamp2.low : 0);
    ok = ok && MipsPayloadWrite(m, 0x14, (w->bufferFlags & bf::kTimestamp2) ? w->timestamp2.high : 0);
    ok = ok &&
         MipsPayloadWrite(m, 0x18, port->dmaRequest ? static_cast<ULONG>(port->dmaRequest->destination) : 0);
    ok = ok && MipsPayloadWrite(m, 0x1C, (w->bufferFlags & bf::kEndOfStream) ? 1 : 0);
    ok = ok && MipsPayloadWrite(m, 0x20, index);
    ok = ok && MipsPayloadWrite(m, 0x24, bytes);
    if (!ok) {
        return HAL_STATUS_FAILED;
    }
    {
        SlotLockHold hold(c, slot);
        node->spare = 0;
        port->inFlight = node;
        port->writeIndex = (index + 1) % port->buffers.count;
    }
    m->kind = MIPS_MSG_INPUT_BUFFER;
    m->callback = InputMessageDone;
    m->context = node;
    m->owner = node->block;
    if (MipsPost(c, m) != 0) {
        SlotLockHold hold(c, slot);
        port->inFlight = nullptr;
        port->writeIndex = index;
        return HAL_STATUS_FAILED;
    }
    return kHalFailed;  // pending: finishes on the event
}

// Serves a data write at the head of the queue (lock not held): -1 when it is with the firmware, else the
// status to finish it with.
LONG InputStart(ChipContext* c, SlotNode* node) {
    StreamSlot* slot = node->slot;
    InputPort* port = node->port;
    StreamWriteBlock* w = WriteOf(node);
    ULONG index;
    {
        SlotLockHold hold(c, slot);
        if (port->buffers.Empty()) {
            return HAL_STATUS_NO_MEMORY;
        }
        if ((port->writeIndex + 1) % port->buffers.count == port->readIndex) {
            w->length = 0;
            return kHalFailed;  // ring full: stays at the head until a buffer comes back
        }
        index = port->writeIndex;
    }
    const std::span<std::uint8_t> source = DmaHostBufferBytes(c, node->dataAddress);
    if (source.size() < node->length) {
        return HAL_STATUS_BAD_BUFFER;
    }
    auto* target = static_cast<UCHAR*>(port->buffers.host[index]);
    const ULONG capacity = port->buffers.size;
    ULONG taken;
    ULONG bytes;
    if (w->bufferFlags & bf::kRawVideo) {
        std::memset(target, 0, capacity);
        slot->rawInLength = node->length;
        const ULONG used = slot->rawPixelOrder == 2 ? RawRepackYuyv(c, source.data(), target, capacity, slot)
                                                    : RawRepackUyvy(c, source.data(), target, capacity, slot);
        slot->rawConsumed = used;
        if (used == 0) {
            w->length = 0;  // nothing whole to convert: nothing taken
            return HAL_STATUS_DONE;
        }
        taken = used;
        bytes = slot->rawProduced;
    } else {
        taken = bytes = std::min(node->length, capacity);
        std::memcpy(target, source.data(), bytes);
    }
    w->length = taken;
    return InputBufferSend(c, node, index, bytes);
}

// The end-of-stream marker alone: no data, finished when the message is answered.
LONG InputEndOfStreamSend(ChipContext* c, SlotNode* node) {
    StreamSlot* slot = node->slot;
    InputPort* port = node->port;
    MipsMessage* m = port->message;
    bool ok = m != nullptr;
    ok = ok && MipsPayloadWrite(m, 0x00, slot->firmwareHandle);
    ok = ok && MipsPayloadWrite(m, 0x04, InputCodeOf(WriteOf(node)->bufferFlags));
    for (ULONG offset = 0x08; ok && offset <= 0x18; offset += 4) {
        ok = MipsPayloadWrite(m, offset, 0);
    }
    ok = ok && MipsPayloadWrite(m, 0x1C, 1) && MipsPayloadWrite(m, 0x20, 0) && MipsPayloadWrite(m, 0x24, 0);
    if (!ok) {
        return HAL_STATUS_FAILED;
    }
    {
        SlotLockHold hold(c, slot);
        node->spare = 0;
        port->inFlight = node;
    }
    m->kind = MIPS_MSG_INPUT_BUFFER;
    m->callback = InputMessageDone;
    m->context = node;
    m->owner = node->block;
    if (MipsPost(c, m) != 0) {
        SlotLockHold hold(c, slot);
        port->inFlight = nullptr;
        return HAL_STATUS_FAILED;
    }
    return kHalFailed;
}

// Queues a write (lock held; left without it). Answers 1 when the block was refused on the spot (status
// set), else 2.
LONG InputSubmit(ChipContext* c, StreamSlot* slot, SlotNode* node, KIRQL saved) {
    InputPort* port = node->port;
    if (node->block->timeoutMs == 1 && (port->pumpBusy || !port->pending.Empty())) {
        // The caller does not wait: it cannot be served at once.
        WriteOf(node)->length = 0;
        node->block->status = HAL_STATUS_TIMED_OUT;
        *node = SlotNode{};
        if (!port->pumpBusy && !port->pending.Empty()) {
            port->pumpBusy = 1;
            InputPump(c, slot, port, saved, true);
        } else {
            SlotUnlock(c, slot, saved);
        }
        return kHalFinished;
    }
    port->pending.PushBack(node);
    if (port->pumpBusy) {
        SlotUnlock(c, slot, saved);
        return kHalPending;
    }
    port->pumpBusy = 1;
    InputPump(c, slot, port, saved, true);
    return kHalPending;
}

}  // namespace

ULONG InputPortOf(ULONG flags) {
    return (flags & kPortBits) ? kInputVideo : kInputAudio;
}

ULONG InputCodeOf(ULONG flags) {
    if (flags & kPortBits) {
        if (flags & bf::kVideo)
            return 0x4;
        if (flags & bf::kKind200)
            return 0x10;
        if (flags & bf::kKind2000)
            return 0x20;
        return 0x80;
    }
    return (flags & bf::kAudio8000) ? 0x100 : 0x8;
}

void SlotBlockFinish(ChipContext* c, SlotNode* node, LONG status) {
    if (node->isWrite && status != HAL_STATUS_DONE && status != HAL_STATUS_SHORT_DATA) {
        status = HAL_STATUS_FAILED;
    }
    SlotNodeComplete(c, node, status);
}

LONG SlotWrite(ChipContext* c, HalCommandBlock* block, HalMappingTable* owner) {
    auto* w = StreamBlockOf<StreamWriteBlock>(block);
    const ULONG flags = w->bufferFlags;
    if (!(flags & bf::kWriteKinds)) {
        block->status = HAL_STATUS_BAD_PARAM;
        return kHalFailed;
    }
    const bool marker = (flags & bf::kEndOfStream) && w->length == 0;
    if (w->length == 0 && !marker) {
        block->status = HAL_STATUS_BAD_BUFFER;
        return kHalFailed;
    }
    if (owner) {
        // User-mode buffers would need mapping into system space, which this layer does not provide.
        block->status = HAL_STATUS_NO_MEMORY;
        return kHalFailed;
    }
    if (!marker && DmaHostBufferBytes(c, w->dataAddress).size() < w->length) {
        block->status = HAL_STATUS_BAD_BUFFER;
        return kHalFailed;
    }
    KIRQL saved;
    StreamSlot* slot = SlotLockIfValid(c, w->handle, &saved);
    if (!slot) {
        block->status = HAL_STATUS_BAD_STREAM;
        return kHalFailed;
    }
    const auto refuse = [&](LONG status) {
        SlotUnlock(c, slot, saved);
        block->status = status;
        return kHalFailed;
    };
    if ((flags & bf::kRawVideo) && !marker) {
        // The conversion knows 720-pixel lines only.
        if (slot->rawWidth != kRawWidth) {
            return refuse(HAL_STATUS_BAD_PARAM);
        }
        if (w->length < kRawMinimumLines * slot->rawWidth) {
            return refuse(HAL_STATUS_SHORT_DATA);
        }
    }
    const ULONG portIndex = InputPortOf(flags);
    if (!(slot->state & kPortStateBits[portIndex])) {
        return refuse(HAL_STATUS_PORT_DISABLED);
    }
    InputPort& port = slot->inputPorts[portIndex];
    if (port.buffers.Empty() || port.buffers.count < 2) {
        return refuse(HAL_STATUS_PORT_DISABLED);
    }
    SlotNode* node = SlotNodeAlloc(slot);
    if (!node) {
        return refuse(HAL_STATUS_NO_MEMORY);
    }
    node->block = block;
    node->port = &port;
    node->dataAddress = w->dataAddress;
    node->length = marker ? 0 : w->length;
    node->isWrite = 1;
    return InputSubmit(c, slot, node, saved);
}

void InputMessageDone(ChipContext* c, MipsMessage* m, ULONG, ULONG) {
    auto* node = static_cast<SlotNode*>(m->context);
    StreamSlot* slot = node->slot;
    if (!slot) {
        return;
    }
    InputPort* port = node->port;
    KIRQL saved;
    SlotLock(c, slot, &saved);
    if (port->inFlight != node) {
        SlotUnlock(c, slot, saved);
        return;
    }
    const bool answered = m->status == kMipsStatusAnswered;
    if (IsMarker(node) || !answered) {
        port->inFlight = nullptr;
        if (!IsMarker(node)) {
            // The firmware did not take the buffer: it is free again.
            port->writeIndex = (port->writeIndex + port->buffers.count - 1) % port->buffers.count;
        }
        SlotUnlock(c, slot, saved);
        InputNodeDone(c, node, answered ? HAL_STATUS_DONE : HAL_STATUS_FAILED);
        return;
    }
    node->spare |= kNodeAnswered;
    // The buffer is normally reported used after this answer; a closed stream will not report it.
    const bool done = (node->spare & kNodeInputDone) || (slot->state & slot_state::kClosed);
    if (done) {
        port->inFlight = nullptr;
    }
    SlotUnlock(c, slot, saved);
    if (done) {
        InputNodeDone(c, node, (node->spare & kNodeInputDone) ? HAL_STATUS_DONE : HAL_STATUS_NO_HANDLE);
    }
}

void InputDoneEvent(ChipContext* c, MipsEventRecord* record, ULONG, ULONG) {
    ULONG handle = 0;
    ULONG code = 0;
    SlotNode* finished = nullptr;
    if (MipsEventPayloadRead(c, record, 0x00, &handle) && MipsEventPayloadRead(c, record, 0x04, &code)) {
        KIRQL saved;
        // The slot is checked before anything of it is touched; a closing slot still takes its last buffer.
        if (StreamSlot* slot = SlotLockIfValid(c, handle, &saved, SlotCheck::Allocated)) {
            const ULONG kind = code & ~3u;
            LONG portIndex = -1;
            if (kind == 0x4 || kind == 0x10 || kind == 0x20 || kind == 0x80) {
                portIndex = kInputVideo;
            } else if (kind == 0x8 || kind == 0x100) {
                portIndex = kInputAudio;
            }
            InputPort* port = portIndex >= 0 ? &slot->inputPorts[portIndex] : nullptr;
            SlotNode* node = port ? port->inFlight : nullptr;
            // Only a data buffer the firmware holds can be reported used, and only once.
            if (node && !IsMarker(node) && !(node->spare & kNodeInputDone) && port->buffers.count > 0) {
                MipsEventPayloadWrite(c, record, 0x00, slot->firmwareHandle);
                port->readIndex = (port->readIndex + 1) % port->buffers.count;
                node->spare |= kNodeInputDone;
                if (node->spare & kNodeAnswered) {
                    port->inFlight = nullptr;
                    finished = node;
                }
                MipsEventRecordSetStatus(record, kMipsEventHandled);
            } else {
                VEMBA_DEBUG("chip", "slot %u: input done for code 0x%x with nothing in flight, ignored",
                            slot->index, code);
                MipsEventRecordSetStatus(record, kMipsEventRefused);
            }
            SlotUnlock(c, slot, saved);
        } else {
            MipsEventRecordSetStatus(record, kMipsEventRefused);
        }
    } else {
        MipsEventRecordSetStatus(record, kMipsEventRefused);
    }
    MipsEventAck(c);
    if (finished) {
        InputNodeDone(c, finished, HAL_STATUS_DONE);
    }
}

void InputKick(ChipContext* c, StreamSlot* slot, InputPort* port, KIRQL* saved) {
    if (port->pumpBusy || port->pending.Empty() || (slot->state & kEnding)) {
        return;
    }
    port->pumpBusy = 1;
    InputPump(c, slot, port, *saved, false);
    SlotLock(c, slot, saved);
}

void InputOrphansFinish(ChipContext* c, StreamSlot* slot) {
    for (InputPort& port : slot->inputPorts) {
        KIRQL saved;
        SlotLock(c, slot, &saved);
        SlotNode* node = port.inFlight;
        if (node && (node->spare & kNodeAnswered) && !IsMarker(node)) {
            port.inFlight = nullptr;
            SlotUnlock(c, slot, saved);
            InputNodeDone(c, node, HAL_STATUS_NO_HANDLE);
        } else {
            SlotUnlock(c, slot, saved);
        }
    }
}

}  // namespace chip
