/*
 * Converts the chip-memory layout between settings words and ChipMemoryLayout, and places the
 * firmware's areas inside a region given by the chip. ChipMemoryLayoutFromRegion takes sizes from
 * the configured layout and computes new offsets, which ChipMemoryLayoutStore can then write back
 * to the settings. Nothing here touches chip memory; callers use the results to decide where they
 * may write.
 */
#include "driver/chip/boot/firmware_layout.h"

#include <algorithm>

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/settings_file.h"
#include "platform/base/debug_log.h"

namespace chip {

namespace {

// Rounds up to a multiple of a, which must not be 0: 0x1234 with 0x1000 gives 0x2000, and 0x2000
// stays.
constexpr ULONGLONG AlignUp(ULONGLONG v, ULONGLONG a) {
    return (v + a - 1) / a * a;
}

struct Area {
    const char* name;
    ULONGLONG offset;
    ULONGLONG bytes;
};

}  // namespace

// The pairing of keys and fields must stay the mirror of ChipMemoryLayoutStore, or a layout
// changes on its way through the settings.
ChipMemoryLayout ChipMemoryLayoutFromSettings(const ChipSettings& s) {
    ChipMemoryLayout l;
    l.MipsCodeOffset = s.MipsCodeOffset;
    l.FbMemoryPoolOffset = s.FbMemoryPoolOffset;
    l.FbMemoryPoolSize = s.FbMemoryPoolSize;
    l.DmaDescriptListSize = s.DmaDescriptListSize;
    l.DmaDescriptListOffset = s.DmaDescriptListOffset;
    l.DmaEncryptDescriptListOffset = s.DmaEncryptDescriptListOffset;
    l.Dma2ParamAreaOffset = s.MipsComListSize;
    l.Dma2ParamAreaSize = s.MipsComListOffset;
    l.MipsRingSize = s.DmaEnableInterrupt;
    l.MipsRingOffset = s.MipsHostComEnableInterrupt;
    return l;
}

void ChipMemoryLayoutStore(const ChipMemoryLayout& l, ChipSettings& s) {
    s.FbMemoryPoolOffset = l.FbMemoryPoolOffset;
    s.FbMemoryPoolSize = l.FbMemoryPoolSize;
    s.DmaDescriptListSize = l.DmaDescriptListSize;
    s.DmaDescriptListOffset = l.DmaDescriptListOffset;
    s.DmaEncryptDescriptListOffset = l.DmaEncryptDescriptListOffset;
    s.MipsComListSize = l.Dma2ParamAreaOffset;
    s.MipsComListOffset = l.Dma2ParamAreaSize;
    s.DmaEnableInterrupt = l.MipsRingSize;
    s.MipsHostComEnableInterrupt = l.MipsRingOffset;
}

std::optional<ChipMemoryLayout> ChipMemoryLayoutFromRegion(const ChipMemoryLayout& configured, ULONG offset,
                                                           ULONG size, ULONGLONG windowBytes) {
    // Summed in 64 bits, so a large offset plus size cannot wrap to a small end and pass the
    // check.
    const ULONGLONG end = ULONGLONG(offset) + size;
    if (offset % 4 != 0 || end > windowBytes) {
        VEMBA_DEBUG("firmware", "region 0x%x + 0x%x lies outside the 0x%llx-byte window", offset, size,
                    static_cast<unsigned long long>(windowBytes));
        return std::nullopt;
    }
    const ULONGLONG half = configured.DmaDescriptListSize / 2;
    // Worst-case lengths serve the fit check alone; the offsets follow the configured sizes. For a
    // region at 0x100000 with lists of 0x8000, parameters of 0x1000 and a ring of 0x800, the
    // second list is at 0x104000, the parameters at 0x108000, the ring at 0x109000, and the pool
    // at the next chip page boundary from 0x109800.
    const ULONGLONG listBytes = std::max<ULONGLONG>(half, kDescriptorListMaxBytes);
    const ULONGLONG paramOffset = ULONGLONG(offset) + configured.DmaDescriptListSize;
    const ULONGLONG paramBytes = std::max<ULONGLONG>(configured.Dma2ParamAreaSize, kParamAreaMinBytes);
    const ULONGLONG ringOffset = paramOffset + configured.Dma2ParamAreaSize;
    const ULONGLONG poolOffset = AlignUp(ringOffset + configured.MipsRingSize, kChipPageBytes);
    const Area areas[] = {
        {"descriptor list 1", offset, listBytes},
        {"descriptor list 2", offset + half, listBytes},
        {"parameter area", paramOffset, paramBytes},
        {"message ring", ringOffset, configured.MipsRingSize},
        {"host pool", poolOffset, 0},
    };
    // Alignment is tested per area because an odd configured size shifts those behind it. The pool
    // entry has 0 bytes, so an empty pool is accepted, and its check keeps end - poolOffset from
    // going below zero.
    for (const Area& a : areas) {
        if (a.offset % 4 != 0 || a.offset + a.bytes > end) {
            VEMBA_DEBUG("firmware", "%s at 0x%llx (0x%llx bytes) does not fit the region 0x%x + 0x%x", a.name,
                        static_cast<unsigned long long>(a.offset), static_cast<unsigned long long>(a.bytes),
                        offset, size);
            return std::nullopt;
        }
    }
    ChipMemoryLayout l = configured;
    l.DmaDescriptListOffset = offset;
    l.DmaEncryptDescriptListOffset = static_cast<ULONG>(offset + half);
    l.Dma2ParamAreaOffset = static_cast<ULONG>(paramOffset);
    l.MipsRingOffset = static_cast<ULONG>(ringOffset);
    l.FbMemoryPoolOffset = static_cast<ULONG>(poolOffset);
    l.FbMemoryPoolSize = static_cast<ULONG>(end - poolOffset);
    return l;
}

// An empty range passes up to the very end of the window; a card without a window holds nothing.
bool ChipWindowHolds(const ChipContext* c, ULONGLONG offset, ULONGLONG bytes) {
    return c->frameBuffer != nullptr && offset % 4 == 0 && offset + bytes <= c->frameBufferLength;
}

}  // namespace chip
