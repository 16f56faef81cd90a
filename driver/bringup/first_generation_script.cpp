/*
 * Brings up the clocks and the DRAM from one table row, by a full or a quick path.
 * RunFirstGenScript selects the row for the active clock mode, reports core clock and memory size
 * through the parameters, and then runs the path that fits the boot phase. The full path
 * reprograms the clocks and issues the whole DDR sequence; the quick path starts with a prologue,
 * leaves clock dividers and PLL word alone and issues only the final step. A step that does not
 * become ready ends either path with a failure.
 */
#include "driver/bringup/first_generation_script.h"

#include "driver/bringup/bringup_registers.h"
#include "driver/bringup/dram_sequencer.h"
#include "driver/bringup/script_ops.h"

namespace bringup {
namespace {

bool DomainListed(UCHAR list, std::size_t domain) {
    return ((list >> domain) & 1u) != 0;
}

bool LaneUsed(const FirstGenRow& row, std::size_t lane) {
    return lane < row.lanes;
}

// Steps 1-5 of the full path: host interface quiet, dividers changed with the domains held.
void ProgramClocks(BootScriptHost& host, const BootScriptParams& params, const FirstGenRow& row) {
    const ClockSet& clocks = row.Clocks();
    ClearBits(host, reg::kHostPage, reg::kHostEnable);
    for (ULONG offset : reg::kHostClear) {
        host.WriteRegister(offset, 0);
    }
    host.WriteRegister(reg::kBlockControl, 0xFFFFFFFF);
    host.WriteRegister(reg::kPllControl,
                       params.boardFlag != 0 ? reg::kPllControlStartBoard : reg::kPllControlStart);
    for (ULONG offset : reg::kClockDomain) {
        SetBits(host, offset, reg::kDomainControlBits);
    }
    host.WriteRegister(reg::kClockGate, 0x0000FFFD);
    for (std::size_t d = 0; d < reg::kClockDomain.size(); ++d) {
        UpdateMasked(host, reg::kClockDomain[d], reg::kDividerKeep,
                     ULONG{clocks.dividers[d]} << reg::kDividerShift);
    }
    // Two passes, so that bit 23 is clear in all listed domains before bit 22 falls in the first
    // of them.
    for (std::size_t d = 0; d < reg::kClockDomain.size(); ++d) {
        if (DomainListed(clocks.gateList, d)) {
            ClearBits(host, reg::kClockDomain[d], reg::kDomainBit23);
        }
    }
    for (std::size_t d = 0; d < reg::kClockDomain.size(); ++d) {
        if (DomainListed(clocks.gateList, d)) {
            ClearBits(host, reg::kClockDomain[d], reg::kDomainBit22);
        }
    }
    host.DelayTicks(1);
    host.WriteRegister(reg::kPll, clocks.pllWord);
    UpdateMasked(host, reg::kPllControl, reg::kPllControlKeep, clocks.pllControl);
    host.WriteRegister(reg::kClockGate, 0x0F000000);
    host.WriteRegister(reg::kClockGate2, 0);
    host.WriteRegister(reg::kClockControl, 0x800FFEFF);
    // The hold is released only after the PLL word and control value are in place.
    ClearBits(host, reg::kBlockControl, reg::kBlockPllHold);
    if (row.reg0C0) {
        host.WriteRegister(reg::kClockControl2, *row.reg0C0);
    }
}

// Pads out of reset and timing words (shared by both paths).
void PreparePadsAndTiming(BootScriptHost& host, const FirstGenRow& row) {
    SetBits(host, reg::kPadControl, reg::kPadEnable);
    for (std::size_t lane = 0; lane < reg::kLanePad.size(); ++lane) {
        // A used lane gets its off bit cleared and an unused one gets it set; other bits stay.
        // With two lanes, indices 2 and 3 are off.
        UpdateMasked(host, reg::kLanePad[lane], ~reg::kPadOff, LaneUsed(row, lane) ? 0 : reg::kPadOff);
    }
    UpdateMasked(host, reg::kCommandPad, reg::kCommandPadKeep, reg::kCommandPadBit6);
    (void)host.ReadRegister(reg::kCommandPad);  // pushes the pad writes out before the delay
    host.DelayTicks(1);
    for (std::size_t lane = 0; lane < reg::kLanePad.size(); ++lane) {
        if (LaneUsed(row, lane)) {
            SetBits(host, reg::kLanePad[lane], reg::kPadOutOfReset);
        }
    }
    SetBits(host, reg::kCommandPad, reg::kPadOutOfReset);
    for (std::size_t i = 0; i < reg::kDramTiming.size(); ++i) {
        host.WriteRegister(reg::kDramTiming[i], row.timing[i]);
    }
}

// One sequencer step with the first generation's single ready check; 0x820 keeps the command on failure.
LONG IssueStep(BootScriptHost& host, const SequencerStep& step) {
    host.WriteRegister(reg::kSeqValue, step.value);
    host.WriteRegister(reg::kSeqCommand, step.command);
    // BootWaitDramReady waits another tick itself, so two ticks pass before the only look at the
    // ready bit.
    host.DelayTicks(1);
    if (BootWaitDramReady(host) != kBootScriptOk) {
        return kBootScriptFailed;
    }
    host.WriteRegister(reg::kSeqCommand, 0);
    return kBootScriptOk;
}

void FinishDram(BootScriptHost& host, const FirstGenRow& row) {
    host.WriteRegister(reg::kDramArb850, 0);
    host.WriteRegister(reg::kDramArb840, 0x88888888);
    host.WriteRegister(reg::kDramArb844, 0x88888888);
    host.WriteRegister(reg::kDramArb848, 0x0000000F);
    // A padField of 0x80 becomes 0x08000000, with the bits outside the field kept.
    UpdateMasked(host, reg::kPadControl, reg::kPadFieldKeep, ULONG{row.padField} << reg::kPadFieldShift);
}

void LowPowerEndingSteps(BootScriptHost& host) {
    host.DelayTicks(1);
    host.WriteRegister(reg::kClockGate2, 0x00701DF0);
    host.DelayTicks(1);
    host.WriteRegister(reg::kClockGate, 0x00000018);
    host.DelayTicks(1);
}

LONG FullPath(BootScriptHost& host, const BootScriptParams& params, const FirstGenRow& row) {
    ProgramClocks(host, params, row);
    PreparePadsAndTiming(host, row);
    const SequencerSteps steps =
        BuildDdrInitSteps(row.step1Value, row.e1, row.e0, row.mr, row.r, row.finalStepTwice);
    // The order is fixed by the DDR protocol, and the first failure abandons the remaining steps.
    for (const SequencerStep& step : steps.View()) {
        if (IssueStep(host, step) != kBootScriptOk) {
            return kBootScriptFailed;
        }
    }
    FinishDram(host, row);
    // ProgramClocks switched this off; it comes back only once the DRAM has answered, so a failed
    // step leaves the host interface disabled.
    SetBits(host, reg::kHostPage, reg::kHostEnable);
    host.WriteRegister(reg::kHostControl, 0x0000039C);
    for (std::size_t d = 0; d < reg::kClockDomain.size(); ++d) {
        if (DomainListed(row.Clocks().enableList, d)) {
            SetBits(host, reg::kClockDomain[d], reg::kDomainControlBits);
        }
    }
    if (row.lowPower != LowPowerEnding::None && params.activeClockMode == 1) {
        LowPowerEndingSteps(host);
    }
    return kBootScriptOk;
}

LONG QuickPath(BootScriptHost& host, const BootScriptParams& params, const FirstGenRow& row) {
    // Timing is written again here because the prologue has replaced the first timing word.
    PreparePadsAndTiming(host, row);
    if (IssueStep(host, {reg::kFinalStepValue, reg::kCmdFinal}) != kBootScriptOk) {
        return kBootScriptFailed;
    }
    FinishDram(host, row);
    // Stricter than in the full path: a row marked Full skips these steps here.
    if (row.lowPower == LowPowerEnding::FullAndQuick && params.activeClockMode == 1) {
        LowPowerEndingSteps(host);
    }
    return kBootScriptOk;
}

}  // namespace

void RunQuickPathPrologue(BootScriptHost& host) {
    host.WriteRegister(reg::kDramTiming[0], 0x016A0936);
    (void)host.ReadRegister(reg::kDramTiming[0]);
    (void)host.ReadFrameBuffer(0);
    // Both writes derive from this one read, so the hold bit is pulsed on and then off while the
    // others are written back as read.
    const ULONG v = host.ReadRegister(reg::kBlockControl);
    host.WriteRegister(reg::kBlockControl, v | reg::kBlockPllHold);
    host.WriteRegister(reg::kBlockControl, v & ~reg::kBlockPllHold);
}

LONG RunFirstGenScript(FirstGenScript script, BootScriptHost& host, BootScriptParams& params) {
    // Nothing is touched in this case, so the clock and memory size in the parameters keep their
    // earlier values.
    if (params.DoDriverChipInit == 0) {
        return kBootScriptOk;
    }
    const bool quick = IsQuickPhase(params.bootState);
    if (quick) {
        RunQuickPathPrologue(host);
    }
    const FirstGenRow& row = SelectFirstGenRow(script, params.activeClockMode);
    // Set before the hardware work, so these fields are filled in even when the script then fails.
    params.coreClockKhz = row.khz;
    params.dramSize = row.DramBytes();
    // A 64 MiB row is reported as 128 MiB and a 32 MiB row as 64 MiB; only the reported size
    // changes.
    if (script == FirstGenScript::Id30 && params.chipId == 31) {
        params.dramSize *= 2;  // identifier 31 carries twice the memory with the same programming
    }
    return quick ? QuickPath(host, params, row) : FullPath(host, params, row);
}

}  // namespace bringup
