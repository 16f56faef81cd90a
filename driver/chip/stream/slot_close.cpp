// Stream close (code 17) and the close's completion chain.
#include "driver/chip/boot/mips_ring.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/stream/slot_control.h"
#include "driver/chip/stream/slot_data_path.h"
#include "driver/chip/stream/slot_links.h"
#include "driver/chip/stream/stream_flags.h"
#include "platform/base/debug_log.h"

namespace chip {
namespace {

// Register whose bit n belongs to index ring n; a code-15 slot released at once clears its rings' bits.
constexpr ULONG kIndexRingEnableRegister = 0x2B90;

// Ties a slot state bit to the queue it stands for. `port` selects the array that `index` refers
// to: inputPorts when true, outputChannels when false.
struct Endpoints {
    ULONG stateBit;
    bool port;
    ULONG index;
};
constexpr Endpoints kEndpoints[] = {
    {slot_state::kInput0, true, kInputVideo},    {slot_state::kInput1, true, kInputAudio},
    {slot_state::kOutput0, false, kOutputVideo}, {slot_state::kOutput1, false, kOutputAudio},
    {slot_state::kOutput2, false, kOutputVbi},   {slot_state::kOutput3, false, kOutputAux},
};

// A close that did not happen: the slot is active again, and its queues (held back while it was closing)
// move on.
void CloseRefused(ChipContext* c, StreamSlot* slot) {
    // Serves each failure after the slot was marked closing: no usable message, a failed post and
    // a refusal by the firmware. The closing mark and the block pointer go before the slot is
    // activated and its queues are kicked, all from one initial lock. createMessage is left in
    // place so that a later close can use it.
    KIRQL saved;
    SlotLock(c, slot, &saved);
    slot->state &= ~slot_state::kClosing;
    slot->closeBlock = nullptr;
    SlotActivateLocked(c, slot);
    for (const Endpoints& e : kEndpoints) {
        if (!(slot->state & e.stateBit)) {
            continue;
        }
        if (e.port) {
            InputKick(c, slot, &slot->inputPorts[e.index], &saved);
        } else {
            OutputKick(c, slot, &slot->outputChannels[e.index], &saved);
        }
    }
    SlotUnlock(c, slot, saved);
}

}  // namespace

// Marks the slot as closing, deactivates it, then either releases it at once or posts a close
// message to the firmware. Once the post succeeds, the block is finished by SlotCloseDone or
// SlotCloseFinish, so this function must not touch it or the slot again.
LONG SlotClose(ChipContext* c, HalCommandBlock* block, ULONG, HalMappingTable*) {
    auto* b = StreamBlockOf<StreamCloseBlock>(block);
    KIRQL saved;
    StreamSlot* slot = SlotLockIfValid(c, b->handle, &saved);
    if (!slot) {
        block->status = HAL_STATUS_BAD_STREAM;
        return kHalFailed;
    }
    if (slot->refCount > 0) {
        SlotUnlock(c, slot, saved);
        block->status = HAL_STATUS_STREAM_IN_USE;
        return kHalFailed;
    }
    // The mark and the block are set under the same lock as the reference check, so the slot is
    // not seen as closing without its block by code that holds the lock.
    slot->state |= slot_state::kClosing;
    slot->closeBlock = block;
    SlotUnlock(c, slot, saved);
    SlotDeactivate(c, slot);

    if ((slot->state & slot_state::kMadeByCreateA) &&
        !(slot->createFlags & (create_flags::kVideo | create_flags::kAudio))) {
        // Nothing of this stream runs in the firmware: released here and now.
        ULONG enable = ChipRead(c, kIndexRingEnableRegister);
        const LONG ring0 = slot->outputChannels[kOutputVideo].indexRing;
        const LONG ring1 = slot->outputChannels[kOutputAudio].indexRing;
        // The range test keeps the shift defined and passes over ring numbers with no bit in the
        // register. Ring 5, for example, clears 0x20.
        if ((slot->createFlags & create_flags::kVideoAlt) && ring0 >= 0 && ring0 < 32) {
            enable &= ~(1u << ring0);
        }
        if ((slot->createFlags & create_flags::kAudioAlt) && ring1 >= 0 && ring1 < 32) {
            enable &= ~(1u << ring1);
        }
        ChipWrite(c, kIndexRingEnableRegister, enable);
        SlotLinksRelease(c, slot);
        // The create message is handed over here, so the slot's pointer to it is dropped before
        // the slot itself is freed.
        SlotResourcesRelease(c, slot, slot->createMessage);
        slot->createMessage = nullptr;
        SlotFree(c, slot);
        block->status = HAL_STATUS_DONE;
        return kHalFinished;
    }

    // The close reuses the message kept since the create, so it needs no new one. Without a
    // message or with a failed payload write, nothing has been posted and the close can be undone.
    MipsMessage* m = slot->createMessage;
    if (!m || !MipsPayloadWrite(m, 0x000, slot->firmwareHandle)) {
        CloseRefused(c, slot);
        block->status = HAL_STATUS_FAILED;
        return kHalFailed;
    }
    m->kind = MIPS_MSG_STREAM_CLOSE;
    // Callback, context and owner are filled in before the post, since the answer may arrive
    // before MipsPost returns.
    m->callback = SlotCloseDone;
    m->context = slot;
    m->owner = block;
    if (MipsPost(c, m) != 0) {
        CloseRefused(c, slot);
        block->status = HAL_STATUS_FAILED;
        return kHalFailed;
    }
    return kHalPending;
}

void SlotCloseDone(ChipContext* c, MipsMessage* m, ULONG, ULONG) {
    auto* slot = static_cast<StreamSlot*>(m->context);
    HalCommandBlock* block = m->owner;
    if (m->status != kMipsStatusAnswered) {
        // The firmware keeps the stream: so does the slot, with its unit and its links, reachable by its
        // handle for a later close or the teardown.
        VEMBA_DEBUG("chip", "slot %u: firmware refused the close (status %u)", slot->index, m->status);
        CloseRefused(c, slot);
        HalCompleteWithStatus(c, block, HAL_STATUS_FAILED);
        return;
    }
    // Reached only for a confirmed close; a refused stream stays counted as in flight.
    InterlockedDecrement(&c->requests.inFlight[kInFlightSlots]);
    {
        SlotLockHold hold(c, slot);
        slot->state &= ~slot_state::kClosing;
        slot->state |= slot_state::kClosed;
        // Cleared under the lock before the message is freed, so the slot never points to a freed
        // message.
        slot->createMessage = nullptr;
    }
    MipsMessageFree(c, m);
    SlotLinksRelease(c, slot);
    InputOrphansFinish(c, slot);
    KIRQL saved;
    // SlotCloseFinish expects the lock held and releases it on each of its paths.
    SlotLock(c, slot, &saved);
    SlotCloseFinish(c, slot, saved);
}

// Enters and leaves with the slot lock held but drops it to finish each block. The list is read
// afresh for every node, because it may change in between.
void SlotQueueFlush(ChipContext* c, SlotNodeList& pending, StreamSlot* slot, KIRQL* saved) {
    while (SlotNode* node = pending.PopFront()) {
        SlotUnlock(c, slot, *saved);
        SlotBlockFinish(c, node, HAL_STATUS_NO_HANDLE);
        SlotLock(c, slot, saved);
    }
}

// Does more than check: it flushes the queue of every endpoint in use whose pump is not busy. A
// busy pump does not end the loop, so the other queues are still emptied on this pass.
bool SlotIdleCheck(ChipContext* c, StreamSlot* slot, KIRQL* saved) {
    bool idle = true;
    for (const Endpoints& e : kEndpoints) {
        // Output 0 also counts as in use under kAudioKindB, even without its state bit. The port
        // test is needed because the index alone does not tell an input from an output.
        const bool inUse = (slot->state & e.stateBit) || (e.index == kOutputVideo && !e.port &&
                                                          (slot->createFlags & create_flags::kAudioKindB));
        if (!inUse) {
            continue;
        }
        if (e.port) {
            InputPort& port = slot->inputPorts[e.index];
            if (port.pumpBusy) {
                idle = false;
            } else {
                SlotQueueFlush(c, port.pending, slot, saved);
            }
        } else {
            OutputChannel& ch = slot->outputChannels[e.index];
            if (ch.pumpBusy) {
                idle = false;
            } else {
                SlotQueueFlush(c, ch.pending, slot, saved);
            }
        }
    }
    return idle && slot->pendingUpdates == 0;
}

void SlotCloseFinish(ChipContext* c, StreamSlot* slot, KIRQL saved) {
    // The order of the tests matters: an unconfirmed close must not reach SlotIdleCheck, which
    // would flush its queues. closeBlock is tested again afterwards because that call may drop the
    // lock.
    if (!(slot->state & slot_state::kClosed) || !slot->closeBlock || !SlotIdleCheck(c, slot, &saved) ||
        !slot->closeBlock) {
        // Not confirmed yet, work still out, or another path finished the close while the lock was free.
        SlotUnlock(c, slot, saved);
        return;
    }
    HalCommandBlock* block = slot->closeBlock;
    // Taking the block out under the lock lets just one caller complete the close; a second finds
    // null and leaves.
    slot->closeBlock = nullptr;
    SlotUnlock(c, slot, saved);
    // No message is passed, as SlotCloseDone has already freed it. The block is completed last,
    // once the slot is free, from the local pointer.
    SlotResourcesRelease(c, slot, nullptr);
    SlotFree(c, slot);
    HalCompleteWithStatus(c, block, HAL_STATUS_DONE);
}

}  // namespace chip
