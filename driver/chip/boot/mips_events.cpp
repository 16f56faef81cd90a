/*
 * Answers one firmware event per DPC run. MipsEventDpc takes the event's index and record offset
 * from the mailbox registers, checks the offset against the window, then passes the record to the
 * handler stored for that index or answers it itself. A handler reaches the record and its payload
 * through the accessors here and owes the acknowledgement. Each way out of the DPC lowers the
 * pending count once, matching the one MipsDpcQueue added.
 */
#include "driver/chip/boot/mips_events.h"

#include "driver/chip/boot/firmware_layout.h"
#include "driver/chip/boot/mips_dpc.h"
#include "driver/chip/boot/mips_registers.h"
#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/chip_os.h"
#include "platform/base/debug_log.h"

namespace chip {

namespace {

volatile ULONG* Word(const MipsEventRecord* record, std::size_t offset) {
    return reinterpret_cast<volatile ULONG*>(reinterpret_cast<ULONG_PTR>(record) + offset);
}

MipsEventRecord* RecordAt(ChipContext* c, ULONG offset) {
    // The base becomes an integer first because frameBuffer points to ULONGs: offset 0x100 must
    // land 0x100 bytes in, not 0x400. The caller has already checked the offset.
    return reinterpret_cast<MipsEventRecord*>(reinterpret_cast<ULONG_PTR>(c->frameBuffer) + offset);
}

// Chip-memory offset of payload word `byteOffset`, when it lies inside the window.
bool PayloadWordOffset(ChipContext* c, const MipsEventRecord* record, ULONG byteOffset, ULONG* out) {
    // Summed in 64 bits so a bad offset cannot wrap back into the window: 0xFFFFFFFC + 8 gives
    // 0x100000004, not 4.
    const ULONGLONG at = ULONGLONG(MipsEventRecordPayloadOffset(record)) + byteOffset;
    if (!ChipWindowHolds(c, at, 4)) {
        VEMBA_DEBUG("mips", "event payload word at 0x%llx lies outside the window",
                    static_cast<unsigned long long>(at));
        return false;
    }
    *out = static_cast<ULONG>(at);
    return true;
}

}  // namespace

LONG MipsEventRegister(ChipContext* c, MipsEventHandler handler, ULONG index) {
    if (index >= kMipsEventSlots) {
        return -1;
    }
    // Replaces any earlier handler. A DPC that has already loaded the old pointer may still call
    // it after this returns.
    c->mips.handlers[index].store(handler);
    return 0;
}

void MipsEventHandlersClear(ChipContext* c) {
    for (auto& h : c->mips.handlers) {
        h.store(nullptr);
    }
}

void MipsEventAck(ChipContext* c) {
    ChipWrite(c, mips_reg::kEventAckAddress, ChipRead(c, mips_reg::kEventRecord));
    ChipWrite(c, mips_reg::kEventAck, ChipRead(c, mips_reg::kEventIndex));
}

ULONG MipsEventRecordIndex(const MipsEventRecord* record) {
    return READ_REGISTER_ULONG(Word(record, offsetof(MipsEventRecord, index)));
}

ULONG MipsEventRecordPayloadOffset(const MipsEventRecord* record) {
    return READ_REGISTER_ULONG(Word(record, offsetof(MipsEventRecord, payloadOffset)));
}

void MipsEventRecordSetStatus(MipsEventRecord* record, ULONG status) {
    WRITE_REGISTER_ULONG(Word(record, offsetof(MipsEventRecord, status)), status);
}

ULONG MipsEventRecordOffset(const ChipContext* c, const MipsEventRecord* record) {
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(record) -
                              reinterpret_cast<ULONG_PTR>(c->frameBuffer));
}

bool MipsEventPayloadRead(ChipContext* c, const MipsEventRecord* record, ULONG byteOffset, ULONG* value) {
    ULONG at = 0;
    // On failure `*value` keeps what the caller put there.
    if (!PayloadWordOffset(c, record, byteOffset, &at)) {
        return false;
    }
    *value = FbRead(c, at);
    return true;
}

bool MipsEventPayloadWrite(ChipContext* c, const MipsEventRecord* record, ULONG byteOffset, ULONG value) {
    ULONG at = 0;
    if (!PayloadWordOffset(c, record, byteOffset, &at)) {
        return false;
    }
    FbWrite(c, at, value);
    return true;
}

void MipsEventDpc(ChipContext* c) {
    if (c->mips.eventsEnabled.load() == 0) {
        // Left over from before the last firmware start: that firmware is gone.
        MipsDpcDone(c);
        return;
    }
    MipsCounters& n = c->mips.counters;
    const ULONG index = ChipRead(c, mips_reg::kEventIndex);
    const ULONG offset = ChipRead(c, mips_reg::kEventRecord);
    ++n.events;
    if (!ChipWindowHolds(c, offset, sizeof(MipsEventRecord))) {
        // The record would lie outside the window: answered without touching chip memory.
        ++n.badEventRecords;
        VEMBA_DEBUG("mips", "event %u: record offset 0x%x outside the window", index, offset);
        MipsEventAck(c);
        MipsDpcDone(c);
        return;
    }
    MipsEventRecord* record = RecordAt(c, offset);
    // An index past the table yields null instead of a read beyond it. The slot is loaded once, so
    // the pointer tested is the pointer called.
    const MipsEventHandler handler = index < kMipsEventSlots ? c->mips.handlers[index].load() : nullptr;
    // Register and record must agree: with 3 in the register and 5 in the record, handler 3 is not
    // called.
    if (handler != nullptr && MipsEventRecordIndex(record) == index) {
        handler(c, record, 0, 0);  // acknowledges when done
    } else {
        ++n.eventsNotHandled;
        // Stored before the acknowledgement, so the answer is in place when the firmware is told.
        MipsEventRecordSetStatus(record, kMipsEventNotHandled);
        MipsEventAck(c);
    }
    // Lowered only after the handler returns, so a stop path waiting for zero waits for the
    // handler too.
    MipsDpcDone(c);
}

}  // namespace chip
