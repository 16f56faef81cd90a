#pragma once
// Per-card state of firmware download, message ring and events, kept inside the ChipContext, and the records
// the ring hands to its senders and event handlers.

#include <array>
#include <atomic>
#include <cstddef>

#include "platform/base/types.h"
#include "platform/kernel/sync.h"

namespace chip {

struct ChipContext;
struct HalCommandBlock;
struct MipsMessage;
struct MipsEventRecord;

// Message kinds sent in this system (unit header word 0x0C and the doorbell).
enum MipsMessageKind : ULONG {
    MIPS_MSG_STREAM_CREATE = 8,
    MIPS_MSG_STREAM_CLOSE = 9,
    MIPS_MSG_STREAM_UPDATE = 10,
    MIPS_MSG_INPUT_BUFFER = 11,
    MIPS_MSG_OUTPUT_BUFFER = 13,
};

// Firmware event indices (register 0x3028).
enum MipsEventIndex : ULONG {
    kMipsEventNone = 0,
    kMipsEventBootDone = 5,
    kMipsEventBootFailed = 7,
    MIPS_EVT_OUTPUT_DONE = 12,
    MIPS_EVT_STREAM_STATUS = 14,
    MIPS_EVT_INPUT_DONE = 15,
};

// MipsMessage::status. After the firmware's answer it is the unit's result word (1: success).
inline constexpr ULONG kMipsStatusPosted = 0;
inline constexpr ULONG kMipsStatusAnswered = 1;
// The message failed without an answer: firmware fault, no answer in time, or it could not be posted.
inline constexpr ULONG kMipsStatusFault = 3;

// Event record status words written by the host.
inline constexpr ULONG kMipsEventHandled = 1;
inline constexpr ULONG kMipsEventRefused = 2;
inline constexpr ULONG kMipsEventNotHandled = 5;

// Callback shapes; both run at DISPATCH_LEVEL. reserved1 and reserved2 are 0.
using MipsMessageCallback = void (*)(ChipContext* context, MipsMessage* message, ULONG reserved1,
                                     ULONG reserved2);
using MipsEventHandler = void (*)(ChipContext* context, MipsEventRecord* record, ULONG reserved1,
                                  ULONG reserved2);

// One message unit of the ring in chip memory: a 36-byte header and up to 1356 payload bytes.
struct MipsUnit {
    ULONG reserved0[2];    // 0x00
    ULONG valid;           // 0x08: 1 when posted
    ULONG kind;            // 0x0C: MIPS_MSG_
    ULONG result;          // 0x10: written by the firmware; 1 means success
    ULONG payloadAddress;  // 0x14: chip address of the payload, 0 without one
    ULONG zero;            // 0x18: written 0 when posting
    ULONG index;           // 0x1C
    ULONG reserved20;      // 0x20
    UCHAR payload[1356];   // 0x24
};
static_assert(sizeof(MipsUnit) == 1392);
static_assert(offsetof(MipsUnit, valid) == 0x08);
static_assert(offsetof(MipsUnit, kind) == 0x0C);
static_assert(offsetof(MipsUnit, result) == 0x10);
static_assert(offsetof(MipsUnit, payloadAddress) == 0x14);
static_assert(offsetof(MipsUnit, zero) == 0x18);
static_assert(offsetof(MipsUnit, index) == 0x1C);
static_assert(offsetof(MipsUnit, payload) == 0x24);

inline constexpr ULONG kMipsUnitBytes = sizeof(MipsUnit);
inline constexpr ULONG kMipsPayloadOffset = offsetof(MipsUnit, payload);
inline constexpr ULONG kMipsPayloadMaxBytes = sizeof(MipsUnit::payload);
inline constexpr ULONG kMipsMaxUnits = 100;
inline constexpr ULONG kMipsQueueSlots = 100;
inline constexpr ULONG kMipsEventSlots = 16;

// The firmware's record of one event in chip memory, at the offset register 0x3040 holds. Mapped chip memory:
// read and written only through the MipsEventRecord* accessors of mips_events.h, never dereferenced.
struct MipsEventRecord {
    ULONG reserved0[3];   // 0x00
    ULONG index;          // 0x0C: must equal register 0x3028
    ULONG status;         // 0x10: written by the host (1 handled, 2 refused, 5 not handled)
    ULONG payloadOffset;  // 0x14: chip-memory offset of the event's payload
};
static_assert(sizeof(MipsEventRecord) == 0x18);
static_assert(offsetof(MipsEventRecord, index) == 0x0C);
static_assert(offsetof(MipsEventRecord, status) == 0x10);
static_assert(offsetof(MipsEventRecord, payloadOffset) == 0x14);

// Host-side record of one unit, handed to senders by MipsMessageAlloc.
struct MipsMessage {
    // Mapped chip memory of the unit's payload (write it with MipsPayloadWrite); a sender that sets it to
    // null posts the message without payload.
    volatile ULONG* payload = nullptr;
    ULONG status = kMipsStatusPosted;
    ULONG kind = 0;
    MipsMessageCallback callback = nullptr;
    ULONG index = 0;
    void* context = nullptr;           // the sender's object
    HalCommandBlock* owner = nullptr;  // the block the message is sent for, or null
    ULONG payloadBytes = 0;            // as allocated: the payload accessors stay inside it
};

// Where the firmware's areas lie in chip memory (byte offsets). The words live in the settings (the keys of
// the last four do not say what they hold); a firmware start with the boot handshake recomputes words 2-10
// from the region the firmware reports and stores them back there, where the engines read them.
struct ChipMemoryLayout {
    ULONG MipsCodeOffset = 0;
    ULONG FbMemoryPoolOffset = 0;
    ULONG FbMemoryPoolSize = 0;
    ULONG DmaDescriptListSize = 0;
    ULONG DmaDescriptListOffset = 0;
    ULONG DmaEncryptDescriptListOffset = 0;
    ULONG Dma2ParamAreaOffset = 0;
    ULONG Dma2ParamAreaSize = 0;
    ULONG MipsRingSize = 0;
    ULONG MipsRingOffset = 0;
};

struct MipsUnitEntry {
    std::atomic<ULONG> inUse{0};
    // Posted and not yet completed (in flight or queued): such a unit is neither posted again nor freed.
    ULONG posted = 0;
    MipsMessage message;
};

// The message ring: up to 100 units, one message in flight, the rest queued in posting order.
struct MipsRing {
    std::array<MipsMessage*, kMipsQueueSlots> queue{};
    ULONG tail = 0;
    ULONG head = 0;
    ULONG full = 0;
    std::atomic<MipsMessage*> inFlight{nullptr};
    // Interrupt time (100 ns) at which the message in flight is failed when no answer came.
    ULONGLONG inFlightDeadline = 0;
    volatile ULONG* hostBase = nullptr;  // mapped chip memory of unit 0
    ULONG chipBase = 0;                  // chip address of unit 0
    ULONG count = 0;
    std::array<MipsUnitEntry, kMipsMaxUnits> units{};
    KSPIN_LOCK unitLock;
};

// What the ring has seen since the last firmware start.
struct MipsCounters {
    ULONG posted = 0;
    ULONG completed = 0;
    ULONG timedOut = 0;
    ULONG faulted = 0;
    ULONG ignoredCompletions = 0;  // for a unit that was not in flight
    ULONG events = 0;
    ULONG eventsNotHandled = 0;
    ULONG badEventRecords = 0;  // record offset outside the window: acknowledged untouched
};

struct MipsState {
    // Outside the ring: survives MipsRingInit, cleared by MipsEventHandlersClear.
    std::array<std::atomic<MipsEventHandler>, kMipsEventSlots> handlers{};
    MipsRing ring;
    // Events are taken only between a good handshake and the next firmware start.
    std::atomic<ULONG> eventsEnabled{0};
    // The embedded image the last firmware start chose (reset by every settings load).
    const UCHAR* image = nullptr;
    ULONG imageLength = 0;
    // The answer word of the running firmware.
    ULONG answerWord = 0;
    MipsCounters counters;
};

}  // namespace chip
