#pragma once
// What the stream slots take from other engines: DMA request records of both engines, message units and event
// registration of the MIPS ring, and stream index rings. The slots reach them only through
// SlotResourceHooks, so a card's slot table can be pointed at other providers (tests do).

#include "driver/chip/core/slot_state.h"

namespace chip {

struct ChipContext;
struct MipsEventRecord;

// MIPS message ring.
MipsMessage* MipsMessageAlloc(ChipContext* context, ULONG payloadBytes);
void MipsMessageFree(ChipContext* context, MipsMessage* message);
using MipsEventHandler = void (*)(ChipContext* context, MipsEventRecord* record, ULONG reserved1,
                                  ULONG reserved2);
// 0, or -1 for an index outside 0..15.
LONG MipsEventRegister(ChipContext* context, MipsEventHandler handler, ULONG index);

// DMA descriptor engines: a free request record of the engine's pool, or null.
DmaRequest* DmaRequestAlloc(ChipContext* context);
void DmaRequestFree(ChipContext* context, DmaRequest* request);
DmaRequest* Dma2RequestAlloc(ChipContext* context);
void Dma2RequestFree(ChipContext* context, DmaRequest* request);

// Stream index rings: a ring number 0..15, or 16 when none is free.
ULONG IndexRingAlloc(ChipContext* context);
void IndexRingFree(ChipContext* context, ULONG ring);

// Firmware event handlers of the stream data path (events 12, 14 and 15), registered by SlotTableInit.
void OutputDoneEvent(ChipContext* context, MipsEventRecord* record, ULONG reserved1, ULONG reserved2);
void SlotStatusEvent(ChipContext* context, MipsEventRecord* record, ULONG reserved1, ULONG reserved2);
void InputDoneEvent(ChipContext* context, MipsEventRecord* record, ULONG reserved1, ULONG reserved2);

// Payload lengths of the units a slot prepares at layout.
inline constexpr ULONG kPortMessageBytes = 40;
inline constexpr ULONG kChannelMessageBytes = 28;

struct SlotResourceHooks {
    DmaRequest* (*dmaAlloc)(ChipContext*);
    void (*dmaFree)(ChipContext*, DmaRequest*);
    DmaRequest* (*dma2Alloc)(ChipContext*);
    void (*dma2Free)(ChipContext*, DmaRequest*);
    MipsMessage* (*messageAlloc)(ChipContext*, ULONG payloadBytes);
    void (*messageFree)(ChipContext*, MipsMessage*);
    void (*indexRingFree)(ChipContext*, ULONG ring);
    LONG (*eventRegister)(ChipContext*, MipsEventHandler, ULONG index);
};

inline constexpr SlotResourceHooks kEngineSlotResources{
    DmaRequestAlloc,  DmaRequestFree,  Dma2RequestAlloc, Dma2RequestFree,
    MipsMessageAlloc, MipsMessageFree, IndexRingFree,    MipsEventRegister,
};

}  // namespace chip
