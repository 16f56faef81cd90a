// The output half of the stream data path: reads (code 20), the firmware's output-done and stream-status
// events, the copy of announced buffers into the readers' buffers and their return to the firmware.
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
using channel_flags::Content;

// Either state stops the pump and keeps an emptied buffer from being sent back to the firmware.
constexpr ULONG kEnding = slot_state::kClosing | slot_state::kClosed;
// Indexed by output channel number, so the order must follow kOutputVideo, kOutputAudio,
// kOutputVbi, kOutputAux. SlotRead and OutputDoneEvent both refuse a channel whose bit is clear in
// the slot's state.
constexpr ULONG kChannelStateBits[kOutputChannelCount] = {slot_state::kOutput0, slot_state::kOutput1,
                                                          slot_state::kOutput2, slot_state::kOutput3};
constexpr ULONG kAllOnes = 0xFFFFFFFF;

// Output-done payload words (byte offsets).
namespace od {
// The offsets are in bytes and P() divides them by 4. The highest word read is the upper half of
// kDrop, 0xA0 + 4 = 0xA4, which is word 41, so the stored payload must hold at least 42 words.
constexpr ULONG kHandle = 0x00;
constexpr ULONG kCode = 0x04;
constexpr ULONG kResultFlags = 0x08;
constexpr ULONG kLength = 0x1C;
constexpr ULONG kWord148 = 0x24;
constexpr ULONG kWord152 = 0x28;
constexpr ULONG kWord156 = 0x2C;
constexpr ULONG kPts = 0x30;
constexpr ULONG kSecond = 0x38;
constexpr ULONG kWord160 = 0x40;
constexpr ULONG kEndOfStream = 0x44;
constexpr ULONG kBufferIndex = 0x68;
constexpr ULONG kUnitFlags = 0x6C;
constexpr ULONG kBalance = 0x70;
constexpr ULONG kByteCount = 0x74;
constexpr ULONG kSideInfoPresent = 0x78;
constexpr ULONG kSide188 = 0x90;
constexpr ULONG kSide192 = 0x80;
constexpr ULONG kSide200 = 0x88;
constexpr ULONG kSide204 = 0x8C;
constexpr ULONG kPicture = 0x98;
constexpr ULONG kDrop = 0xA0;
}  // namespace od

ULONG P(const OutputDescriptor* d, ULONG offset) {
    return d->payload[offset / 4];
}
ULONGLONG P64(const OutputDescriptor* d, ULONG offset) {
    // The low word comes first: for kPts, word 12 (0x30) is the low half and word 13 (0x34) the
    // high half.
    return ULONGLONG(P(d, offset + 4)) << 32 | P(d, offset);
}

StreamReadBlock* ReadOf(const SlotNode* node) {
    return StreamBlockOf<StreamReadBlock>(node->block);
}
ULONG ChannelIndex(const StreamSlot* slot, const OutputChannel* ch) {
    // Pointer difference, so ch must be an element of this same slot's outputChannels array.
    return static_cast<ULONG>(ch - slot->outputChannels.data());
}

// infoFlags bit that names the channel a read was served from.
ULONG ChannelInfoBit(const StreamSlot* slot, const OutputChannel* ch) {
    // On the video channel the content bits are tested in order and the first match wins; 0x1 is
    // the answer when none of them is set. The default case is the aux channel.
    switch (ChannelIndex(slot, ch)) {
        case kOutputVideo:
            if (ch->flags & Content(11))
                return 0x200;
            if (ch->flags & Content(2))
                return 0x2000;
            if (ch->flags & (Content(3) | Content(14)))
                return 0x4000;
            return 0x1;
        case kOutputAudio:
            return 0x2;
        case kOutputVbi:
            return 0x800;
        default:
            return 0x10000;
    }
}

// Message code of a returned buffer, from the read's buffer flags.
ULONG ReturnCodeOf(ULONG flags) {
    // The specific kinds are tested before plain video, so a read that carries both gets the
    // specific code. The codes returned here are ones ChannelOfCode also knows; flags that match
    // nothing give the audio code 0x8.
    if (flags & bf::kKind2000)
        return 0x20;
    if (flags & bf::kKind200)
        return 0x10;
    if (flags & bf::kRawVideo)
        return 0x80;
    if (flags & bf::kVbi)
        return 0x40;
    if (flags & bf::kAux)
        return 0x200;
    return (flags & bf::kVideo) ? 0x4 : 0x8;
}

