#include "driver/chip/dma/dma_engine.h"

#include <array>
#include <cstring>

#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/core/spin_lock_guard.h"
#include "driver/chip/dma/dma_descriptors.h"
#include "driver/chip/dma/dma_registers.h"
#include "platform/base/debug_log.h"

namespace chip {

namespace {

constexpr ULONG kKeyClearSetReads = 30;
constexpr ULONG kKeyClearRounds = 5;
constexpr ULONG kKeyLoadSetReads = 5;

// Requests whose callbacks run once the DMA lock is released.
class CallbackList {
  public:
    void Add(DmaRequest* r) {
        if (count_ < items_.size()) {
            items_[count_++] = r;
        }
    }
    void Run(ChipContext* c) {
        for (ULONG i = 0; i < count_; ++i) {
            if (DmaRequestCallback cb = items_[i]->callback) {
                cb(c, items_[i], 0, 0);
            }
        }
        count_ = 0;
    }

  private:
    std::array<DmaRequest*, kDmaQueueEntries + 1> items_{};
    ULONG count_ = 0;
};

void Count(ChipContext* c) {
    InterlockedIncrement(&c->requests.inFlight[kInFlightDma]);
}
void Uncount(ChipContext* c) {
    InterlockedDecrement(&c->requests.inFlight[kInFlightDma]);
}

ULONG PagesOf(ULONG length) {
    return (length + kDmaPageBytes - 1) / kDmaPageBytes;
}

DmaEngineRegs& RegsOf(ChipContext* c, ULONG engine) {
    return engine == kDmaEngine2 ? c->dma.engine2 : c->dma.engine1;
}

TimerId TimerOf(ULONG engine) {
    return engine == kDmaEngine2 ? kTimerDma2 : kTimerDma1;
}
DpcId TimeoutDpcOf(ULONG engine) {
    return engine == kDmaEngine2 ? kDpcDma2Timeout : kDpcDmaTimeout;
}

// The request the engine runs now, or null.
DmaRequest* InFlightOf(ChipContext* c, ULONG engine) {
    if (!c->dma.inFlight || c->dma.inFlightEngine != engine) {
        return nullptr;
    }
    return c->dma.inFlight;
}

void ClearInFlight(ChipContext* c) {
    __atomic_store_n(&c->dma.inFlight2, nullptr, __ATOMIC_RELEASE);
    __atomic_store_n(&c->dma.inFlight, nullptr, __ATOMIC_RELEASE);
    c->dma.inFlightEngine = 0;
}

// Polls the key index register until its written flag has read set `setReads` times, bounded in time.
// `rounds` > 1 restarts the count when the flag was never seen clear (a flag left from the last entry).
bool WaitKeyWritten(ChipContext* c, ULONG setReads, ULONG rounds) {
    const ULONGLONG deadline = KeQueryInterruptTime() + ULONGLONG(kDmaKeyWaitUs) * 10;
    bool sawClear = false;
    ULONG set = 0;
    ULONG round = 0;
    for (;;) {
        if (ChipRead(c, dmareg::kKeyIndex) & dmareg::kKeyWritten) {
            if (++set < setReads) {
                continue;
            }
            if (sawClear || ++round >= rounds) {
                return true;
            }
            set = 0;
            continue;
        }
        sawClear = true;
        set = 0;
        if (KeQueryInterruptTime() >= deadline) {
            return false;
        }
        KeStallExecutionProcessor(1);
    }
}

bool WriteKeyEntry(ChipContext* c, ULONG entry, ULONG first, ULONG second, ULONG setReads, ULONG rounds) {
    ChipWrite(c, dmareg::kKeyData0, first);
    ChipWrite(c, dmareg::kKeyData1, second);
    ChipWrite(c, dmareg::kKeyIndex, entry);
    return WaitKeyWritten(c, setReads, rounds);
}

void ResetPulse(ChipContext* c) {
    ChipSetBits(c, dmareg::kBlockControl, dmareg::kEngineReset);
    ChipClearBits(c, dmareg::kBlockControl, dmareg::kEngineReset);
}

void ResetPool(DmaRequestPool& pool, ULONG engine, ULONG paramArea) {
    SpinLockGuard guard(pool.lock);
    for (ULONG i = 0; i < kDmaPoolRecords; ++i) {
        pool.records[i] = DmaRequest{};
        pool.records[i].poolIndex = i;
        pool.records[i].engine = engine;
        if (engine == kDmaEngine2) {
            pool.records[i].keyed.paramBlock = paramArea + kDma2ParamBlockBytes * i;
        }
        pool.inUse[i] = 0;
    }
}

DmaRequest* AllocFrom(DmaRequestPool& pool, ULONG engine, ULONG paramArea) {
    SpinLockGuard guard(pool.lock);
    for (ULONG i = 0; i < kDmaPoolRecords; ++i) {
        if (!pool.inUse[i]) {
            pool.inUse[i] = 1;
            DmaRequest& r = pool.records[i];
            r = DmaRequest{};
            r.poolIndex = i;
            r.engine = engine;
            if (engine == kDmaEngine2) {
                r.keyed.paramBlock = paramArea + kDma2ParamBlockBytes * i;
            }
            return &r;
        }
    }
    return nullptr;
}

// The index of a record of this pool, or -1.
LONG IndexIn(const DmaRequestPool& pool, const DmaRequest* r) {
    if (r < pool.records.data() || r >= pool.records.data() + kDmaPoolRecords) {
        return -1;
    }
    return static_cast<LONG>(r - pool.records.data());
}

void FreeTo(DmaRequestPool& pool, DmaRequest* r) {
    const LONG i = IndexIn(pool, r);
    if (i < 0) {
        return;
    }
    SpinLockGuard guard(pool.lock);
    r->callback = nullptr;
    pool.inUse[i] = 0;
}

bool OwnerAborted(ChipContext* c, const DmaRequest* r) {
    return r->owner && HalIsAborted(c, r->owner) != 0;
}

// Checks every submission makes before it queues or starts: 0, or -1 with the status set.
LONG CheckRequest(ChipContext* c, DmaRequest* r, ULONG engine) {
    if (OwnerAborted(c, r) || (engine == kDmaEngine1 && !c->booted)) {
        r->status = HAL_STATUS_TIMED_OUT;
        return -1;
    }
    if (!DmaKindOfEngine(r->kind, static_cast<DmaEngineId>(engine))) {
        r->status = HAL_STATUS_BAD_PARAM;
        return -1;
    }
    if (r->length == 0 || PagesOf(r->length) > kDmaMaxRequestPages) {
        r->status = HAL_STATUS_BAD_LENGTH;
        return -1;
    }
    return 0;
}

// Starts a request on an idle engine (DMA lock held): 0, or -1 with the status set and nothing in flight.
LONG StartLocked(ChipContext* c, DmaRequest* r, ULONG engine) {
    r->status = HAL_STATUS_PENDING;
    if (CheckRequest(c, r, engine) != 0) {
        return -1;
    }
    if (!c->dma.bounce) {
        r->status = HAL_STATUS_BAD_PAGE_LIST;
        return -1;
    }
    ULONG_PTR host = 0;
    const bool hostSide = DmaHostSide(*r, &host);
    if (hostSide && DmaBuildPageList(c, r, host) != 0) {
        return -1;
    }
    c->dma.inFlight = r;
    c->dma.inFlightEngine = engine;
    if (engine == kDmaEngine2) {
        c->dma.inFlight2 = r;
    }
    if (hostSide && DmaHostIsSource(r->kind)) {
        std::memcpy(c->dma.bounce, reinterpret_cast<const void*>(r->source), r->length);
    }
    InterlockedExchange(&c->dma.irqStatus, 0);
    DmaEngineRegs& regs = RegsOf(c, engine);
    if (DmaBuildAndStart(c, r, static_cast<DmaEngineId>(engine)) != r->length) {
        DmaClearPageList(r);
        r->status = HAL_STATUS_BAD_LENGTH;
        ClearInFlight(c);
        return -1;
    }
    ++regs.requestsStarted;
    regs.armedSerial = ++c->dma.startSerial;
    regs.deadline = KeQueryInterruptTime() + ULONGLONG(kDmaRequestTimeoutMs) * 10'000;
    ChipTimerArm(c, TimerOf(engine), TimeoutDpcOf(engine), kDmaRequestTimeoutMs);
    return 0;
}

// Starts queued requests until one runs or the queue is empty; those that fail are uncounted and collected.
void DrainLocked(ChipContext* c, CallbackList& failed) {
    DmaEngineState& d = c->dma;
    while (!d.inFlight && (d.queueFull || d.queueHead != d.queueTail)) {
        const DmaQueueEntry entry = d.queue[d.queueHead];
        d.queue[d.queueHead] = {};
        d.queueFull = 0;
        d.queueHead = (d.queueHead + 1) % kDmaQueueEntries;
        if (StartLocked(c, entry.request, entry.engine) != 0) {
            Uncount(c);
            failed.Add(entry.request);
        }
    }
}

// Ends the request in flight with `status` (DMA lock held). A good transfer from the chip is copied out of
// the bounce buffer, unless its owner gave up on it meanwhile.
void FinishLocked(ChipContext* c, DmaRequest* r, LONG status) {
    ULONG_PTR host = 0;
    if (status == HAL_STATUS_DONE && OwnerAborted(c, r)) {
        status = HAL_STATUS_TIMED_OUT;
    }
    if (status == HAL_STATUS_DONE && DmaHostSide(*r, &host) && !DmaHostIsSource(r->kind)) {
        std::memcpy(reinterpret_cast<void*>(host), c->dma.bounce, r->length);
    }
    r->status = status;
    DmaClearPageList(r);
    ClearInFlight(c);
    Uncount(c);
}

LONG Submit(ChipContext* c, DmaRequest* r, ULONG engine) {
    SpinLockGuard guard(c->dmaLock);
    Count(c);
    r->status = HAL_STATUS_PENDING;
    if (CheckRequest(c, r, engine) != 0) {
        Uncount(c);
        return -1;
    }
    DmaEngineState& d = c->dma;
    if (d.inFlight) {
        if (d.queueFull) {
            r->status = HAL_STATUS_QUEUE_FULL;
            Uncount(c);
            return -1;
        }
        d.queue[d.queueTail] = {r, engine};
        d.queueTail = (d.queueTail + 1) % kDmaQueueEntries;
        d.queueFull = d.queueTail == d.queueHead ? 1 : 0;
        return 0;
    }
    if (StartLocked(c, r, engine) != 0) {
        Uncount(c);
        return -1;
    }
    return 0;
}

void DoneDpc(ChipContext* c, ULONG engine) {
    CallbackList callbacks;
    DmaRequest* done = nullptr;
    {
        SpinLockGuard guard(c->dmaLock);
        const LONG irq = InterlockedExchange(&c->dma.irqStatus, 0);
        // A pass without a recorded cause was queued for a request the time-out has already ended: the one in
        // flight now is another, whose data has not moved yet.
        DmaRequest* r = irq != 0 ? InFlightOf(c, engine) : nullptr;
        if (r) {
            ChipTimerCancel(c, TimerOf(engine), TimeoutDpcOf(engine));
            const bool fault = (irq & dmareg::kIrqFault) != 0;
            if (fault) {
                ++RegsOf(c, engine).faults;
                VEMBA_DEBUG("dma", "engine %u: fault on kind %u, %u bytes", engine, r->kind, r->length);
            }
            FinishLocked(c, r, fault ? HAL_STATUS_DMA_FAULT : HAL_STATUS_DONE);
            done = r;
            DrainLocked(c, callbacks);
        }
    }
    callbacks.Run(c);
    if (done) {
        callbacks.Add(done);
        callbacks.Run(c);
    }
}

// The engine's time-out timer: the completion of the request it watches never came.
void TimeoutDpc(ChipContext* c, ULONG engine) {
    CallbackList callbacks;
    DmaRequest* lost = nullptr;
    {
        SpinLockGuard guard(c->dmaLock);
        DmaRequest* r = InFlightOf(c, engine);
        DmaEngineRegs& regs = RegsOf(c, engine);
        // A timer that fired for an earlier request finds a later one, or one whose time is not up.
        if (!r || regs.armedSerial != c->dma.startSerial || KeQueryInterruptTime() < regs.deadline) {
            return;
        }
        ++regs.timeouts;
        VEMBA_DEBUG("dma", "engine %u: kind %u, %u bytes did not complete in %u ms", engine, r->kind,
                    r->length, kDmaRequestTimeoutMs);
        if (c->settings.DoDriverChipInit) {
            // Stops whatever the engine still does, so a late completion cannot land on the next request.
            ResetPulse(c);
            DmaIrqEnable(c);
        }
        InterlockedExchange(&c->dma.irqStatus, 0);
        FinishLocked(c, r, HAL_STATUS_TIMED_OUT);
        lost = r;
        DrainLocked(c, callbacks);
    }
    callbacks.Run(c);
    callbacks.Add(lost);
    callbacks.Run(c);
}

// Ends the request in flight and every queued one with status 2 (a re-initialisation resets the engine
// under them): their callbacks run and they leave the in-flight count.
void EndHeldWork(ChipContext* c) {
    CallbackList ended;
    {
        SpinLockGuard guard(c->dmaLock);
        DmaEngineState& d = c->dma;
        if (DmaRequest* r = d.inFlight) {
            r->status = HAL_STATUS_FAILED;
            DmaClearPageList(r);
            ClearInFlight(c);
            Uncount(c);
            ended.Add(r);
        }
        while (d.queueFull || d.queueHead != d.queueTail) {
            DmaRequest* r = d.queue[d.queueHead].request;
            d.queue[d.queueHead] = {};
            d.queueFull = 0;
            d.queueHead = (d.queueHead + 1) % kDmaQueueEntries;
            r->status = HAL_STATUS_FAILED;
            Uncount(c);
            ended.Add(r);
        }
    }
    ended.Run(c);
}

}  // namespace

LONG DmaSelfTest(ChipContext* c) {
    ResetPulse(c);
    // A zero-length chip-to-chip descriptor that starts at once.
    ChipWrite(c, dmareg::kImmediateToChip, 0);
    ChipWrite(c, dmareg::kImmediateToChip + 4, 0x1000);
    ChipWrite(c, dmareg::kImmediateToChip + 8, dmareg::kSelfTestGo | DmaKindBits(kDmaChipToChip));
    HalDelayTicks(c, 1);
    const bool failed = (ChipRead(c, dmareg::kError) & dmareg::kErrorBit) != 0 ||
                        (ChipRead(c, dmareg::kBusy) & dmareg::kBusyMask) != 0;
    // Held in reset until DmaEngineInit.
    ChipSetBits(c, dmareg::kBlockControl, dmareg::kEngineReset);
    if (failed) {
        VEMBA_DEBUG("dma", "self test failed: error 0x%x, busy 0x%x", ChipRead(c, dmareg::kError),
                    ChipRead(c, dmareg::kBusy));
    }
    return failed ? -1 : 0;
}

LONG DmaEngineInit(ChipContext* c) {
    DmaEngineState& d = c->dma;
    ChipTimerCancel(c, kTimerDma1, kDpcDmaTimeout);
    EndHeldWork(c);
    ChipTimerCancel(c, kTimerDma2, kDpcDma2Timeout);
    if (c->settings.DoDriverChipInit) {
        ResetPulse(c);
        d.keyTableReady = 0;
        for (ULONG entry = 0; entry < dmareg::kKeyTableEntries; ++entry) {
            if (!WriteKeyEntry(c, entry, 0, 0, kKeyClearSetReads, kKeyClearRounds)) {
                VEMBA_DEBUG("dma", "key table entry %u was not written in %u us", entry, kDmaKeyWaitUs);
                return -1;
            }
        }
        d.keyTableReady = 1;
    }
    d.immediateToChip = dmareg::kImmediateToChip;
    d.immediateFromChip = dmareg::kImmediateFromChip;
    d.engine1 = DmaEngineRegs{.listOffset = c->settings.DmaDescriptListOffset,
                              .kickRegister = dmareg::kKick,
                              .irqBits = dmareg::kEngine1IrqBits};
    d.engine2 = DmaEngineRegs{.listOffset = c->settings.DmaEncryptDescriptListOffset,
                              .kickRegister = dmareg::kKick,
                              .irqBits = dmareg::kEngine2IrqBits};
    {
        SpinLockGuard guard(c->dmaLock);
        ClearInFlight(c);
        d.queue.fill({});
        d.queueHead = d.queueTail = d.queueFull = 0;
        InterlockedExchange(&d.irqStatus, 0);
    }
    // The parameter area of the second engine lies where the firmware's layout puts it.
    ResetPool(d.pool1, kDmaEngine1, 0);
    ResetPool(d.pool2, kDmaEngine2, c->settings.MipsComListSize);
    if (c->settings.DoDriverChipInit) {
        DmaIrqEnable(c);
    }
    if (!d.bounce) {
        d.bounce = ChipCommonBufferAlloc(c, kDmaBounceBytes, &d.bounceBus);
        if (!d.bounce) {
            return -1;
        }
    }
    return 0;
}

void DmaBounceFree(ChipContext* c) {
    if (c->dma.bounce) {
        ChipCommonBufferFree(c, kDmaBounceBytes, c->dma.bounceBus, c->dma.bounce);
        c->dma.bounce = nullptr;
        c->dma.bounceBus = 0;
    }
}

void DmaIrqEnable(ChipContext* c) {
    ChipWrite(c, dmareg::kIrqStatus, ChipRead(c, dmareg::kIrqStatus) | dmareg::kEngine1IrqBits);
    ChipSetBits(c, dmareg::kChipIrqEnable, dmareg::kChipIrqDma);
    ChipSetBits(c, dmareg::kIrqEnable, dmareg::kEngine1IrqBits);
}

DmaRequest* DmaRequestAlloc(ChipContext* c) {
    return AllocFrom(c->dma.pool1, kDmaEngine1, 0);
}

DmaRequest* Dma2RequestAlloc(ChipContext* c) {
    return AllocFrom(c->dma.pool2, kDmaEngine2, c->settings.MipsComListSize);
}

void DmaRequestFree(ChipContext* c, DmaRequest* r) {
    FreeTo(c->dma.pool1, r);
}

void Dma2RequestFree(ChipContext* c, DmaRequest* r) {
    FreeTo(c->dma.pool2, r);
}

LONG DmaSubmit(ChipContext* c, DmaRequest* r) {
    return Submit(c, r, kDmaEngine1);
}

LONG Dma2Submit(ChipContext* c, DmaRequest* r) {
    // Only a record of the keyed pool with a key slot may run keyed.
    if (IndexIn(c->dma.pool2, r) < 0 || DmaKeySlot(r) < 0) {
        r->status = HAL_STATUS_BAD_STREAM;
        return -1;
    }
    return Submit(c, r, kDmaEngine2);
}

LONG Dma2LoadKeys(ChipContext* c, DmaRequest* r) {
    const LONG slot = DmaKeySlot(r);
    if (slot < 0) {
        return -1;
    }
    const auto s = static_cast<ULONG>(slot);
    const Dma2BlockFields& k = r->keyed.block;
    SpinLockGuard guard(c->dmaLock);
    for (ULONG i = 0; i < 4; ++i) {
        if (!WriteKeyEntry(c, s + i, k.keys[i].first, k.keys[i].second, kKeyLoadSetReads, 1)) {
            return -1;
        }
    }
    for (ULONG i = 0; i < 3; ++i) {
        if (!WriteKeyEntry(c, s + kDmaKeyHighBase + i, k.moreKeys[i].first, k.moreKeys[i].second,
                           kKeyLoadSetReads, 1)) {
            return -1;
        }
    }
    return 0;
}

void DmaInterruptService(ChipContext* c) {
    const ULONG s = ChipRead(c, dmareg::kIrqStatus);
    const ULONG bits = s & dmareg::kEngine1IrqBits;
    if (s != 0) {
        // Bits no engine claims are acknowledged too, so they cannot hold the cause up.
        ChipWrite(c, dmareg::kIrqStatus, s);
    }
    if (bits != 0) {
        InterlockedOr(&c->dma.irqStatus, static_cast<LONG>(bits));
        const bool engine2 = __atomic_load_n(&c->dma.inFlight2, __ATOMIC_ACQUIRE) != nullptr;
        const bool engine1 = __atomic_load_n(&c->dma.inFlight, __ATOMIC_ACQUIRE) != nullptr;
        if (engine2 || engine1) {
            if (KeInsertQueueDpc(&c->dpcs[engine2 ? kDpcDma2Done : kDpcDmaDone], nullptr, nullptr)) {
                InterlockedIncrement(&c->interruptPending[kPendingDma]);
            }
        }
    } else {
        ++c->dma.spuriousCauses;
    }
    // Drops a cause the chip latched (a DMA cause without a source bit among them).
    ChipWrite(c, dmareg::kChipIrqStatus, dmareg::kChipIrqDma);
    // A cause that clearing did not drop would hold the interrupt routine forever: it is masked until the
    // engine is set up again (a request time-out or the next init), and the request in flight times out.
    if (ChipRead(c, dmareg::kChipIrqStatus) & ChipRead(c, dmareg::kChipIrqEnable) & dmareg::kChipIrqDma) {
        ChipClearBits(c, dmareg::kChipIrqEnable, dmareg::kChipIrqDma);
        ++c->dma.maskedCauses;
    }
}

void DmaDoneDpc(ChipContext* c, ULONG reason) {
    if (reason == kDpcReasonTimer) {
        TimeoutDpc(c, kDmaEngine1);
        return;
    }
    DoneDpc(c, kDmaEngine1);
    InterlockedDecrement(&c->interruptPending[kPendingDma]);
}

void Dma2DoneDpc(ChipContext* c, ULONG reason) {
    if (reason == kDpcReasonTimer) {
        TimeoutDpc(c, kDmaEngine2);
        return;
    }
    DoneDpc(c, kDmaEngine2);
    InterlockedDecrement(&c->interruptPending[kPendingDma]);
}

}  // namespace chip
