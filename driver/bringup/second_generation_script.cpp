/*
 * Brings up the clocks and DRAM of a second-generation chip from one table row. The order matters:
 * clocks and PLL, then pads and timing words, then the DDR command steps, and last arbitration and
 * host access. RunSecondGenScript picks the row by clock mode, records its clock and size in
 * params before it touches a register, and passes the row to the two local helpers. Host access
 * goes off at the start and comes back only once every DDR step has been answered.
 */
#include "driver/bringup/second_generation_script.h"

#include "driver/bringup/bringup_registers.h"
#include "driver/bringup/dram_sequencer.h"
#include "driver/bringup/script_ops.h"

namespace bringup {
namespace {

constexpr std::array<std::size_t, 3> kGen2DomainIndex = {0, 1, 4};  // 0x010, 0x018, 0x030
constexpr std::array<ULONG, 2> kGen2LanePads = {0x860, 0x864};      // two lanes in every row

// One bit stands for each domain: 0x13 lists domains 0, 1 and 4, while the 0x01 of Id1000005's
// mode 12 lists domain 0 alone.
bool DomainListed(UCHAR list, std::size_t domain) {
    return ((list >> domain) & 1u) != 0;
}

void ProgramClocks(BootScriptHost& host, const BootScriptParams& params, const SecondGenRow& row) {
    ClearBits(host, reg::kHostPage, reg::kHostEnable);
    host.WriteRegister(reg::kHostClear[0], 0);
    host.WriteRegister(reg::kHostClear[1], 0);
    host.WriteRegister(reg::kHostClear[3], 0);  // 0x428 stays as it is on these chips
    host.WriteRegister(reg::kBlockControl, 0xFFFFFFFF);
    host.WriteRegister(reg::kPllControl,
                       params.boardFlag != 0 ? reg::kPllControlStartBoard : reg::kPllControlStart);
    for (std::size_t d : kGen2DomainIndex) {
        SetBits(host, reg::kClockDomain[d], reg::kDomainControlBits);
    }
    host.WriteRegister(reg::kClockGate, 0x0000FFFD);
    host.WriteRegister(reg::kClockAux070, row.reg070);
    for (std::size_t d : kGen2DomainIndex) {
        UpdateMasked(host, reg::kClockDomain[d], reg::kDividerKeep,
                     ULONG{kGen2Divider} << reg::kDividerShift);
    }
    // Two loops, so that bit 23 is off in every listed domain before bit 22 goes off in the first.
    for (std::size_t d : kGen2DomainIndex) {
        if (DomainListed(row.gateList, d)) {
            ClearBits(host, reg::kClockDomain[d], reg::kDomainBit23);
        }
    }
    for (std::size_t d : kGen2DomainIndex) {
        if (DomainListed(row.gateList, d)) {
            ClearBits(host, reg::kClockDomain[d], reg::kDomainBit22);
        }
    }
    host.DelayTicks(1);
    host.WriteRegister(reg::kPll, row.pllWord);
    // The mask is the exact complement of 0x26F: these bits get set and the rest of the start
    // value, board variant or not, stays.
    UpdateMasked(host, reg::kPllControl, 0xFFFFFD90, 0x26F);
    host.WriteRegister(reg::kClockGate, 0x0F000000);
    host.WriteRegister(reg::kClockGate2, row.reg060);
    host.WriteRegister(reg::kClockControl, 0x800FFAB7);
    host.WriteRegister(reg::kClockAux068, row.reg068Early);
    ClearBits(host, reg::kBlockControl, reg::kBlockPllHold);
}

void PreparePadsAndTiming(BootScriptHost& host, const SecondGenRow& row) {
    SetBits(host, reg::kPadControl, reg::kPadEnable);
    for (ULONG pad : kGen2LanePads) {
        ClearBits(host, pad, reg::kPadOff);
    }
    UpdateMasked(host, reg::kCommandPad, reg::kCommandPadKeep, reg::kCommandPadBit6);
    (void)host.ReadRegister(reg::kCommandPad);
    host.DelayTicks(1);
    for (ULONG pad : kGen2LanePads) {
        SetBits(host, pad, reg::kPadOutOfReset);
    }
    SetBits(host, reg::kCommandPad, reg::kPadOutOfReset);
    for (std::size_t i = 0; i < reg::kDramTiming.size(); ++i) {
        host.WriteRegister(reg::kDramTiming[i], row.timing[i]);
    }
    if (row.reg808) {
        host.WriteRegister(reg::kDramAux808, *row.reg808);
    }
    if (row.reg80C) {
        host.WriteRegister(reg::kDramAux80C, *row.reg80C);
    }
}

}  // namespace

LONG RunSecondGenScript(SecondGenScript script, BootScriptHost& host, BootScriptParams& params) {
    if (params.DoDriverChipInit == 0) {
        return kBootScriptOk;
    }
    const SecondGenRow& row = SelectSecondGenRow(script, params.activeClockMode);
    params.coreClockKhz = row.khz;
    params.dramSize = row.DramBytes();

    ProgramClocks(host, params, row);
    PreparePadsAndTiming(host, row);
    const SequencerSteps steps = BuildDdrInitSteps(row.step1Value, kGen2E, 0, row.mr, row.r, false);
    for (const SequencerStep& step : steps.View()) {
        // The value has to be in place before the command that uses it, and the command returns to
        // 0 before the next step. A failed poll leaves at once, with host access still off.
        host.WriteRegister(reg::kSeqValue, step.value);
        host.WriteRegister(reg::kSeqCommand, step.command);
        host.DelayTicks(1);
        if (PollDramReady(host) != kBootScriptOk) {
            return kBootScriptFailed;  // the DRAM never answered: this boot attempt fails
        }
        host.WriteRegister(reg::kSeqCommand, 0);
    }
    host.WriteRegister(reg::kDramArb850, 0);
    host.WriteRegister(reg::kDramArb840, row.arbitration);
    host.WriteRegister(reg::kDramArb844, row.arbitration);
    host.WriteRegister(reg::kDramArb848, 0x0000000F);

    const ULONG t0 = host.ReadRegister(reg::kDramTiming[0]);
    // Pulses bit 30 for a tick: 0x026A0936 goes to 0x426A0936 and back. Both writes use the one
    // saved read, so the row's T0 is what remains.
    host.WriteRegister(reg::kDramTiming[0], t0 | 0x40000000);
    host.DelayTicks(1);
    host.WriteRegister(reg::kDramTiming[0], t0 & ~0x40000000u);

    SetBits(host, reg::kHostPage, reg::kHostEnable);
    host.WriteRegister(reg::kHostControl, 0x00000F9C);
    // Only Id1000005 rows have an end value; in modes 7 to 12 it replaces the early 0 with 0x478.
    if (row.reg068End) {
        host.WriteRegister(reg::kClockAux068, *row.reg068End);
    }
    return kBootScriptOk;
}

}  // namespace bringup
