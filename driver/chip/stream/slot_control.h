#pragma once
// Stream slot control: the creates (codes 58, 15, 16), update (18) and close (17) of firmware streams, the
// messages they send (stream create 8, close 9, update 10) and the completions that finish them.
//
// Handlers answer 2 when their message was posted (the block finishes in the message's completion), 1 when
// finished at once and -1 on failure with the status set. A failed create leaves nothing behind but the slot,
// which the command entry gives back.

#include "driver/chip/stream/slot_table.h"

namespace chip {

// Creates. The slot comes from SlotAllocForCreate (code 58) or SlotAlloc (codes 15 and 16).
LONG SlotCreate(ChipContext* context, StreamSlot* slot, HalCommandBlock* block, ULONG reserved,
                HalMappingTable* owner);
LONG SlotCreateA(ChipContext* context, StreamSlot* slot, HalCommandBlock* block, ULONG reserved,
                 HalMappingTable* owner);
LONG SlotCreateRouted(ChipContext* context, StreamSlot* slot, HalCommandBlock* block, ULONG reserved);
void SlotCreateDone(ChipContext* context, MipsMessage* message, ULONG reserved1, ULONG reserved2);
void SlotCreateRoutedDone(ChipContext* context, MipsMessage* message, ULONG reserved1, ULONG reserved2);

LONG SlotUpdate(ChipContext* context, HalCommandBlock* block, ULONG reserved);
void SlotUpdateDone(ChipContext* context, MipsMessage* message, ULONG reserved1, ULONG reserved2);

LONG SlotClose(ChipContext* context, HalCommandBlock* block, ULONG reserved, HalMappingTable* owner);
void SlotCloseDone(ChipContext* context, MipsMessage* message, ULONG reserved1, ULONG reserved2);
// The close's last step. Entered with the slot lock held (level `saved`), left without it: frees the slot and
// finishes the close block once the firmware confirmed the close, every queue is idle and no update is
// outstanding.
void SlotCloseFinish(ChipContext* context, StreamSlot* slot, KIRQL saved);
// Slot lock held: flushes the queues of idle ports and channels; true when nothing is in flight and no
// update is outstanding. The lock is released around each flushed block (level in *saved).
bool SlotIdleCheck(ChipContext* context, StreamSlot* slot, KIRQL* saved);
void SlotQueueFlush(ChipContext* context, SlotNodeList& pending, StreamSlot* slot, KIRQL* saved);

// Payload of the stream create message (exposed for tests).
inline constexpr ULONG kCreatePayloadBytes = 1356;
inline constexpr ULONG kUpdatePayloadBytes = 800;

// Stream forms of the create message.
enum StreamForm : ULONG {
    kStreamFormIndexRing = 1,
    kStreamFormRouted = 2,
    kStreamFormRoutedLarge = 3,
    kStreamFormEncoder = 4,
};

// Update changes that travel in the update message. The audio bit rate, sample rate and channel mode are
// among them: the message has words for them, so an update of those is sent like any other.
inline constexpr ULONG kUpdateSentChanges = 0x7FFF000F | 0x20 | 0x40 | 0x80;

}  // namespace chip
