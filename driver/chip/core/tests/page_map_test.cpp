#include <gtest/gtest.h>

#include "driver/chip/core/page_map.h"
#include "driver/chip/testing/chip_fixture.h"

namespace chip::testing {
namespace {

class PageMapTest : public ChipFixture {
  protected:
    ULONG_PTR base = 0x100000;
    std::vector<ULONG> Runs(ULONG n) {
        std::vector<ULONG> r;
        for (ULONG i = 0; i < n; ++i) {
            r.push_back(ctx->pageMap.entries[i].run);
        }
        return r;
    }
};

TEST_F(PageMapTest, DefaultLayoutHolds5096Pages) {
    // Offset 10224 + 89088 from a page-aligned window, 0x1400000 - 4224 - 89088 bytes long.
    ASSERT_EQ(PageMapInit(ctx, base + 99312, 20878208), 1);
    EXPECT_EQ(ctx->pageMap.pages, 5096u);
    EXPECT_EQ(ctx->pageMap.base % 4096, 0u);
    EXPECT_GT(ctx->pageMap.base, base + 99312 - 4096);
    EXPECT_EQ(PageMapInit(ctx, base + 1, 4000), -1);
    EXPECT_EQ(ctx->pageMap.base, 0u);
    EXPECT_EQ(PageAlloc(ctx, 1), 0u);
}

TEST_F(PageMapTest, AllocationsRoundToPagesAndFreeRestoresRuns) {
    ASSERT_EQ(PageMapInit(ctx, base, 8 * 4096), 1);
    ULONG_PTR one = PageAlloc(ctx, 1);
    ULONG_PTR two = PageAlloc(ctx, 4097);
    EXPECT_EQ(one, base);
    EXPECT_EQ(two, base + 4096);
    EXPECT_EQ(Runs(4), (std::vector<ULONG>{1, 2, 1, 5}));
    EXPECT_EQ(PageAlloc(ctx, 6 * 4096), 0u);  // larger than every free stretch: nothing changes
    EXPECT_EQ(Runs(4), (std::vector<ULONG>{1, 2, 1, 5}));
    EXPECT_TRUE(PageFree(ctx, two));
    EXPECT_TRUE(PageFree(ctx, one));
    EXPECT_EQ(Runs(8), (std::vector<ULONG>{8, 7, 6, 5, 4, 3, 2, 1}));
    // Stretches freed apart still serve one allocation.
    EXPECT_EQ(PageAlloc(ctx, 8 * 4096), base);
}

TEST_F(PageMapTest, FreeRefusesAddressesThatDoNotStartAnAllocation) {
    ASSERT_EQ(PageMapInit(ctx, base, 8 * 4096), 1);
    ULONG_PTR three = PageAlloc(ctx, 3 * 4096);
    EXPECT_FALSE(PageFree(ctx, base - 4096));                  // before the map
    EXPECT_FALSE(PageFree(ctx, base + 8 * 4096));              // past the map
    EXPECT_FALSE(PageFree(ctx, base + (ULONG_PTR{1} << 56)));  // far past every entry the map has
    EXPECT_FALSE(PageFree(ctx, three + 4096));                 // middle of an allocation
    EXPECT_FALSE(PageFree(ctx, three + 10));                   // not a page start
    EXPECT_FALSE(PageFree(ctx, base + 5 * 4096));              // a free page
    EXPECT_EQ(Runs(3), (std::vector<ULONG>{3, 2, 1}));
    EXPECT_TRUE(PageFree(ctx, three));
}

}  // namespace
}  // namespace chip::testing
