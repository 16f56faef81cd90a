#pragma once
// Host pools: ready sets of host common buffers, made at device start and chip initialisation, from which
// stream slots take their buffer sets and to which they give them back. Pools 0, 2, 3, 4, 6, 7 and 8 exist;
// all share the pool lock of the slot table.

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"

namespace chip {

// Input of HostPoolCreate: three words.
struct HostPoolSpec {
    ULONG sets = 0;
    ULONG buffersPerSet = 0;
    ULONG bufferBytes = 0;
};
static_assert(sizeof(HostPoolSpec) == 12);

// ChipInit takes five pool descriptions; the second is not used.
inline constexpr ULONG kHostPoolSpecCount = 5;
inline constexpr ULONG kHostPoolMinBufferBytes = 8192;
inline constexpr ULONG kBufferSetMinBuffers = 2;

// Whether a pool number names a pool (1 and 5 do not).
constexpr bool HostPoolExists(ULONG pool) {
    return pool < kHostPoolCount && kHostPoolRecords[pool] != 0;
}

// Fills records 0..sets-1 of the pool with sets of buffersPerSet (2..16) buffers. 0 on success or when there
// is nothing to do; 1 for a bad pool description (nothing changed) or when common buffers run out (the sets
// made before stay; the set being made is given back).
LONG HostPoolCreate(ChipContext* context, ULONG pool, const HostPoolSpec& spec);

// Moves the pool's first set whose buffers hold at least minimumBytes into destination, or makes a new set
// of `count` buffers of minimumBytes. 0 when destination holds a set, 1 when none could be had.
LONG HostPoolTake(ChipContext* context, BufferSet* destination, ULONG count, ULONG pool, ULONG minimumBytes);

// Moves a set into the pool's first empty record; false (the set stays where it is) when the pool is full.
bool HostPoolGive(ChipContext* context, BufferSet* set, ULONG pool);

// Sets held by a pool.
ULONG HostPoolSetCount(ChipContext* context, ULONG pool);

// Makes `count` buffers of `bytes` each; on a failure gives back the ones made. The set must be empty.
bool BufferSetAllocate(ChipContext* context, BufferSet* set, ULONG count, ULONG bytes);
// Frees every buffer of a set and leaves it empty.
void BufferSetFree(ChipContext* context, BufferSet* set);

}  // namespace chip
