/*
 * Carries one card from its resource list to the freeing of its context, and runs its deferred
 * work in between. ChipContextCreate maps the windows and readies locks, DPCs and timers, ChipInit
 * loads the settings and boots, and ChipStop followed by ChipContextDestroy takes everything down.
 * The DPCs share one entry routine, which passes them to the engines or to the watchdog and
 * housekeeping passes, and these re-arm their own timers. The watchdog flags are written under
 * requestLock, the housekeeping flags and the periodic list under periodicLock. HalTimersStop
 * relies on those flags to know that no pass is running or will arm again.
 */
#include "driver/chip/core/chip_context.h"

#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/core/settings_file.h"
#include "platform/base/debug_log.h"

namespace chip {

namespace {

void ChipDpcRoutine(PKDPC dpc, PVOID deferredContext, PVOID, PVOID);

// Every DPC, timer and spin lock of the card, whatever the resource list holds: the watchdog, the engines and
// teardown use them all, with or without an interrupt.
void InitialiseDeferredWork(ChipContext* c) {
    for (auto& dpc : c->dpcs) {
        KeInitializeDpc(&dpc, ChipDpcRoutine, c);
    }
    for (auto& t : c->timers) {
        KeInitializeTimerEx(&t, SynchronizationTimer);
    }
    // halLock is not in this list; ChipContextCreate initialises it on its own.
    for (KSPIN_LOCK* lock : {&c->requestLock, &c->i2cBusLock, &c->dmaLock, &c->mipsLock, &c->channelLock,
                             &c->streamListLock, &c->periodicLock, &c->serialLock}) {
        KeInitializeSpinLock(lock);
    }
}

// Takes the translated resources: port range, interrupt, and the memory windows by length.
NTSTATUS TakeResources(ChipContext* c, const CM_PARTIAL_RESOURCE_LIST* resources) {
    c->driverStopping = 0;
    c->lowPower = 0;
    for (ULONG i = 0; resources && i < resources->Count && i < std::size(resources->PartialDescriptors);
         ++i) {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = resources->PartialDescriptors[i];
        switch (d.Type) {
            case CmResourceTypePort:
                c->portStart = static_cast<ULONG>(d.u.Port.Start.QuadPart);
                c->portLength = d.u.Port.Length;
                break;
            case CmResourceTypeInterrupt:
                c->interruptVector = d.u.Interrupt.Vector;
                c->interruptLevel = static_cast<KIRQL>(d.u.Interrupt.Level);
                c->interruptAffinity = d.u.Interrupt.Affinity;
                // ChipConnectInterrupt tests this flag rather than the vector, so no vector value
                // has to stand for "none".
                c->interruptGiven = 1;
                break;
            case CmResourceTypeMemory: {
                const ULONG length = d.u.Memory.Length;
                auto* mapped =
                    static_cast<volatile ULONG*>(MmMapIoSpace(d.u.Memory.Start, length, MmNonCached));
                // Windows mapped by earlier descriptors stay in the context here;
                // ChipContextCreate unmaps them when it sees the failure.
                if (!mapped) {
                    return STATUS_INSUFFICIENT_RESOURCES;
                }
                // The windows are told apart by length alone, so their order in the list does not
                // matter: 65536 bytes is still the register window, 1048576 bytes is the frame
                // buffer.
                if (length <= 65536) {
                    c->registers = mapped;
                    c->registersPhysical = static_cast<ULONGLONG>(d.u.Memory.Start.QuadPart);
                    c->registersLength = length;
                } else {
                    c->frameBuffer = mapped;
                    c->frameBufferPhysical = static_cast<ULONGLONG>(d.u.Memory.Start.QuadPart);
                    c->frameBufferLength = length;
                }
                break;
            }
            default:
                break;
        }
    }
    return STATUS_SUCCESS;
}

// Works on any mix of mapped and unmapped windows, and a second call does nothing because each
// pointer is cleared once its window is gone. The stored length must still be the mapped one.
void UnmapWindows(ChipContext* c) {
    if (c->registers) {
        MmUnmapIoSpace(const_cast<ULONG*>(c->registers), c->registersLength);
        c->registers = nullptr;
    }
    if (c->frameBuffer) {
        MmUnmapIoSpace(const_cast<ULONG*>(c->frameBuffer), c->frameBufferLength);
        c->frameBuffer = nullptr;
    }
}

// Polls until every pending counter reads zero. Interrupt steps raise the counters and DPCs lower
// them, so ChipStop and ChipSetPowerState switch the chip's interrupts off first; after that the
// counters can only fall. A caller that keeps those DPCs from running would wait here forever.
void WaitForInterruptSide(ChipContext* c) {
    for (;;) {
        bool idle = true;
        for (auto& n : c->interruptPending) {
            // Exchanging 0 for 0 changes nothing; it serves as an atomic read of a counter that
            // other processors modify.
            idle = idle && InterlockedCompareExchange(&n, 0, 0) == 0;
        }
        if (idle) {
            return;
        }
        HalDelayTicks(c, 1);
    }
}

void WatchdogPass(ChipContext* c);
void HousekeepingPass(ChipContext* c);

void ChipDpcRoutine(PKDPC dpc, PVOID deferredContext, PVOID, PVOID) {
    auto* c = static_cast<ChipContext*>(deferredContext);
    // The DPC's position in the array is its DpcId, so one routine and one context pointer serve
    // them all. The enum order and the array must therefore stay in step.
    const auto id = static_cast<ULONG>(dpc - c->dpcs.data());
    // The eight card slots take ids 13 to 20, so id 15 becomes slot 2. These are the slots'
    // timeouts; completion by interrupt arrives through kDpcCardDone with slot 0.
    if (id >= kDpcCardSlot0 && id < kDpcCardSlot0 + 8) {
        CardDpc(c, id - kDpcCardSlot0, kDpcReasonTimer);
        return;
    }
    switch (id) {
        case kDpcWatchdog:
            WatchdogPass(c);
            break;
        case kDpcHousekeeping:
            HousekeepingPass(c);
            break;
        case kDpcDmaDone:
            DmaDoneDpc(c, kDpcReasonInterrupt);
            break;
        case kDpcDmaTimeout:
            DmaDoneDpc(c, kDpcReasonTimer);
            break;
        case kDpcDma2Done:
            Dma2DoneDpc(c, kDpcReasonInterrupt);
            break;
        case kDpcDma2Timeout:
            Dma2DoneDpc(c, kDpcReasonTimer);
            break;
        case kDpcMipsMsgDone:
            MipsMsgDoneDpc(c, kDpcReasonInterrupt);
            break;
        case kDpcMipsEvent:
            MipsEventDpc(c);
            break;
        case kDpcMipsMsgTimeout:
            MipsMsgDoneDpc(c, kDpcReasonTimer);
            break;
        case kDpcI2cTimeout0:
            I2cMasterComplete(c, 0, kDpcReasonTimer);
            break;
        case kDpcI2cTimeout1:
            I2cMasterComplete(c, 1, kDpcReasonTimer);
            break;
        // Completion by interrupt is dispatched for bus 0 only; bus 1 reaches I2cMasterComplete
        // from here solely through its timeout.
        case kDpcI2cDone:
            I2cMasterComplete(c, 0, kDpcReasonInterrupt);
            break;
        case kDpcCardDone:
            CardDpc(c, 0, kDpcReasonInterrupt);
            break;
        case kDpcIndexRing:
            IndexRingDpc(c);
            break;
        case kDpcDmaChannelDone:
            DmaChannelDoneDpc(c);
            break;
        case kDpcGpio:
            GpioDpc(c);
            break;
        default:
            break;
    }
}

void WatchdogPass(ChipContext* c) {
    KIRQL old;
    KeAcquireSpinLock(&c->requestLock, &old);
    // Returning without arming the timer ends the watchdog's cycle. It resumes only when
    // HalTimersStart or ChipSetPowerState arms it again.
    if (c->driverStopping || !c->requests.watchdogEnabled) {
        KeReleaseSpinLock(&c->requestLock, old);
        return;
    }
    // Set under the lock and kept up while the lock is dropped below, so HalTimersStop can wait
    // for the whole pass and not just its locked parts.
    c->requests.watchdogActive = 1;
    // Word 0 is written back with the value just read, so its content is kept. The counter covers
    // all cards, so a boot of another card also suspends this access.
    if (gBootsInProgress.load() == 0 && c->frameBuffer) {
        FbWrite(c, 0, FbRead(c, 0));
    }
    HalRequestAge(c);
    ChipClockUpdate(c);
    KeReleaseSpinLock(&c->requestLock, old);

    // Stream and channel work runs with requestLock released; the active flag alone marks the pass
    // as running here.
    StreamPoll(c, 15);
    DmaChannelWatchdog(c);

    KeAcquireSpinLock(&c->requestLock, &old);
    // The flag is read again because HalTimersStop may have cleared it while the lock was free.
    // Arming under the same lock means a timer is either armed before the flag falls, and then
    // cancelled, or not armed at all.
    if (c->requests.watchdogEnabled) {
        ChipTimerArm(c, kTimerWatchdog, kDpcWatchdog, 15);
    }
    c->requests.watchdogActive = 0;
    KeReleaseSpinLock(&c->requestLock, old);
}

void HousekeepingPass(ChipContext* c) {
    KIRQL old;
    KeAcquireSpinLock(&c->periodicLock, &old);
    if (!c->requests.housekeepingEnabled) {
        KeReleaseSpinLock(&c->periodicLock, old);
        return;
    }
    c->requests.housekeepingActive = 1;
    ChipPeriodicCallback* node = c->periodicHead;
    KeReleaseSpinLock(&c->periodicLock, old);

    // The long interval holds while the card is not booted, is booting or has Power_Mode 1; the
    // callbacks are skipped then and the next look comes after 15000 instead of 1000.
    ULONG period = 15000;
    if (c->booted && !c->booting && c->settings.Power_Mode != 1) {
        period = 1000;
        while (node) {
            // Called without periodicLock, which ChipPeriodicAdd and ChipPeriodicRemove take
            // themselves; holding it would deadlock a callback that uses them. The lock is retaken
            // only to read the link to the next node.
            node->callback(c, node);
            KeAcquireSpinLock(&c->periodicLock, &old);
            node = node->next;
            KeReleaseSpinLock(&c->periodicLock, old);
        }
    }

    KeAcquireSpinLock(&c->periodicLock, &old);
    if (c->requests.housekeepingEnabled) {
        ChipTimerArm(c, kTimerHousekeeping, kDpcHousekeeping, period);
    }
    c->requests.housekeepingActive = 0;
    KeReleaseSpinLock(&c->periodicLock, old);
}

// Turns a non-zero boot result into a status. With limits of 100 and 10, 100 boot retries give
// STATUS_IO_DEVICE_ERROR, while 3 boot retries and no firmware retries give STATUS_UNSUCCESSFUL.
NTSTATUS FailedBootStatus(const ChipContext* c, LONG result) {
    if (result == kBootNoFrameBuffer) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    // Retries used up is a failure too, told apart from a plain one.
    return (c->firmwareRetries >= c->firmwareRetryLimit || c->bootRetries >= c->bootRetryLimit)
               ? STATUS_IO_DEVICE_ERROR
               : STATUS_UNSUCCESSFUL;
}

}  // namespace

NTSTATUS ChipContextCreate(PDEVICE_OBJECT functionalDevice, const CM_PARTIAL_RESOURCE_LIST* resources,
                           PDMA_ADAPTER dmaAdapter, ChipContext** out) {
    *out = nullptr;
    ChipContext* c = PoolNew<ChipContext>(kTagKelm);
    if (!c) {
        return STATUS_UNSUCCESSFUL;
    }
    c->tag = kTagKelm;
    c->dmaAdapter = dmaAdapter;
    c->functionalDevice = functionalDevice;
    c->powerState = kPowerD0;
    KeInitializeMutex(&c->dmaTransferMutex, 0);
    KeInitializeMutex(&c->i2cMutex, 0);
    KeInitializeMutex(&c->gpioMutex, 0);
    KeInitializeSpinLock(&c->halLock);
    KeInitializeMutex(&c->streamMutex, 0);
    KeInitializeMutex(&c->streamUpdateMutex, 0);
    // Created signalled and of the notification kind, so waits on the gate pass at once until
    // something clears it.
    KeInitializeEvent(&c->powerGate, NotificationEvent, TRUE);
    InitialiseDeferredWork(c);
    // Without its register window there is no card to drive; a missing frame-buffer window or interrupt is
    // refused where it is needed (the boot, the interrupt connection).
    if (!NT_SUCCESS(TakeResources(c, resources)) || !c->registers) {
        // A null resource list ends here as well, since it maps nothing and leaves registers null.
        // No timer has been armed yet, so unmapping and freeing is enough.
        UnmapWindows(c);
        PoolDelete(c, kTagKelm);
        return STATUS_UNSUCCESSFUL;
    }
    StreamRegistryInit(c);
    *out = c;
    return STATUS_SUCCESS;
}

void ChipContextDestroy(ChipContext* c) {
    {
        KIRQL old;
        KeAcquireSpinLock(&c->requestLock, &old);
        // Set under requestLock so that a watchdog pass sees it either at its opening check or not
        // until its locked section is over.
        c->driverStopping = 1;
        KeReleaseSpinLock(&c->requestLock, old);
    }
    c->booted = 0;
    // Comes before the buffers and pools are freed, because a running pass may still be working on
    // the streams.
    HalTimersStop(c);
    WaitForInterruptSide(c);
    // A start that failed before ChipStop could run leaves stream objects and pools behind.
    StreamFreeAll(c);
    SlotTableCommonBuffersFree(c);
    HostPoolsFree(c);
    DmaBounceFree(c);
    // Timers first: one that expired after its DPC was taken off the queue would queue it again on a context
    // about to be freed.
    for (auto& t : c->timers) {
        KeCancelTimer(&t);
    }
    for (auto& dpc : c->dpcs) {
        KeRemoveQueueDpc(&dpc);
    }
    UnmapWindows(c);
    PoolDelete(c, kTagKelm);
}

// Zeroes the retry counts along with their limits, so retries used by an earlier load do not count
// in FailedBootStatus. ChipSetPowerState boots without coming through here.
void ChipSettingsLoad(ChipContext* c) {
    SettingsFileLoad(c->settings);
    c->bootRetryLimit = 100;
    c->bootRetries = 0;
    c->firmwareRetryLimit = 10;
    c->firmwareRetries = 0;
    FirmwareSettingsReset(c);
    BootOptionsClear(c);
}

NTSTATUS ChipInit(ChipContext* c, ULONG clockMode, const HostPoolSpec* poolSpecs) {
    if (clockMode != 0) {
        c->settings.Power_Mode = clockMode;
    }
    ChipSettingsLoad(c);
    if (const LONG boot = BootChip(c); boot != 0) {
        return FailedBootStatus(c, boot);
    }
    // Pools are optional: a null pointer leaves the card booted without them. They are created
    // only after a successful boot.
    if (!poolSpecs) {
        return STATUS_SUCCESS;
    }
    return HostPoolsCreateFromSpecs(c, poolSpecs);
}

NTSTATUS ChipStop(ChipContext* c) {
    // Nothing may reach the stream objects while they go: the watchdog's stream pass is held off, and the
    // chip's interrupts are switched off and their DPCs run out, before the objects hand back their buffers.
    StreamPollStop(c);
    ChipInterruptsOff(c);
    WaitForInterruptSide(c);
    StreamFreeAll(c);
    // The chip goes back into reset before the host pools are freed, so the memory is released
    // only once its user is halted.
    ChipHalt(c);
    HostPoolsFree(c);
    return STATUS_SUCCESS;
}

NTSTATUS ChipConnectInterrupt(ChipContext* c, PKSERVICE_ROUTINE serviceRoutine, PVOID serviceContext) {
    if (!c->interruptGiven) {
        VEMBA_DEBUG("chip", "the card's resources hold no interrupt: nothing to connect");
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    // The line is level-sensitive and shared, so the service routine is also called for other
    // devices' interrupts and must return FALSE for those. With no spin lock passed, the kernel
    // uses the one inside the interrupt object.
    return IoConnectInterrupt(&c->interruptObject, serviceRoutine, serviceContext, nullptr,
                              c->interruptVector, c->interruptLevel, c->interruptLevel, LevelSensitive, TRUE,
                              c->interruptAffinity, FALSE);
}

void ChipDisconnectInterrupt(ChipContext* c) {
    if (c->interruptObject) {
        // The chip must stop asserting the line before its routine is removed; a shared
        // level-sensitive line left asserted would keep interrupting with nobody to acknowledge
        // it. Clearing the pointer makes a repeated call harmless.
        ChipInterruptsOff(c);
        IoDisconnectInterrupt(c->interruptObject);
        c->interruptObject = nullptr;
    }
}

PKINTERRUPT ChipInterruptObject(ChipContext* c) {
    return c->interruptObject;
}

// Takes no lock, so the answer is a snapshot: an operation may start or finish right after its
// counter was read.
bool ChipAnyInFlight(const ChipContext* c) {
    for (LONG n : c->requests.inFlight) {
        if (n != 0) {
            return true;
        }
    }
    return false;
}

// Only leaving the working state can be refused, and only while work is in flight; a change from
// any other system state is accepted.
NTSTATUS ChipQueryPower(ChipContext* c, ULONG, ULONG, ULONG, ULONG systemFrom) {
    return (systemFrom == PowerSystemWorking && ChipAnyInFlight(c)) ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

NTSTATUS ChipQueryRemove(ChipContext* c) {
    return ChipAnyInFlight(c) ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

NTSTATUS ChipSetPowerState(ChipContext* c, ULONG deviceTo, ULONG, ULONG clockMode) {
    {
        KIRQL old;
        KeAcquireSpinLock(&c->requestLock, &old);
        c->booted = 0;
        c->driverStopping = 1;
        KeReleaseSpinLock(&c->requestLock, old);
    }
    if (ChipAnyInFlight(c)) {
        return STATUS_UNSUCCESSFUL;
    }
    // An explicit clock mode wins; otherwise working power picks 6 and any other state picks 1.
    // Going to kPowerD3 with clockMode 0 gives 1, the mode in which HousekeepingPass skips its
    // callbacks.
    c->settings.Power_Mode = clockMode != 0 ? clockMode : (deviceTo == kPowerD0 ? 6 : 1);
    ChipInterruptsOff(c);
    HalTimersStop(c);
    // Timers and interrupt work must both be quiet before the slot buffers go and BootChip runs
    // again.
    WaitForInterruptSide(c);
    SlotTableCommonBuffersFree(c);
    if (const LONG boot = BootChip(c); boot != 0) {
        return FailedBootStatus(c, boot);
    }
    KIRQL old;
    KeAcquireSpinLock(&c->requestLock, &old);
    // Cleared in the same locked section that arms the timer; a watchdog pass that still saw it
    // set would return without re-arming.
    c->driverStopping = 0;
    c->requests.watchdogEnabled = 1;
    ChipTimerArm(c, kTimerWatchdog, kDpcWatchdog, 15);
    KeReleaseSpinLock(&c->requestLock, old);
    KeAcquireSpinLock(&c->periodicLock, &old);
    c->requests.housekeepingEnabled = 1;
    ChipTimerArm(c, kTimerHousekeeping, kDpcHousekeeping, 1000);
    KeReleaseSpinLock(&c->periodicLock, old);
    c->powerState = deviceTo;
    return STATUS_SUCCESS;
}

// The first passes come late, at 1000 and 10000; after that each pass sets its own shorter or
// longer interval.
void HalTimersStart(ChipContext* c) {
    KIRQL old;
    KeAcquireSpinLock(&c->requestLock, &old);
    c->requests.watchdogEnabled = 1;
    ChipTimerArm(c, kTimerWatchdog, kDpcWatchdog, 1000);
    KeReleaseSpinLock(&c->requestLock, old);
    KeAcquireSpinLock(&c->periodicLock, &old);
    c->requests.housekeepingEnabled = 1;
    ChipTimerArm(c, kTimerHousekeeping, kDpcHousekeeping, 10000);
    KeReleaseSpinLock(&c->periodicLock, old);
}

// For each timer the order is clear the flag, cancel, then wait for the active flag to drop.
// Cancelling first would let a running pass arm the timer again behind the cancel. It must not be
// called from inside either pass, which would then wait for itself.
void HalTimersStop(ChipContext* c) {
    KIRQL old;
    KeAcquireSpinLock(&c->requestLock, &old);
    c->requests.watchdogEnabled = 0;
    KeReleaseSpinLock(&c->requestLock, old);
    ChipTimerCancel(c, kTimerWatchdog, kDpcWatchdog);
    while (InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&c->requests.watchdogActive), 0, 0)) {
        YieldProcessor();
    }
    KeAcquireSpinLock(&c->periodicLock, &old);
    c->requests.housekeepingEnabled = 0;
    KeReleaseSpinLock(&c->periodicLock, old);
    ChipTimerCancel(c, kTimerHousekeeping, kDpcHousekeeping);
    while (
        InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&c->requests.housekeepingActive), 0, 0)) {
        YieldProcessor();
    }
}

