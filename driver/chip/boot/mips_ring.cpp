#include "driver/chip/boot/mips_ring.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "driver/chip/boot/firmware_layout.h"
#include "driver/chip/boot/mips_dpc.h"
#include "driver/chip/boot/mips_registers.h"
#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/chip_os.h"
#include "platform/base/debug_log.h"

namespace chip {

namespace {

// The interrupt marks the message in flight answered while a DPC on another processor may be taking its
// result or failing it: both sides touch the status word atomically, and the mark only turns a posted message
// into an answered one, so it never overwrites a fault or a result already stored.
std::atomic_ref<ULONG> StatusOf(MipsMessage* m) {
    return std::atomic_ref<ULONG>(m->status);
}

constexpr std::array<ULONG, kMipsPayloadMaxBytes / 4> kZeroPayload{};

MipsUnitEntry* EntryOf(MipsRing& r, const MipsMessage* m) {
    if (m == nullptr || m->index >= r.count || &r.units[m->index].message != m) {
        return nullptr;
    }
    return &r.units[m->index];
}

ULONG UnitAddress(const MipsRing& r, ULONG index) {
    return r.chipBase + kMipsUnitBytes * index;
}

ULONGLONG Now() {
    return KeQueryInterruptTime();
}

// Milliseconds until the message timer looks again: the owner's time left (at least the fault poll), never
// past the deadline.
ULONG TimerPeriodMs(const MipsRing& r, const MipsMessage* m) {
    ULONG period = kMipsFaultPollMs;
    // The watchdog ages the owner's time left under the request table's lock, not the ring's.
    const LONG remaining =
        m->owner != nullptr ? std::atomic_ref<LONG>(m->owner->remainingMs).load(std::memory_order_relaxed) : 0;
    if (remaining > static_cast<LONG>(kMipsFaultPollMs)) {
        period = static_cast<ULONG>(remaining);
    }
    const ULONGLONG now = Now();
    const ULONGLONG left = r.inFlightDeadline > now ? (r.inFlightDeadline - now + 9'999) / 10'000 : 1;
    return static_cast<ULONG>(std::min<ULONGLONG>(period, std::max<ULONGLONG>(left, 1)));
}

// Puts a message in flight; ring lock held.
void Send(ChipContext* c, MipsUnitEntry& e) {
    MipsRing& r = c->mips.ring;
    MipsMessage* m = &e.message;
    // Posted before it is in flight: the interrupt marks the message in flight atomically.
    StatusOf(m).store(kMipsStatusPosted);
    e.posted = 1;
    r.inFlight.store(m);
    InterlockedIncrement(&c->requests.inFlight[kInFlightMips]);
    ++c->mips.counters.posted;
    const ULONG unit = UnitAddress(r, m->index);
    // Each header store is pushed out with a read before the doorbell.
    FbWrite(c, unit + offsetof(MipsUnit, valid), 1);
    (void)FbRead(c, 0);
    FbWrite(c, unit + offsetof(MipsUnit, index), m->index);
    (void)FbRead(c, 0);
    FbWrite(c, unit + offsetof(MipsUnit, kind), m->kind);
    (void)FbRead(c, 0);
    FbWrite(c, unit + offsetof(MipsUnit, zero), 0);
    (void)FbRead(c, 0);
    FbWrite(c, unit + offsetof(MipsUnit, payloadAddress), m->payload ? unit + kMipsPayloadOffset : 0);
    (void)FbRead(c, 0);
    ChipWrite(c, mips_reg::kDoneUnit, 0);
    ChipWrite(c, mips_reg::kPostedUnit, unit);
    r.inFlightDeadline = Now() + ULONGLONG(kMipsMessageTimeoutMs) * 10'000;
    ChipTimerArm(c, kTimerMipsMsg, kDpcMipsMsgTimeout, TimerPeriodMs(r, m));
    ChipWrite(c, mips_reg::kDoorbell, m->kind);
}

// Sends or queues; ring lock held.
LONG PostLocked(ChipContext* c, MipsUnitEntry& e) {
    MipsRing& r = c->mips.ring;
    if (e.inUse.load() == 0 || e.posted) {
        return -1;
    }
    if (r.inFlight.load() == nullptr) {
        Send(c, e);
        return 0;
    }
    if (r.full) {
        return -1;
    }
    r.queue[r.tail] = &e.message;
    r.tail = (r.tail + 1) % kMipsQueueSlots;
    r.full = r.tail == r.head ? 1 : 0;
    e.posted = 1;
    e.message.status = kMipsStatusPosted;
    InterlockedIncrement(&c->requests.inFlight[kInFlightMips2]);
    return 0;
}

MipsUnitEntry* Dequeue(ChipContext* c) {
    MipsRing& r = c->mips.ring;
    MipsMessage* next = r.queue[r.head];
    if (next == nullptr) {
        return nullptr;
    }
    InterlockedDecrement(&c->requests.inFlight[kInFlightMips2]);
    r.queue[r.head] = nullptr;
    r.full = 0;
    r.head = (r.head + 1) % kMipsQueueSlots;
    return &r.units[next->index];
}

// Ends the message in flight with the status it has, sends the next queued one and calls the callback.
// Entered with the ring lock held (taken at `old`); leaves it released.
void Finish(ChipContext* c, MipsUnitEntry& e, KIRQL old) {
    MipsRing& r = c->mips.ring;
    MipsMessage* m = &e.message;
    ChipTimerCancel(c, kTimerMipsMsg, kDpcMipsMsgTimeout);
    const MipsMessageCallback callback = m->callback;
    e.posted = 0;
    r.inFlight.store(nullptr);
    InterlockedDecrement(&c->requests.inFlight[kInFlightMips]);
    ++c->mips.counters.completed;
    // Nothing is in flight now, so the next queued message goes out at once.
    if (MipsUnitEntry* next = Dequeue(c)) {
        Send(c, *next);
    }
    KeReleaseSpinLock(&c->mipsLock, old);
    if (callback != nullptr) {
        callback(c, m, 0, 0);
    }
}

struct TakeRequest {
    MipsRing* ring;
    MipsMessage* message;
    ULONG status;
    bool keepFault;
};

BOOLEAN TakeSynchronized(PVOID context) {
    auto* take = static_cast<TakeRequest*>(context);
    if (!(take->keepFault && StatusOf(take->message).load() == kMipsStatusFault)) {
        StatusOf(take->message).store(take->status);
    }
    take->ring->inFlight.store(nullptr);
    return TRUE;
}

// Stores the message's final status and takes it out of flight in one step the interrupt cannot split: an
// interrupt that read the message before could otherwise mark it answered after its result was stored, even
// after the unit was freed and posted again. Ring lock held.
void TakeInFlight(ChipContext* c, MipsMessage* m, ULONG status, bool keepFault) {
    TakeRequest take{&c->mips.ring, m, status, keepFault};
    if (c->interruptObject != nullptr) {
        KeSynchronizeExecution(c->interruptObject, TakeSynchronized, &take);
    } else {
        TakeSynchronized(&take);
    }
}

void CompleteFromInterrupt(ChipContext* c) {
    MipsRing& r = c->mips.ring;
    KIRQL old;
    KeAcquireSpinLock(&c->mipsLock, &old);
    MipsMessage* m = r.inFlight.load();
    if (m == nullptr) {
        KeReleaseSpinLock(&c->mipsLock, old);
        return;
    }
    const ULONG unit = UnitAddress(r, m->index);
    const ULONG done = ChipRead(c, mips_reg::kDoneUnit);
    if (done != unit) {
        // Not the unit in flight: its message keeps waiting, bounded by its deadline.
        ++c->mips.counters.ignoredCompletions;
        VEMBA_DEBUG("mips", "completion for unit 0x%x ignored: unit 0x%x is in flight", done, unit);
        KeReleaseSpinLock(&c->mipsLock, old);
        return;
    }
    TakeInFlight(c, m, FbRead(c, unit + offsetof(MipsUnit, result)), /*keepFault=*/true);
    Finish(c, r.units[m->index], old);
}

void TimerPass(ChipContext* c) {
    MipsRing& r = c->mips.ring;
    KIRQL old;
    KeAcquireSpinLock(&c->mipsLock, &old);
    MipsMessage* m = r.inFlight.load();
    if (m == nullptr) {
        KeReleaseSpinLock(&c->mipsLock, old);
        return;
    }
    if (ChipRead(c, mips_reg::kIrqStatus) & mips_reg::kIrqFault) {
        ++c->mips.counters.faulted;
        VEMBA_DEBUG("mips", "firmware fault with kind %u in flight", m->kind);
        // Cleared so the next message is not failed by the same indication.
        ChipWrite(c, mips_reg::kIrqStatus, mips_reg::kIrqFault);
    } else if (Now() >= r.inFlightDeadline) {
        ++c->mips.counters.timedOut;
        VEMBA_DEBUG("mips", "kind %u in unit %u: no answer within %u ms", m->kind, m->index,
                    kMipsMessageTimeoutMs);
    } else {
        ChipTimerArm(c, kTimerMipsMsg, kDpcMipsMsgTimeout, TimerPeriodMs(r, m));
        KeReleaseSpinLock(&c->mipsLock, old);
        return;
    }
    TakeInFlight(c, m, kMipsStatusFault, /*keepFault=*/false);
    Finish(c, r.units[m->index], old);
}

BOOLEAN PendingDecrement(PVOID context) {
    InterlockedDecrement(&static_cast<ChipContext*>(context)->interruptPending[kPendingOther]);
    return TRUE;
}

}  // namespace

void MipsDpcQueue(ChipContext* c, DpcId dpc) {
    // Counted only when the DPC was queued now: a DPC already waiting runs once and lowers the count once.
    InterlockedIncrement(&c->interruptPending[kPendingOther]);
    if (!KeInsertQueueDpc(&c->dpcs[dpc], nullptr, nullptr)) {
        InterlockedDecrement(&c->interruptPending[kPendingOther]);
    }
}

void MipsDpcDone(ChipContext* c) {
    if (c->interruptObject != nullptr) {
        KeSynchronizeExecution(c->interruptObject, PendingDecrement, c);
    } else {
        PendingDecrement(c);
    }
}

LONG MipsRingInit(ChipContext* c, ULONG chipBase, ULONG size) {
    MipsRing& r = c->mips.ring;
    ChipTimerCancel(c, kTimerMipsMsg, kDpcMipsMsgTimeout);

    // Messages of the earlier ring end with a failure, so no sender waits forever.
    std::array<MipsMessage*, kMipsMaxUnits> dropped{};
    ULONG droppedCount = 0;
    KIRQL old;
    KeAcquireSpinLock(&c->mipsLock, &old);
    for (ULONG i = 0; i < r.count; ++i) {
        if (r.units[i].posted) {
            r.units[i].posted = 0;
            r.units[i].message.status = kMipsStatusFault;
            dropped[droppedCount++] = &r.units[i].message;
        }
    }
    r.inFlight.store(nullptr);
    r.queue.fill(nullptr);
    r.tail = r.head = r.full = 0;
    InterlockedExchange(&c->requests.inFlight[kInFlightMips], 0);
    InterlockedExchange(&c->requests.inFlight[kInFlightMips2], 0);
    KeReleaseSpinLock(&c->mipsLock, old);
    for (ULONG i = 0; i < droppedCount; ++i) {
        if (dropped[i]->callback != nullptr) {
            dropped[i]->callback(c, dropped[i], 0, 0);
        }
    }

    KeAcquireSpinLock(&c->mipsLock, &old);
    r.inFlightDeadline = 0;
    r.hostBase = nullptr;
    r.chipBase = 0;
    r.count = 0;
    for (ULONG i = 0; i < kMipsMaxUnits; ++i) {
        r.units[i].inUse.store(0);
        r.units[i].posted = 0;
        r.units[i].message = MipsMessage{};
        r.units[i].message.index = i;
    }
    KeInitializeSpinLock(&r.unitLock);
    c->mips.counters = MipsCounters{};
    LONG result = -1;
    const ULONG count = std::min(size / kMipsUnitBytes, kMipsMaxUnits);
    if (count < 2) {
        VEMBA_DEBUG("mips", "ring of %u bytes holds fewer than two units", size);
    } else if (!ChipWindowHolds(c, chipBase, ULONGLONG(count) * kMipsUnitBytes)) {
        VEMBA_DEBUG("mips", "ring at 0x%x (%u units) reaches past the window", chipBase, count);
    } else {
        r.hostBase = c->frameBuffer + chipBase / 4;
        r.chipBase = chipBase;
        r.count = count;
        result = 0;
    }
    KeReleaseSpinLock(&c->mipsLock, old);
    return result;
}

MipsMessage* MipsMessageAlloc(ChipContext* c, ULONG payloadBytes) {
    MipsRing& r = c->mips.ring;
    if (payloadBytes > kMipsPayloadMaxBytes) {
        return nullptr;
    }
    MipsUnitEntry* e = nullptr;
    KIRQL old;
    KeAcquireSpinLock(&r.unitLock, &old);
    for (ULONG i = 0; i < r.count; ++i) {
        if (r.units[i].inUse.load() == 0) {
            r.units[i].inUse.store(1);
            e = &r.units[i];
            break;
        }
    }
    KeReleaseSpinLock(&r.unitLock, old);
    if (e == nullptr) {
        return nullptr;
    }
    const ULONG index = static_cast<ULONG>(e - r.units.data());
    MipsMessage& m = e->message;
    m = MipsMessage{};
    m.index = index;
    m.payload = r.hostBase + (kMipsUnitBytes * index + kMipsPayloadOffset) / 4;
    m.payloadBytes = payloadBytes;
    // Nothing of the unit's previous user reaches the firmware in this message.
    WRITE_REGISTER_BUFFER_ULONG(m.payload, kZeroPayload.data(), static_cast<ULONG>(kZeroPayload.size()));
    return &m;
}

void MipsMessageFree(ChipContext* c, MipsMessage* message) {
    MipsUnitEntry* e = EntryOf(c->mips.ring, message);
    if (e == nullptr) {
        VEMBA_DEBUG("mips", "free of a message that is not a unit of this ring");
        return;
    }
    if (e->posted) {
        VEMBA_DEBUG("mips", "free of unit %u refused: it is posted", message->index);
        return;
    }
    e->message.callback = nullptr;
    e->inUse.store(0);
}

LONG MipsPost(ChipContext* c, MipsMessage* message) {
    if (message == nullptr) {
        return -1;
    }
    KIRQL old;
    KeAcquireSpinLock(&c->mipsLock, &old);
    MipsUnitEntry* e = EntryOf(c->mips.ring, message);
    const LONG result = e != nullptr ? PostLocked(c, *e) : -1;
    KeReleaseSpinLock(&c->mipsLock, old);
    return result;
}

bool MipsPayloadWrite(MipsMessage* m, ULONG byteOffset, ULONG value) {
    if (m == nullptr || m->payload == nullptr || byteOffset % 4 != 0 ||
        ULONGLONG(byteOffset) + 4 > m->payloadBytes) {
        return false;
    }
    WRITE_REGISTER_ULONG(m->payload + byteOffset / 4, value);
    return true;
}

bool MipsPayloadRead(const MipsMessage* m, ULONG byteOffset, ULONG* value) {
    if (m == nullptr || m->payload == nullptr || byteOffset % 4 != 0 ||
        ULONGLONG(byteOffset) + 4 > m->payloadBytes) {
        return false;
    }
    *value = READ_REGISTER_ULONG(m->payload + byteOffset / 4);
    return true;
}

ULONG MipsUnitChipAddress(const ChipContext* c, const MipsMessage* m) {
    return UnitAddress(c->mips.ring, m->index);
}

void MipsIrqEnable(ChipContext* c) {
    ChipSetBits(c, mips_reg::kIrqStatus, mips_reg::kIrqClearAll);
    ChipSetBits(c, mips_reg::kInterruptEnable, mips_reg::kInterruptMips);
    ChipSetBits(c, mips_reg::kIrqEnable, mips_reg::kIrqEvent | mips_reg::kIrqMessageDone);
}

void MipsIrqDisable(ChipContext* c) {
    ChipClearBits(c, mips_reg::kInterruptEnable, mips_reg::kInterruptMips);
    ChipClearBits(c, mips_reg::kIrqEnable, mips_reg::kIrqEvent | mips_reg::kIrqMessageDone);
    ChipSetBits(c, mips_reg::kIrqStatus, mips_reg::kIrqClearAll);
}

void MipsInterruptService(ChipContext* c) {
    const ULONG s = ChipRead(c, mips_reg::kIrqStatus) & ChipRead(c, mips_reg::kIrqEnable);
    MipsMessage* m = c->mips.ring.inFlight.load();
    if (m != nullptr) {
        ULONG posted = kMipsStatusPosted;
        StatusOf(m).compare_exchange_strong(posted, kMipsStatusAnswered);
    }
    // Each cause is cleared before the DPC that answers it is queued: cleared after, it could erase the next
    // event or answer, raised by the firmware once the DPC (already running on another processor) answered
    // this one, and no interrupt would come for it again.
    if (s & mips_reg::kIrqMessageDone) {
        ChipWrite(c, mips_reg::kIrqStatus, mips_reg::kIrqMessageDone);
        if (m != nullptr && ChipRead(c, mips_reg::kDoneKind) == m->kind) {
            MipsDpcQueue(c, kDpcMipsMsgDone);
        }
    }
    if (s & mips_reg::kIrqEvent) {
        ChipWrite(c, mips_reg::kIrqStatus, mips_reg::kIrqEvent);
        MipsDpcQueue(c, kDpcMipsEvent);
    }
}

void MipsMsgDoneDpc(ChipContext* c, ULONG reason) {
    if (reason == kDpcReasonTimer) {
        // Only the interrupt path raised the pending count.
        TimerPass(c);
        return;
    }
    CompleteFromInterrupt(c);
    MipsDpcDone(c);
}

}  // namespace chip
