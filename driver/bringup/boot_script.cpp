/*
 * Maps a chip identifier to the bring-up script that serves it. BootScriptSelect searches a fixed
 * table and returns a function with its name; calling that function hands the host and parameters
 * to the runner shared by a chip generation, along with the enum value of the script. Developer
 * clock modes are singled out only in the default member and in the one for 0x1000005; the others
 * pass the mode on unchanged. No state is kept between calls.
 */
#include "driver/bringup/boot_script.h"

#include <iterator>

#include "driver/bringup/boot_modes.h"
#include "driver/bringup/developer_scripts.h"
#include "driver/bringup/first_generation_script.h"
#include "driver/bringup/second_generation_script.h"

namespace bringup {

LONG BootScriptDefault(BootScriptHost& host, BootScriptParams& params) {
    switch (params.activeClockMode) {
        case kDeveloperModeA:
            return RunDeveloperScriptA(host, params);
        case kDeveloperModeB2:
            return RunDeveloperScriptB(DeveloperVariant::B2, host, params);
        // B2 and B3 share one runner and differ only in the variant handed to it.
        case kDeveloperModeB3:
            return RunDeveloperScriptB(DeveloperVariant::B3, host, params);
        default:
            return RunFirstGenScript(FirstGenScript::Default, host, params);
    }
}

LONG BootScriptId30(BootScriptHost& host, BootScriptParams& params) {
    return RunFirstGenScript(FirstGenScript::Id30, host, params);
}
LONG BootScriptId40(BootScriptHost& host, BootScriptParams& params) {
    return RunFirstGenScript(FirstGenScript::Id40, host, params);
}
LONG BootScriptId42(BootScriptHost& host, BootScriptParams& params) {
    return RunFirstGenScript(FirstGenScript::Id42, host, params);
}
LONG BootScriptId48(BootScriptHost& host, BootScriptParams& params) {
    return RunFirstGenScript(FirstGenScript::Id48, host, params);
}
// Serves 50 and 52, while 51 and 53 go to the next member, so neighbouring identifiers do not
// share a script here.
LONG BootScriptId50(BootScriptHost& host, BootScriptParams& params) {
    return RunFirstGenScript(FirstGenScript::Id50, host, params);
}
LONG BootScriptId51(BootScriptHost& host, BootScriptParams& params) {
    return RunFirstGenScript(FirstGenScript::Id51, host, params);
}
LONG BootScriptId54(BootScriptHost& host, BootScriptParams& params) {
    return RunFirstGenScript(FirstGenScript::Id54, host, params);
}
LONG BootScriptId56(BootScriptHost& host, BootScriptParams& params) {
    return RunFirstGenScript(FirstGenScript::Id56, host, params);
}
// Serves the whole run of identifiers from 59 to 62.
LONG BootScriptId59(BootScriptHost& host, BootScriptParams& params) {
    return RunFirstGenScript(FirstGenScript::Id59, host, params);
}

// Developer mode B3 selects variant B5 on this chip, not B3 as in the default member. The other
// two developer modes are not caught here and go to the second-generation script like an ordinary
// mode.
LONG BootScriptId1000005(BootScriptHost& host, BootScriptParams& params) {
    if (params.activeClockMode == kDeveloperModeB3) {
        return RunDeveloperScriptB(DeveloperVariant::B5, host, params);
    }
    return RunSecondGenScript(SecondGenScript::Id1000005, host, params);
}
LONG BootScriptId100004A(BootScriptHost& host, BootScriptParams& params) {
    return RunSecondGenScript(SecondGenScript::Id100004A, host, params);
}
LONG BootScriptId1000033(BootScriptHost& host, BootScriptParams& params) {
    return RunSecondGenScript(SecondGenScript::Id1000033, host, params);
}
LONG BootScriptId1000035(BootScriptHost& host, BootScriptParams& params) {
    return RunSecondGenScript(SecondGenScript::Id1000035, host, params);
}
LONG BootScriptId1000037(BootScriptHost& host, BootScriptParams& params) {
    return RunSecondGenScript(SecondGenScript::Id1000037, host, params);
}

namespace {

struct SelectionRow {
    ULONG chipId;
    BootScriptMember member;
};

// Splits the identifiers that have no row: 63 still gets the default member, 64 gets none.
constexpr ULONG kFirstSecondGenId = 64;
constexpr BootScriptMember kDefaultMember{BootScriptDefault, "BootScriptDefault"};

// Several identifiers may share a member, but each may appear only once. The name is a separate
// string, so it has to be changed together with the function beside it.
constexpr SelectionRow kSelection[] = {
    {30, {BootScriptId30, "BootScriptId30"}},
    {31, {BootScriptId30, "BootScriptId30"}},
    {40, {BootScriptId40, "BootScriptId40"}},
    {41, {BootScriptId40, "BootScriptId40"}},
    {42, {BootScriptId42, "BootScriptId42"}},
    {43, {BootScriptId42, "BootScriptId42"}},
    {48, {BootScriptId48, "BootScriptId48"}},
    {49, {BootScriptId48, "BootScriptId48"}},
    {50, {BootScriptId50, "BootScriptId50"}},
    {52, {BootScriptId50, "BootScriptId50"}},
    {51, {BootScriptId51, "BootScriptId51"}},
    {53, {BootScriptId51, "BootScriptId51"}},
    {54, {BootScriptId54, "BootScriptId54"}},
    {56, {BootScriptId56, "BootScriptId56"}},
    {59, {BootScriptId59, "BootScriptId59"}},
    {60, {BootScriptId59, "BootScriptId59"}},
    {61, {BootScriptId59, "BootScriptId59"}},
    {62, {BootScriptId59, "BootScriptId59"}},
    {0x100004A, {BootScriptId100004A, "BootScriptId100004A"}},
    {0x1000033, {BootScriptId1000033, "BootScriptId1000033"}},
    {0x1000036, {BootScriptId1000033, "BootScriptId1000033"}},
    {0x1000035, {BootScriptId1000035, "BootScriptId1000035"}},
    {0x1000037, {BootScriptId1000037, "BootScriptId1000037"}},
    {0x1000005, {BootScriptId1000005, "BootScriptId1000005"}},
};

// Compares each pair of rows once at compile time. The search stops at the first match, so a
// second row for the same identifier would never be reached; the assertion below stops the build
// instead.
constexpr bool IdsUnique() {
    for (std::size_t i = 0; i < std::size(kSelection); ++i) {
        for (std::size_t j = i + 1; j < std::size(kSelection); ++j) {
            if (kSelection[i].chipId == kSelection[j].chipId) {
                return false;
            }
        }
    }
    return true;
}
static_assert(IdsUnique());

}  // namespace

// For example, 31 finds BootScriptId30, 44 has no row and falls back to BootScriptDefault, and
// 0x1000034 gives nullopt. The caller must test the result before calling `run`.
std::optional<BootScriptMember> BootScriptSelect(ULONG chipId) {
    for (const SelectionRow& row : kSelection) {
        if (row.chipId == chipId) {
            return row.member;
        }
    }
    if (chipId < kFirstSecondGenId) {
        return kDefaultMember;
    }
    return std::nullopt;
}

}  // namespace bringup
