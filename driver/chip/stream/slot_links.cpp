/*
 * Records and undoes chaining between two stream slots. Linking looks the other slot up by handle,
 * raises a counter on its matching endpoint and its refCount under that slot's lock, then stores a
 * pointer to it in the chaining slot. Releasing takes those pointers out under the chaining slot's
 * own lock and only then visits the other slots to lower the same two counts. The stored
 * chainedSlot pointer is thus the record of what has to be given back.
 */
#include "driver/chip/stream/slot_links.h"

namespace chip {
namespace {

enum class LinkKind { Input, Output };

// The counter in the other slot that a link of this kind and endpoint uses.
ULONG& LinkCounter(StreamSlot* other, LinkKind kind, ULONG endpoint) {
    // A fed input is counted on the feeder's output channel; a chained output on the target's input port.
    return kind == LinkKind::Input ? other->outputChannels[endpoint & 1].linkCount
                                   : other->inputPorts[endpoint & 1].linkCount;
}

LONG Link(ChipContext* c, StreamHandle handle, ULONG requiredFlag, LinkKind kind, ULONG endpoint,
          StreamSlot** out) {
    KIRQL saved;
    StreamSlot* other = SlotLockIfValid(c, handle, &saved);
    if (!other) {
        return HAL_STATUS_BAD_STREAM;
    }
    if (requiredFlag != 0 && !(other->createFlags & requiredFlag)) {
        SlotUnlock(c, other, saved);
        return HAL_STATUS_BAD_STREAM;
    }
    // Both counts rise only after the checks have passed, so a refused link leaves nothing to
    // undo. For input port 1 the first one is outputChannels[1].linkCount of the other slot.
    ++LinkCounter(other, kind, endpoint);
    ++other->refCount;
    SlotUnlock(c, other, saved);
    *out = other;
    return 0;
}

void Unlink(ChipContext* c, StreamSlot* other, LinkKind kind, ULONG endpoint) {
    KIRQL saved;
    SlotLock(c, other, &saved);
    ULONG& counter = LinkCounter(other, kind, endpoint);
    // The counter is a ULONG and would wrap to 0xFFFFFFFF if it were lowered at 0.
    if (counter > 0) {
        --counter;
    }
    if (other->refCount > 0) {
        --other->refCount;
    }
    SlotUnlock(c, other, saved);
}

}  // namespace

LONG SlotLinkInput(ChipContext* c, StreamSlot* slot, ULONG port, StreamHandle feeder) {
    InputPort& p = slot->inputPorts[port & 1];
    StreamSlot* other = nullptr;
    if (const LONG s = Link(c, feeder, 0, LinkKind::Input, port, &other)) {
        return s;
    }
    p.chainedSlot = other;
    p.flags |= port_flags::kChained;
    return 0;
}

LONG SlotLinkOutput(ChipContext* c, StreamSlot* slot, ULONG channel, StreamHandle target,
                    ULONG requiredFlag) {
    OutputChannel& ch = slot->outputChannels[channel & 3];
    StreamSlot* other = nullptr;
    if (const LONG s = Link(c, target, requiredFlag, LinkKind::Output, channel, &other)) {
        return s;
    }
    ch.chainedSlot = other;
    ch.flags |= channel_flags::kChained;
    return 0;
}

void SlotLinksRelease(ChipContext* c, StreamSlot* slot) {
    StreamSlot* inputs[kInputPortCount];
    StreamSlot* outputs[2];
    {
        // The pointers are taken out and cleared in one hold, so a second call finds null and
        // lowers no count twice.
        SlotLockHold hold(c, slot);
        for (ULONG i = 0; i < kInputPortCount; ++i) {
            inputs[i] = slot->inputPorts[i].chainedSlot;
            slot->inputPorts[i].chainedSlot = nullptr;
        }
        for (ULONG i = 0; i < 2; ++i) {
            outputs[i] = slot->outputChannels[i].chainedSlot;
            slot->outputChannels[i].chainedSlot = nullptr;
        }
    }
    // The other slots' locks are taken one at a time, never inside this slot's.
    for (ULONG i = 0; i < kInputPortCount; ++i) {
        if (inputs[i] && inputs[i] != slot) {
            Unlink(c, inputs[i], LinkKind::Input, i);
        }
    }
    for (ULONG i = 0; i < 2; ++i) {
        if (outputs[i] && outputs[i] != slot) {
            Unlink(c, outputs[i], LinkKind::Output, i);
        }
    }
}

}  // namespace chip
