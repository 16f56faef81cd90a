// Which member the boot runs for a chip identifier.

#include <gtest/gtest.h>

#include <string>

#include "driver/bringup/boot_script.h"

namespace bringup {
namespace {

// Runs a table of chip identifiers through BootScriptSelect and checks the name and the function
// of the member that comes back. An identifier without a script must give an empty result, not the
// default member: the table expects the default for 63 but nothing for 64.
TEST(BootScriptSelect, MemberByChipIdentifier) {
    struct Case {
        ULONG chipId;
        const char* name;  // nullptr: no script
        BootScriptFn run;
    };
    // Neighbours need not share a member: 50 goes with 52 and 51 with 53, and 0x1000036 runs the
    // script of 0x1000033 while 0x1000034 has none.
    const Case cases[] = {
        {30, "BootScriptId30", BootScriptId30},
        {31, "BootScriptId30", BootScriptId30},
        {40, "BootScriptId40", BootScriptId40},
        {41, "BootScriptId40", BootScriptId40},
        {42, "BootScriptId42", BootScriptId42},
        {43, "BootScriptId42", BootScriptId42},
        {48, "BootScriptId48", BootScriptId48},
        {49, "BootScriptId48", BootScriptId48},
        {50, "BootScriptId50", BootScriptId50},
        {52, "BootScriptId50", BootScriptId50},
        {51, "BootScriptId51", BootScriptId51},
        {53, "BootScriptId51", BootScriptId51},
        {54, "BootScriptId54", BootScriptId54},
        {56, "BootScriptId56", BootScriptId56},
        {59, "BootScriptId59", BootScriptId59},
        {60, "BootScriptId59", BootScriptId59},
        {61, "BootScriptId59", BootScriptId59},
        {62, "BootScriptId59", BootScriptId59},
        {0, "BootScriptDefault", BootScriptDefault},
        {16, "BootScriptDefault", BootScriptDefault},
        {55, "BootScriptDefault", BootScriptDefault},
        {57, "BootScriptDefault", BootScriptDefault},
        {63, "BootScriptDefault", BootScriptDefault},
        {0x100004A, "BootScriptId100004A", BootScriptId100004A},
        {0x1000033, "BootScriptId1000033", BootScriptId1000033},
        {0x1000036, "BootScriptId1000033", BootScriptId1000033},
        {0x1000035, "BootScriptId1000035", BootScriptId1000035},
        {0x1000037, "BootScriptId1000037", BootScriptId1000037},
        {0x1000005, "BootScriptId1000005", BootScriptId1000005},
        {64, nullptr, nullptr},
        {0x1000099, nullptr, nullptr},
        {0x1000034, nullptr, nullptr},
        {0xFFFFFFFF, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chipId);
        const auto member = BootScriptSelect(c.chipId);
        if (c.name == nullptr) {
            EXPECT_FALSE(member.has_value());
            continue;
        }
        // ASSERT, because the next lines dereference the optional; a miss ends the test and the
        // remaining cases don't run.
        ASSERT_TRUE(member.has_value());
        // The std::string makes this compare text, not pointers. The function is checked too,
        // since a right name could sit beside a wrong member.
        EXPECT_EQ(std::string(member->name), c.name);
        EXPECT_EQ(member->run, c.run);
    }
}

}  // namespace
}  // namespace bringup
