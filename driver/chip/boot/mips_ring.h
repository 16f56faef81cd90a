#pragma once
// The host-to-MIPS message ring: units of chip memory handed to senders, one message in flight, the rest
// queued in posting order, completion by the mailbox interrupt.
//
// A sender (a stream slot) takes a unit, writes its payload, sets kind, callback, context and owner, and
// posts it; the callback runs at DISPATCH_LEVEL once the firmware answered, or with kMipsStatusFault when it
// could not (fault, no answer in time, post failed):
//
//   MipsMessage* m = MipsMessageAlloc(c, 800);          // null: answer the command with status 26
//   MipsPayloadWrite(m, 0x000, slot->firmwareHandle);
//   m->kind = MIPS_MSG_STREAM_UPDATE;
//   m->callback = SlotUpdateDone;                        // (c, m, 0, 0); m->status 1 = success
//   m->context = slot;
//   m->owner = block;
//   if (MipsPost(c, m) != 0) { MipsMessageFree(c, m); ... status 2 }
//   ...
//   void SlotUpdateDone(ChipContext* c, MipsMessage* m, ULONG, ULONG) {
//       ... m->status == kMipsStatusAnswered ...; MipsMessageFree(c, m); HalCompleteCommand(c, block);
//   }
//
// A unit that is posted and not yet completed can neither be posted again nor freed.

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/firmware_state.h"

namespace chip {

// How long the message in flight may go without an answer before it is failed, so a lost or misdirected
// completion cannot stall the ring; and how often the message timer looks for the firmware's fault bit.
inline constexpr ULONG kMipsMessageTimeoutMs = 2000;
inline constexpr ULONG kMipsFaultPollMs = 10;

// Lays the ring out over `size` bytes of chip memory from chip address `chipBase`, seen by the host through
// the frame-buffer window at the same offset; 0, or -1 (ring left empty: every allocation fails) when fewer
// than two units fit or the ring would reach past the window. Any message of an earlier ring is dropped.
LONG MipsRingInit(ChipContext* context, ULONG chipBase, ULONG size);

// A free unit with room for `payloadBytes` (at most 1356), its payload zeroed; null when none is free or the
// payload is too long. status, kind, callback, context and owner start cleared.
MipsMessage* MipsMessageAlloc(ChipContext* context, ULONG payloadBytes);
// Returns the unit. A message that is not this ring's, or that is posted and not yet completed, is left
// alone.
void MipsMessageFree(ChipContext* context, MipsMessage* message);
// Sends the message, or queues it behind the one in flight: 0, or -1 for a null or foreign message, one
// already posted, no ring, or a full queue. After -1 the sender still owns the message.
LONG MipsPost(ChipContext* context, MipsMessage* message);

// Payload words (byte offsets, word aligned, inside the allocated payload); false when outside it or the
// message has no payload.
bool MipsPayloadWrite(MipsMessage* message, ULONG byteOffset, ULONG value);
bool MipsPayloadRead(const MipsMessage* message, ULONG byteOffset, ULONG* value);

// Chip address of a message's unit.
ULONG MipsUnitChipAddress(const ChipContext* context, const MipsMessage* message);

// Mailbox interrupt on and off (bit 9 of 0x418, bits 0-1 of 0x30E4, pending bits cleared).
void MipsIrqEnable(ChipContext* context);
void MipsIrqDisable(ChipContext* context);

}  // namespace chip
