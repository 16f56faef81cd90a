/*
 * Builds the ordered DDR initialisation steps from a row's parameters, and reports through the
 * ready bit whether the controller has answered, by one look or by a bounded poll.
 */
#include "driver/bringup/dram_sequencer.h"

#include "driver/bringup/bringup_registers.h"

namespace bringup {

SequencerSteps BuildDdrInitSteps(ULONG step1Value, ULONG e1, ULONG e0, ULONG mr, ULONG r, bool finalTwice) {
    SequencerSteps out;
    // The count is both next index and length; a doubled final step fills all ten slots exactly.
    auto add = [&out](ULONG value, ULONG command) { out.steps[out.count++] = {value, command}; };
    add(step1Value, reg::kCmdPowerUpWait);
    add(0x0001FFFF, reg::kCmdPrechargeAllFirst);
    add((e1 << 16) | e0, reg::kCmdLoadExtendedMode);
    add(0x00020000 | mr, reg::kCmdLoadModeDllReset);
    add(0x0002FFFF, reg::kCmdPrechargeAll);
    add(e1 << 16, reg::kCmdAutoRefresh);
    add(r << 16, reg::kCmdAutoRefresh);
    // With r 0x06 and mr 0x122 this gives 0x00060022.
    add((r << 16) | (mr & 0xFF), reg::kCmdLoadMode);  // same mode word without the DLL reset bit
    add(reg::kFinalStepValue, reg::kCmdFinal);
    if (finalTwice) {
        add(reg::kFinalStepValue, reg::kCmdFinal);
    }
    return out;
}

LONG BootWaitDramReady(BootScriptHost& host) {
    host.DelayTicks(1);
    return (host.ReadRegister(reg::kSeqStatus) & reg::kSeqReady) != 0 ? kBootScriptOk : kBootScriptFailed;
}

LONG PollDramReady(BootScriptHost& host) {
    for (ULONG attempt = 0;; ++attempt) {
        if ((host.ReadRegister(reg::kSeqStatus) & reg::kSeqReady) != 0) {
            return kBootScriptOk;
        }
        // Tested after the read, so failure takes eleven reads and ten delays.
        if (attempt == kDramReadyPollRetries) {
            return kBootScriptFailed;
        }
        host.DelayTicks(0);  // until the next tick
    }
}

}  // namespace bringup
