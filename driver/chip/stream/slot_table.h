#pragma once
// Stream slots: the driver's half of each firmware stream. A table of 16 slots with a free list and an
// active list, handles that name a slot and its life, the layout of a slot's ports and channels with the
// resources they take from other engines, and the queue nodes of the blocks waiting on them.
//
// Locks: a slot's lock, then the table lock, then the pool lock; a slot lock is never taken while the table
// lock is held. Handlers hold no slot lock across a block completion.

#include <array>

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"
#include "driver/chip/core/stream_blocks.h"
#include "driver/chip/stream/slot_resources.h"

namespace chip {

// Bits of StreamSlot::state.
namespace slot_state {
inline constexpr ULONG kActive = 1u << 0;
inline constexpr ULONG kClosing = 1u << 1;
inline constexpr ULONG kClosed = 1u << 2;
inline constexpr ULONG kMadeByCreateA = 1u << 4;
inline constexpr ULONG kMadeByRouted = 1u << 5;
inline constexpr ULONG kMadeByCreate = 1u << 6;
inline constexpr ULONG kInput0 = 1u << 8;
inline constexpr ULONG kInput1 = 1u << 9;
inline constexpr ULONG kOutput0 = 1u << 10;
inline constexpr ULONG kOutput1 = 1u << 11;
inline constexpr ULONG kAborted = 1u << 12;
inline constexpr ULONG kOutput2 = 1u << 13;
inline constexpr ULONG kOutput3 = 1u << 14;
}  // namespace slot_state

// Ports and channels of a slot as one name space.
enum class SlotEndpoint : UCHAR { Output0, Output1, Output2, Output3, Input0, Input1 };

// The resources one endpoint takes at layout: its state bit, and the resource bits of its first-engine
// request, second-engine request and message unit.
struct SlotEndpointResources {
    SlotEndpoint endpoint;
    ULONG stateBit;
    ULONG dmaBit;
    ULONG dma2Bit;
    ULONG messageBit;
    ULONG messageBytes;
};

// In the order the layout takes them.
inline constexpr std::array<SlotEndpointResources, 6> kSlotLayoutOrder{{
    {SlotEndpoint::Output1, slot_state::kOutput1, 1u << 5, 1u << 9, 1u << 15, kChannelMessageBytes},
    {SlotEndpoint::Input1, slot_state::kInput1, 1u << 7, 1u << 11, 1u << 13, kPortMessageBytes},
    {SlotEndpoint::Output0, slot_state::kOutput0, 1u << 4, 1u << 8, 1u << 14, kChannelMessageBytes},
    {SlotEndpoint::Input0, slot_state::kInput0, 1u << 6, 1u << 10, 1u << 12, kPortMessageBytes},
    {SlotEndpoint::Output2, slot_state::kOutput2, 1u << 16, 1u << 17, 1u << 18, kChannelMessageBytes},
    {SlotEndpoint::Output3, slot_state::kOutput3, 1u << 19, 1u << 20, 1u << 21, kChannelMessageBytes},
}};

// Resource bits of the index rings of output channels 0 and 1 (code 15 only).
inline constexpr ULONG kResourceIndexRing0 = 1u << 0;
inline constexpr ULONG kResourceIndexRing1 = 1u << 1;

enum class SlotResourceKind : UCHAR { IndexRing, DmaRequest, Dma2Request, Message };
struct SlotResourceBit {
    ULONG bit;
    SlotEndpoint endpoint;
    SlotResourceKind kind;
};

// The order SlotResourcesRelease gives resources back in.
inline constexpr std::array<SlotResourceBit, 20> kSlotResourceReleaseOrder{{
    {0, SlotEndpoint::Output0, SlotResourceKind::IndexRing},
    {1, SlotEndpoint::Output1, SlotResourceKind::IndexRing},
    {5, SlotEndpoint::Output1, SlotResourceKind::DmaRequest},
    {9, SlotEndpoint::Output1, SlotResourceKind::Dma2Request},
    {7, SlotEndpoint::Input1, SlotResourceKind::DmaRequest},
    {11, SlotEndpoint::Input1, SlotResourceKind::Dma2Request},
    {4, SlotEndpoint::Output0, SlotResourceKind::DmaRequest},
    {8, SlotEndpoint::Output0, SlotResourceKind::Dma2Request},
    {6, SlotEndpoint::Input0, SlotResourceKind::DmaRequest},
    {10, SlotEndpoint::Input0, SlotResourceKind::Dma2Request},
    {13, SlotEndpoint::Input1, SlotResourceKind::Message},
    {12, SlotEndpoint::Input0, SlotResourceKind::Message},
    {15, SlotEndpoint::Output1, SlotResourceKind::Message},
    {14, SlotEndpoint::Output0, SlotResourceKind::Message},
    {16, SlotEndpoint::Output2, SlotResourceKind::DmaRequest},
    {17, SlotEndpoint::Output2, SlotResourceKind::Dma2Request},
    {18, SlotEndpoint::Output2, SlotResourceKind::Message},
    {19, SlotEndpoint::Output3, SlotResourceKind::DmaRequest},
    {20, SlotEndpoint::Output3, SlotResourceKind::Dma2Request},
    {21, SlotEndpoint::Output3, SlotResourceKind::Message},
}};

// Handles. A handle names a slot and one life of it: bits 0-3 the slot index, bits 4-7 the tag 5, bits 8-31
// the slot's generation (never 0), which changes whenever the slot is freed or the table is set up again. So
// 0, small numbers, addresses and every handle of a freed slot are refused.
inline constexpr StreamHandle kNoStreamHandle = 0;
inline constexpr ULONG kHandleTag = 0x50;
inline constexpr ULONG kGenerationMask = 0xFFFFFF;
constexpr StreamHandle MakeStreamHandle(ULONG index, ULONG generation) {
    return (generation & kGenerationMask) << 8 | kHandleTag | (index & 0xF);
}
StreamHandle SlotHandle(const StreamSlot* slot);

// What a handle must name to be accepted.
enum class SlotCheck : UCHAR {
    Active,     // active, neither closing nor closed: every command handler
    Allocated,  // any life stage until freed: firmware events and the watchdog pass
};

// Takes the lock of the slot a handle names. Returns the slot with its lock held (the previous level in
// *savedLevel) when the handle is current and the slot passes the check; null, without the lock, for stale,
// forged or out-of-range handles.
StreamSlot* SlotLockIfValid(ChipContext* context, StreamHandle handle, KIRQL* savedLevel,
                            SlotCheck check = SlotCheck::Active);
void SlotLock(ChipContext* context, StreamSlot* slot, KIRQL* savedLevel);
void SlotUnlock(ChipContext* context, StreamSlot* slot, KIRQL savedLevel);

// Holds a slot's lock for a scope; adopts one SlotLockIfValid handed over.
class SlotLockHold {
  public:
    SlotLockHold(ChipContext* context, StreamSlot* slot) : context_(context), slot_(slot) {
        SlotLock(context_, slot_, &saved_);
    }
    SlotLockHold(ChipContext* context, StreamSlot* slot, KIRQL adoptedLevel)
        : context_(context), slot_(slot), saved_(adoptedLevel) {}
    ~SlotLockHold() { Release(); }
    SlotLockHold(const SlotLockHold&) = delete;
    SlotLockHold& operator=(const SlotLockHold&) = delete;
    void Release() {
        if (slot_) {
            SlotUnlock(context_, slot_, saved_);
            slot_ = nullptr;
        }
    }