void FillCommonResults(const StreamSlot* slot, const OutputChannel* ch, const OutputDescriptor* d,
                       StreamReadBlock* r, ULONG bytes) {
    // Runs for each read that is served from a descriptor, whether or not it uses the buffer up.
    // It reads the payload, so it must come before the descriptor is cleared. infoFlags is only
    // added to, which relies on SlotRead having set it to 0.
    r->length = bytes;
    r->info148 = P(d, od::kWord148);
    if (ChannelIndex(slot, ch) == kOutputVideo) {
        r->info152 = P(d, od::kWord152);
        r->info156 = P(d, od::kWord156);
    }
    r->infoFlags |= ChannelInfoBit(slot, ch);
    r->pictureNumber.Set(P64(d, od::kPicture));
    r->dropCount.Set(P64(d, od::kDrop));
}

// Result words of the unit the descriptor belongs to (lock not held; only the channel's pump touches d).
void OutputMetadataFill(const StreamSlot* slot, OutputChannel* ch, OutputDescriptor* d, StreamReadBlock* r) {
    // These three unit bits are reported with each part of a buffer that is read in pieces, unlike
    // the words below that only the first part carries.
    const ULONG unitFlags = P(d, od::kUnitFlags);
    r->infoFlags |= (unitFlags & 0x2) ? 0x20000 : 0;
    r->infoFlags |= (unitFlags & 0x4) ? 0x80000 : 0;
    r->infoFlags |= (unitFlags & 0x8) ? 0x100000 : 0;
    const ULONGLONG pts = P64(d, od::kPts);
    // firstPart starts as bit 0 of the firmware's unit flags and is cleared once a read has taken
    // the unit's words. A buffer emptied by three reads therefore gives its result flags and byte
    // count to the first read, and zeros to the other two.
    if (d->firstPart) {
        // The field flag (bit 17) comes from the firmware's word as it stands.
        r->resultFlags = P(d, od::kResultFlags);
        r->info160 = P(d, od::kWord160);
        r->pts.Set(pts);
        r->secondTimestamp.Set(P64(d, od::kSecond));
        r->byteCount = P(d, od::kByteCount);
        r->sideInfoPresent = P(d, od::kSideInfoPresent);
        if (r->sideInfoPresent) {
            r->sideInfo188 = P(d, od::kSide188);
            r->sideInfo192.Set(P64(d, od::kSide192));
            r->sideInfo200 = P(d, od::kSide200);
            r->sideInfo204 = P(d, od::kSide204);
        }
        // The balance is loaded from the firmware's figure here, before OutputBufferReturn
        // subtracts the buffer's length, so the order of the two calls in OutputFill matters.
        ch->byteBalance = d->byteBalance;
        // A timestamp of all ones means there is none: the value is still copied, but its valid
        // flag stays clear.
        r->infoFlags |= pts != ~0ULL ? read_flags::kPtsValid : 0;
        r->infoFlags |= P64(d, od::kSecond) != ~0ULL ? read_flags::kSecondTimestampValid : 0;
        d->firstPart = 0;
    } else {
        r->resultFlags = 0;
        r->byteCount = 0;
        r->sideInfoPresent = 0;
        const ULONG index = ChannelIndex(slot, ch);
        // VBI and aux reads get the timestamp with later parts too; on the video and audio
        // channels a later part leaves pts untouched.
        if ((index == kOutputVbi || index == kOutputAux) && pts != ~0ULL) {
            r->pts.Set(pts);
            r->infoFlags |= read_flags::kPtsValid;
        }
    }
}

