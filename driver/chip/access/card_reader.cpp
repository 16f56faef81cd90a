#include "driver/chip/access/card_reader.h"

#include <algorithm>
#include <array>
#include <span>

#include "driver/chip/access/card_atr.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/chip_registers.h"
#include "platform/base/debug_log.h"

namespace chip {
namespace {

constexpr ULONG kStatusCount = 0x7F;  // bits 0-6: bytes received
constexpr ULONG kStatusPresent = 1u << 8;
constexpr ULONG kStatusActive = 1u << 9;

// Requests a DPC pass finished on one slot: its current one and any queued ones that could not start.
class Finished {
  public:
    void Add(CardRequest* r) {
        r->done = 1;
        items_[count_++] = r;
    }
    // Runs the callbacks; the card lock is no longer held.
    void Complete(ChipContext* c) {
        for (ULONG k = 0; k < count_; ++k) {
            if (items_[k]->callback) {
                items_[k]->callback(c, items_[k], 0, 0);
            }
        }
    }

  private:
    std::array<CardRequest*, kCardQueueDepth + 1> items_{};
    ULONG count_ = 0;
};

bool LengthsFit(const CardRequest& r) {
    switch (r.operation) {
        case kCardSend:
            return r.t28 <= kCardDataBytes && r.t27 <= kCardDataBytes && r.receiveLength <= kCardDataBytes;
        case kCardReceive:
            return r.receiveLength <= kCardDataBytes;
        default:
            return true;
    }
}

bool InWindow(const ChipContext* c, ULONG offset) {
    return offset % 4 == 0 && offset < c->registersLength;
}

TimerId SlotTimer(ULONG index) {
    return static_cast<TimerId>(kTimerCardSlot0 + index);
}
DpcId SlotDpc(ULONG index) {
    return static_cast<DpcId>(kDpcCardSlot0 + index);
}

void ArmSlotTimer(ChipContext* c, ULONG index, CardSlot& s, ULONG ms) {
    s.deadline = KeQueryInterruptTime() + ULONGLONG(ms) * 10'000;
    ChipTimerArm(c, SlotTimer(index), SlotDpc(index), ms);
}

void WriteTiming(ChipContext* c, const CardSlot& s, const CardRequest& r) {
    ChipWrite(c, s.map.timing1, CardTiming1(r));
    ChipWrite(c, s.map.timing2, CardTiming2(r));
}

void ResetTiming(CardRequest& r) {
    r.etu = kCardResetEtu;
    r.guard = kCardResetGuard;
    r.t18 = r.t19 = r.t20 = r.t21 = r.t23 = r.t25 = 0;
    r.t22 = 1;
    r.t24 = kCardResetT24;
}

// Makes `r` the slot's current request and issues it. -1 (status set) when the card refuses it: gone, or
// already active for an activation. The caller holds the card lock.
LONG Begin(ChipContext* c, ULONG index, CardSlot& s, CardRequest& r) {
    const ULONG status = ChipRead(c, s.map.status);
    if (!(status & kStatusPresent)) {
        r.status = kCardNoCard;
        return -1;
    }
    r.done = 0;
    r.status = kCardSuccess;
    if (r.operation == kCardActivate && (status & kStatusActive)) {
        r.status = kCardAlreadyActive;
        return -1;
    }
    s.current = &r;
    s.state = kCardSlotBusy;
    // Events left from an earlier request must not finish this one.
    InterlockedExchange(&s.events, 0);
    switch (r.operation) {
        case kCardActivate:
        case kCardReset:
            ResetTiming(r);
            WriteTiming(c, s, r);
            ChipWrite(c, s.map.command, r.operation);
            ArmSlotTimer(c, index, s, kCardShortTimeoutMs);
            break;
        case kCardSend:
            for (ULONG k = 0; k < r.t28; ++k) {
                ChipWrite(c, s.map.transmit, r.data[k]);
            }
            ChipWrite(
                c, s.map.command,
                r.t27 << 8 | r.t28 << 16 | kCardSend | (r.t27 ? kCardCommandReply : kCardCommandNoReply));
            ArmSlotTimer(c, index, s, kCardLongTimeoutMs);
            break;
        case kCardDeactivate:
            ChipWrite(c, s.map.command, kCardDeactivate);
            ArmSlotTimer(c, index, s, kCardShortTimeoutMs);
            break;
        case kCardReceive:
            ChipWrite(c, s.map.command, r.receiveLength << 8 | kCardCommandReply);
            ArmSlotTimer(c, index, s, kCardLongTimeoutMs);
            break;
        case kCardStatus:
        default:
            r.atrLength = status & kStatusCount;
            r.present = (status & kStatusPresent) ? 1 : 0;
            r.active = (status & kStatusActive) ? 1 : 0;
            ArmSlotTimer(c, index, s, kCardLongTimeoutMs);
            break;
    }
    return 0;
}

// Ends the current request with `status` and starts the next queued one that the card accepts; every request
// that ends is added to `finished`. The caller holds the card lock.
void FinishCurrent(ChipContext* c, ULONG index, CardSlot& s, ULONG status, Finished& finished) {
    CardRequest* r = s.current;
    r->status = status;
    s.current = nullptr;
    s.state = kCardSlotIdle;
    finished.Add(r);
    while (s.queueCount > 0) {
        CardRequest* next = s.queue[s.queueHead];
        s.queue[s.queueHead] = nullptr;
        s.queueHead = (s.queueHead + 1) % kCardQueueDepth;
        --s.queueCount;
        if (Begin(c, index, s, *next) == 0) {
            return;
        }
        // Refused now that its turn came: it still gets its completion.
        finished.Add(next);
    }
}

// A request already current or waiting on the slot must not be entered twice.
bool InFlight(const CardSlot& s, const CardRequest* r) {
    if (s.current == r) {
        return true;
    }
    for (ULONG k = 0, at = s.queueHead; k < s.queueCount; ++k, at = (at + 1) % kCardQueueDepth) {
        if (s.queue[at] == r) {
            return true;
        }
    }
    return false;
}

void ReadReceived(ChipContext* c, const CardSlot& s, CardRequest& r, ULONG count) {
    count = std::min(count, kCardDataBytes);
    for (ULONG k = 0; k < count; ++k) {
        r.data[k] = static_cast<UCHAR>(ChipRead(c, s.map.receive));
    }
}

void InterruptPass(ChipContext* c, ULONG index) {
    CardSlot& s = c->card.slots[index];
    Finished finished;
    {
        SpinLockGuard lock(c->card.lock);
        const ULONG events = static_cast<ULONG>(InterlockedExchange(&s.events, 0));
        if (!s.current || events == 0) {
            return;
        }
        CardRequest& r = *s.current;
        // An activation or reset ends on its timer, when the answer to reset is complete.
        if (r.operation == kCardActivate || r.operation == kCardReset) {
            return;
        }
        ULONG status;
        if (events & s.map.errorMask) {
            status = kCardErrorEvent;
        } else if (events & s.map.doneMask) {
            status = kCardSuccess;
        } else {
            return;  // another event of the slot: the request goes on
        }
        s.state = kCardSlotInterruptSeen;
        ChipTimerCancel(c, SlotTimer(index), SlotDpc(index));
        if (r.operation == kCardSend || r.operation == kCardReceive) {
            ReadReceived(c, s, r, r.receiveLength);
        }
        FinishCurrent(c, index, s, status, finished);
    }
    finished.Complete(c);
}

void TimerPass(ChipContext* c, ULONG index) {
    CardSlot& s = c->card.slots[index];
    Finished finished;
    {
        SpinLockGuard lock(c->card.lock);
        // A timer DPC of an earlier request that ran late finds a newer one not yet due.
        if (!s.current || KeQueryInterruptTime() < s.deadline) {
            return;
        }
        CardRequest& r = *s.current;
        ULONG status = kCardSuccess;
        switch (r.operation) {
            case kCardActivate:
            case kCardReset:
                r.atrLength = ChipRead(c, s.map.status) & kStatusCount;
                ReadReceived(c, s, r, std::min(r.atrLength, kCardAtrBytes));
                status = CardParseAtr(c, &s) == 0 ? kCardSuccess : kCardAtrRejected;
                break;
            case kCardSend:
            case kCardReceive:
                VEMBA_DEBUG("card", "slot %u: operation %u timed out", index, r.operation);
                status = kCardTimedOut;
                break;
            default:
                break;
        }
        InterlockedExchange(&s.events, 0);
        FinishCurrent(c, index, s, status, finished);
    }
    finished.Complete(c);
}

}  // namespace

ULONG CardTiming1(const CardRequest& r) {
    return (r.etu & 0xFFFF) | (r.guard << 16);
}

ULONG CardTiming2(const CardRequest& r) {
    return ULONG(r.t18) | ULONG(r.t19) << 2 | ULONG(r.t20) << 4 | ULONG(r.t21) << 5 | ULONG(r.t22) << 6 |
           ULONG(r.t23) << 7 | ULONG(r.t24) << 8 | ULONG(r.t25) << 16;
}

LONG CardSlotConnect(ChipContext* c, ULONG index, const CardSlotMap& map) {
    if (index >= kCardSlots) {
        return -1;
    }
    for (ULONG offset : {map.timing1, map.timing2, map.command, map.status, map.transmit, map.receive}) {
        if (!InWindow(c, offset)) {
            return -1;
        }
    }
    if ((map.anyEventMask | map.doneMask) == 0 || map.routeMask == 0) {
        return -1;
    }
    CardSlot& s = c->card.slots[index];
    {
        SpinLockGuard lock(c->card.lock);
        if (s.current || s.queueCount != 0) {
            return -1;
        }
        s.map = map;
        s.configured = 1;
    }
    ChipSetBits(c, kPeripheralEnableRegister, map.routeMask);
    ChipSetBits(c, reg::kInterruptEnable, reg::kIrqPeripheral);
    return 0;
}

LONG CardStart(ChipContext* c, CardRequest* r) {
    if (!r || r->slot >= kCardSlots || r->operation >= kCardOperationCount || !LengthsFit(*r)) {
        return -1;
    }
    CardSlot& s = c->card.slots[r->slot];
    SpinLockGuard lock(c->card.lock);
    if (!s.configured || InFlight(s, r)) {
        return -1;
    }
    if (!(ChipRead(c, s.map.status) & kStatusPresent)) {
        r->status = kCardNoCard;
        return -1;
    }
    r->done = 0;
    r->status = kCardSuccess;
    if (s.current) {
        if (s.queueCount == kCardQueueDepth) {
            return -1;
        }
        // The request in flight keeps its own time-out; this one gets its own when it starts.
        s.queue[s.queueTail] = r;
        s.queueTail = (s.queueTail + 1) % kCardQueueDepth;
        ++s.queueCount;
        return 0;
    }
    return Begin(c, r->slot, s, *r);
}

LONG CardParseAtr(ChipContext* c, CardSlot* s) {
    CardRequest* r = s->current;
    if (!r || r->atrLength > kCardAtrBytes) {
        return -1;
    }
    const auto settings = AtrParse(std::span<UCHAR>(r->data, r->atrLength));
    if (!settings) {
        return -1;
    }
    r->etu = settings->etu;
    r->t22 = settings->convention;
    r->t23 = 1;
    r->t18 = 3;
    r->t19 = 3;
    r->t20 = 1;
    r->t21 = 1;
    r->t24 = settings->guard;
    WriteTiming(c, *s, *r);
    return 0;
}

void CardInterruptService(ChipContext* c) {
    for (CardSlot& s : c->card.slots) {
        if (!s.configured) {
            continue;
        }
        const ULONG mine = s.map.anyEventMask | s.map.errorMask | s.map.doneMask;
        const ULONG seen = ChipRead(c, kCardEventRegister) & mine;
        if (seen) {
            // Only this slot's events are cleared; the other slots' stay for their own turn.
            ChipWrite(c, kCardEventRegister, seen);
            InterlockedOr(&s.events, static_cast<LONG>(seen));
        }
    }
}

void CardDpc(ChipContext* c, ULONG slot, ULONG reason) {
    if (reason == kDpcReasonInterrupt) {
        for (ULONG k = 0; k < kCardSlots; ++k) {
            InterruptPass(c, k);
        }
    } else if (reason == kDpcReasonTimer && slot < kCardSlots) {
        TimerPass(c, slot);
    }
}

}  // namespace chip
