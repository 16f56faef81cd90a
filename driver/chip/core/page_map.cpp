/*
 * Keeps a first-fit page allocator in a fixed table inside the chip context, one entry per page.
 * PageMapInit must succeed first; until then a base of 0 makes allocating and freeing refuse.
 * Allocation marks pages used with a countdown to the allocation's end, and freeing reads its
 * length back from that countdown. No lock is taken here, so callers serialise their calls.
 */
#include "driver/chip/core/page_map.h"

#include <algorithm>

#include "driver/chip/core/chip_context.h"

namespace chip {

LONG PageMapInit(ChipContext* context, ULONG_PTR start, ULONG length) {
    PageMap& map = context->pageMap;
    length = std::min(length, kPageMapMaxBytes);
    for (auto& e : map.entries) {
        e = PageMapEntry{};
    }
    const ULONG_PTR rounded = (start + kChipPageBytes - 1) & ~ULONG_PTR(kChipPageBytes - 1);
    const ULONG_PTR end = start + length;
    // The start is rounded up and a partial last page dropped: start 0x1800 with length 0x3000
    // gives a base of 0x2000, an end of 0x4800 and 2 pages.
    const ULONG pages =
        rounded < end
            ? static_cast<ULONG>(std::min<ULONG_PTR>((end - rounded) / kChipPageBytes, kPageMapPages))
            : 0;
    if (pages == 0) {
        map.base = 0;
        map.bytes = 0;
        map.pages = 0;
        return -1;
    }
    map.base = rounded;
    map.bytes = length;
    map.pages = pages;
    for (ULONG i = 0; i < pages; ++i) {
        map.entries[i] = {rounded + ULONG_PTR(kChipPageBytes) * i, kPageFree, pages - i};
    }
    return 1;
}

ULONG_PTR PageAlloc(ChipContext* context, ULONG bytes) {
    PageMap& map = context->pageMap;
    // Widened to 64 bits so that a size near 4 GB cannot wrap to a small page count; 4097 bytes
    // need 2 pages.
    const ULONG needed = static_cast<ULONG>((ULONGLONG(bytes) + kChipPageBytes - 1) / kChipPageBytes);
    if (map.base == 0 || needed == 0 || needed > map.pages) {
        return 0;
    }
    ULONG i = 0;
    while (i < map.pages) {
        const PageMapEntry& e = map.entries[i];
        if (e.state == kPageUsed) {
            i += std::max<ULONG>(e.run, 1);
            continue;
        }
        // Count the free stretch from here; stretches freed apart are joined.
        ULONG free = 0;
        // Counts by state, not by run, because PageFree leaves the runs of free pages before it
        // unchanged, so they may be too short.
        while (i + free < map.pages && map.entries[i + free].state == kPageFree && free < needed) {
            ++free;
        }
        if (free >= needed) {
            for (ULONG k = 0; k < needed; ++k) {
                map.entries[i + k].state = kPageUsed;
                // A three-page allocation gets runs 3, 2, 1.
                map.entries[i + k].run = needed - k;
            }
            return map.entries[i].address;
        }
        i += free;
    }
    return 0;
}

bool PageFree(ChipContext* context, ULONG_PTR address) {
    PageMap& map = context->pageMap;
    if (map.base == 0 || address < map.base || (address - map.base) % kChipPageBytes != 0) {
        return false;
    }
    const ULONG_PTR index = (address - map.base) / kChipPageBytes;
    if (index >= map.pages) {
        return false;
    }
    // An inner page is recognised by a used predecessor whose run is one higher. A neighbouring
    // allocation ends with run 1, so it cannot be mistaken for that.
    PageMapEntry& first = map.entries[index];
    // Only the first page of an allocation holds the allocation's whole length as its run.
    if (first.address != address || first.state != kPageUsed ||
        (index > 0 && map.entries[index - 1].state == kPageUsed &&
         map.entries[index - 1].run == first.run + 1)) {
        return false;
    }
    const ULONG count = first.run;
    const ULONG after = static_cast<ULONG>(index) + count;
    ULONG tail = (after < map.pages && map.entries[after].state == kPageFree) ? map.entries[after].run : 0;
    // Walks backwards so the runs continue those of the free stretch behind: 2 pages before a run
    // of 5 become 7 and 6.
    for (ULONG k = count; k > 0; --k) {
        PageMapEntry& e = map.entries[index + k - 1];
        e.state = kPageFree;
        e.run = ++tail;
    }
    return true;
}

}  // namespace chip
