#pragma once
// The stream slot data path: writes (code 19) into input ports, reads (code 20) from output channels, and the
// firmware events that move them on (input done 15, output done 12, stream status 14).
//
// Each port and channel serves its queue with one pump: one block in flight, the rest waiting in arrival
// order. A routine that finds the pump busy only appends. Pump routines are entered with the slot lock held
// and leave without it; the lock is released around every copy, message post and block completion.

#include "driver/chip/stream/slot_table.h"

namespace chip {

// The handlers: 1 finished (status set), 2 queued, -1 refused (status set).
LONG SlotWrite(ChipContext* context, HalCommandBlock* block, HalMappingTable* owner);
LONG SlotRead(ChipContext* context, HalCommandBlock* block, ULONG reserved, HalMappingTable* owner);

// Serve a port's or channel's queue when its pump is idle. Entered and left with the slot lock held (the
// level in *saved); a close is left to the caller.
void InputKick(ChipContext* context, StreamSlot* slot, InputPort* port, KIRQL* saved);
void OutputKick(ChipContext* context, StreamSlot* slot, OutputChannel* channel, KIRQL* saved);

// Message completions of the data path.
void InputMessageDone(ChipContext* context, MipsMessage* message, ULONG reserved1, ULONG reserved2);
void OutputMessageDone(ChipContext* context, MipsMessage* message, ULONG reserved1, ULONG reserved2);

// A write or read that ends: writes report every failure but a short raw write as status 2.
void SlotBlockFinish(ChipContext* context, SlotNode* node, LONG status);

// Input port whose write the firmware took but will not report used (the stream closed): finished now.
void InputOrphansFinish(ChipContext* context, StreamSlot* slot);

// Port of a write's buffer flags (0 video, 1 audio) and the message code of the write.
ULONG InputPortOf(ULONG bufferFlags);
ULONG InputCodeOf(ULONG bufferFlags);
// Output channel a read's buffer flags select, given the channels' content bits.
ULONG OutputChannelOf(const StreamSlot* slot, ULONG bufferFlags);

// Input node marks, kept in the node's spare word while a write is with the firmware.
inline constexpr ULONG kNodeAnswered = 0x1;   // the input message was answered
inline constexpr ULONG kNodeInputDone = 0x2;  // the firmware reported the buffer used

}  // namespace chip
