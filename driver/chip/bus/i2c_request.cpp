#include "driver/chip/bus/i2c_request.h"

#include <cstring>
#include <memory>

#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/hal_commands.h"
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/core/i2c_state.h"
#include "driver/chip/core/kernel_mutex_guard.h"

namespace chip {

namespace {

constexpr LONG kSavedAtDispatch = -3;

// The masters' completion of a transfer block: they let go of it; a pooled block whose waiter is gone is
// freed here.
void TransferBlockDone(ChipContext*, HalCommandBlock* header, ULONG, ULONG) {
    auto* t = reinterpret_cast<I2cTransferBlock*>(header);
    const bool pooled = t->pooled;
    if (t->holders.fetch_and(~kI2cHeldByEngine, std::memory_order_acq_rel) == kI2cHeldByEngine && pooled) {
        PoolDelete(t, kTagKelm);
    }
}

// A transfer block from the pool for a caller at DISPATCH_LEVEL; the caller lets go of it when done, and it
// is freed by whichever of the caller and the masters lets go last.
class PooledTransfer {
  public:
    PooledTransfer() : t_(PoolNew<I2cTransferBlock>(kTagKelm)) {
        if (t_) {
            t_->pooled = true;
            t_->holders.store(kI2cHeldByWaiter);
        }
    }
    ~PooledTransfer() {
        if (t_ && t_->holders.fetch_and(~kI2cHeldByWaiter, std::memory_order_acq_rel) == kI2cHeldByWaiter) {
            PoolDelete(t_, kTagKelm);
        }
    }
    PooledTransfer(const PooledTransfer&) = delete;
    PooledTransfer& operator=(const PooledTransfer&) = delete;
    I2cTransferBlock* get() const { return t_; }

  private:
    I2cTransferBlock* t_;
};

bool Valid(const I2cRequest& r) {
    if (r.bus >= kI2cBusCount || r.segmentMode > 1 || r.operation < kI2cOpWrite ||
        r.operation > kI2cOpWriteStop || r.readLength > kI2cDataBytes || r.writeLength > kI2cDataBytes ||
        !r.writeData) {
        return false;
    }
    // A write-then-read that would move no byte at all is not a request.
    return r.operation != kI2cOpWriteRead || r.writeLength != 0 || (r.readBuffer && r.readLength != 0);
}

// Fresh header and the request's fixed words; the segment words are set per segment.
void Prepare(ChipContext* c, I2cCommandBlock& b, const I2cRequest& r) {
    std::memset(&b, 0, sizeof b);
    b.header.size = sizeof(I2cCommandBlock);
    b.header.command = HAL_CMD_I2C;
    b.header.timeoutMs = 0xFFFFFFFF;
    b.bus = r.bus;
    b.address = r.device;
    b.clockWord = c->i2cBusClock[r.bus];
    b.spare = r.segmentMode;
    b.highClockWord = 0;
}

// Runs one segment with wait; answers its final status. A block the masters still hold from a wait that gave
// up is not reused until they let go of it.
LONG Submit(ChipContext* c, I2cTransferBlock& t, ULONG direction, ULONG length, bool start, bool stop) {
    if (t.holders.load(std::memory_order_acquire) & kI2cHeldByEngine) {
        return HAL_STATUS_FAILED;
    }
    I2cCommandBlock& b = t.block;
    static const ULONG transferDone = HalCallbackHandle(TransferBlockDone);
    b.header.completion = transferDone;
    b.header.status = HAL_STATUS_PENDING;
    b.header.timeoutMs = 0xFFFFFFFF;
    b.header.handlerArea[kI2cAreaAccepted] = 0;
    b.direction = direction;
    b.length = length;
    b.start = start ? 1 : 0;
    b.stop = stop ? 1 : 0;
    t.holders.fetch_or(kI2cHeldByEngine, std::memory_order_acq_rel);
    HalSubmitSync(c, &b.header, HalWait::Wait);
    if (b.header.handlerArea[kI2cAreaAccepted] == 0) {
        // Refused at once: no completion will come.
        t.holders.fetch_and(~kI2cHeldByEngine, std::memory_order_acq_rel);
    }
    return HalStatusLoad(&b.header);
}

LONG Transfer(ChipContext* c, I2cTransferBlock& t, I2cRequest& r) {
    if (t.holders.load(std::memory_order_acquire) & kI2cHeldByEngine) {
        r.status = HAL_STATUS_FAILED;
        return r.status;
    }
    I2cCommandBlock& b = t.block;
    Prepare(c, b, r);
    std::memcpy(b.data, r.writeData, r.writeLength);
    if (r.operation != kI2cOpWriteRead) {
        const bool start = r.operation == kI2cOpWrite || r.operation == kI2cOpWriteNoStop;
        const bool stop = r.operation == kI2cOpWrite || r.operation == kI2cOpWriteStop;
        r.status = Submit(c, t, kI2cWrite, r.writeLength, start, stop);
        return r.status;
    }
    if (r.writeLength != 0) {
        r.status = Submit(c, t, kI2cWrite, r.writeLength, true, false);
        // A failed write ends the request: the read would come from the wrong register, or none.
        if (r.status != HAL_STATUS_DONE || !r.readBuffer || r.readLength == 0) {
            return r.status;
        }
    }
    r.status = Submit(c, t, kI2cRead, r.readLength, true, true);
    if (r.status == HAL_STATUS_DONE) {
        std::memcpy(r.readBuffer, b.data, r.readLength);
    }
    return r.status;
}

}  // namespace

LONG HalI2cTransfer(ChipContext* c, I2cRequest* request) {
    if (!request) {
        return HAL_STATUS_FAILED;
    }
    I2cRequest& r = *request;
    if (!Valid(r)) {
        r.status = HAL_STATUS_BAD_PARAM;
        return HAL_STATUS_FAILED;
    }
    if (c->powerState != kPowerD0) {
        r.status = HAL_STATUS_NOT_READY;
        return HAL_STATUS_FAILED;
    }
    KernelMutexGuard mutex(c->i2cMutex);
    if (!mutex.Held()) {
        return HAL_STATUS_FAILED;
    }
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        PooledTransfer block;
        if (!block.get()) {
            return HAL_STATUS_NO_MEMORY;
        }
        return Transfer(c, *block.get(), r);
    }
    return Transfer(c, c->i2c.transferBlocks[r.bus], r);
}

LONG I2cBusLock(ChipContext* c, ULONG_PTR* token, ULONG bus) {
    if (bus >= kI2cBusCount) {
        return HAL_STATUS_FAILED;
    }
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        KeAcquireSpinLockAtDpcLevel(&c->i2cBusLock);
        c->i2cBusSavedIrql = kSavedAtDispatch;
    } else {
        KIRQL old;
        KeAcquireSpinLock(&c->i2cBusLock, &old);
        c->i2cBusSavedIrql = old;
    }
    *token = reinterpret_cast<ULONG_PTR>(&c->i2cBusLock);
    return 1;
}

void I2cBusUnlock(ChipContext* c, ULONG_PTR* token) {
    if (!token || *token == 0) {
        return;
    }
    const LONG saved = c->i2cBusSavedIrql;
    *token = 0;
    if (saved == kSavedAtDispatch) {
        KeReleaseSpinLockFromDpcLevel(&c->i2cBusLock);
    } else {
        KeReleaseSpinLock(&c->i2cBusLock, static_cast<KIRQL>(saved));
    }
}

}  // namespace chip
