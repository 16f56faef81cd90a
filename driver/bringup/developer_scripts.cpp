/*
 * Runs the developer bring-up sequences as register writes and waits through the host: script A
 * from its own constants, script B from the row of a variant. Both return at once when chip
 * initialisation is off; otherwise they record clock and memory size, switch on the pads, load the
 * DRAM timing and step the sequencer. The order of writes and delays is part of the sequence and
 * must be kept. A failed ready poll ends the run on the spot, before the closing host writes.
 */
#include "driver/bringup/developer_scripts.h"

#include "driver/bringup/bringup_registers.h"
#include "driver/bringup/first_generation_script.h"
#include "driver/bringup/script_ops.h"

namespace bringup {
namespace {

constexpr ULONG kScriptAKhz = 97875;
constexpr ULONG kScriptAMb = 128;
// One divider for each clock domain, in the order of reg::kClockDomain.
constexpr std::array<UCHAR, 5> kScriptADividers = {0x1D, 0x1D, 0x1E, 0x1E, 0x1E};
constexpr std::array<ULONG, 4> kScriptATiming = {0x026A0936, 0x02FC0624, 0x01222207, 0x00000031};
constexpr ULONG kScriptBDelay = 20;
constexpr ULONG kScriptBResetDelay = 100;

// 128 gives 134217728 bytes; in a 32-bit ULONG the product wraps from 4096 on.
constexpr ULONG MiB(ULONG mb) {
    return mb * 1024u * 1024u;
}

// The enum value is the index, so the rows of kDeveloperVariants must stay in the order of
// DeveloperVariant.
const DeveloperVariantRow& VariantRow(DeveloperVariant variant) {
    return kDeveloperVariants[static_cast<std::size_t>(variant)];
}

}  // namespace

LONG RunDeveloperScriptA(BootScriptHost& host, BootScriptParams& params) {
    if (params.DoDriverChipInit == 0) {
        return kBootScriptOk;
    }
    if (IsQuickPhase(params.bootState)) {
        RunQuickPathPrologue(host);
    }
    // The outputs are set before the hardware work, so they hold the new values even when the
    // script later fails.
    params.coreClockKhz = kScriptAKhz;
    params.dramSize = MiB(kScriptAMb);

    // Host access stays off until the end of the script; a failed poll returns with it still off.
    ClearBits(host, reg::kHostPage, reg::kHostEnable);
    // All ones include kBlockPllHold, which stays set through the PLL change and is cleared as the
    // last clock step.
    host.WriteRegister(reg::kBlockControl, 0xFFFFFFFF);
    host.WriteRegister(reg::kPllControl, reg::kPllControlStart);
    for (ULONG offset : reg::kClockDomain) {
        // Both control bits go up on all five domains before the dividers change. Afterwards only
        // domains 0 and 1 drop them, bit 23 first and bit 22 a tick later; domains 2 to 4 keep
        // them set.
        SetBits(host, offset, reg::kDomainControlBits);
    }
    host.WriteRegister(reg::kClockGate, 0x0000FFFD);
    for (std::size_t d = 0; d < reg::kClockDomain.size(); ++d) {
        // Only bits 8 to 13 are replaced: 0x1D goes in as 0x1D00, and the control bits raised
        // above survive.
        UpdateMasked(host, reg::kClockDomain[d], reg::kDividerKeep,
                     ULONG{kScriptADividers[d]} << reg::kDividerShift);
    }
    ClearBits(host, reg::kClockDomain[0], reg::kDomainBit23);
    ClearBits(host, reg::kClockDomain[1], reg::kDomainBit23);
    host.DelayTicks(1);
    ClearBits(host, reg::kClockDomain[0], reg::kDomainBit22);
    ClearBits(host, reg::kClockDomain[1], reg::kDomainBit22);
    host.DelayTicks(1);
    host.WriteRegister(reg::kPll, 0x0FDDDFD1);
    UpdateMasked(host, reg::kPllControl, reg::kPllControlKeep, 0x7F);
    host.WriteRegister(reg::kClockGate, 0x0F000000);
    host.WriteRegister(reg::kClockGate2, 0);
    host.WriteRegister(reg::kClockControl, 0x800FFEFF);
    ClearBits(host, reg::kBlockControl, reg::kBlockPllHold);

    SetBits(host, reg::kPadControl, reg::kPadEnable);
    // The pads are switched on first, get a tick, and only then leave reset; the command pad
    // follows the same order.
    for (ULONG pad : reg::kLanePad) {
        ClearBits(host, pad, reg::kPadOff);
    }
    UpdateMasked(host, reg::kCommandPad, reg::kCommandPadKeep, reg::kCommandPadBit6);
    host.DelayTicks(1);
    for (ULONG pad : reg::kLanePad) {
        SetBits(host, pad, reg::kPadOutOfReset);
    }
    SetBits(host, reg::kCommandPad, reg::kPadOutOfReset);
    host.DelayTicks(1);
    for (std::size_t i = 0; i < reg::kDramTiming.size(); ++i) {
        host.WriteRegister(reg::kDramTiming[i], kScriptATiming[i]);
    }
    for (const SequencerStep& step : kDeveloperStepsA) {
        // The value has to be in place before its command is issued. The command register goes
        // back to 0 only after a good poll, so a failure leaves the failing command in it.
        host.WriteRegister(reg::kSeqValue, step.value);
        host.WriteRegister(reg::kSeqCommand, step.command);
        host.DelayTicks(1);
        if (PollDramReady(host) != kBootScriptOk) {
            return kBootScriptFailed;
        }
        host.WriteRegister(reg::kSeqCommand, 0);
    }
    host.WriteRegister(reg::kDramArb850, 0);
    host.WriteRegister(reg::kDramArb840, 0x88888888);
    host.WriteRegister(reg::kDramArb844, 0x88888888);
    host.WriteRegister(reg::kDramArb848, 0x0000000F);
    // 0x80 lands in bits 20 to 27 as 0x08000000.
    UpdateMasked(host, reg::kPadControl, reg::kPadFieldKeep, ULONG{0x80} << reg::kPadFieldShift);
    SetBits(host, reg::kHostPage, reg::kHostEnable);
    host.WriteRegister(reg::kHostControl, 0x0000039C);
    return kBootScriptOk;
}

LONG RunDeveloperScriptB(DeveloperVariant variant, BootScriptHost& host, BootScriptParams& params) {
    if (params.DoDriverChipInit == 0) {
        return kBootScriptOk;
    }
    const DeveloperVariantRow& row = VariantRow(variant);
    // The prologue needs both a variant that asks for it and a quick boot state.
    if (row.prologue && IsQuickPhase(params.bootState)) {
        RunQuickPathPrologue(host);
    }
    params.coreClockKhz = row.khz;
    params.dramSize = MiB(row.mb);

    SetBits(host, reg::kBlockControl, reg::kBlockPllHold);
    // The host waits at least 101 ticks of 10 ms, so the hold lasts about a second.
    host.DelayTicks(kScriptBResetDelay);
    ClearBits(host, reg::kBlockControl, reg::kBlockPllHold);

    SetBits(host, reg::kPadControl, reg::kPadEnable);
    for (std::size_t i = 0; i < row.padCount; ++i) {
        // Switches the lane on and takes it out of reset in a single write, without the tick
        // script A puts between the two.
        UpdateMasked(host, row.pads[i], 0xFFFFFFFC, reg::kPadOutOfReset);
    }
    // The masked timing writes keep the other bits as they are, so the result depends partly on
    // what the registers held before.
    UpdateMasked(host, reg::kDramTiming[0], 0xC880E080, row.t0Field);
    host.WriteRegister(reg::kDramTiming[1], 0x01860413);
    UpdateMasked(host, reg::kDramTiming[2], 0xF0000000, 0x01222104);
    UpdateMasked(host, reg::kDramTiming[3], 0xFFFFFE00, 0x21);
    host.DelayTicks(kScriptBDelay);
    if (PollDramReady(host) != kBootScriptOk) {
        return kBootScriptFailed;
    }

    for (std::size_t i = 0; i < kDeveloperStepsB.size(); ++i) {
        const SequencerStep& step = kDeveloperStepsB[i];
        const bool last = i + 1 == kDeveloperStepsB.size();
        UpdateMasked(host, reg::kSeqValue, 0x0000E000, step.value);
        // The mask clears the bits 0x31F3, which cover the kCmd words of the register header, so
        // nothing of the previous command mixes into the next.
        UpdateMasked(host, reg::kSeqCommand, 0xFFFFCE0C, step.command);
        host.DelayTicks(kScriptBDelay);
        // With b5Ending the last two commands stay in the register: of ten steps, 0 to 7 would be
        // cleared and 8 and 9 not.
        if (!row.b5Ending || i + 2 < kDeveloperStepsB.size()) {
            host.WriteRegister(reg::kSeqCommand, 0);
        }
        // The last step is not polled, so the script's result says nothing about whether it
        // finished.
        if (!last && PollDramReady(host) != kBootScriptOk) {
            return kBootScriptFailed;
        }
    }

    if (!row.b5Ending) {
        host.DelayTicks(kScriptBDelay);
        host.WriteRegister(reg::kDramControl, 0);
        host.DelayTicks(kScriptBDelay);
        // Sets bits 16 and 17 and keeps the page bits 8 to 14, so this ending needs no page
        // select.
        UpdateMasked(host, reg::kHostPage, 0xFFFCFFFF, 0x00030000);
        return kBootScriptOk;
    }
    host.WriteRegister(reg::kDramControl, 0);
    host.DelayTicks(kScriptBDelay);
    (void)host.ReadRegister(reg::kHostPage);
    host.WriteRegister(reg::kHostPage, 0x00030000);
    // That write also zeroed the frame-buffer page bits: select page 0 through the driver's own path so its
    // record of the current page matches the chip.
    host.SelectFrameBufferPage(0);
    host.WriteRegister(reg::kClockAux068, 0x478);
    return kBootScriptOk;
}

}  // namespace bringup
