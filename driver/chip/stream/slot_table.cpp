/*
 * Hands out a fixed table of stream slots and tracks which are free, active and valid. A slot is
 * popped from the free list, laid out with DMA requests and message units, activated, and later
 * freed, which gives its resources back and changes its generation so old handles fail. Two locks
 * divide the work: the slot lock covers one slot's signature, state and nodes, and the table lock
 * covers the free list, the active list and the poll flag. Where both are needed, activation takes
 * the slot lock first. Provider calls go through the hooks that SlotResources picks.
 */
#include "driver/chip/stream/slot_table.h"
#include "driver/chip/core/chip_os.h"

#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/stream/slot_buffers.h"
#include "platform/base/debug_log.h"

namespace chip {
namespace {

// Zero is skipped because SlotLockIfValid rejects a handle with generation 0. A new slot goes from
// 0 to 1, and a sum that masks to 0 also becomes 1.
ULONG NextGeneration(ULONG generation) {
    const ULONG next = (generation + 1) & kGenerationMask;
    return next == 0 ? 1 : next;
}

// Everything of a slot but its index, generation and lock.
void SlotReset(StreamSlot& s) {
    s.nextFree = nullptr;
    s.activeLink = {};
    s.signature = 0;
    s.createFlags = 0;
    s.state = 0;
    s.resources = 0;
    s.firmwareHandle = 0;
    s.rawLineIndex = 0;
    s.rawWidth = 0;
    s.rawHeight = 0;
    s.rawInLength = 0;
    s.rawConsumed = 0;
    s.rawProduced = 0;
    s.rawPixelOrder = 0;
    s.bufferSize = 0;
    // Assigning a fresh value also wipes the back pointer, so it is set again for each port and
    // channel. Pointers held here are dropped without being freed, so anything owned must be
    // released first.
    for (auto& port : s.inputPorts) {
        port = InputPort{};
        port.slot = &s;
    }
    for (auto& channel : s.outputChannels) {
        channel = OutputChannel{};
        channel.slot = &s;
    }
    s.pendingUpdates = 0;
    s.refCount = 0;
    s.closeBlock = nullptr;
    s.createMessage = nullptr;
    s.endOfStreamSeen = 0;
    s.needsBuffers = 0;
    s.createBlock = nullptr;
    for (auto& node : s.nodes) {
        node = SlotNode{};
    }
}

// Sets a popped slot up as allocated.
void SlotTakeFromFreeList(ChipContext* c, StreamSlot* slot, ULONG needsBuffers) {
    // The slot is already off the free list, but a holder of an old handle can still be inspecting
    // it in SlotLockIfValid, so the fields change under the slot lock. With state 0, an Active
    // check fails until SlotActivate runs.
    KIRQL old;
    SlotLock(c, slot, &old);
    slot->nextFree = nullptr;
    slot->signature = kSlotSignature;
    slot->state = 0;
    slot->needsBuffers = needsBuffers;
    SlotUnlock(c, slot, old);
}

// Addresses of the three resource fields inside a port or channel, so taking and releasing share
// one path for both kinds. It owns nothing and points into the slot.
struct EndpointRefs {
    DmaRequest** dma;
    DmaRequest** dma2;
    MipsMessage** message;
};

EndpointRefs Refs(StreamSlot* slot, SlotEndpoint e) {
    switch (e) {
        case SlotEndpoint::Input0:
        case SlotEndpoint::Input1: {
            InputPort& p = slot->inputPorts[e == SlotEndpoint::Input0 ? kInputVideo : kInputAudio];
            return {&p.dmaRequest, &p.dmaRequest2, &p.message};
        }
        default: {
            // Endpoints other than the two inputs are used directly as the channel index, so their
            // enum values must equal the channel numbers.
            OutputChannel& ch = slot->outputChannels[static_cast<ULONG>(e)];
            return {&ch.dmaRequest, &ch.dmaRequest2, &ch.message};
        }
    }
}

// Takes one endpoint's three resources, setting each bit after each success.
bool TakeEndpoint(ChipContext* c, StreamSlot* slot, const SlotEndpointResources& row) {
    const SlotResourceHooks& hooks = SlotResources(c);
    EndpointRefs refs = Refs(slot, row.endpoint);
    // A failed step stores null and leaves its bit clear, while earlier bits stay set. If the
    // second allocation fails, only dmaBit is recorded, and SlotResourcesRelease then returns just
    // that request.
    if (!(*refs.dma = hooks.dmaAlloc(c))) {
        return false;
    }
    slot->resources |= row.dmaBit;
    if (!(*refs.dma2 = hooks.dma2Alloc(c))) {
        return false;
    }
    slot->resources |= row.dma2Bit;
    if (!(*refs.message = hooks.messageAlloc(c, row.messageBytes))) {
        return false;
    }
    slot->resources |= row.messageBit;
    return true;
}

// Gives back the one resource a release row names and clears the field that held it. The resource
// bit is left to the caller, SlotResourcesRelease.
void ReleaseOne(ChipContext* c, StreamSlot* slot, const SlotResourceBit& row) {
    const SlotResourceHooks& hooks = SlotResources(c);
    if (row.kind == SlotResourceKind::IndexRing) {
        OutputChannel& ch = slot->outputChannels[static_cast<ULONG>(row.endpoint)];
        // An index ring is a number rather than a pointer, so kNoIndexRing marks its absence and
        // resetting to it prevents a second free.
        if (ch.indexRing != kNoIndexRing) {
            hooks.indexRingFree(c, static_cast<ULONG>(ch.indexRing));
            ch.indexRing = kNoIndexRing;
        }
        return;
    }
    EndpointRefs refs = Refs(slot, row.endpoint);
    switch (row.kind) {
        case SlotResourceKind::DmaRequest:
            if (*refs.dma) {
                hooks.dmaFree(c, *refs.dma);
            }
            *refs.dma = nullptr;
            break;
        case SlotResourceKind::Dma2Request:
            if (*refs.dma2) {
                hooks.dma2Free(c, *refs.dma2);
            }
            *refs.dma2 = nullptr;
            break;
        case SlotResourceKind::Message: {
            MipsMessage* unit = *refs.message;
            if (unit) {
                hooks.messageFree(c, unit);
            }
            *refs.message = nullptr;
            // Channel 0 may borrow channel 1's unit; it must not keep it once the owner gave it back.
            OutputChannel& ch0 = slot->outputChannels[kOutputVideo];
            if (row.endpoint == SlotEndpoint::Output1 && ch0.message == unit) {
                ch0.message = nullptr;
            }
            break;
        }
        case SlotResourceKind::IndexRing:
            break;
    }
}

}  // namespace

// A null hook pointer selects the engine's own functions. The choice is made on each call, so
// hooks must not change while slots hold resources, or a unit would go back to a provider that
// never issued it.
const SlotResourceHooks& SlotResources(const ChipContext* c) {
    return c->slots.resourceHooks ? *c->slots.resourceHooks : kEngineSlotResources;
}

StreamHandle SlotHandle(const StreamSlot* slot) {
    return MakeStreamHandle(slot->index, slot->generation);
}

// The spin lock is not recursive: a caller already holding it must use the Locked variants. The
// level saved here has to be passed to the matching SlotUnlock.
void SlotLock(ChipContext*, StreamSlot* slot, KIRQL* savedLevel) {
    KeAcquireSpinLock(&slot->lock, savedLevel);
}

void SlotUnlock(ChipContext*, StreamSlot* slot, KIRQL savedLevel) {
    KeReleaseSpinLock(&slot->lock, savedLevel);
}

// Returns the slot with its lock held, and the caller must unlock it; on null no lock is held. A
// handle carries the generation above bit 8 and the index in the low four bits, so generation 5 of
// slot 3 yields 5 from the shift and 3 from the mask.
StreamSlot* SlotLockIfValid(ChipContext* c, StreamHandle handle, KIRQL* savedLevel, SlotCheck check) {
    const ULONG generation = handle >> 8;
    if ((handle & 0xF0) != kHandleTag || generation == 0) {
        return nullptr;
    }
    StreamSlot* slot = &c->slots.table[handle & 0xF];
    SlotLock(c, slot, savedLevel);
    // Checked only once the lock is held, since SlotFree changes both values under it.
    bool valid = slot->signature == kSlotSignature && slot->generation == generation;
    if (valid && check == SlotCheck::Active) {
        constexpr ULONG kLife = slot_state::kActive | slot_state::kClosing | slot_state::kClosed;
        // Active must be the sole life bit: a slot with both kActive and kClosing set is refused.
        valid = (slot->state & kLife) == slot_state::kActive;
    }
    if (!valid) {
        SlotUnlock(c, slot, *savedLevel);
        return nullptr;
    }
    return slot;
}

void SlotTableInit(ChipContext* c) {
    SlotTableState& t = c->slots;
    // Locks are initialised once, so running this again does not overwrite a lock that is already
    // set up.
    if (!t.locksReady) {
        KeInitializeSpinLock(&t.tableLock);
        KeInitializeSpinLock(&t.poolLock);
        t.locksReady = 1;
    }
    for (auto& slot : t.table) {
        if (!slot.lockReady) {
            KeInitializeSpinLock(&slot.lock);
            slot.lockReady = 1;
        }
        // Buffers still held would be lost by the reset below.
        SlotCommonBuffersFree(c, &slot);
    }
    {
        SpinLockGuard lock(c->slots.tableLock);
        t.active = ActiveSlotList{};
        // Also ends a hold taken by SlotPollHold, so polling can start again.
        t.pollBusy = 0;
        for (ULONG i = 0; i < kSlotCount; ++i) {
            StreamSlot& slot = t.table[i];
            SlotReset(slot);
            slot.index = i;
            // Handles of the table's earlier life end here.
            slot.generation = NextGeneration(slot.generation);
            slot.nextFree = i + 1 < kSlotCount ? &t.table[i + 1] : nullptr;
        }
        t.freeHead = &t.table[0];
    }
    const SlotResourceHooks& hooks = SlotResources(c);
    hooks.eventRegister(c, OutputDoneEvent, 12);
    hooks.eventRegister(c, SlotStatusEvent, 14);
    hooks.eventRegister(c, InputDoneEvent, 15);
}

// Covers free slots too, because a free slot may keep buffer sets for a later create. It takes no
// lock itself.
void SlotTableCommonBuffersFree(ChipContext* c) {
    for (auto& slot : c->slots.table) {
        SlotCommonBuffersFree(c, &slot);
    }
}

StreamSlot* SlotAlloc(ChipContext* c) {
    StreamSlot* slot = nullptr;
    {
        SpinLockGuard lock(c->slots.tableLock);
        slot = c->slots.freeHead;
        if (slot) {
            c->slots.freeHead = slot->nextFree;
        }
    }
    if (!slot) {
        return nullptr;
    }
    // The 1 makes SlotLayout drop any buffers the slot kept from earlier use.
    SlotTakeFromFreeList(c, slot, 1);
    return slot;
}

// Picks a free slot in three passes: one whose kept buffers suit the request, then one with no
// video output buffers, then the list head. Only the first pass clears needsBuffers, so in the
// other cases SlotLayout discards the kept sets. Returns null when the free list is empty.
StreamSlot* SlotAllocForCreate(ChipContext* c, const StreamCreateBlock* block) {
    StreamSlot* chosen = nullptr;
    ULONG needsBuffers = 1;
    {
        SpinLockGuard lock(c->slots.tableLock);
        SlotTableState& t = c->slots;
        auto unlink = [&t](StreamSlot* slot) {
            // Walks the links rather than the slots, so removing the head needs no special case.
            StreamSlot** link = &t.freeHead;
            while (*link && *link != slot) {
                link = &(*link)->nextFree;
            }
            if (*link) {
                *link = slot->nextFree;
            }
        };
        for (StreamSlot* s = t.freeHead; s && !chosen; s = s->nextFree) {
            if (SlotKeptSetsServe(s, block->createFlags, block->outputBufferSize)) {
                chosen = s;
                needsBuffers = 0;
            }
        }
        // Preferring an empty slot leaves the sets kept by other slots available for a later
        // matching create.
        for (StreamSlot* s = t.freeHead; s && !chosen; s = s->nextFree) {
            if (s->outputChannels[kOutputVideo].buffers.count == 0) {
                chosen = s;
            }
        }
        if (!chosen) {
            chosen = t.freeHead;
        }
        if (chosen) {
            unlink(chosen);
        }
    }
    if (!chosen) {
        return nullptr;
    }
    SlotTakeFromFreeList(c, chosen, needsBuffers);
    return chosen;
}

void SlotFree(ChipContext* c, StreamSlot* slot) {
    if (!slot) {
        return;
    }
    // Must come before state is cleared: deactivation looks at kActive, and with that bit gone the
    // slot would stay on the active list while also being free.
    SlotDeactivate(c, slot);
    {
        KIRQL old;
        SlotLock(c, slot, &old);
        if (slot->signature != kSlotSignature) {
            // Already free: pushing it again would corrupt the free list.
            SlotUnlock(c, slot, old);
            return;
        }
        slot->signature = 0;
        slot->state = 0;
        slot->generation = NextGeneration(slot->generation);
        SlotUnlock(c, slot, old);
    }
    // Normally nothing is left here; a free slot holds no per-port resources.
    SlotResourcesRelease(c, slot, nullptr);
    // Held until return, so no allocator can pop the slot before SlotBuffersRelease has finished
    // with it.
    SpinLockGuard lock(c->slots.tableLock);
    slot->nextFree = c->slots.freeHead;
    c->slots.freeHead = slot;
    SlotBuffersRelease(c, slot);
}

// The caller holds the slot lock. kActive mirrors membership of the active list, so a repeated
// call does nothing and cannot link the slot twice.
void SlotActivateLocked(ChipContext* c, StreamSlot* slot) {
    if (slot->state & slot_state::kActive) {
        return;
    }
    SpinLockGuard lock(c->slots.tableLock);
    c->slots.active.PushBack(slot);
    slot->state |= slot_state::kActive;
}

void SlotDeactivateLocked(ChipContext* c, StreamSlot* slot) {
    if (!(slot->state & slot_state::kActive)) {
        return;
    }
    SpinLockGuard lock(c->slots.tableLock);
    c->slots.active.Remove(slot);
    slot->state &= ~slot_state::kActive;
}

void SlotActivate(ChipContext* c, StreamSlot* slot) {
    SlotLockHold hold(c, slot);
    SlotActivateLocked(c, slot);
}

void SlotDeactivate(ChipContext* c, StreamSlot* slot) {
    SlotLockHold hold(c, slot);
    SlotDeactivateLocked(c, slot);
}

// Prepares descriptors, buffers and endpoint resources for the endpoints whose bits are already
// set in state. Returns 1, or 0 when an allocation fails; what was taken by then stays recorded in
// resources for SlotResourcesRelease.
LONG SlotLayout(ChipContext* c, StreamSlot* slot) {
    for (auto& ch : slot->outputChannels) {
        // The lists are emptied before the descriptors are overwritten, then each descriptor is
        // queued afresh.
        ch.freeChain = OutputDescriptorList{};
        ch.ready = OutputDescriptorList{};
        for (auto& d : ch.descriptors) {
            d = OutputDescriptor{};
            ch.freeChain.PushBack(&d);
        }
        ch.lastBufferIndex = 0;
        ch.lastLength = 0;
        ch.bufferIndex = -1;
        ch.consumed.fill(0);
    }
    if (slot->needsBuffers) {
        SlotCommonBuffersFree(c, slot);
        for (auto& port : slot->inputPorts) {
            port.writeIndex = 0;
            port.readIndex = 0;
        }
    }
    const OutputChannel& audio = slot->outputChannels[kOutputAudio];
    for (const auto& row : kSlotLayoutOrder) {
        if (!(slot->state & row.stateBit)) {
            continue;
        }
        if (!TakeEndpoint(c, slot, row)) {
            VEMBA_DEBUG("chip", "slot %u: layout stopped, resources 0x%x", slot->index, slot->resources);
            return 0;
        }
        // Borrowing sets no resource bit for channel 0, so the shared unit is freed once, through
        // channel 1's row.
        if (row.endpoint == SlotEndpoint::Output1 && (audio.flags & channel_flags::Content(2))) {
            // Channel 0 sends through channel 1's unit until it takes its own.
            slot->outputChannels[kOutputVideo].message = audio.message;
        }
    }
    return 1;
}

// Frees what the resource bits record, in table order, clearing each bit so a second call finds
// nothing to do. The optional message is freed regardless of the bits.
void SlotResourcesRelease(ChipContext* c, StreamSlot* slot, MipsMessage* message) {
    for (const auto& row : kSlotResourceReleaseOrder) {
        const ULONG bit = 1u << row.bit;
        if (slot->resources & bit) {
            ReleaseOne(c, slot, row);
            slot->resources &= ~bit;
        }
    }
    if (message) {
        if (slot->createMessage == message) {
            slot->createMessage = nullptr;
        }
        SlotResources(c).messageFree(c, message);
    }
}

// Returns null when all nodes are in use. It takes no lock, while SlotNodeComplete clears nodes
// under the slot lock, so the caller should hold that lock.
SlotNode* SlotNodeAlloc(StreamSlot* slot) {
    for (auto& node : slot->nodes) {
        if (!node.inUse) {
            node = SlotNode{};
            node.inUse = true;
            node.slot = slot;
            return &node;
        }
    }
    return nullptr;
}

void SlotNodeComplete(ChipContext* c, SlotNode* node, LONG status) {
    // Saved first because the node is wiped below. The block is completed after the slot lock is
    // dropped, when the node may already be reused.
    HalCommandBlock* block = node->block;
    if (node->callerMapping) {
        IoFreeMdl(node->callerMapping);
        node->callerMapping = nullptr;
    }
    if (StreamSlot* slot = node->slot) {
        SlotLockHold hold(c, slot);
        // A node still queued would leave its list pointing at a free node.
        if (node->port) {
            node->port->pending.Remove(node);
        } else if (node->channel) {
            node->channel->pending.Remove(node);
        }
        *node = SlotNode{};
    }
    if (block) {
        HalCompleteWithStatus(c, block, status);
    }
}

// The mask keeps the index in range by wrapping, so port 2 gives port 0; SlotChannel likewise
// turns 5 into 1.
InputPort& SlotPort(StreamSlot* slot, ULONG port) {
    return slot->inputPorts[port & 1];
}

OutputChannel& SlotChannel(StreamSlot* slot, ULONG channel) {
    return slot->outputChannels[channel & 3];
}

// Starts a poll pass, or returns false with the snapshot untouched if one is running or held.
// Handles are copied instead of pointers, so a slot freed after the lock drops can be detected by
// SlotLockIfValid. Each success needs a SlotPollEnd.
bool SlotPollBegin(ChipContext* c, SlotSnapshot* snapshot) {
    SpinLockGuard lock(c->slots.tableLock);
    SlotTableState& t = c->slots;
    if (t.pollBusy) {
        return false;
    }
    t.pollBusy = 1;
    snapshot->count = 0;
    for (StreamSlot* s = t.active.Front(); s && snapshot->count < kSlotCount; s = ActiveSlotList::Next(s)) {
        snapshot->handles[snapshot->count++] = SlotHandle(s);
    }
    return true;
}

// Waits for the running pass to end and then blocks new ones. Calling it from inside a pass would
// spin forever.
void SlotPollHold(ChipContext* c) {
    SlotTableState& t = c->slots;
    if (!t.locksReady) {
        return;  // never set up: no pass can run
    }
    for (;;) {
        {
            SpinLockGuard lock(t.tableLock);
            if (!t.pollBusy) {
                t.pollBusy = 1;  // taken for good; SlotTableInit gives it back
                return;
            }
        }
        // Reached with the table lock released, which SlotPollEnd needs in order to clear the
        // flag.
        YieldProcessor();
    }
}

// Only for the caller whose SlotPollBegin succeeded; a stray call would undo SlotPollHold.
void SlotPollEnd(ChipContext* c) {
    SpinLockGuard lock(c->slots.tableLock);
    c->slots.pollBusy = 0;
}

}  // namespace chip