// Appends at the tail, so callbacks run in the order they were added. The node is linked in place,
// not copied: it must stay alive until removed and must not already be on the list, because its
// links are overwritten.
LONG ChipPeriodicAdd(ChipContext* c, ChipPeriodicCallback* node) {
    KIRQL old;
    KeAcquireSpinLock(&c->periodicLock, &old);
    node->next = nullptr;
    node->previous = c->periodicTail;
    if (c->periodicTail) {
        c->periodicTail->next = node;
    } else {
        c->periodicHead = node;
    }
    c->periodicTail = node;
    KeReleaseSpinLock(&c->periodicLock, old);
    return 0;
}

LONG ChipPeriodicRemove(ChipContext* c, ChipPeriodicCallback* node) {
    KIRQL old;
    KeAcquireSpinLock(&c->periodicLock, &old);
    // A sole node has no neighbours, so null links alone do not prove it is off the list; the
    // comparison with the head settles that case.
    const bool linked = node->previous || node->next || c->periodicHead == node;
    if (!linked) {
        KeReleaseSpinLock(&c->periodicLock, old);
        return 1;
    }
    (node->previous ? node->previous->next : c->periodicHead) = node->next;
    (node->next ? node->next->previous : c->periodicTail) = node->previous;
    // Cleared links let a second removal recognise the node as unlinked and return 1 instead of
    // touching the list.
    node->previous = nullptr;
    node->next = nullptr;
    KeReleaseSpinLock(&c->periodicLock, old);
    return 0;
}