// The read that used a descriptor up: results, bookkeeping, and the buffer back to the firmware. Answers -1
// when the return message is out (the read finishes on its completion), else the read's status.
LONG OutputBufferReturn(ChipContext* c, SlotNode* node, OutputDescriptor* d, ULONG bytes) {
    StreamSlot* slot = node->slot;
    OutputChannel* ch = node->channel;
    StreamReadBlock* r = ReadOf(node);
    FillCommonResults(slot, ch, d, r, bytes);
    // Index and length are copied out because the descriptor is cleared and back on the free chain
    // before the return message is built.
    const ULONG index = d->bufferIndex;
    const ULONG length = d->length;
    bool sendBack;
    {
        SlotLockHold hold(c, slot);
        // The whole buffer is charged when it is retired, not the bytes of this last read. With a
        // balance of 5000 and a buffer of 2000, the read reports 3000 even if it took only the
        // final 100 bytes.
        ch->byteBalance -= static_cast<LONG>(length);
        r->byteBalance = ch->byteBalance;
        ch->lastBufferIndex = index;
        ch->lastLength = length;
        ch->ready.Remove(d);
        // The channel counts as ended only when a reader retires the last descriptor, so data
        // announced together with the end of stream is delivered first. Reads after that are ended
        // by OutputPump.
        if (d->endOfStream) {
            r->infoFlags |= read_flags::kEndOfStream;
            ch->flags |= channel_flags::kEnded;
        }
        *d = OutputDescriptor{};
        ch->freeChain.PushBack(d);
        // A buffer that held data goes back to the firmware, whatever part of it this reader took.
        sendBack = !(slot->state & kEnding) && length > 0;
    }
    // Set before the post, because OutputMessageDone finishes the read with whatever status the
    // block holds by then.
    node->block->status = HAL_STATUS_DONE;
    if (!sendBack) {
        return HAL_STATUS_DONE;
    }
    // The channel has one message that is reused for each return. That works because pumpBusy
    // stays set until the message completes, so no second return can overwrite it.
    MipsMessage* m = ch->message;
    bool ok = m != nullptr;
    const ULONG code = ReturnCodeOf(r->bufferFlags);
    ok = ok && MipsPayloadWrite(m, 0x00, slot->firmwareHandle);
    ok = ok && MipsPayloadWrite(m, 0x04, code);
    ok = ok && MipsPayloadWrite(m, 0x08, 0);
    ok = ok && MipsPayloadWrite(m, 0x0C, 0);
    ok = ok && MipsPayloadWrite(m, 0x10, index);
    ok = ok && MipsPayloadWrite(m, 0x14, length);
    ok = ok && MipsPayloadWrite(m, 0x18, index);
    if (!ok) {
        return HAL_STATUS_FAILED;
    }
    m->kind = MIPS_MSG_OUTPUT_BUFFER;
    m->callback = OutputMessageDone;
    m->context = node;
    m->owner = node->block;
    if (MipsPost(c, m) != 0) {
        VEMBA_DEBUG("chip", "slot %u: output buffer %u could not be given back", slot->index, index);
        return HAL_STATUS_FAILED;
    }
    // Here -1 means the node is still in use by the message, not that the read failed. The caller
    // must leave the node and the pump alone.
    return kHalFailed;
}

