#pragma once
// The BootScript family: one clock and DRAM bring-up script per chip identifier or group of identifiers, and
// the selection the boot applies. Every member answers kBootScriptOk (also when DoDriverChipInit is 0) or
// kBootScriptFailed when the DRAM sequencer did not report ready.

#include <optional>

#include "driver/bringup/boot_script_host.h"

namespace bringup {

LONG BootScriptDefault(BootScriptHost& host, BootScriptParams& params);
LONG BootScriptId30(BootScriptHost& host, BootScriptParams& params);
LONG BootScriptId40(BootScriptHost& host, BootScriptParams& params);
LONG BootScriptId42(BootScriptHost& host, BootScriptParams& params);
LONG BootScriptId48(BootScriptHost& host, BootScriptParams& params);
LONG BootScriptId50(BootScriptHost& host, BootScriptParams& params);
LONG BootScriptId51(BootScriptHost& host, BootScriptParams& params);
LONG BootScriptId54(BootScriptHost& host, BootScriptParams& params);
LONG BootScriptId56(BootScriptHost& host, BootScriptParams& params);
LONG BootScriptId59(BootScriptHost& host, BootScriptParams& params);
LONG BootScriptId1000005(BootScriptHost& host, BootScriptParams& params);
LONG BootScriptId100004A(BootScriptHost& host, BootScriptParams& params);
LONG BootScriptId1000033(BootScriptHost& host, BootScriptParams& params);
LONG BootScriptId1000035(BootScriptHost& host, BootScriptParams& params);
LONG BootScriptId1000037(BootScriptHost& host, BootScriptParams& params);

using BootScriptFn = LONG (*)(BootScriptHost& host, BootScriptParams& params);

struct BootScriptMember {
    BootScriptFn run;
    const char* name;
};

// The member for a chip identifier (register 0x478); nullopt for an identifier of 64 or more without a
// script, after which the boot goes on as after a script.
std::optional<BootScriptMember> BootScriptSelect(ULONG chipId);

}  // namespace bringup
