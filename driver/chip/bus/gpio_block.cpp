#include "driver/chip/bus/gpio_block.h"

#include <array>

#include "driver/chip/bus/i2c_master.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/hal_dispatch.h"
#include "platform/base/debug_log.h"

namespace chip {

namespace {

using namespace reg::gpio;

ULONG ReadOnce(const ULONG& word) {
    return *static_cast<const volatile ULONG*>(&word);
}

GpioCommandBlock* AsGpio(HalCommandBlock* block) {
    return reinterpret_cast<GpioCommandBlock*>(block);
}

// A waiter taken off the list, with how it ends.
struct Ending {
    HalCommandBlock* block;
    LONG status;
    ULONG result;
};
using Endings = std::array<Ending, kGpioMaxWaiters>;

// Takes off the list, in list order, every waiter whose mask meets `bits` (it ends with `status` and
// `result`) and every waiter whose block was timed out or cancelled (status 6). The caller holds the lock.
ULONG TakeWaitersHeld(ChipContext* c, ULONG bits, LONG status, ULONG result, Endings& out) {
    GpioState& g = c->gpio;
    ULONG kept = 0;
    ULONG taken = 0;
    for (ULONG i = 0; i < g.waiterCount; ++i) {
        const GpioWaiter w = g.waiters[i];
        if (w.mask & bits) {
            out[taken++] = {w.block, status, result};
        } else if (HalIsAborted(c, w.block)) {
            out[taken++] = {w.block, HAL_STATUS_TIMED_OUT, 0};
        } else {
            g.waiters[kept++] = w;
        }
    }
    for (ULONG i = kept; i < g.waiterCount; ++i) {
        g.waiters[i] = GpioWaiter{};
    }
    g.waiterCount = kept;
    return taken;
}

// Completes waiters already off the list; the GPIO lock is not held.
void Finish(ChipContext* c, const Endings& endings, ULONG count) {
    for (ULONG k = 0; k < count; ++k) {
        GpioCommandBlock* b = AsGpio(endings[k].block);
        b->result = endings[k].result;
        HalCompleteWithStatus(c, endings[k].block, endings[k].status);
    }
}

void ListSweepOnce(ChipContext* c) {
    if (InterlockedCompareExchange(&c->gpio.sweepListed, 1, 0) == 0) {
        c->gpioSweep.callback = GpioSweepWaiters;
        ChipPeriodicAdd(c, &c->gpioSweep);
    }
}

LONG Wait(ChipContext* c, HalCommandBlock* block, ULONG mask) {
    // Only the event bits: enabling other peripheral causes would raise interrupts nobody acknowledges.
    if (mask == 0 || (mask & ~kEventBits) != 0) {
        block->status = HAL_STATUS_BAD_PARAM;
        return kHalFailed;
    }
    ListSweepOnce(c);
    Endings aborted;
    ULONG abortedCount = 0;
    bool full = false;
    {
        SpinLockGuard lock(c->gpio.lock);
        abortedCount = TakeWaitersHeld(c, 0, HAL_STATUS_TIMED_OUT, 0, aborted);
        GpioState& g = c->gpio;
        if (g.waiterCount >= kGpioMaxWaiters) {
            full = true;
        } else {
            // Pending while on the list: it is final only once taken off.
            block->status = HAL_STATUS_PENDING;
            g.waiters[g.waiterCount++] = {block, mask};
            ChipSetBits(c, kPeripheralEnable, mask);
            I2cIrqEnable(c, true);
        }
    }
    Finish(c, aborted, abortedCount);
    if (full) {
        VEMBA_DEBUG("gpio", "wait on 0x%x refused: %u waiters pending", mask, kGpioMaxWaiters);
        block->status = HAL_STATUS_QUEUE_FULL;
        return kHalFailed;
    }
    return kHalPending;
}

LONG Release(ChipContext* c, HalCommandBlock* block, ULONG mask) {
    Endings ended;
    ULONG count = 0;
    {
        SpinLockGuard lock(c->gpio.lock);
        count = TakeWaitersHeld(c, mask, HAL_STATUS_WAIT_RELEASED, mask, ended);
    }
    Finish(c, ended, count);
    block->status = HAL_STATUS_DONE;
    return kHalFinished;
}

}  // namespace

LONG GpioInit(ChipContext* c) {
    Endings left;
    ULONG count = 0;
    {
        SpinLockGuard lock(c->gpio.lock);
        GpioState& g = c->gpio;
        for (ULONG i = 0; i < g.waiterCount; ++i) {
            left[count++] = {g.waiters[i].block, HAL_STATUS_FAILED, 0};
            g.waiters[i] = GpioWaiter{};
        }
        g.waiterCount = 0;
        InterlockedExchange(&g.events, 0);
    }
    // Waiters from before the boot can never see their event now: they fail instead of waiting forever.
    Finish(c, left, count);
    return 0;
}

LONG HalGpioCommand(ChipContext* c, ULONG, HalMappingTable*, HalCommandBlock* header) {
    GpioCommandBlock* block = AsGpio(header);
    const ULONG operation = ReadOnce(block->operation);
    const ULONG mask = ReadOnce(block->mask);
    const ULONG value = ReadOnce(block->value);
    switch (operation) {
        case kGpioWait:
            return Wait(c, header, mask);
        case kGpioRelease:
            return Release(c, header, mask);
        case kGpioWritePins:
        case kGpioWriteLevels:
        case kGpioWritePinsInverted: {
            const ULONG reg = operation == kGpioWriteLevels ? kLevels : kPins;
            const ULONG bits = operation == kGpioWritePinsInverted ? ~value : value;
            SpinLockGuard lock(c->gpio.lock);
            ChipWrite(c, reg, (ChipRead(c, reg) & ~mask) | (bits & mask));
            break;
        }
        case kGpioReadInputs:
        case kGpioReadLevels: {
            const ULONG reg = operation == kGpioReadInputs ? kInputs : kLevels;
            SpinLockGuard lock(c->gpio.lock);
            block->result = ChipRead(c, reg) & mask;
            break;
        }
        default:
            header->status = HAL_STATUS_UNSUPPORTED;
            return kHalFailed;
    }
    header->status = HAL_STATUS_DONE;
    return kHalFinished;
}

void GpioInterruptService(ChipContext* c) {
    const ULONG events = ChipRead(c, kPeripheralStatus) & kEventBits;
    if (events) {
        ChipWrite(c, kPeripheralStatus, events);
        InterlockedOr(&c->gpio.events, static_cast<LONG>(events));
    }
    // One count per queued run of the DPC: when it is queued already, that run takes these events too.
    volatile LONG* pending = &c->interruptPending[kPendingGpio];
    InterlockedIncrement(pending);
    if (!KeInsertQueueDpc(&c->dpcs[kDpcGpio], nullptr, nullptr)) {
        InterlockedDecrement(pending);
    }
}

void GpioDpc(ChipContext* c) {
    Endings ended;
    ULONG count = 0;
    {
        SpinLockGuard lock(c->gpio.lock);
        const auto events = static_cast<ULONG>(InterlockedExchange(&c->gpio.events, 0));
        count = TakeWaitersHeld(c, events, HAL_STATUS_DONE, events, ended);
    }
    Finish(c, ended, count);
    InterlockedDecrement(&c->interruptPending[kPendingGpio]);
}

void GpioSweepWaiters(ChipContext* c, ChipPeriodicCallback*) {
    Endings aborted;
    ULONG count = 0;
    {
        SpinLockGuard lock(c->gpio.lock);
        count = TakeWaitersHeld(c, 0, HAL_STATUS_TIMED_OUT, 0, aborted);
    }
    Finish(c, aborted, count);
}

ULONG GpioWaiterCount(ChipContext* c) {
    SpinLockGuard lock(c->gpio.lock);
    return c->gpio.waiterCount;
}

}  // namespace chip
