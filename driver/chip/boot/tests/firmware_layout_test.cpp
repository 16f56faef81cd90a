// The layout of the firmware's areas from the region the chip reports.
#include <gtest/gtest.h>

#include "driver/chip/boot/firmware_layout.h"
#include "driver/chip/core/settings_file.h"

namespace chip::testing {
namespace {

// Checks the arithmetic that places the firmware's areas in chip memory, without a card. Settings
// words are turned into a layout and back, and a layout is then derived from a region's offset and
// size and the length of the window. The tests start from the default settings: the sizes are kept
// from that base layout, while the offsets are computed anew from the region.
ChipMemoryLayout Defaults() {
    ChipSettings s;
    SettingsApplyDefaults(s);
    return ChipMemoryLayoutFromSettings(s);
}

TEST(FirmwareLayout, TheSettingsKeysMapToTheirWords) {
    // The defaults lie end to end: the parameter area ends at 4224 + 6000 = 10224, where the ring
    // starts.
    const ChipMemoryLayout l = Defaults();
    EXPECT_EQ(l.Dma2ParamAreaOffset, 4224u);
    EXPECT_EQ(l.Dma2ParamAreaSize, 6000u);
    EXPECT_EQ(l.MipsRingSize, 89088u);
    EXPECT_EQ(l.MipsRingOffset, 10224u);

    ChipSettings s;
    ChipMemoryLayout moved = l;
    moved.MipsRingOffset = 0x123400;
    moved.FbMemoryPoolSize = 77;
    ChipMemoryLayoutStore(moved, s);
    EXPECT_EQ(s.MipsHostComEnableInterrupt, 0x123400u);
    EXPECT_EQ(s.FbMemoryPoolSize, 77u);
    EXPECT_EQ(ChipMemoryLayoutFromSettings(s).MipsRingOffset, 0x123400u);
}

TEST(FirmwareLayout, AreasFollowTheRegionInOrder) {
    // The region ends exactly at the window's end, 0xF0000 + 0x1F10000 = 0x2000000, which is still
    // accepted.
    const auto l = ChipMemoryLayoutFromRegion(Defaults(), 0xF0000, 0x1F10000, 0x2000000);
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(l->DmaDescriptListOffset, 0xF0000u);
    EXPECT_EQ(l->DmaEncryptDescriptListOffset, 0xF0000u + 2112);
    EXPECT_EQ(l->Dma2ParamAreaOffset, 0xF0000u + 4224);
    EXPECT_EQ(l->MipsRingOffset, 0xF0000u + 10224);
    EXPECT_EQ(l->FbMemoryPoolOffset, 0x109000u);  // 0xF0000 + 99312, up to the next page
    EXPECT_EQ(l->FbMemoryPoolSize, 0x2000000u - 0x109000u);
    EXPECT_EQ(l->MipsRingSize, 89088u);
}

TEST(FirmwareLayout, RegionsTheWindowOrTheAreasRefuse) {
    const ChipMemoryLayout d = Defaults();
    ChipMemoryLayout hugeRing = d;
    // Added in 32 bits, 10224 + 0xFFFFFFF0 wraps to 10208 and would seem to fit, so the size check
    // must not wrap.
    hugeRing.MipsRingSize = 0xFFFFFFF0;
    const struct {
        const char* name;
        ChipMemoryLayout base;
        ULONG offset;
        ULONG size;
        bool fits;
    } cases[] = {
        {"ring and an empty pool", d, 0x10000, 0x19000, true},
        {"one byte short", d, 0x10000, 10224 + 89088 - 1, false},
        {"past the window", d, 0x10000, 0x100000, false},
        {"wrapping", d, 0xFFFFF000, 0x2000, false},
        {"unaligned", d, 0x10001, 0x80000, false},
        {"ring larger than anything", hugeRing, 0x10000, 0xF0000, false},
    };
    for (const auto& c : cases) {
        // The window is 0x100000 bytes long. In the first case the ring ends at 0x10000 + 99312 =
        // 0x283F0, the pool starts at the next page, 0x29000, and the region ends there too: a
        // pool of size 0 is allowed.
        EXPECT_EQ(ChipMemoryLayoutFromRegion(c.base, c.offset, c.size, 0x100000).has_value(), c.fits)
            << c.name;
    }
}

}  // namespace
}  // namespace chip::testing
