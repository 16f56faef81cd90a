// Which member the boot runs for a chip identifier, and whether its failure ends the attempt.

#include <gtest/gtest.h>

#include <string>

#include "driver/bringup/boot_script.h"

namespace bringup {
namespace {

TEST(BootScriptSelect, MemberByChipIdentifier) {
    struct Case {
        ULONG chipId;
        const char* name;  // nullptr: no script
        BootScriptFn run;
        BootScriptFailure onFailure;
    };
    using F = BootScriptFailure;
    const Case cases[] = {
        {30, "BootScriptId30", BootScriptId30, F::Ignored},
        {31, "BootScriptId30", BootScriptId30, F::Ignored},
        {40, "BootScriptId40", BootScriptId40, F::Ignored},
        {41, "BootScriptId40", BootScriptId40, F::Ignored},
        {42, "BootScriptId42", BootScriptId42, F::Ignored},
        {43, "BootScriptId42", BootScriptId42, F::Ignored},
        {48, "BootScriptId48", BootScriptId48, F::Ignored},
        {49, "BootScriptId48", BootScriptId48, F::Ignored},
        {50, "BootScriptId50", BootScriptId50, F::Ignored},
        {52, "BootScriptId50", BootScriptId50, F::Ignored},
        {51, "BootScriptId51", BootScriptId51, F::Ignored},
        {53, "BootScriptId51", BootScriptId51, F::Ignored},
        {54, "BootScriptId54", BootScriptId54, F::Ignored},
        {56, "BootScriptId56", BootScriptId56, F::Ignored},
        {59, "BootScriptId59", BootScriptId59, F::Ignored},
        {60, "BootScriptId59", BootScriptId59, F::Ignored},
        {61, "BootScriptId59", BootScriptId59, F::Ignored},
        {62, "BootScriptId59", BootScriptId59, F::Ignored},
        {0, "BootScriptDefault", BootScriptDefault, F::EndsAttempt},
        {16, "BootScriptDefault", BootScriptDefault, F::EndsAttempt},
        {55, "BootScriptDefault", BootScriptDefault, F::EndsAttempt},
        {57, "BootScriptDefault", BootScriptDefault, F::EndsAttempt},
        {63, "BootScriptDefault", BootScriptDefault, F::EndsAttempt},
        {0x100004A, "BootScriptId100004A", BootScriptId100004A, F::EndsAttempt},
        {0x1000033, "BootScriptId1000033", BootScriptId1000033, F::EndsAttempt},
        {0x1000036, "BootScriptId1000033", BootScriptId1000033, F::EndsAttempt},
        {0x1000035, "BootScriptId1000035", BootScriptId1000035, F::EndsAttempt},
        {0x1000037, "BootScriptId1000037", BootScriptId1000037, F::EndsAttempt},
        {0x1000005, "BootScriptId1000005", BootScriptId1000005, F::EndsAttempt},
        {64, nullptr, nullptr, F::Ignored},
        {0x1000099, nullptr, nullptr, F::Ignored},
        {0x1000034, nullptr, nullptr, F::Ignored},
        {0xFFFFFFFF, nullptr, nullptr, F::Ignored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chipId);
        const auto member = BootScriptSelect(c.chipId);
        if (c.name == nullptr) {
            EXPECT_FALSE(member.has_value());
            continue;
        }
        ASSERT_TRUE(member.has_value());
        EXPECT_EQ(std::string(member->name), c.name);
        EXPECT_EQ(member->run, c.run);
        EXPECT_EQ(member->onFailure, c.onFailure);
    }
}

}  // namespace
}  // namespace bringup
