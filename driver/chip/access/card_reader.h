#pragma once
// The smart-card reader: per-slot request queue, activation with answer-to-reset parsing, send, receive,
// deactivation and status, with its interrupt part, per-slot timers and DPC. CardInterruptService and CardDpc
// are called by the core (chip_engines.h); nothing in the system starts a request yet, so a user of the
// reader connects a slot's registers first and then calls CardStart.

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"

namespace chip {

// Shared event register of all slots; write 1 to clear.
inline constexpr ULONG kCardEventRegister = 0x7300;
// The chip interrupt's peripheral group (bit 7 of 0x418) and its enable mask.
inline constexpr ULONG kPeripheralEnableRegister = 0x1098;

// Command word bits.
inline constexpr ULONG kCardCommandReply = 0x8000;      // a reply of bits 8-14 bytes follows
inline constexpr ULONG kCardCommandNoReply = 0x800000;  // a send without reply

// Reset timing, and the timers of each operation.
inline constexpr ULONG kCardResetEtu = 1488;
inline constexpr ULONG kCardResetGuard = 100;
inline constexpr ULONG kCardResetT24 = 12;
inline constexpr ULONG kCardShortTimeoutMs = 1000;  // activate, reset, deactivate
inline constexpr ULONG kCardLongTimeoutMs = 20000;  // send, receive, status

// Fills slot `slot`'s register map and lets its events reach the chip interrupt. 0, or -1 for a bad slot or a
// map without registers or event bits.
LONG CardSlotConnect(ChipContext* context, ULONG slot, const CardSlotMap& map);

// Starts `request` on its slot, or queues it behind the slot's current request. 0, or -1 when refused: bad
// slot or operation, a length above its buffer, a slot that is not connected, no card (status 3), an
// activation of an active card (status 4), or a full queue (the current request is left as it was). A request
// that was accepted (0) finishes through its callback.
LONG CardStart(ChipContext* context, CardRequest* request);

// Checks the answer to reset of the slot's current request and programs the slot with its settings. 0 or -1.
LONG CardParseAtr(ChipContext* context, CardSlot* slot);

// Timing registers of a request's fields.
ULONG CardTiming1(const CardRequest& request);
ULONG CardTiming2(const CardRequest& request);

}  // namespace chip
