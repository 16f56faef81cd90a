// The watchdog's pass over the stream slots: blocks that waited too long, or whose slot was aborted by the
// firmware or is closing, are taken off their queues and finished; then idle input pumps with waiting writes
// are set going again.
#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/stream/slot_data_path.h"
#include "driver/chip/stream/slot_table.h"

namespace chip {

namespace {

// Why the pass ends a queued block: 0 when it stays.
LONG EndReason(ChipContext* c, const SlotNode* node, bool slotEnding) {
    if (slotEnding) {
        return HAL_STATUS_STREAM_ABORTED;
    }
    return HalIsAborted(c, node->block) ? node->block->abortReason : 0;
}

// The first queued block of `pending` the pass ends, with its reason; the head is passed by while the
// endpoint's pump is serving it (the block is with the firmware, and its own completion ends it).
template <typename List>
SlotNode* NextToEnd(ChipContext* c, List& pending, ULONG pumpBusy, bool slotEnding, LONG* reason) {
    SlotNode* node = pending.Front();
    if (node && pumpBusy) {
        node = List::Next(node);
    }
    for (; node; node = List::Next(node)) {
        if (const LONG r = EndReason(c, node, slotEnding)) {
            *reason = r;
            return node;
        }
    }
    return nullptr;
}

void ZeroLength(SlotNode* node) {
    if (node->isWrite) {
        reinterpret_cast<StreamWriteBlock*>(node->block)->length = 0;
    } else {
        reinterpret_cast<StreamReadBlock*>(node->block)->length = 0;
    }
}

// Ends the blocks of one slot. Entered with the slot's lock held (level in `saved`); leaves without it.
void PollSlot(ChipContext* c, StreamHandle handle, StreamSlot* slot, KIRQL saved) {
    for (;;) {
        // An aborted slot will never serve its queues again, and a closing one must not: every queued block
        // ends with status 33.
        const bool ending =
            (slot->state & (slot_state::kAborted | slot_state::kClosing | slot_state::kClosed)) != 0;
        SlotNode* node = nullptr;
        LONG reason = 0;
        for (ULONG i = 0; i < kOutputChannelCount && !node; ++i) {
            constexpr ULONG kInUse[kOutputChannelCount] = {slot_state::kOutput0, slot_state::kOutput1,
                                                           slot_state::kOutput2, slot_state::kOutput3};
            OutputChannel& ch = SlotChannel(slot, i);
            if (slot->state & kInUse[i]) {
                node = NextToEnd(c, ch.pending, ch.pumpBusy, ending, &reason);
                if (node) {
                    ch.pending.Remove(node);
                }
            }
        }
        for (ULONG i = 0; i < kInputPortCount && !node; ++i) {
            constexpr ULONG kInUse[kInputPortCount] = {slot_state::kInput0, slot_state::kInput1};
            InputPort& port = SlotPort(slot, i);
            if (slot->state & kInUse[i]) {
                node = NextToEnd(c, port.pending, port.pumpBusy, ending, &reason);
                if (node) {
                    port.pending.Remove(node);
                }
            }
        }
        if (!node) {
            // Writes that wait while their port's pump is idle are set going again.
            if (!ending && (slot->state & slot_state::kInput0)) {
                InputKick(c, slot, &SlotPort(slot, kInputVideo), &saved);
            }
            if (!ending && (slot->state & slot_state::kInput1) && SlotHandle(slot) == handle) {
                InputKick(c, slot, &SlotPort(slot, kInputAudio), &saved);
            }
            SlotUnlock(c, slot, saved);
            return;
        }
        ZeroLength(node);
        SlotUnlock(c, slot, saved);
        SlotNodeComplete(c, node, reason);
        // The slot may have moved on meanwhile: look again only while the handle still names it.
        slot = SlotLockIfValid(c, handle, &saved, SlotCheck::Allocated);
        if (!slot) {
            return;
        }
    }
}

}  // namespace

void StreamPollStop(ChipContext* c) {
    SlotPollHold(c);
}

void StreamPoll(ChipContext* c, ULONG) {
    SlotSnapshot snapshot;
    if (!SlotPollBegin(c, &snapshot)) {
        return;
    }
    for (ULONG i = 0; i < snapshot.count; ++i) {
        KIRQL saved = 0;
        if (StreamSlot* slot = SlotLockIfValid(c, snapshot.handles[i], &saved, SlotCheck::Allocated)) {
            PollSlot(c, snapshot.handles[i], slot, saved);
        }
    }
    SlotPollEnd(c);
}

}  // namespace chip
