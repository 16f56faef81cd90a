/*
 * Checks that SettingsCheckLayout leaves no layout word pointing the driver outside chip memory.
 * The tests start from the defaults, override some words, run the check against a window size and
 * look at both the corrected words and the returned mask of resets. WritesStayInside computes the
 * areas independently from the same words, so it can judge the result without relying on the
 * checker. The final test runs pairs of awkward values through both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "driver/chip/core/settings_file.h"

namespace chip {
namespace {

constexpr ULONGLONG kWindow = 0x2000000;  // 32 MiB of chip memory

using W = LayoutWord;

// Returns a reference so that a test can override a word by its enumerator.
ULONG& Word(ChipSettings& s, W w) {
    return s.*(LayoutWordOf(w).field);
}
// Widens the word to 64 bits before any sum is made. An offset of 0xFFFFFFFC plus 2112 would wrap
// to a small number in 32 bits and seem to fit.
ULONGLONG Get(const ChipSettings& s, W w) {
    return s.*(LayoutWordOf(w).field);
}

ChipSettings Defaults() {
    ChipSettings s;
    SettingsApplyDefaults(s);
    return s;
}

// What the driver does with the words, written out: every byte it may write lies inside the window and
// the areas it writes in 32-bit words start on a word boundary.
::testing::AssertionResult WritesStayInside(const ChipSettings& s, ULONGLONG window) {
    // An area may end exactly at the window, since only a sum above it fails. Alignment is asked
    // for only where the area is written in 32-bit words.
    auto inside = [&](const char* area, ULONGLONG offset, ULONGLONG length, bool aligned) {
        if (offset + length > window || (aligned && offset % 4 != 0)) {
            return ::testing::AssertionFailure() << area << " at " << offset << " + " << length;
        }
        return ::testing::AssertionSuccess();
    };
    // Each list gets half of the size word but never less than 132 descriptors of 16 bytes, which
    // is 2112. A size of 8192 gives 4096 per list; a size of 16 would give 8 and is raised to
    // 2112.
    const ULONGLONG lists = std::max<ULONGLONG>(Get(s, W::DmaDescriptListSize) / 2, 132 * 16);
    // Go by the use here and not by the names: MipsHostComEnableInterrupt is the ring's offset and
    // DmaEnableInterrupt its size. In the same way MipsComListSize places the parameter area and
    // MipsComListOffset gives its length.
    const ULONGLONG ringOffset = Get(s, W::MipsHostComEnableInterrupt);
    const ULONGLONG ringSize = Get(s, W::DmaEnableInterrupt);
    const ULONGLONG pool = Get(s, W::FbMemoryPoolSize);
    const ULONGLONG below = Get(s, W::DmaDescriptListSize) + ringSize;
    // Must come before the list of areas, which subtracts this sum from the pool size. The
    // subtraction is unsigned, so a pool that is too small would produce a huge page map length
    // instead of a negative one.
    if (pool < below) {
        return ::testing::AssertionFailure() << "page map length below 0";
    }
    for (auto r : {
             // All areas are computed before the loop looks at the first, and the first failure in
             // this order is the one reported. The page map starts where the ring ends, so it ends
             // at ring offset + pool size - list size unless its length is capped at 0x2000000.
             inside("code", Get(s, W::MipsCodeOffset), 0x100000, false),
             inside("pool", Get(s, W::FbMemoryPoolOffset), pool, false),
             inside("list 1", Get(s, W::DmaDescriptListOffset), lists, true),
             inside("list 2", Get(s, W::DmaEncryptDescriptListOffset), lists, true),
             inside("parameters", Get(s, W::MipsComListSize),
                    std::max<ULONGLONG>(Get(s, W::MipsComListOffset), 100 * 60), true),
             inside("ring", ringOffset, ringSize, true),
             inside("page map", ringOffset + ringSize, std::min<ULONGLONG>(pool - below, 0x2000000), false),
         }) {
        if (!r) {
            return r;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(SettingsLayout, DefaultsAlwaysPass) {
    // Nothing fits a window of 0, yet words at their defaults are neither changed nor reported.
    // The areas are therefore verified only for kWindow, which holds them. The last size needs
    // more than 32 bits.
    for (ULONGLONG window : {ULONGLONG{0}, ULONGLONG{0x100000}, kWindow, ULONGLONG{1} << 40}) {
        ChipSettings s = Defaults();
        EXPECT_EQ(SettingsCheckLayout(s, window), 0u) << window;
        for (const LayoutWordInfo& w : kLayoutWords) {
            EXPECT_EQ(s.*(w.field), w.defaultValue) << w.key;
        }
    }
    EXPECT_TRUE(WritesStayInside(Defaults(), kWindow));
}

// One word at a time is moved away from the defaults, so the mask must be empty or hold exactly
// that word's bit. Many rows come in pairs on either side of a limit: code at 0x1F00000 plus 1 MiB
// ends at 0x2000000 and is kept, while four bytes more is reset.
TEST(SettingsLayout, EachWordIsCheckedWithTheAreaItPlaces) {
    struct Row {
        const char* what;
        W word;
        ULONG value;
        bool kept;
    };
    // The ring row with 0xC10000 fails through the page map and not the ring itself: 0xC10000 +
    // 0x1400000 - 0x1080 is 0x200EF80, past the window. The smallest pool is the list size 0x1080
    // plus the ring size 0x15C00, which leaves a page map of length 0.
    const Row rows[] = {
        {"code offset with 1 MB left", W::MipsCodeOffset, 0x1F00000, true},
        {"code offset with less left", W::MipsCodeOffset, 0x1F00004, false},
        {"pool moved up to the end", W::FbMemoryPoolOffset, 0xC00000, true},
        {"pool moved past the end", W::FbMemoryPoolOffset, 0xC00001, false},
        {"pool larger than the window", W::FbMemoryPoolSize, 0x2000001, false},
        {"pool too small for the areas below the page map", W::FbMemoryPoolSize, 0x1080 + 0x15C00 - 1, false},
        {"pool just large enough", W::FbMemoryPoolSize, 0x1080 + 0x15C00, true},
        {"list 1 at the end", W::DmaDescriptListOffset, 0x2000000 - 2112, true},
        {"list 1 past the end", W::DmaDescriptListOffset, 0x2000000 - 2108, false},
        {"list 1 where offset + size wraps 32 bits", W::DmaDescriptListOffset, 0xFFFFFFFC, false},
        {"list 1 off a word boundary", W::DmaDescriptListOffset, 2, false},
        {"list 2 off a word boundary", W::DmaEncryptDescriptListOffset, 2113, false},
        {"list 2 past the end", W::DmaEncryptDescriptListOffset, 0x1FFFF00, false},
        {"lists twice as long", W::DmaDescriptListSize, 8192, true},
        {"short lists still hold 132 descriptors", W::DmaDescriptListSize, 16, true},
        {"lists larger than the window", W::DmaDescriptListSize, 0x4000002, false},
        {"lists that leave no page map", W::DmaDescriptListSize, 0x1400000, false},
        {"parameter area at the end", W::MipsComListSize, 0x2000000 - 6000, true},
        {"parameter area past the end", W::MipsComListSize, 0x2000000 - 5996, false},
        {"parameter area off a word boundary", W::MipsComListSize, 4226, false},
        {"parameter area smaller than its 100 blocks", W::MipsComListOffset, 60, true},
        {"parameter area larger than the window", W::MipsComListOffset, 0x2000000, false},
        {"ring larger than the pool", W::DmaEnableInterrupt, 0x1400000, false},
        {"ring of two units", W::DmaEnableInterrupt, 2 * 1392, true},
        {"ring where offset + size wraps 32 bits", W::DmaEnableInterrupt, 0xFFFFFFFF, false},
        {"ring moved up", W::MipsHostComEnableInterrupt, 0x100000, true},
        {"ring off a word boundary", W::MipsHostComEnableInterrupt, 10226, false},
        {"ring that pushes the page map out", W::MipsHostComEnableInterrupt, 0xC10000, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ChipSettings s = Defaults();
        Word(s, r.word) = r.value;
        const LayoutWordMask reset = SettingsCheckLayout(s, kWindow);
        EXPECT_EQ(reset, r.kept ? 0u : LayoutBit(r.word));
        EXPECT_EQ(Word(s, r.word), r.kept ? r.value : LayoutWordOf(r.word).defaultValue);
        // Checked for kept and reset rows alike, so a wrong expectation in the table can't hide an
        // area outside the window.
        EXPECT_TRUE(WritesStayInside(s, kWindow));
    }
}

TEST(SettingsLayout, AFailingAreaResetsItsOverriddenWordsOnly) {
    // The ring moved to 1 MB and made too large: both of its words go back; the others stay.
    ChipSettings s = Defaults();
    Word(s, W::MipsHostComEnableInterrupt) = 0x100000;
    // 0x100000 + 0x1FF0000 is 0x20F0000, beyond the window of 0x2000000. The code offset set next
    // belongs to an area that still fits.
    Word(s, W::DmaEnableInterrupt) = 0x1FF0000;
    Word(s, W::MipsCodeOffset) = 0x4000;
    EXPECT_EQ(SettingsCheckLayout(s, kWindow),
              LayoutBit(W::MipsHostComEnableInterrupt) | LayoutBit(W::DmaEnableInterrupt));
    EXPECT_EQ(s.MipsHostComEnableInterrupt, kDefaultMipsHostComEnableInterrupt);
    EXPECT_EQ(s.DmaEnableInterrupt, kDefaultDmaEnableInterrupt);
    EXPECT_EQ(s.MipsCodeOffset, 0x4000u);
    // A second pass finds nothing more.
    EXPECT_EQ(SettingsCheckLayout(s, kWindow), 0u);
}

TEST(SettingsLayout, WordsSharedByAreasAreRecheckedAfterAReset) {
    // A large pool with the ring moved up: each fits its own area, together they push the page map out of
    // the window. Putting them back re-opens the check of the pool with its default size.
    ChipSettings s = Defaults();
    // The pool would end at 0x1F00000 and the ring soon after 0x300000, but the page map would
    // reach 0x300000 + 0x1E00000 - 0x1080 = 0x20FEF80.
    Word(s, W::FbMemoryPoolSize) = 0x1E00000;
    Word(s, W::MipsHostComEnableInterrupt) = 0x300000;
    Word(s, W::FbMemoryPoolOffset) = 0x100000;
    const LayoutWordMask reset = SettingsCheckLayout(s, kWindow);
    // Single bits are tested because the result for FbMemoryPoolOffset is left open here.
    EXPECT_NE(reset & LayoutBit(W::FbMemoryPoolSize), 0u);
    EXPECT_NE(reset & LayoutBit(W::MipsHostComEnableInterrupt), 0u);
    EXPECT_TRUE(WritesStayInside(s, kWindow));
}

TEST(SettingsLayout, AWindowSmallerThanTheDefaultsKeepsTheDefaultsAndChecksTheRest) {
    constexpr ULONGLONG kSmall = 0x1000000;  // 16 MiB: the default pool does not fit
    ChipSettings s = Defaults();
    Word(s, W::MipsCodeOffset) = 0x100000;
    // This size fails and goes back to 0x1400000, which is still larger than the small window. A
    // default is the last resort, so the check stops there, and WritesStayInside is not asked. The
    // code area ends at 0x200000 and keeps its offset.
    Word(s, W::FbMemoryPoolSize) = 0x1800000;
    EXPECT_EQ(SettingsCheckLayout(s, kSmall), LayoutBit(W::FbMemoryPoolSize));
    EXPECT_EQ(s.MipsCodeOffset, 0x100000u);
    EXPECT_EQ(s.FbMemoryPoolSize, kDefaultFbMemoryPoolSize);
}

TEST(SettingsLayout, NoPairOfValuesEscapesTheWindow) {
    // Chosen around the limits: 2 breaks word alignment, 2112 and 6000 are the least lengths of a
    // list and of the parameter area, 0x1FFFFFC is the last word of the window, and the largest
    // values would wrap a 32-bit sum.
    const ULONG values[] = {0,         2,         4,         2112,       6000,       0x100000,
                            0x1F00000, 0x1FFFFFC, 0x2000000, 0x7FFFFFFF, 0xFFFFFFFC, 0xFFFFFFFF};
    for (std::size_t a = 0; a < kLayoutWordCount; ++a) {
        // Starting at a includes the pair of a word with itself. The second assignment then wins,
        // so single overrides are covered too.
        for (std::size_t b = a; b < kLayoutWordCount; ++b) {
            for (ULONG va : values) {
                for (ULONG vb : values) {
                    ChipSettings s = Defaults();
                    s.*(kLayoutWords[a].field) = va;
                    s.*(kLayoutWords[b].field) = vb;
                    // The check corrects the words in place, so the values it was given must be
                    // copied first.
                    const ChipSettings before = s;
                    const LayoutWordMask reset = SettingsCheckLayout(s, kWindow);
                    // ASSERT ends the test at the first bad pair, which keeps thousands of
                    // combinations from flooding the output.
                    ASSERT_TRUE(WritesStayInside(s, kWindow))
                        << kLayoutWords[a].key << "=" << va << " " << kLayoutWords[b].key << "=" << vb;
                    for (const LayoutWordInfo& w : kLayoutWords) {
                        // A word is either left alone or back at its default, and the answer says which.
                        const bool wasReset = (reset & LayoutBit(w.word)) != 0;
                        ASSERT_EQ(s.*(w.field), wasReset ? w.defaultValue : before.*(w.field)) << w.key;
                        // A word that already held its default must not be reported as reset, even
                        // if its area failed because of another word.
                        ASSERT_TRUE(!wasReset || before.*(w.field) != w.defaultValue) << w.key;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace chip
