/*
 * Checks that both textual forms parse to the same value, that formatting gives the upper-case
 * braced form, and that malformed text is refused.
 */
#include "platform/base/guid.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Guid, RoundTripsBracedAndBareForms) {
    auto g = ParseGuid("{189D9491-F9A0-485A-B060-7614B1538D00}");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Data1, 0x189D9491u);
    EXPECT_EQ(g->Data2, 0xF9A0);
    EXPECT_EQ(g->Data3, 0x485A);
    EXPECT_EQ(g->Data4[0], 0xB0);
    EXPECT_EQ(g->Data4[7], 0x00);
    EXPECT_EQ(FormatGuid(*g), "{189D9491-F9A0-485A-B060-7614B1538D00}");
    EXPECT_EQ(ParseGuid("189d9491-f9a0-485a-b060-7614b1538d00"), g);
}

TEST(Guid, RefusesMalformedText) {
    // In order: empty, one digit short, a wrong separator, a non-hex last digit, and the wrong
    // brackets at the right length.
    for (const char* bad :
         {"", "{189D9491-F9A0-485A-B060-7614B1538D0}", "{189D9491xF9A0-485A-B060-7614B1538D00}",
          "{189D9491-F9A0-485A-B060-7614B1538D0G}", "[189D9491-F9A0-485A-B060-7614B1538D00]"}) {
        EXPECT_FALSE(ParseGuid(bad)) << bad;
    }
}

}  // namespace
}  // namespace base
