#pragma once
// The developer clock modes: script A (0xFFFF0001 of the default member) and script B in its three variants
// (0xFFFF0002 and 0xFFFF0003 of the default member, 0xFFFF0003 of BootScriptId1000005).

#include <array>
#include <span>

#include "driver/bringup/boot_script_host.h"
#include "driver/bringup/dram_sequencer.h"

namespace bringup {

enum class DeveloperVariant : UCHAR { B2, B3, B5 };

struct DeveloperVariantRow {
    DeveloperVariant variant;
    ULONG khz;
    ULONG mb;
    std::array<ULONG, 5> pads;  // pads whose bits 0-1 become 2, in order
    std::size_t padCount;
    ULONG t0Field;  // OR-ed into 0x810
    bool prologue;  // the default member's quick-path prologue in phases 2 and 3
    bool b5Ending;  // the shortened ending of BootScriptId1000005
};

inline constexpr std::array<DeveloperVariantRow, 3> kDeveloperVariants = {{
    {DeveloperVariant::B2, 97875, 128, {0x860, 0x864, 0x868, 0x86C, 0x880}, 5, 0x036A0936, true, false},
    {DeveloperVariant::B3, 25000, 32, {0x860, 0x864, 0x880}, 3, 0x136A0936, true, false},
    {DeveloperVariant::B5, 25000, 32, {0x860, 0x864, 0x880}, 3, 0x036A0936, false, true},
}};

// clang-format off
inline constexpr std::array<SequencerStep, 9> kDeveloperStepsA = {{
    {0x4C780000, 0x11F1}, {0x0001FFFF, 0x10A1}, {0x00020000, 0x1081}, {0x00020132, 0x0081}, {0x0002FFFF, 0x00A1},
    {0x00020000, 0x0091}, {0x00070000, 0x0091}, {0x00070032, 0x0081}, {0x00C80000, 0x01F3},
}};
inline constexpr std::array<SequencerStep, 9> kDeveloperStepsB = {{
    {0x27100000, 0x31F1}, {0x00010400, 0x30A1}, {0x00010000, 0x1081}, {0x00020123, 0x0081}, {0x00020400, 0x00A1},
    {0x00010000, 0x0091}, {0x00040000, 0x0091}, {0x00040023, 0x0081}, {0x00020000, 0x01F3},
}};
// clang-format on

LONG RunDeveloperScriptA(BootScriptHost& host, BootScriptParams& params);
LONG RunDeveloperScriptB(DeveloperVariant variant, BootScriptHost& host, BootScriptParams& params);

}  // namespace bringup
