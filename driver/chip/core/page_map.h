#pragma once
// A pool of chip memory handed out in 4 KB pages (first fit), laid out over the range the firmware's areas
// leave free.

#include <array>

#include "platform/base/types.h"

namespace chip {

struct ChipContext;

inline constexpr ULONG kPageMapPages = 8192;
inline constexpr ULONG kPageMapMaxBytes = 0x2000000;
inline constexpr ULONG kChipPageBytes = 4096;

enum PageState : ULONG { kPageFree = 1, kPageUsed = 2, kPageAbsent = 3 };

struct PageMapEntry {
    ULONG_PTR address = 0;
    ULONG state = kPageAbsent;
    // Free: free pages from here to the end of the stretch. Used: pages from here to the allocation's end.
    ULONG run = 0;
};

struct PageMap {
    ULONG_PTR base = 0;
    ULONG bytes = 0;
    ULONG pages = 0;
    std::array<PageMapEntry, kPageMapPages> entries{};
};

// 1, or -1 when the range holds no whole page.
LONG PageMapInit(ChipContext* context, ULONG_PTR start, ULONG length);
// Address of the first page, or 0.
ULONG_PTR PageAlloc(ChipContext* context, ULONG bytes);
// Anything but the first page of an allocation is refused (false).
bool PageFree(ChipContext* context, ULONG_PTR address);

}  // namespace chip