// Serves the read at the head of the queue from the first ready descriptor (lock not held).
LONG OutputFill(ChipContext* c, SlotNode* node) {
    StreamSlot* slot = node->slot;
    OutputChannel* ch = node->channel;
    StreamReadBlock* r = ReadOf(node);
    OutputDescriptor* d;
    {
        // The descriptor is only looked at, not taken off the list. While its data is being copied
        // without the lock, OutputDoneEvent still finds it in ready and refuses a second
        // announcement of the same buffer.
        SlotLockHold hold(c, slot);
        d = ch->ready.Front();
    }
    if (!d) {
        return HAL_STATUS_FAILED;
    }
    // A bare end marker has no data and no buffer. It completes the read with length 0 and skips
    // the unit's result words.
    if (d->endOfStream && d->length == 0) {
        return OutputBufferReturn(c, node, d, 0);
    }
    const std::span<std::uint8_t> destination = DmaHostBufferBytes(c, node->dataAddress);
    // The reader's memory is looked up again at copy time, and the copy is bounded by the smaller
    // of the requested length and what the lookup gives now.
    const ULONG room = static_cast<ULONG>(std::min<std::size_t>(node->length, destination.size()));
    const ULONG index = d->bufferIndex;
    const auto* source = static_cast<const UCHAR*>(ch->buffers.host[index]);
    // Read position inside this buffer, kept per buffer index so that the next read goes on where
    // the last one stopped.
    ULONG consumed = ch->consumed[index];
    ULONG bytes;
    const bool raw = (ch->flags & (Content(3) | Content(14))) &&
                     (ch->rawPitch != 0 || (ch->rawOptions & kRawOptionFieldSequential));
    if (raw) {
        // The whole buffer in one read, line by line, bounded by the data and by the reader's buffer.
        bytes = RawLineCopy(*ch, source, d->length, destination.data(), room);
        consumed = d->length;
    } else {
        // With a 5000 byte buffer and reads of 2048, the three reads take 2048, 2048 and 904
        // bytes, and the position moves to 2048, 4096 and 5000.
        bytes = std::min(room, d->length - consumed);
        std::memcpy(destination.data(), source + consumed, bytes);
        consumed += bytes;
    }
    // Must run before the return below, which wipes the descriptor these words come from.
    OutputMetadataFill(slot, ch, d, r);
    // The position goes back to 0 before the buffer is returned, so the next data announced under
    // this index is read from its start. A raw read always ends here, since it counts the whole
    // buffer as used.
    if (consumed >= d->length) {
        ch->consumed[index] = 0;
        return OutputBufferReturn(c, node, d, bytes);
    }
    // Data is left: the descriptor stays at the front of ready, and this read finishes at once
    // without a message to the firmware.
    ch->consumed[index] = consumed;
    FillCommonResults(slot, ch, d, r, bytes);
    return HAL_STATUS_DONE;
}

// Serves reads while descriptors are ready. Entered with the lock held and pumpBusy set; leaves without the
// lock.
void OutputPump(ChipContext* c, StreamSlot* slot, OutputChannel* ch, KIRQL saved, bool finishClose) {
    for (;;) {
        if (ch->pending.Empty() || (slot->state & kEnding)) {
            break;
        }
        SlotNode* head = ch->pending.Front();
        // Tested before the ready list, so that reads queued behind the end of the stream are
        // ended instead of waiting for data.
        if (ch->flags & channel_flags::kEnded) {
            ReadOf(head)->length = 0;
            SlotUnlock(c, slot, saved);
            SlotBlockFinish(c, head, HAL_STATUS_END_OF_STREAM);
            SlotLock(c, slot, &saved);
            continue;
        }
        // No data yet: the reads stay queued and the pump goes idle. OutputDoneEvent starts it
        // again when a buffer is announced.
        if (ch->ready.Empty()) {
            break;
        }
        SlotUnlock(c, slot, saved);
        const LONG answer = OutputFill(c, head);
        if (answer == kHalFailed) {
            // pumpBusy stays set on this path. New reads only append until OutputMessageDone
            // brings the pump back through OutputNodeDone.
            return;
        }
        SlotBlockFinish(c, head, answer);
        SlotLock(c, slot, &saved);
    }
    ch->pumpBusy = 0;
    if (finishClose && (slot->state & kEnding)) {
        SlotCloseFinish(c, slot, saved);
    } else {
        SlotUnlock(c, slot, saved);
    }
}

void OutputNodeDone(ChipContext* c, SlotNode* node, LONG status) {
    // Slot and channel are fetched first, because the node is not to be used once its block is
    // finished. The pump still belongs to this caller from the pass that sent the message, so
    // pumpBusy is not set again.
    StreamSlot* slot = node->slot;
    OutputChannel* ch = node->channel;
    SlotBlockFinish(c, node, status);
    KIRQL saved;
    SlotLock(c, slot, &saved);
    OutputPump(c, slot, ch, saved, true);
}

