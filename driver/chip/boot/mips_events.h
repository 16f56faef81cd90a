#pragma once
// Firmware-to-host events: the firmware writes a MipsEventRecord into chip memory, puts its offset in 0x3040
// and its index in 0x3028, and raises the mailbox interrupt. The event DPC hands events with a registered
// handler to it; every other event is answered "not handled" (status 5) and acknowledged.
//
// A handler runs at DISPATCH_LEVEL, reads the record through the accessors below, writes its answer and
// acknowledges:
//   void InputDoneEvent(ChipContext* c, MipsEventRecord* record, ULONG, ULONG) {
//       ULONG handle = 0;
//       if (!MipsEventPayloadRead(c, record, 0x00, &handle)) { ...refuse... }
//       ...
//       MipsEventRecordSetStatus(record, kMipsEventHandled);
//       MipsEventAck(c);
//   }

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/firmware_state.h"

namespace chip {

// Index 0..15: 0; anything else -1. A null handler unregisters.
LONG MipsEventRegister(ChipContext* context, MipsEventHandler handler, ULONG index);
void MipsEventHandlersClear(ChipContext* context);
// Acknowledges the current event: 0x3038 := 0x3040, then 0x3024 := 0x3028.
void MipsEventAck(ChipContext* context);

// The record's words (mapped chip memory).
ULONG MipsEventRecordIndex(const MipsEventRecord* record);
ULONG MipsEventRecordPayloadOffset(const MipsEventRecord* record);
void MipsEventRecordSetStatus(MipsEventRecord* record, ULONG status);
// Chip-memory offset of a record.
ULONG MipsEventRecordOffset(const ChipContext* context, const MipsEventRecord* record);
// Word `byteOffset` of the event's payload, whose chip-memory offset the record holds; false when that word
// lies outside the frame-buffer window (the offset comes from the chip).
bool MipsEventPayloadRead(ChipContext* context, const MipsEventRecord* record, ULONG byteOffset,
                          ULONG* value);
bool MipsEventPayloadWrite(ChipContext* context, const MipsEventRecord* record, ULONG byteOffset,
                           ULONG value);

}  // namespace chip
