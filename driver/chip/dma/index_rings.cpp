/*
 * Carries index-ring events from chip registers to ring owners in two steps. IndexRingIsr copies
 * the registers of each signalled source into a target ring and publishes the entry by moving
 * writeIndex; IndexRingDpc later takes entries out under the ring lock and calls the owner outside
 * it. A ring has to be allocated before it can be configured, and configuring it is what installs
 * the callback and enables its events. The interrupt step does not take the ring lock, so the
 * enabled flag and writeIndex are passed with acquire and release operations instead.
 */
#include "driver/chip/dma/index_rings.h"

#include "driver/chip/core/chip_os.h"
#include "driver/chip/dma/dma_registers.h"

namespace chip {

namespace {

ULONG Next(ULONG index) {
    return (index + 1) % kIndexRingEntries;
}

// Pairs with the release store in IndexRingIsr: whoever sees the new index also sees the entry
// fields written before it.
ULONG LoadWrite(const IndexRingData& r) {
    return __atomic_load_n(&r.writeIndex, __ATOMIC_ACQUIRE);
}

// Entries, callback and targets stay as they are. Clearing started makes the wait for four entries
// apply again.
void Empty(IndexRingData& r) {
    __atomic_store_n(&r.writeIndex, 0u, __ATOMIC_RELEASE);
    r.readIndex = 0;
    r.deliveryIndex = 0;
    r.started = 0;
    r.sequenceCount = 0;
    r.overflows = 0;
    r.eventsIgnored = 0;
}

// The 33-bit value of a source: a 32-bit register and one bit of 0x3E80 above it.
ULONGLONG Value33(ULONG low, ULONG highBits, ULONG bit) {
    // The widening comes before the shift, since bit 32 does not fit a 32-bit operand. Low
    // 0x23456789 with its high bit set gives 0x123456789.
    return ULONGLONG(low) | (ULONGLONG((highBits >> bit) & 1) << 32);
}

// One ring's step of the DPC: delivers the oldest entry whose successor is written, or answers false.
bool DeliverOne(ChipContext* c, ULONG i, IndexRingFrame* frame, IndexRingCallback* callback) {
    // The caller holds ringLock. With write 4 and read 0, delivery starts at entry 1, then entry 2
    // goes, and entry 3 waits because its successor, 4, is not written yet. Entry 0 is passed over
    // and reaches no callback.
    IndexRingData& r = c->channels.rings[i];
    const ULONG write = LoadWrite(r);
    if (r.deliveryIndex == write) {
        return false;
    }
    if (!r.started) {
        // Delivery starts once four entries are waiting.
        if ((write + kIndexRingEntries - r.readIndex) % kIndexRingEntries < 4) {
            return false;
        }
        r.started = 1;
        r.deliveryIndex = Next(r.readIndex);
    }
    const ULONG d = r.deliveryIndex;
    const ULONG n = Next(d);
    if (n == write || d == write) {
        return false;
    }
    // Copied by value, because the callback runs after the lock is dropped, when the ring may
    // already be reconfigured. The frame takes the first four header words.
    const IndexRingEntry& e = r.entries[d];
    *frame = IndexRingFrame{.ring = i,
                            .index = d,
                            .nextIndex = n,
                            .source = e.source,
                            .sequence = e.sequence,
                            .value0 = e.value0,
                            .value1 = e.value1,
                            .size = e.size,
                            .nextSize = r.entries[n].size,
                            .header = {r.header[0], r.header[1], r.header[2], r.header[3]},
                            .ownerContext = r.ownerContext};
    *callback = r.callback;
    r.deliveryIndex = n;
    if (e.source < kIndexRings) {
        const IndexRingData& g = c->channels.rings[e.source];
        ChipWrite(c, dmareg::RingAck(e.source), g.entries[r.readIndex].position);
    }
    // readIndex moves together with deliveryIndex and stays one behind it, which gives the
    // interrupt step one more free slot per delivery.
    r.readIndex = Next(r.readIndex);
    return true;
}

}  // namespace

void IndexRingsInit(ChipContext* c) {
    SpinLockGuard lock(c->channels.ringLock);
    for (ULONG i = 0; i < kIndexRings; ++i) {
        c->channels.ringResources[i] = IndexRingResource{.number = i};
        IndexRingData& r = c->channels.rings[i];
        Empty(r);
        r.enabled = 0;
        r.callback = nullptr;
        r.ownerContext = 0;
    }
}

ULONG IndexRingAlloc(ChipContext* c) {
    SpinLockGuard lock(c->channels.ringLock);
    for (ULONG i = 0; i < kIndexRings; ++i) {
        IndexRingResource& res = c->channels.ringResources[i];
        if (res.free && !res.inUse) {
            res.free = 0;
            // Counts the ring as a channel in use; IndexRingFree takes the count back.
            InterlockedIncrement(&c->requests.inFlight[kInFlightChannels]);
            IndexRingData& r = c->channels.rings[i];
            Empty(r);
            r.enabled = 0;
            r.callback = nullptr;
            return i;
        }
    }
    return kIndexRingNone;
}

void IndexRingFree(ChipContext* c, ULONG ring) {
    if (ring >= kIndexRings) {
        return;
    }
    ULONG slot = kDmaNoExtraSlot;
    {
        SpinLockGuard lock(c->channels.ringLock);
        IndexRingResource& res = c->channels.ringResources[ring];
        // A second free stops here, so the in-flight count drops once per allocation.
        if (res.free) {
            return;
        }
        InterlockedDecrement(&c->requests.inFlight[kInFlightChannels]);
        res.free = 1;
        slot = res.extraSlot;
        res.extraSlot = kDmaNoExtraSlot;
        IndexRingData& r = c->channels.rings[ring];
        r.enabled = 0;
        r.callback = nullptr;
    }
    // The slot belongs to channelLock, which is taken after ringLock is released, so the two locks
    // are not nested here.
    if (slot < kDmaExtraSlots) {
        KIRQL old;
        KeAcquireSpinLock(&c->channelLock, &old);
        c->channels.extraSlotInUse[slot] = 0;
        KeReleaseSpinLock(&c->channelLock, old);
    }
}

LONG IndexRingConfigure(ChipContext* c, ULONG ring, const IndexRingSetup& setup) {
    // Both targets are checked, even where the selector uses just the first, because IndexRingIsr
    // indexes the rings with them unchecked.
    if (ring >= kIndexRings || setup.target[0] >= kIndexRings || setup.target[1] >= kIndexRings) {
        return -1;
    }
    SpinLockGuard lock(c->channels.ringLock);
    if (c->channels.ringResources[ring].free) {
        return -1;
    }
    IndexRingData& r = c->channels.rings[ring];
    // Disabled before anything else changes, so that later events of this source are dropped until
    // the release store below publishes the finished setup.
    r.enabled = 0;
    Empty(r);
    r.selector = setup.selector;
    r.target = setup.target;
    r.callback = setup.callback;
    r.ownerContext = setup.ownerContext;
    r.header = setup.header;
    __atomic_store_n(&r.enabled, 1u, __ATOMIC_RELEASE);
    // The chip-level enable of the ring events: without it no event reaches the driver.
    ChipSetBits(c, dmareg::kChipIrqEnable, dmareg::kChipIrqIndexRing);
    return 0;
}

void IndexRingEnable(ChipContext* c, ULONG ring, bool enable) {
    if (ring >= kIndexRings) {
        return;
    }
    SpinLockGuard lock(c->channels.ringLock);
    // The flag gates events whose source is this ring; entries that other sources direct into it
    // still arrive. Disabling leaves the chip-level bit set, because all rings share it.
    __atomic_store_n(&c->channels.rings[ring].enabled, enable ? 1u : 0u, __ATOMIC_RELEASE);
    if (enable) {
        ChipSetBits(c, dmareg::kChipIrqEnable, dmareg::kChipIrqIndexRing);
    }
}

void IndexRingIsr(ChipContext* c) {
    const ULONG events = ChipRead(c, dmareg::kRingAndLowDone) & 0xFFFF;
    auto& rings = c->channels.rings;
    ULONG t = 0;
    ULONG u = 0;
    for (ULONG i = 0; i < kIndexRings; ++i) {
        if (!(events & (1u << i))) {
            continue;
        }
        IndexRingData& ring = rings[i];
        if (__atomic_load_n(&ring.enabled, __ATOMIC_ACQUIRE) & 1) {
            if (ring.selector >= kIndexSelectFirstLow && ring.selector <= kIndexSelectFirstHigh) {
                t = u = ring.target[0];
            } else if (ring.selector == kIndexSelectSplit) {
                t = ring.target[1];
                u = ring.target[0];
            }
            // The number is taken before the check for room, so a dropped record leaves a gap in
            // the sequence that the owner can notice.
            const ULONG sequence = rings[u].sequenceCount++;
            IndexRingData& target = rings[t];
            const ULONG write = LoadWrite(target);
            // One slot stays unused, so that equal indices mean empty and not full.
            if (Next(write) == target.readIndex) {
                ++target.overflows;
            } else {
                const ULONG high = ChipRead(c, dmareg::kRingHighBits);
                IndexRingEntry& e = target.entries[write];
                e.position = ChipRead(c, dmareg::RingPosition(i));
                e.size = ChipRead(c, dmareg::RingSize(i));
                e.source = i;
                e.sequence = sequence;
                e.value0 = Value33(ChipRead(c, dmareg::RingValue0(i)), high, 16 + i);
                e.value1 = Value33(ChipRead(c, dmareg::RingValue1(i)), high, i);
                __atomic_store_n(&target.writeIndex, Next(write), __ATOMIC_RELEASE);
            }
        } else {
            ++ring.eventsIgnored;
        }
        // Acknowledged after the registers are copied, and for disabled and overflowing rings too,
        // so that the event does not stay pending.
        ChipWrite(c, dmareg::kRingAndLowDone, 1u << i);
    }
}

void IndexRingDpc(ChipContext* c) {
    for (ULONG i = 0; i < kIndexRings; ++i) {
        // Everything deliverable goes now: one DPC may stand for several events.
        for (ULONG step = 0; step < kIndexRingEntries; ++step) {
            IndexRingFrame frame;
            IndexRingCallback callback = nullptr;
            {
                SpinLockGuard lock(c->channels.ringLock);
                if (!DeliverOne(c, i, &frame, &callback)) {
                    break;
                }
            }
            // Called without ringLock: a callback that enters one of the functions above would
            // otherwise deadlock on the spin lock.
            if (callback) {
                callback(c, &frame, 0, 0);
            }
        }
    }
}

}  // namespace chip