bool RebootAllowedHere() {
    return KeGetCurrentIrql() == PASSIVE_LEVEL;
}

// Usable below and at DISPATCH_LEVEL, and it holds that level until HalUnlock. The lock is not
// recursive: taking it twice on one path hangs.
LONG HalLock(ChipContext* c, ULONG* token) {
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        KeAcquireSpinLockAtDpcLevel(&c->halLock);
        // No real IRQL is negative, so -3 tells HalUnlock that the level was already raised and
        // must be left alone.
        c->halLockSavedIrql = -3;
    } else {
        KIRQL old;
        KeAcquireSpinLock(&c->halLock, &old);
        c->halLockSavedIrql = old;
    }
    *token = 1;
    return 1;
}

void HalUnlock(ChipContext* c, ULONG* token) {
    // Read before the release, since the next holder overwrites the field as soon as the lock is
    // free.
    const LONG saved = c->halLockSavedIrql;
    *token = 0;
    if (saved == -3) {
        KeReleaseSpinLockFromDpcLevel(&c->halLock);
    } else {
        KeReleaseSpinLock(&c->halLock, static_cast<KIRQL>(saved));
    }
}

// Counts a wrap when the counter reads lower than last time: 0xFFFFFFF0 followed by 0x10 adds one.
// It must run at least once per full turn of the 32-bit counter, or a wrap goes unnoticed.
void ChipClockUpdate(ChipContext* c) {
    const ULONG now = ChipRead(c, 0x6130);
    if (now > c->clockLast) {
        c->clockLast = now;
        return;
    }
    // An unchanged reading is no wrap: the counter simply did not move.
    if (now < c->clockLast) {
        ++c->clockWraps;
    }
    c->clockLast = now;
}

// Combines the stored words without reading the chip, so the value is as old as the last
// ChipClockUpdate. One wrap and a last reading of 0x10 give 0x100000010.
ULONGLONG ChipClockRead64(ChipContext* c) {
    // The watchdog updates both words under the request-table lock; a reading between them would be 2^32
    // counts off.
    SpinLockGuard lock(c->requestLock);
    return (ULONGLONG(c->clockWraps) << 32) | c->clockLast;
}

}  // namespace chip
