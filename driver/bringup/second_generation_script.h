#pragma once
// The bring-up sequence of the second-generation chips: the same in every phase, with polled DRAM readiness.

#include "driver/bringup/boot_script_host.h"
#include "driver/bringup/second_generation_rows.h"

namespace bringup {

LONG RunSecondGenScript(SecondGenScript script, BootScriptHost& host, BootScriptParams& params);

}  // namespace bringup
