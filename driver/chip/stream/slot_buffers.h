#pragma once
// The buffer sets of a stream slot: which sets a new stream takes from which host pool (by stream kind and
// create flags), where they go back when the slot is freed, and the freeing of a slot's common buffers.

#include <array>
#include <optional>

#include "driver/chip/core/chip_context.h"

namespace chip {

// The kinds of create that lay a slot out (its state bits 4, 5 and 6).
enum StreamKind : ULONG {
    kStreamKindCreateA = 16,  // HAL_CMD_STREAM_CREATE_A
    kStreamKindRouted = 32,   // HAL_CMD_STREAM_CREATE_ROUTED
    kStreamKindCreate = 64,   // HAL_CMD_STREAM_CREATE
};

// The six buffer sets of a slot.
enum class SlotSetId : UCHAR { Input0, Input1, Output0, Output1, Output2, Output3 };
inline constexpr ULONG kSlotSetCount = 6;

BufferSet& SlotSet(StreamSlot* slot, SlotSetId id);
const BufferSet& SlotSet(const StreamSlot* slot, SlotSetId id);

// One step of an attach: leave the set alone, clear it, or take `count` buffers of at least `minimumBytes`
// from `pool`.
enum class SetAction : UCHAR { Keep, Clear, Take };
struct SlotSetStep {
    SlotSetId set = SlotSetId::Input0;
    SetAction action = SetAction::Keep;
    ULONG pool = 0;
    ULONG count = 0;
    ULONG minimumBytes = 0;
};
struct SlotBufferPlan {
    std::array<SlotSetStep, kSlotSetCount> steps{};  // in the order they run
    ULONG stepCount = 0;
};

// Buffer-size floors of the plans.
inline constexpr ULONG kVideoBufferBytes = 0x10000;
inline constexpr ULONG kKindCBufferBytes = 0x100000;
inline constexpr ULONG kSmallBufferBytes = 0x8000;

// The attach plan of a stream kind for the given flags (createFlags, or routeFlags of code 16); bufferBytes
// and rawWidth size the raw video input of a routed stream. nullopt: an unknown kind, or raw input sizes
// that give no buffer.
std::optional<SlotBufferPlan> SlotBufferPlanFor(ULONG streamKind, ULONG flags, ULONG bufferBytes,
                                                ULONG rawWidth);

// Line stride of raw input buffers: the smallest 256 x 2^k not below the width; 0 when none fits 32 bits.
constexpr ULONG RawInputStride(ULONG width) {
    ULONGLONG stride = 256;
    while (stride < width) {
        stride *= 2;
    }
    return stride > 0x80000000u ? 0 : static_cast<ULONG>(stride);
}

// Takes the slot's buffer sets for a new stream (needsBuffers 1). 0, or 1 when a set could not be had or
// the kind is unknown (sets already taken stay with the slot and go back when it is freed).
LONG SlotBuffersAttach(ChipContext* context, StreamSlot* slot, ULONG streamKind);

// Gives the slot's sets back to their pools; a set whose pool is full stays in the slot for reuse. Output
// channel 3's set is never given back.
void SlotBuffersRelease(ChipContext* context, StreamSlot* slot);

// Whether a free slot's kept sets serve a new code-58 stream as they are: same createFlags, output channel
// 0's buffers of the new block's size (unless createFlags bit 7), and every set the plan would take present
// and large enough.
bool SlotKeptSetsServe(const StreamSlot* slot, ULONG createFlags, ULONG outputBufferSize);

// Frees the common buffers of the slot's six sets (input 1, output 1, input 0, output 0, output 2,
// output 3) and leaves them empty.
void SlotCommonBuffersFree(ChipContext* context, StreamSlot* slot);

}  // namespace chip