  private:
    ChipContext* context_;
    StreamSlot* slot_;
    KIRQL saved_ = 0;
};

// Table. SlotTableInit (after each good firmware start) sets every slot free in index order and registers
// the stream events; a slot's lock and identity survive it.
void SlotTableInit(ChipContext* context);
void SlotTableCommonBuffersFree(ChipContext* context);

// A free slot (codes 15 and 16) with signature set, state 0 and needsBuffers 1; null when none is free.
StreamSlot* SlotAlloc(ChipContext* context);
// A free slot for code 58, preferring one whose kept buffer sets serve the block as they are
// (needsBuffers 0); null when none is free.
StreamSlot* SlotAllocForCreate(ChipContext* context, const StreamCreateBlock* block);
// Takes the slot off the active list, ends its handle, gives back whatever resources it still holds, puts it
// on the free list and its buffer sets back into the pools. A slot that is already free is left alone.
void SlotFree(ChipContext* context, StreamSlot* slot);

// Adds the slot to / takes it off the active list and sets / clears state bit 0. The Locked forms are for a
// caller that holds the slot's lock.
void SlotActivate(ChipContext* context, StreamSlot* slot);
void SlotDeactivate(ChipContext* context, StreamSlot* slot);
void SlotActivateLocked(ChipContext* context, StreamSlot* slot);
void SlotDeactivateLocked(ChipContext* context, StreamSlot* slot);

// Lays out descriptors, ready lists and buffer sets and takes the resources of every port and channel in
// use (state bits set by the create). 1, or 0 when a resource is missing: the caller then gives back what
// was taken with SlotResourcesRelease.
LONG SlotLayout(ChipContext* context, StreamSlot* slot);
// Gives back each resource whose bit is set, once, then frees `message` when it is not null.
void SlotResourcesRelease(ChipContext* context, StreamSlot* slot, MipsMessage* message);

// Queue nodes: a free node of the slot (slot lock held), or null when every node is in use.
SlotNode* SlotNodeAlloc(StreamSlot* slot);
// Ends a queued block: drops its caller mapping, gives the node back, sets the status and completes the
// block. Called without the slot lock.
void SlotNodeComplete(ChipContext* context, SlotNode* node, LONG status);

// The endpoint records of a slot.
InputPort& SlotPort(StreamSlot* slot, ULONG port);
OutputChannel& SlotChannel(StreamSlot* slot, ULONG channel);

// The watchdog's pass over the active slots works on handles copied under the table lock, so a slot that is
// closed and freed meanwhile is simply refused by SlotLockIfValid. Only one pass runs at a time.
struct SlotSnapshot {
    std::array<StreamHandle, kSlotCount> handles{};
    ULONG count = 0;
};
// false when another pass is running (nothing copied).
bool SlotPollBegin(ChipContext* context, SlotSnapshot* snapshot);
void SlotPollEnd(ChipContext* context);
// Waits for a pass that runs and keeps every later one from starting, until the table is set up again.
void SlotPollHold(ChipContext* context);

// The providers of per-slot resources this card uses.
const SlotResourceHooks& SlotResources(const ChipContext* context);

}  // namespace chip