LONG OutputSubmit(ChipContext* c, StreamSlot* slot, SlotNode* node, KIRQL saved) {
    OutputChannel* ch = node->channel;
    // A timeout of 1 means the caller will not wait, so the read is turned away if the pump is
    // busy, if others are ahead of it or if nothing is ready.
    if (node->block->timeoutMs == 1 && (ch->pumpBusy || !ch->pending.Empty() || ch->ready.Empty())) {
        StreamReadBlock* r = ReadOf(node);
        r->length = 0;
        // The read was never served, so the channel bits are taken from the request. The mask is
        // 0x10000 + 0x800 + 0x2 + 0x1, the same values ChannelInfoBit uses for aux, VBI, audio and
        // plain video.
        r->infoFlags = r->bufferFlags & 0x10803;
        node->block->status = HAL_STATUS_TIMED_OUT;
        *node = SlotNode{};
        if (!ch->pumpBusy && !ch->pending.Empty() && !ch->ready.Empty()) {
            ch->pumpBusy = 1;
            OutputPump(c, slot, ch, saved, true);
        } else {
            SlotUnlock(c, slot, saved);
        }
        return kHalFinished;
    }
    ch->pending.PushBack(node);
    if (ch->pumpBusy) {
        SlotUnlock(c, slot, saved);
        return kHalPending;
    }
    ch->pumpBusy = 1;
    OutputPump(c, slot, ch, saved, true);
    // The pump may already have finished this block, so neither block nor node may be touched
    // after it. The answer is "queued" in either case.
    return kHalPending;
}

// Output channel of an output-done code; a slot with create flag 6 or 14 takes every output on channel 0.
LONG ChannelOfCode(const StreamSlot* slot, ULONG code) {
    if (slot->createFlags & (create_flags::kVideoKindB | create_flags::kAudioKindB)) {
        return kOutputVideo;
    }
    // The code must match exactly, with no low bits masked off: 0x5 gives -1, and OutputDoneEvent
    // then refuses the event.
    switch (code) {
        case 0x4:
        case 0x10:
        case 0x20:
        case 0x80:
            return kOutputVideo;
        case 0x8:
            return kOutputAudio;
        case 0x40:
            return kOutputVbi;
        case 0x200:
            return kOutputAux;
        default:
            return -1;
    }
}

}  // namespace

ULONG OutputChannelOf(const StreamSlot* slot, ULONG flags) {
    // What channel 0 carries decides which video kinds reach it: a kKind200 read goes there only
    // while Content(11) is set, a plain video read only while it is not. Flags that match no test
    // fall through to audio.
    const ULONG f0 = slot->outputChannels[kOutputVideo].flags;
    if (((flags & bf::kVideo) && !(f0 & Content(11))) || ((flags & bf::kKind200) && (f0 & Content(11))) ||
        ((flags & bf::kKind2000) && (f0 & Content(2))) ||
        ((flags & bf::kRawVideo) && (f0 & (Content(3) | Content(14))))) {
        return kOutputVideo;
    }
    if (flags & bf::kVbi) {
        return kOutputVbi;
    }
    if (flags & bf::kAux) {
        return kOutputAux;
    }
    return kOutputAudio;
}

LONG SlotRead(ChipContext* c, HalCommandBlock* block, ULONG, HalMappingTable* owner) {
    auto* r = StreamBlockOf<StreamReadBlock>(block);
    const ULONG flags = r->bufferFlags;
    if (!(flags & bf::kReadKinds)) {
        block->status = HAL_STATUS_BAD_PARAM;
        return kHalFailed;
    }
    r->sideInfoPresent = 0;
    if (owner) {
        block->status = HAL_STATUS_NO_MEMORY;
        return kHalFailed;
    }
    // The buffer must cover the whole requested length and start on a 16-byte boundary; a host
    // address ending in 8 is refused. A length of 0 is a query and needs no buffer.
    if (r->length > 0) {
        const std::span<std::uint8_t> bytes = DmaHostBufferBytes(c, r->bufferAddress);
        if (bytes.size() < r->length || (reinterpret_cast<ULONG_PTR>(bytes.data()) & 15) != 0) {
            block->status = HAL_STATUS_BAD_BUFFER;
            return kHalFailed;
        }
    }
    KIRQL saved;
    StreamSlot* slot = SlotLockIfValid(c, r->handle, &saved);
    if (!slot) {
        block->status = HAL_STATUS_BAD_STREAM;
        return kHalFailed;
    }
    // Cleared here because the code that fills the results only adds bits.
    r->infoFlags = 0;
    const ULONG index = OutputChannelOf(slot, flags);
    OutputChannel& ch = slot->outputChannels[index];
    // Answered before the channel's state is checked, so a query also works on a disabled channel.
    // With nothing ready, the three info words keep the caller's values.
    if (r->length == 0) {
        // A query: what the next buffer holds, without taking anything.
        if (const OutputDescriptor* d = ch.ready.Front()) {
            const bool words = index == kOutputVideo || index == kOutputAudio;
            r->info148 = words ? P(d, od::kWord148) : 0;
            r->info152 = index == kOutputVideo ? P(d, od::kWord152) : 0;
            r->info156 = index == kOutputVideo ? P(d, od::kWord156) : 0;
        }
        SlotUnlock(c, slot, saved);
        block->status = HAL_STATUS_DONE;
        return kHalFinished;
    }
    if (!(slot->state & kChannelStateBits[index])) {
        SlotUnlock(c, slot, saved);
        block->status = HAL_STATUS_PORT_DISABLED;
        return kHalFailed;
    }
    // The node comes from the slot's own supply, and the lock stays held from here until
    // OutputSubmit has queued the node or turned it away.
    SlotNode* node = SlotNodeAlloc(slot);
    if (!node) {
        SlotUnlock(c, slot, saved);
        block->status = HAL_STATUS_NO_MEMORY;
        return kHalFailed;
    }
    node->block = block;
    node->channel = &ch;
    node->dataAddress = r->bufferAddress;
    node->length = r->length;
    node->isWrite = 0;
    return OutputSubmit(c, slot, node, saved);
}

