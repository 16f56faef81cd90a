#pragma once
// The step list every first-generation script runs with its row: full bring-up in phases 0 and 1, quick DRAM
// re-initialisation in phases 2 and 3.

#include "driver/bringup/boot_script_host.h"
#include "driver/bringup/first_generation_rows.h"

namespace bringup {

LONG RunFirstGenScript(FirstGenScript script, BootScriptHost& host, BootScriptParams& params);

// Phases 2 and 3 start with this: a dummy timing word, two reads that push it out and a pulse of bit 4 of
// 0x000. The developer scripts of the default member share it.
void RunQuickPathPrologue(BootScriptHost& host);

constexpr bool IsQuickPhase(ULONG bootState) {
    return bootState == 2 || bootState == 3;
}

}  // namespace bringup
