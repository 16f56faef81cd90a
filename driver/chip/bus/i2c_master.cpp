#include "driver/chip/bus/i2c_master.h"

#include <algorithm>
#include <cstring>

#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/hal_dispatch.h"
#include "platform/base/debug_log.h"

namespace chip {

namespace {

using namespace reg::i2c;

// Segment status of a bad bus or direction.
constexpr LONG kSegmentBadRequest = 6;

volatile LONG* SegmentsInProgress(ChipContext* c) {
    return &c->requests.inFlight[kInFlightI2c];
}

// One read of a word a user-mode caller may change at any time.
ULONG ReadOnce(const ULONG& word) {
    return *static_cast<const volatile ULONG*>(&word);
}

void ResetBus(I2cBus& b, ULONG bus) {
    b.queueTail = 0;
    b.queueHead = 0;
    b.queueFull = 0;
    b.status.store(0);
    b.current.store(nullptr);
    b.clockRegister = kClock[bus];
    b.writeDataRegister = kWriteData[bus];
    b.readDataRegister = kReadData[bus];
    b.commandRegister = kCommand[bus];
    b.interruptBits = kBusInterruptBits[bus];
    b.queue.fill(nullptr);
    for (ULONG i = 0; i < kI2cPoolEntries; ++i) {
        b.pool[i].inUse = 0;
        b.pool[i].segment = I2cSegment{};
        b.pool[i].segment.poolIndex = i;
        b.pool[i].segment.bus = bus;
    }
}

// The FIFO word of bytes offset..offset+3; bytes past the length go out as 0.
ULONG WordAt(const I2cSegment& s, ULONG offset, ULONG length) {
    ULONG word = 0;
    for (ULONG k = 0; k < 4 && offset + k < length; ++k) {
        word |= ULONG(s.data[offset + k]) << (8 * k);
    }
    return word;
}

void StoreWordAt(I2cSegment& s, ULONG offset, ULONG word) {
    for (ULONG k = 0; k < 4; ++k) {
        s.data[offset + k] = static_cast<UCHAR>(word >> (8 * k));
    }
}

// Every copy is bounded by the data field, whatever the length word says.
ULONG BoundedLength(const I2cSegment& s) {
    return std::min(s.length, kI2cDataBytes);
}

// Waits under the lock until the bus's segment is final. Bounded twice: by the chip's time base, and by the
// clock in case that counter has stopped.
void PollUntilFinished(ChipContext* c, ULONG bus) {
    I2cBus& b = c->i2c.buses[bus];
    const ULONG t0 = ChipRead(c, kTimeBase);
    const ULONGLONG deadline = KeQueryInterruptTime() + ULONGLONG(kI2cPollLimitMs) * 10'000;
    while (b.status.load() == HAL_STATUS_PENDING) {
        I2cMasterPollIrq(c);
        if (b.status.load() != HAL_STATUS_PENDING) {
            break;
        }
        if (ChipRead(c, kTimeBase) - t0 >= kI2cTimeBaseLimit || KeQueryInterruptTime() >= deadline) {
            LONG expected = HAL_STATUS_PENDING;
            b.status.compare_exchange_strong(expected, HAL_STATUS_I2C_TIMEOUT);
            VEMBA_DEBUG("i2c", "bus %u: segment did not finish in time", bus);
            break;
        }
        YieldProcessor();
    }
}

// Runs a segment on its idle bus; the caller holds the lock. False when the chip cannot take it now.
bool StartHeld(ChipContext* c, I2cSegment* s) {
    InterlockedIncrement(SegmentsInProgress(c));
    if (!c->booted) {
        InterlockedDecrement(SegmentsInProgress(c));
        return false;
    }
    I2cBus& b = c->i2c.buses[s->bus];
    b.current.store(s);
    b.status.store(HAL_STATUS_PENDING);
    // A done bit left by a segment that ran out of time must not end this one at once.
    ChipWrite(c, kPeripheralStatus, b.interruptBits);
    const ULONG length = BoundedLength(*s);
    if (s->direction == kI2cWrite) {
        for (ULONG offset = 0; offset < length; offset += 4) {
            ChipWrite(c, b.writeDataRegister, WordAt(*s, offset, length));
        }
    }
    ChipWrite(c, b.clockRegister, (s->highClockWord << 16) | (s->clockWord & 0xFFFF));
    ChipWrite(c, b.commandRegister, I2cCommandWord(*s));
    PollUntilFinished(c, s->bus);
    return true;
}

I2cSegment* QueuePopHeld(I2cBus& b) {
    I2cSegment* s = b.queue[b.queueHead];
    if (!s) {
        return nullptr;
    }
    b.queue[b.queueHead] = nullptr;
    b.queueFull = 0;
    b.queueHead = (b.queueHead + 1) % kI2cQueueSlots;
    return s;
}

// Bare STOP on an idle or finishing bus; waits, bounded, until it is done. Its end is taken from the bus
// status, as a segment's is: once a GPIO wait has enabled the peripheral interrupt, the interrupt routine
// takes the done bit before this poll could see it.
void SendStopHeld(ChipContext* c, I2cBus& b) {
    const LONG before = b.status.exchange(HAL_STATUS_PENDING);
    ChipWrite(c, b.commandRegister, kBareStop);
    const ULONG t0 = ChipRead(c, kTimeBase);
    const ULONGLONG deadline = KeQueryInterruptTime() + ULONGLONG(kI2cPollLimitMs) * 10'000;
    while (b.status.load() == HAL_STATUS_PENDING) {
        I2cMasterPollIrq(c);
        if (b.status.load() != HAL_STATUS_PENDING) {
            break;
        }
        if (ChipRead(c, kTimeBase) - t0 >= kI2cTimeBaseLimit || KeQueryInterruptTime() >= deadline) {
            break;
        }
        YieldProcessor();
    }
    ChipWrite(c, kPeripheralStatus, b.interruptBits);
    b.status.store(before);
}

// Finishes the bus's segment when its status is final and starts the next queued one under the same lock
// hold, so queue order holds. Callbacks run after the lock is released. False when there was nothing to do.
bool CompleteBus(ChipContext* c, ULONG bus) {
    I2cBus& b = c->i2c.buses[bus];
    I2cSegment* done = nullptr;
    std::array<I2cSegment*, kI2cQueueSlots> refused{};
    ULONG refusedCount = 0;
    {
        SpinLockGuard lock(c->i2c.lock);
        const LONG busStatus = b.status.load();
        if (busStatus != HAL_STATUS_DONE && busStatus != HAL_STATUS_I2C_TIMEOUT) {
            return false;
        }
        done = b.current.load();
        if (!done) {
            b.status.store(0);
            return false;
        }
        const ULONG command = ChipRead(c, b.commandRegister);
        if (busStatus == HAL_STATUS_I2C_TIMEOUT) {
            ChipWrite(c, b.readDataRegister, 0);
            done->status = HAL_STATUS_I2C_TIMEOUT;
        } else if (command & kCommandNack) {
            ChipWrite(c, b.readDataRegister, 0);
            done->status = HAL_STATUS_NO_ACK;
            if (!(done->stopWord & 1)) {
                SendStopHeld(c, b);
            }
        } else {
            done->status = HAL_STATUS_DONE;
            if (done->direction == kI2cRead) {
                const ULONG words = (BoundedLength(*done) + 3) / 4;
                for (ULONG k = 0; k < words; ++k) {
                    StoreWordAt(*done, 4 * k, ChipRead(c, b.readDataRegister));
                }
            }
        }
        b.current.store(nullptr);
        b.status.store(0);
        // The next queued segment runs now; one the chip cannot take is failed, never left waiting, and one
        // whose waiter gave up on it (timed out or cancelled) ends without touching the bus.
        while (I2cSegment* next = QueuePopHeld(b)) {
            if (next->owner && HalIsAborted(c, next->owner)) {
                next->status = HAL_STATUS_TIMED_OUT;
                refused[refusedCount++] = next;
                continue;
            }
            if (StartHeld(c, next)) {
                break;
            }
            next->status = HAL_STATUS_FAILED;
            refused[refusedCount++] = next;
        }
        // Counted down only after the next one is counted: the in-progress count never dips to 0 between.
        InterlockedDecrement(SegmentsInProgress(c));
    }
    if (done->callback) {
        done->callback(c, done, 0, 0);
    }
    for (ULONG k = 0; k < refusedCount; ++k) {
        if (refused[k]->callback) {
            refused[k]->callback(c, refused[k], 0, 0);
        }
    }
    return true;
}

// Completion of a code-50 segment: the block gets the data and the status, then finishes.
void I2cBlockDone(ChipContext* c, I2cSegment* s, ULONG, ULONG) {
    auto* block = reinterpret_cast<I2cCommandBlock*>(s->owner);
    const LONG status = s->status;
    std::memcpy(block->data, s->data.data(), kI2cDataBytes);
    I2cSegmentFree(c, s);
    HalCompleteWithStatus(c, &block->header, status);
}

// Ends the segment on each bus and every queued one with status 2 before a reset takes the masters from under
// them: their callbacks run (before the pools are reset) and the in-progress count stays true.
void EndHeldSegments(ChipContext* c) {
    std::array<I2cSegment*, kI2cBusCount*(kI2cQueueSlots + 1)> ended{};
    ULONG count = 0;
    {
        SpinLockGuard lock(c->i2c.lock);
        for (I2cBus& b : c->i2c.buses) {
            if (I2cSegment* current = b.current.exchange(nullptr)) {
                b.status.store(0);
                InterlockedDecrement(SegmentsInProgress(c));
                ended[count++] = current;
            }
            while (I2cSegment* queued = QueuePopHeld(b)) {
                ended[count++] = queued;
            }
        }
    }
    for (ULONG k = 0; k < count; ++k) {
        ended[k]->status = HAL_STATUS_FAILED;
        if (ended[k]->callback) {
            ended[k]->callback(c, ended[k], 0, 0);
        }
    }
}

}  // namespace

ULONG I2cCommandWord(const I2cSegment& s) {
    ULONG word = ((s.address >> 1) & 0x7F) << 16;
    if (s.direction == kI2cWrite) {
        word |= kCommandWrite;
    }
    if (s.stopWord & 1) {
        word |= kCommandStop;
    }
    if (s.startWord & 1) {
        word |= kCommandStart;
    }
    return word | BoundedLength(s);
}

LONG I2cMasterInit(ChipContext* c) {
    EndHeldSegments(c);
    {
        SpinLockGuard lock(c->i2c.lock);
        for (ULONG bus = 0; bus < kI2cBusCount; ++bus) {
            ResetBus(c->i2c.buses[bus], bus);
        }
    }
    if (c->settings.DoDriverChipInit) {
        if (ChipRead(c, kBlockControl) & kMasterClockBit) {
            ChipClearBits(c, kBlockControl, kMasterClockBit);
        }
        ChipSetBits(c, kClockControl, kMasterClockBit);
        ChipWrite(c, kPrescale, 193);
        ChipWrite(c, kReset, 0xFFFFFFFE);
        HalDelayTicks(c, 1);
        ChipWrite(c, kReset, 1);
        HalDelayTicks(c, 1);
        ChipClearBits(c, kPinControl, kPinControlBits);
        ChipWrite(c, kReadData[0], 0);
        ChipWrite(c, kReadData[1], 0);
        // Write-1-to-clear: only the masters' own bits, so pending GPIO and reader events survive.
        ChipWrite(c, kPeripheralStatus, kAllBits);
        ChipSetBits(c, kPeripheralEnable, kAllBits);
        I2cIrqEnable(c, false);
        ChipWrite(c, kFilter, 103);
    }
    return 0;
}

I2cSegment* I2cSegmentAlloc(ChipContext* c, ULONG bus) {
    if (bus >= kI2cBusCount) {
        return nullptr;
    }
    SpinLockGuard lock(c->i2c.lock);
    for (I2cPoolEntry& e : c->i2c.buses[bus].pool) {
        if (!e.inUse) {
            e.inUse = 1;
            const ULONG index = e.segment.poolIndex;
            e.segment = I2cSegment{};
            e.segment.poolIndex = index;
            e.segment.bus = bus;
            return &e.segment;
        }
    }
    return nullptr;
}

void I2cSegmentFree(ChipContext* c, I2cSegment* s) {
    if (!s || s->bus >= kI2cBusCount || s->poolIndex >= kI2cPoolEntries) {
        return;
    }
    I2cPoolEntry& e = c->i2c.buses[s->bus].pool[s->poolIndex];
    if (&e.segment != s) {
        return;
    }
    SpinLockGuard lock(c->i2c.lock);
    e.inUse = 0;
}

LONG I2cQueuePush(ChipContext* c, I2cSegment* s) {
    I2cBus& b = c->i2c.buses[s->bus];
    if (b.queueFull) {
        return -1;
    }
    b.queue[b.queueTail] = s;
    b.queueTail = (b.queueTail + 1) % kI2cQueueSlots;
    if (b.queueTail == b.queueHead) {
        b.queueFull = 1;
    }
    return 0;
}

ULONG I2cQueueDepth(const ChipContext* c, ULONG bus) {
    const I2cBus& b = c->i2c.buses[bus];
    return b.queueFull ? kI2cQueueSlots : (b.queueTail + kI2cQueueSlots - b.queueHead) % kI2cQueueSlots;
}

LONG I2cMasterStart(ChipContext* c, I2cSegment* s) {
    if (s->bus >= kI2cBusCount || s->direction > kI2cWrite) {
        s->status = kSegmentBadRequest;
        return -1;
    }
    s->status = HAL_STATUS_PENDING;
    {
        SpinLockGuard lock(c->i2c.lock);
        if (c->i2c.buses[s->bus].current.load()) {
            if (I2cQueuePush(c, s) != 0) {
                lock.Release();
                s->status = HAL_STATUS_QUEUE_FULL;
                return -1;
            }
            return 0;  // runs when the current one finishes
        }
        if (!StartHeld(c, s)) {
            return -1;
        }
    }
    I2cMasterComplete(c, s->bus, kDpcReasonInterrupt);
    return 0;
}

void I2cMasterComplete(ChipContext* c, ULONG, ULONG mode) {
    // The per-bus time-out timers are never armed: the poll's own limit covers a segment that hangs.
    if (mode != kDpcReasonInterrupt) {
        return;
    }
    // Queued segments run from this loop, not by nesting one completion inside the next.
    for (;;) {
        bool progressed = false;
        for (ULONG bus = 0; bus < kI2cBusCount; ++bus) {
            progressed = CompleteBus(c, bus) || progressed;
        }
        if (!progressed) {
            return;
        }
    }
}

void I2cMasterPollIrq(ChipContext* c) {
    for (I2cBus& b : c->i2c.buses) {
        if (b.interruptBits == 0) {
            continue;  // not initialised yet
        }
        const ULONG status = ChipRead(c, kPeripheralStatus);
        if ((status & b.interruptBits) == 0) {
            continue;
        }
        // Only a bus that waits for its end (a segment, or a bare STOP) is pending.
        LONG expected = HAL_STATUS_PENDING;
        b.status.compare_exchange_strong(expected,
                                         (status & kBusErrorBits) ? HAL_STATUS_I2C_TIMEOUT : HAL_STATUS_DONE);
        ChipWrite(c, kPeripheralStatus, b.interruptBits);
    }
}

void I2cMasterSendStop(ChipContext* c, ULONG bus) {
    if (bus >= kI2cBusCount) {
        return;
    }
    SpinLockGuard lock(c->i2c.lock);
    I2cBus& b = c->i2c.buses[bus];
    if (b.interruptBits == 0 || b.current.load()) {
        return;  // a running segment ends with its own STOP or time limit
    }
    SendStopHeld(c, b);
}

void I2cIrqEnable(ChipContext* c, bool on) {
    if (on) {
        ChipSetBits(c, kInterruptEnable, kPeripheralGroup);
    } else {
        ChipClearBits(c, kInterruptEnable, kPeripheralGroup);
    }
}

LONG HalI2cCommand(ChipContext* c, ULONG, HalMappingTable*, HalCommandBlock* header) {
    auto* block = reinterpret_cast<I2cCommandBlock*>(header);
    // Each word is read once: a user-mode block may change under us, and the segment keeps what was checked.
    const ULONG bus = ReadOnce(block->bus);
    const ULONG length = ReadOnce(block->length);
    if (bus >= kI2cBusCount || length > kI2cDataBytes) {
        header->status = HAL_STATUS_FAILED;
        return kHalFailed;
    }
    I2cSegment* s = I2cSegmentAlloc(c, bus);
    if (!s) {
        header->status = HAL_STATUS_FAILED;
        return kHalFailed;
    }
    s->spare = ReadOnce(block->spare);
    s->clockWord = ReadOnce(block->clockWord);
    s->length = length;
    s->direction = ReadOnce(block->direction);
    s->highClockWord = ReadOnce(block->highClockWord);
    s->address = ReadOnce(block->address);
    s->startWord = ReadOnce(block->start);
    s->stopWord = ReadOnce(block->stop);
    std::memcpy(s->data.data(), block->data, kI2cDataBytes);
    s->callback = I2cBlockDone;
    s->owner = header;
    header->status = HAL_STATUS_PENDING;
    header->handlerArea[kI2cAreaAccepted] = 1;
    if (I2cMasterStart(c, s) != 0) {
        header->handlerArea[kI2cAreaAccepted] = 0;
        I2cSegmentFree(c, s);
        header->status = HAL_STATUS_FAILED;
        return kHalFailed;
    }
    // Normally finished already; a queued segment finishes when its turn comes.
    return kHalPending;
}

}  // namespace chip
