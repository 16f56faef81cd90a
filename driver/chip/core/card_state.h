#pragma once
// Per-card state of the smart-card reader, kept inside the ChipContext: eight slots, each with its register
// map, its current request and a fixed queue of waiting requests.

#include <array>
#include <cstddef>

#include "platform/base/types.h"
#include "platform/kernel/sync.h"

namespace chip {

struct ChipContext;

inline constexpr ULONG kCardSlots = 8;
inline constexpr ULONG kCardQueueDepth = 100;
inline constexpr ULONG kCardDataBytes = 64;
inline constexpr ULONG kCardAtrBytes = 32;

enum CardOperation : ULONG {
    kCardActivate = 0,
    kCardSend = 1,
    kCardReset = 2,
    kCardDeactivate = 3,
    kCardReceive = 4,
    kCardStatus = 5,
    kCardOperationCount = 6,
};

// Final status of a request (valid once `done` is 1).
enum CardRequestStatus : ULONG {
    kCardSuccess = 0,
    kCardAtrRejected = 1,
    kCardErrorEvent = 2,
    kCardNoCard = 3,
    kCardAlreadyActive = 4,
    kCardTimedOut = 5,
};

struct CardRequest;
// Called once a started or queued request has finished: (context, request, 0, 0).
using CardCallback = void (*)(ChipContext* context, CardRequest* request, ULONG reserved1, ULONG reserved2);

struct CardRequest {
    UCHAR data[kCardDataBytes];  // 0: bytes to send, bytes received, or the answer to reset in 0..31
    ULONG etu;                   // 64: elementary time unit word
    ULONG guard;                 // 68: guard word
    UCHAR t18;                   // 72: timing fields, packed into the second timing register
    UCHAR t19;
    UCHAR t20;
    UCHAR t21;
    UCHAR t22;  // convention
    UCHAR t23;
    UCHAR t24;  // guard time in etu
    UCHAR t25;
    ULONG spare;            // 80
    ULONG t27;              // 84: expected reply length of a send
    ULONG t28;              // 88: send length
    ULONG atrLength;        // 92: bits 0-6 of the status register after activation
    ULONG present;          // 96: status bit 8
    ULONG active;           // 100: status bit 9
    ULONG operation;        // 104: CardOperation
    ULONG receiveLength;    // 108: bytes read back by a send or a receive
    ULONG reserved[4];      // 112
    ULONG done;             // 128
    ULONG status;           // 132: CardRequestStatus
    ULONG slot;             // 136
    CardCallback callback;  // 140
};
static_assert(offsetof(CardRequest, etu) == 64);
static_assert(offsetof(CardRequest, guard) == 68);
static_assert(offsetof(CardRequest, t18) == 72);
static_assert(offsetof(CardRequest, t25) == 79);
static_assert(offsetof(CardRequest, spare) == 80);
static_assert(offsetof(CardRequest, t27) == 84);
static_assert(offsetof(CardRequest, t28) == 88);
static_assert(offsetof(CardRequest, atrLength) == 92);
static_assert(offsetof(CardRequest, present) == 96);
static_assert(offsetof(CardRequest, active) == 100);
static_assert(offsetof(CardRequest, operation) == 104);
static_assert(offsetof(CardRequest, receiveLength) == 108);
static_assert(offsetof(CardRequest, done) == 128);
static_assert(offsetof(CardRequest, status) == 132);
static_assert(offsetof(CardRequest, slot) == 136);
// The callback is a pointer: at 140 on a 32-bit build, at the next pointer boundary on a 64-bit one.
static_assert(offsetof(CardRequest, callback) ==
              (140 + alignof(CardCallback) - 1) / alignof(CardCallback) * alignof(CardCallback));

// Where a slot's registers are and which bits of the shared event register (0x7300) are its own.
struct CardSlotMap {
    ULONG timing1 = 0;
    ULONG timing2 = 0;
    ULONG command = 0;
    ULONG status = 0;
    ULONG transmit = 0;
    ULONG receive = 0;
    ULONG anyEventMask = 0;
    ULONG errorMask = 0;
    ULONG doneMask = 0;
    // Bits of 0x1094 that carry this slot's events to the chip interrupt.
    ULONG routeMask = 0;
};

enum CardSlotState : ULONG { kCardSlotBusy = 0, kCardSlotInterruptSeen = 1, kCardSlotIdle = 2 };

struct CardSlot {
    // Waiting requests: taken at head, added at tail, wrapping at kCardQueueDepth.
    ULONG queueTail = 0;
    ULONG queueHead = 0;
    ULONG queueCount = 0;
    ULONG state = kCardSlotIdle;
    CardRequest* current = nullptr;
    ULONG configured = 0;
    CardSlotMap map;
    // Events of this slot the interrupt part took from 0x7300, for the DPC; the interrupt part touches
    // nothing else.
    volatile LONG events = 0;
    // Interrupt time at which the current request's timer is due; an earlier timer DPC is a stale one.
    ULONGLONG deadline = 0;
    std::array<CardRequest*, kCardQueueDepth> queue{};
};

struct CardReaderState {
    KSPIN_LOCK lock;
    std::array<CardSlot, kCardSlots> slots{};
};

}  // namespace chip
