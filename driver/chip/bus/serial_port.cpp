#include "driver/chip/bus/serial_port.h"

#include "driver/chip/core/chip_os.h"
#include "platform/base/debug_log.h"

namespace chip {
namespace {

// Bytes k.. of a group, most significant first, in the top `count` bytes of the word.
ULONG PackHigh(const UCHAR* bytes, ULONG count) {
    ULONG word = 0;
    for (ULONG k = 0; k < count; ++k) {
        word |= ULONG(bytes[k]) << (24 - 8 * k);
    }
    return word;
}

// The low `count` bytes of a received word, the first byte highest.
void UnpackLow(ULONG word, UCHAR* bytes, ULONG count) {
    for (ULONG k = 0; k < count; ++k) {
        bytes[k] = static_cast<UCHAR>(word >> (8 * (count - 1 - k)));
    }
}

// Owns the port for one command.
class PortClaim {
  public:
    explicit PortClaim(ChipContext* c) : c_(c) {
        held_ = InterlockedCompareExchange(&c->serial.busy, 1, 0) == 0;
    }
    ~PortClaim() {
        if (held_) {
            InterlockedExchange(&c_->serial.busy, 0);
        }
    }
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;
    bool Held() const { return held_; }

  private:
    ChipContext* c_;
    bool held_ = false;
};

LONG Fail(HalCommandBlock* block, HalStatus status) {
    block->status = status;
    return kHalFailed;
}

}  // namespace

LONG SerialInit(ChipContext* c) {
    if (IsSecondGeneration(c)) {
        KeInitializeSpinLock(&c->serialLock);
        c->serial.initialised = 1;
    }
    return 0;
}

void SerialTransfer(ChipContext* c, ULONG value, ULONG countMinusOne, ULONG more) {
    ChipWrite(c, serial_reg::kControl, (countMinusOne & 3) << 1 | (more ? 1 : 0));
    ChipWrite(c, serial_reg::kTransmit, value);
}

LONG SerialWait(ChipContext* c) {
    HalDelayTicks(c, 1);
    return (ChipRead(c, serial_reg::kStatus) & serial_reg::kStatusUnfinished) ? -1 : 0;
}

LONG HalSerialCommand(ChipContext* c, ULONG, HalMappingTable*, HalCommandBlock* block) {
    auto* p = reinterpret_cast<SerialParams*>(HalParamBytes(block));
    if (!IsSecondGeneration(c)) {
        return Fail(block, HAL_STATUS_PORT_DISABLED);
    }
    // The caller's words are read once: what was checked is what runs, whatever the caller writes meanwhile.
    const ULONG length = p->length;
    const ULONG operation = p->operation;
    const ULONG hold = p->hold ? 1 : 0;
    if (length > kSerialMaxBytes) {
        return Fail(block, HAL_STATUS_BAD_PARAM);
    }
    if (operation != kSerialWrite && operation != kSerialRead) {
        return Fail(block, HAL_STATUS_UNSUPPORTED);
    }
    PortClaim claim(c);
    if (!claim.Held()) {
        return Fail(block, HAL_STATUS_BUSY);
    }
    const bool write = operation == kSerialWrite;
    const ULONG tail = length % 4;
    const ULONG full = length - tail;
    // Every full group goes out; it keeps the transaction open when bytes follow or the caller holds it.
    for (ULONG k = 0; k < full; k += 4) {
        const ULONG more = (k + 4 < length) ? 1 : hold;
        SerialTransfer(c, write ? PackHigh(p->data + k, 4) : 0, 3, more);
        if (SerialWait(c) != 0) {
            VEMBA_DEBUG("serial", "transfer at byte %u of %u did not finish", k, length);
            return Fail(block, HAL_STATUS_SERIAL_FAILED);
        }
        if (!write) {
            UnpackLow(ChipRead(c, serial_reg::kReceive), p->data + k, 4);
        }
    }
    if (tail != 0) {
        SerialTransfer(c, write ? PackHigh(p->data + full, tail) : 0, tail - 1, hold);
        if (SerialWait(c) != 0) {
            VEMBA_DEBUG("serial", "last transfer of %u bytes did not finish", tail);
            return Fail(block, HAL_STATUS_SERIAL_FAILED);
        }
        if (!write) {
            UnpackLow(ChipRead(c, serial_reg::kReceive), p->data + full, tail);
        }
    }
    block->status = HAL_STATUS_DONE;
    return kHalFinished;
}

}  // namespace chip
