#pragma once
// What a bring-up script needs from the chip layer: the register window, one frame-buffer read, the tick
// delay and the frame-buffer page select. The chip layer implements it over its own windows and clock; tests
// record every call.

#include "platform/base/types.h"

namespace bringup {

class BootScriptHost {
  public:
    virtual ~BootScriptHost() = default;

    // 32-bit access at an offset of the register window.
    virtual ULONG ReadRegister(ULONG offset) = 0;
    virtual void WriteRegister(ULONG offset, ULONG value) = 0;
    // One word of the frame-buffer window (the quick path reads word 0 to push its writes to the chip).
    virtual ULONG ReadFrameBuffer(ULONG offset) = 0;
    // HalDelayTicks: returns once at least count + 1 ticks of the 10 ms tick clock have passed since the
    // call. Scripts wait only through this, so the caller decides how to wait (a clock wait when it may
    // block).
    virtual void DelayTicks(ULONG count) = 0;
    // The driver's page-select path: programs the frame-buffer page bits of 0x43C and records the page as the
    // current one. Called when a script has overwritten those bits itself.
    virtual void SelectFrameBufferPage(ULONG page) = 0;
};

// The ChipContext fields a script reads and writes.
struct BootScriptParams {
    // Inputs.
    ULONG DoDriverChipInit = 1;  // 0: the script touches nothing and answers 0
    ULONG activeClockMode = 6;  // after the boot's remap; a mode without a row takes the script's default row
    ULONG bootState = 0;        // 0, 1: full bring-up; 2, 3: quick DRAM re-initialisation
    ULONG chipId = 0;
    ULONG boardFlag = 0;  // selects the first value written to 0x058
    // Outputs: set from the selected row; left as they were when the script is skipped.
    ULONG coreClockKhz = 0;
    ULONG dramSize = 0;  // bytes
};

// Script results.
inline constexpr LONG kBootScriptOk = 0;
inline constexpr LONG kBootScriptFailed = -1;  // the DRAM sequencer did not report ready

}  // namespace bringup
