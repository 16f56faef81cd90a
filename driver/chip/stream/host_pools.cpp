/*
 * Moves ready-made sets of common buffers between pool records and stream slots, so that a stream
 * start can often do without a fresh allocation. Records are filled from the start-up specs or by
 * sets given back; a take empties a record, and one that finds nothing suitable allocates
 * directly. A set changes hands by being exchanged with an empty one, so its buffers keep a single
 * owner. The pool lock covers only work on the records, while common buffers are allocated and
 * freed outside it.
 */
#include "driver/chip/stream/host_pools.h"

#include <algorithm>
#include <utility>

#include "driver/chip/core/chip_os.h"
#include "platform/base/debug_log.h"

namespace chip {
namespace {

// Indexes without a range check, so callers test the number first or walk a fixed list, and they
// hold the pool lock while using the records.
HostPool& Pool(ChipContext* c, ULONG pool) {
    return c->slots.pools[pool];
}

// The order in which pools are given back at stop.
constexpr std::array<ULONG, 7> kFreeOrder{0, 6, 2, 3, 7, 4, 8};

}  // namespace

bool BufferSetAllocate(ChipContext* c, BufferSet* set, ULONG count, ULONG bytes) {
    if (count == 0 || count > kBufferSetMax || bytes == 0) {
        return false;
    }
    // The size is stored before the first allocation because BufferSetFree needs it to give
    // buffers back when a later one fails.
    set->size = bytes;
    for (ULONG i = 0; i < count; ++i) {
        ULONG bus = 0;
        PVOID host = ChipCommonBufferAlloc(c, bytes, &bus);
        if (!host) {
            VEMBA_DEBUG("chip", "buffer set: common buffer %u of %u (0x%x bytes) not available", i, count,
                        bytes);
            BufferSetFree(c, set);
            return false;
        }
        set->bus[i] = bus;
        set->host[i] = host;
        // Counting after each success means that a failure at i = 2 leaves count at 2, and buffers
        // 0 and 1 are the ones given back.
        set->count = i + 1;
    }
    return true;
}

void BufferSetFree(ChipContext* c, BufferSet* set) {
    // Runs to kBufferSetMax rather than to count, so entries above count are wiped too; an empty
    // set frees nothing.
    for (ULONG i = 0; i < kBufferSetMax; ++i) {
        if (i < set->count && set->host[i]) {
            ChipCommonBufferFree(c, set->size, set->bus[i], set->host[i]);
        }
        set->bus[i] = 0;
        set->host[i] = nullptr;
    }
    set->size = 0;
    set->count = 0;
}

LONG HostPoolCreate(ChipContext* c, ULONG pool, const HostPoolSpec& spec) {
    if (spec.sets == 0) {
        return 0;
    }
    if (spec.bufferBytes < kHostPoolMinBufferBytes) {
        return 1;
    }
    // Refusing more sets than the pool has records keeps i inside the record array in the loop
    // below.
    if (!HostPoolExists(pool) || spec.sets > kHostPoolRecords[pool]) {
        return 1;
    }
    // The buffer number is adjusted rather than refused: 1 becomes 2, and 40 becomes 16.
    const ULONG perSet = std::clamp(spec.buffersPerSet, kBufferSetMinBuffers, kBufferSetMax);
    for (ULONG i = 0; i < spec.sets; ++i) {
        BufferSet made;
        if (!BufferSetAllocate(c, &made, perSet, spec.bufferBytes)) {
            // A part-made set would hand a stream fewer buffers than it can run with: it is given back.
            return 1;
        }
        BufferSet previous;
        {
            SpinLockGuard lock(c->slots.poolLock);
            previous = std::exchange(Pool(c, pool).records[i], made);
        }
        // A pool made again replaces its sets instead of losing them.
        BufferSetFree(c, &previous);
    }
    return 0;
}

NTSTATUS HostPoolsCreateFromSpecs(ChipContext* c, const HostPoolSpec* specs) {
    if (!specs) {
        return STATUS_SUCCESS;
    }
    HostPoolSpec doubled = specs[4];
    // In 32 bits, 0x80000000 sets doubled would wrap to 0 and count as nothing to do; capped at
    // 0xFFFFFFFF, the request is refused instead.
    doubled.sets = static_cast<ULONG>(std::min<ULONGLONG>(ULONGLONG(doubled.sets) * 2, 0xFFFFFFFFu));
    // Pools 6, 7 and 8 get no sets here; HostPoolGive can fill them later. A failure ends the
    // loop, and pools already made stay.
    const std::pair<ULONG, HostPoolSpec> plan[] = {{0, specs[0]}, {2, specs[2]}, {3, specs[3]}, {4, doubled}};
    for (const auto& [pool, spec] : plan) {
        if (HostPoolCreate(c, pool, spec) != 0) {
            VEMBA_DEBUG("chip", "host pool %u: %u sets of %u x 0x%x bytes not made", pool, spec.sets,
                        spec.buffersPerSet, spec.bufferBytes);
            return STATUS_UNSUCCESSFUL;
        }
    }
    return STATUS_SUCCESS;
}

void HostPoolsFree(ChipContext* c) {
    for (ULONG pool : kFreeOrder) {
        for (ULONG i = 0; i < kHostPoolRecords[pool]; ++i) {
            BufferSet set;
            {
                SpinLockGuard lock(c->slots.poolLock);
                set = std::exchange(Pool(c, pool).records[i], BufferSet{});
            }
            // Cleared as well as freed, so no later take can hand out buffers that are gone.
            BufferSetFree(c, &set);
        }
    }
}

LONG HostPoolTake(ChipContext* c, BufferSet* destination, ULONG count, ULONG pool, ULONG minimumBytes) {
    if (pool >= kHostPoolCount) {
        return 1;
    }
    // The destination is a slot's set; anything it still holds is given back rather than lost.
    BufferSetFree(c, destination);
    {
        SpinLockGuard lock(c->slots.poolLock);
        // First fit in record order, not best fit: a 0x20000 set ahead of a 0x10000 one is taken
        // for a minimum of 0x10000. The buffer count is not compared, since `count` shapes only a
        // newly made set.
        for (ULONG i = 0; i < kHostPoolRecords[pool]; ++i) {
            BufferSet& record = Pool(c, pool).records[i];
            if (!record.Empty() && record.size >= minimumBytes) {
                *destination = std::exchange(record, BufferSet{});
                return 0;
            }
        }
    }
    return BufferSetAllocate(c, destination, count, minimumBytes) ? 0 : 1;
}

bool HostPoolGive(ChipContext* c, BufferSet* set, ULONG pool) {
    if (!HostPoolExists(pool) || set->Empty()) {
        return false;
    }
    SpinLockGuard lock(c->slots.poolLock);
    for (ULONG i = 0; i < kHostPoolRecords[pool]; ++i) {
        BufferSet& record = Pool(c, pool).records[i];
        if (record.Empty()) {
            // The exchange leaves the caller's set empty, so the slot cannot free or use buffers
            // the pool now owns.
            record = std::exchange(*set, BufferSet{});
            return true;
        }
    }
    return false;
}

ULONG HostPoolSetCount(ChipContext* c, ULONG pool) {
    if (!HostPoolExists(pool)) {
        return 0;
    }
    SpinLockGuard lock(c->slots.poolLock);
    const auto& records = Pool(c, pool).records;
    return static_cast<ULONG>(std::count_if(records.begin(), records.begin() + kHostPoolRecords[pool],
                                            [](const BufferSet& s) { return !s.Empty(); }));
}

}  // namespace chip