void OutputMessageDone(ChipContext* c, MipsMessage* m, ULONG, ULONG) {
    auto* node = static_cast<SlotNode*>(m->context);
    StreamSlot* slot = node->slot;
    if (!slot) {
        return;
    }
    OutputChannel* ch = node->channel;
    // A refusal is only logged and does not change the status the read finishes with.
    if (m->status != kMipsStatusAnswered) {
        VEMBA_DEBUG("chip", "slot %u: the firmware did not take back an output buffer", slot->index);
    }
    if (InputPort* port = ch->linkedPort) {
        // A buffer back with the firmware may let the linked input move on.
        KIRQL saved;
        SlotLock(c, slot, &saved);
        // The input pump may drop the lock and take it again in here, which is why the saved level
        // is passed by address.
        InputKick(c, slot, port, &saved);
        SlotUnlock(c, slot, saved);
    }
    // The reader has its data whatever the firmware answered.
    OutputNodeDone(c, node, node->block->status);
}

void OutputKick(ChipContext* c, StreamSlot* slot, OutputChannel* ch, KIRQL* saved) {
    if (ch->pumpBusy || ch->pending.Empty() || (slot->state & kEnding)) {
        return;
    }
    // Claimed while the lock is still held, since OutputPump releases it. The lock is taken again
    // for the caller, who must not rely on slot state read before the call.
    ch->pumpBusy = 1;
    OutputPump(c, slot, ch, *saved, false);
    SlotLock(c, slot, saved);
}

void OutputDoneEvent(ChipContext* c, MipsEventRecord* record, ULONG, ULONG) {
    // The payload is copied out before any lock is taken, and the copy stops at the first word
    // that cannot be read. Later checks and the descriptor use this one copy, so they see the same
    // values.
    std::array<ULONG, kOutputDonePayloadWords> p{};
    bool readOk = true;
    for (ULONG i = 0; i < p.size() && readOk; ++i) {
        readOk = MipsEventPayloadRead(c, record, 4 * i, &p[i]);
    }
    KIRQL saved;
    // Nothing of a slot is touched before its handle is known good.
    StreamSlot* slot = readOk ? SlotLockIfValid(c, p[od::kHandle / 4], &saved) : nullptr;
    if (!slot) {
        MipsEventRecordSetStatus(record, kMipsEventRefused);
        MipsEventAck(c);
        return;
    }
    const LONG index = ChannelOfCode(slot, p[od::kCode / 4]);
    OutputChannel* ch = index >= 0 ? &slot->outputChannels[index] : nullptr;
    const ULONG length = p[od::kLength / 4];
    const ULONG buffer = p[od::kBufferIndex / 4];
    const bool end = p[od::kEndOfStream / 4] != 0;
    // A length of 0 is accepted only as an end-of-stream marker.
    bool accepted = ch != nullptr && (slot->state & kChannelStateBits[index]) && (length > 0 || end);
    // With 4 buffers of 0x1000 bytes, buffer 3 with length 0x1000 passes, while buffer 4 or length
    // 0x1001 is refused.
    if (accepted && length > 0) {
        // The announced data must lie in a buffer of the channel's set, and that buffer must not already be
        // waiting to be read.
        accepted = buffer < ch->buffers.count && length <= ch->buffers.size;
        for (const OutputDescriptor* w = ch->ready.Front(); accepted && w;
             w = OutputDescriptorList::Next(w)) {
            // Bare end markers are stored with index 0 but hold no buffer, so they are skipped;
            // otherwise one of them would block buffer 0.
            accepted = w->length == 0 || w->bufferIndex != buffer;
        }
    }
    // A descriptor is taken only after the checks have passed, so a refused event uses none up. An
    // empty free chain ends in the same refusal.
    OutputDescriptor* d = accepted ? ch->freeChain.PopFront() : nullptr;
    if (!d) {
        VEMBA_DEBUG("chip", "slot %u: output event refused (code 0x%x, buffer %u, length %u)", slot->index,
                    p[od::kCode / 4], buffer, length);
        SlotUnlock(c, slot, saved);
        MipsEventRecordSetStatus(record, kMipsEventRefused);
        MipsEventAck(c);
        return;
    }
    *d = OutputDescriptor{};
    std::copy(p.begin(), p.end(), d->payload.begin());
    d->bufferIndex = length > 0 ? buffer : 0;
    d->length = length;
    d->endOfStream = end ? 1 : 0;
    d->firstPart = p[od::kUnitFlags / 4] & 1;
    d->byteBalance = static_cast<LONG>(p[od::kBalance / 4]);
    // Marks that the end has arrived at the slot. The channel's kEnded flag follows later, when a
    // reader retires this descriptor.
    if (end) {
        slot->endOfStreamSeen = 1;
    }
    ch->ready.PushBack(d);
    // The pump is claimed under the same hold that queued the descriptor. A read that arrives
    // while the event is being acknowledged sees it busy and only appends, so two pumps never run
    // on one channel.
    const bool serve = !ch->pumpBusy && !ch->pending.Empty();
    if (serve) {
        ch->pumpBusy = 1;
    }
    const ULONG firmwareHandle = slot->firmwareHandle;
    SlotUnlock(c, slot, saved);
    // The record's handle word is replaced by the firmware's own handle before the
    // acknowledgement. The handle was copied under the lock because the slot is no longer held
    // here.
    MipsEventPayloadWrite(c, record, od::kHandle, firmwareHandle);
    MipsEventRecordSetStatus(record, kMipsEventHandled);
    // Acknowledged before the pump runs, so the event does not wait for data copies and return
    // messages.
    MipsEventAck(c);
    if (serve) {
        SlotLock(c, slot, &saved);
        OutputPump(c, slot, ch, saved, true);
    }
}

void SlotStatusEvent(ChipContext* c, MipsEventRecord* record, ULONG, ULONG) {
    ULONG handle = 0;
    ULONG status = 0;
    bool handled = false;
    if (MipsEventPayloadRead(c, record, 0x00, &handle) && MipsEventPayloadRead(c, record, 0x04, &status)) {
        KIRQL saved;
        // Uses the same wider check as InputDoneEvent, so a slot that is already closing can still
        // be marked.
        if (StreamSlot* slot = SlotLockIfValid(c, handle, &saved, SlotCheck::Allocated)) {
            // Status 6 is the one value acted on. For others the handle word is still rewritten,
            // but the event is reported as refused.
            if (status == 6) {
                slot->state |= slot_state::kAborted;
                handled = true;
            }
            const ULONG firmwareHandle = slot->firmwareHandle;
            SlotUnlock(c, slot, saved);
            MipsEventPayloadWrite(c, record, 0x00, firmwareHandle);
        }
    }
    MipsEventRecordSetStatus(record, handled ? kMipsEventHandled : kMipsEventRefused);
    MipsEventAck(c);
}

}  // namespace chip
