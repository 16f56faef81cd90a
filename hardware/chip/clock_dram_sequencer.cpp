/*
 * Models a DRAM command sequencer that a host drives through registers. A non-zero command write
 * latches the command and its value, clears the ready bit and starts a timer; when the timer ends,
 * the command is applied to a state machine that follows the DRAM power-up order, and ready
 * returns. The final command of that order enables the controller, which makes chip memory
 * available. Holding the clocks, writing the PLL word, a wait command or a protocol error stops it
 * again. The register hooks and timer actions run under the chip's lock, which guards the shared
 * state.
 */
#include "hardware/chip/clock_dram_sequencer.h"

#include <chrono>

namespace hardware {

using namespace clock_dram;

const char* ToString(DramInitState state) {
    switch (state) {
        case DramInitState::Off:
            return "Off";
        case DramInitState::PoweredUp:
            return "PoweredUp";
        case DramInitState::Precharged:
            return "Precharged";
        case DramInitState::ExtendedModeSet:
            return "ExtendedModeSet";
        case DramInitState::DllReset:
            return "DllReset";
        case DramInitState::PrechargedAfterDllReset:
            return "PrechargedAfterDllReset";
        case DramInitState::Refreshed1:
            return "Refreshed1";
        case DramInitState::Refreshed2:
            return "Refreshed2";
        case DramInitState::ModeSet:
            return "ModeSet";
        case DramInitState::Ready:
            return "Ready";
        case DramInitState::Error:
            return "Error";
    }
    return "?";
}

// Must run before the other methods, which use chip_ unchecked. Ready starts set because no
// command is pending, and the host cannot write the status word, so only the sequencer moves that
// bit.
void ClockDramSequencer::Attach(ChipModel& chip) {
    chip_ = &chip;
    RegisterFile& regs = chip.Registers();
    regs.Define(kStatus, RegisterSpec{.hostWritable = 0});
    regs.Poke(kStatus, kReady);
    regs.AddWriteHook(kCommand, [this](const RegisterWrite& w) { OnCommandWrite(w.after); });
    regs.AddWriteHook(kBlockControl,
                      [this](const RegisterWrite& w) { OnBlockControlWrite(w.before, w.after); });
    regs.AddWriteHook(kPll, [this](const RegisterWrite& w) { OnPllWrite(w.after); });
    if (config_.dramNeedsInit) {
        chip.Memory().SetAvailable(false);
    }
}

// Starts from a copy of state_ and fills in what is not tracked there. Clock settings come
// straight from the registers: a domain word of 0x0500 gives divider 5, from bits 8-13.
ClockDramState ClockDramSequencer::State() const {
    ChipLock::Scope scope(chip_->Lock());
    ClockDramState s = state_;
    const RegisterFile& regs = chip_->Registers();
    s.pllWord = regs.Peek(kPll);
    s.pllControl = regs.Peek(kPllControl) & 0x7F;
    for (std::size_t d = 0; d < kClockDomain.size(); ++d) {
        s.dividers[d] = static_cast<std::uint8_t>((regs.Peek(kClockDomain[d]) >> 8) & 0x3F);
    }
    s.clocksRunning = ClocksRunning();
    s.sequencerBusy = pending_.has_value();
    return s;
}

void ClockDramSequencer::SetHung(bool hung) {
    ChipLock::Scope scope(chip_->Lock());
    hung_ = hung;
    // Only the timer goes; pending_ stays, so the command waits its full time again once the fault
    // is cleared.
    if (hung_ && timer_) {
        chip_->CancelTimer(*timer_);
        timer_.reset();
    }
    StartTimerIfRunnable();
}

bool ClockDramSequencer::ClocksRunning() const {
    return (chip_->Registers().Peek(kBlockControl) & kClocksHeld) == 0;
}

bool ClockDramSequencer::PadsOn() const {
    const RegisterFile& regs = chip_->Registers();
    const std::uint32_t commandPad = regs.Peek(kCommandPad);
    // The pad's low two bits must be exactly binary 10: 0x2 counts as on, 0x3 is still in reset.
    return (regs.Peek(kPadControl) & kPadEnable) != 0 && (commandPad & 0x3) == 0x2;
}

void ClockDramSequencer::OnCommandWrite(std::uint32_t command) {
    if (command == 0) {
        return;  // the host acknowledging the last command
    }
    // Also true while the running command is held by stopped clocks or by the hang fault. That
    // command stays pending and is still applied when it finishes.
    if (pending_) {
        ProtocolError();  // the sequencer takes one command at a time
        return;
    }
    ++state_.commandsIssued;
    // The value is latched here, so the host must write it before the command, and later writes to
    // it affect only the next one.
    pending_ = Pending{command, chip_->Registers().Peek(kValue)};
    chip_->Registers().ClearBits(kStatus, kReady);
    StartTimerIfRunnable();
}

void ClockDramSequencer::StartTimerIfRunnable() {
    // Called whenever one of these conditions may have changed. The timer_ test keeps a command
    // from being timed twice.
    if (!pending_ || timer_ || hung_ || !ClocksRunning()) {
        return;
    }
    const std::uint64_t cycles = pending_->value >> 16;
    // For example, 14850 cycles at 148.5 MHz make 100000 ns. The cycle count has 16 bits, so the
    // product stays below 2^46 and cannot overflow. The division rounds down.
    const auto delay = std::chrono::nanoseconds(cycles * 1'000'000'000ull / config_.dramClockHz);
    timer_ = chip_->ScheduleAfter(delay, [this] {
        timer_.reset();
        Finish();
    });
}

// Needs a pending command, which holds because a timer is armed only with one and pending_ is
// emptied nowhere else. Ready also returns for a lost command, so the host cannot tell the loss
// from the status bit.
void ClockDramSequencer::Finish() {
    const Pending p = *pending_;
    pending_.reset();
    if (PadsOn()) {
        Apply(p);
    } else {
        ++state_.commandsLost;
    }
    chip_->Registers().SetBits(kStatus, kReady);
}

void ClockDramSequencer::OnBlockControlWrite(std::uint32_t before, std::uint32_t after) {
    const bool wasHeld = (before & kClocksHeld) != 0;
    const bool held = (after & kClocksHeld) != 0;
    // Only a change of the clock bit matters; rewriting the register with the bit unchanged
    // neither restarts the wait nor stops the controller.
    if (held && !wasHeld) {
        if (timer_) {
            chip_->CancelTimer(*timer_);
            timer_.reset();  // the command resumes from the start once the clocks run again
        }
        StopController();
    } else if (!held && wasHeld) {
        StartTimerIfRunnable();
    }
}

void ClockDramSequencer::OnPllWrite(std::uint32_t) {
    ++state_.pllWrites;
    StopController();
    state_.dram = DramInitState::Off;  // the DRAM clock went away: power-up order from the start
}

// Only a wait command or a PLL write leads out of the Error state; other commands leave it there.
void ClockDramSequencer::ProtocolError() {
    ++state_.protocolErrors;
    state_.dram = DramInitState::Error;
    StopController();
}

void ClockDramSequencer::Apply(const Pending& p) {
    // A command word of 0x1081, for example, is op 0x081 on bank 1.
    const std::uint32_t op = p.command & 0xFFF;
    const std::uint32_t bank = (p.command >> 12) & 0x3;
    const std::uint32_t address = p.value & 0xFFFF;
    DramInitState& dram = state_.dram;
    switch (op) {
        case kOpWait:
            StopController();
            dram = DramInitState::PoweredUp;  // (re)starts the power-up order
            return;
        case kOpPrechargeAll:
            // Without A10 (0x400 in the value) the command would precharge a single bank, which
            // the power-up order does not accept.
            if ((address & kAddressA10) == 0) {
                return ProtocolError();
            }
            if (dram == DramInitState::PoweredUp) {
                dram = DramInitState::Precharged;
            } else if (dram == DramInitState::DllReset) {
                // The second precharge of the order. Once the mode register is set, further
                // precharges are accepted and change nothing.
                dram = DramInitState::PrechargedAfterDllReset;
            } else if (dram != DramInitState::Ready && dram != DramInitState::ModeSet) {
                ProtocolError();
            }
            return;
        case kOpLoadMode:
            return ApplyLoadMode(bank, address);
        case kOpAutoRefresh:
            if (dram == DramInitState::PrechargedAfterDllReset) {
                dram = DramInitState::Refreshed1;
            } else if (dram == DramInitState::Refreshed1) {
                // Two refreshes are the minimum; more are accepted in Refreshed2 without a further
                // step.
                dram = DramInitState::Refreshed2;
            } else if (dram != DramInitState::Refreshed2 && dram != DramInitState::Ready) {
                ProtocolError();
            }
            return;
        case kOpFinal:
            // Ready is accepted as well, so after a clock hold, which leaves the DRAM state alone,
            // one final command brings the controller back.
            if (dram == DramInitState::ModeSet || dram == DramInitState::Ready) {
                dram = DramInitState::Ready;
                EnableController();
            }
            return;
        default:
            return ProtocolError();
    }
}

void ClockDramSequencer::ApplyLoadMode(std::uint32_t bank, std::uint32_t address) {
    DramInitState& dram = state_.dram;
    if (bank == 1) {
        if (dram != DramInitState::Precharged || (address & 1u) != 0) {  // bit 0 set would disable the DLL
            return ProtocolError();
        }
        state_.extendedMode = address & 0xFFF;
        state_.reducedDrive = (address & 0x2) != 0;
        dram = DramInitState::ExtendedModeSet;
        return;
    }
    if (bank != 0) {
        return ProtocolError();
    }
    const std::uint32_t burstCode = address & 0x7;
    const std::uint32_t casCode = (address >> 4) & 0x7;
    const bool validBurst = burstCode >= 1 && burstCode <= 3;
    // Code 6 stands for a latency of 2.5, stored as 25 tenths. A value of 0x063 thus gives burst
    // length 8 and latency 2.5.
    const bool validCas = casCode == 2 || casCode == 3 || casCode == 6;
    if (!validBurst || !validCas) {
        return ProtocolError();
    }
    const bool dllReset = (address & kModeDllReset) != 0;
    // The mode register is loaded twice in the order, and bit 8 tells the two apart: set right
    // after the extended mode, clear after the refreshes.
    if (dllReset && dram == DramInitState::ExtendedModeSet) {
        dram = DramInitState::DllReset;
    } else if (!dllReset && dram == DramInitState::Refreshed2) {
        dram = DramInitState::ModeSet;
    } else {
        return ProtocolError();
    }
    // Recorded only once the step is accepted, so a rejected load leaves the previous settings in
    // place.
    state_.modeRegister = address & 0xFFF;
    state_.burstLength = 1u << burstCode;
    state_.casLatencyTenths = casCode == 6 ? 25 : casCode * 10;
}

void ClockDramSequencer::EnableController() {
    const RegisterFile& regs = chip_->Registers();
    const bool half = (regs.Peek(kTiming0) & kHalfWidth) != 0;
    const std::uint32_t refresh = regs.Peek(kTiming1) >> 16;
    std::uint32_t lanes = 0;
    // Counts lanes without a gap from lane 0: if lane 1 is down, the count is 1 even with lanes 2
    // and 3 up.
    while (lanes < kLanePad.size() && (regs.Peek(kLanePad[lanes]) & 0x3) == 0x2) {
        ++lanes;
    }
    const std::uint32_t needed = (half || chip_->SecondGeneration()) ? 2 : 4;
    state_.halfWidth = half;
    state_.lanes = lanes;
    state_.refreshCycles = refresh;
    // The DRAM state stays Ready on this path, so the host can correct the refresh interval or the
    // pads and issue the final command again.
    if (refresh == 0 || lanes < needed) {
        StopController();
        return;
    }
    state_.controllerEnabled = true;
    state_.usableBytes = chip_->Memory().Size() / (half ? 2 : 1);
    ++state_.bringUps;
    if (config_.dramNeedsInit) {
        chip_->Memory().SetAvailable(true);
    }
}

// Harmless when the controller is already off. It leaves the DRAM state to the caller, since a
// clock hold keeps it while a PLL write or a protocol error does not.
void ClockDramSequencer::StopController() {
    state_.controllerEnabled = false;
    state_.usableBytes = 0;
    if (config_.dramNeedsInit) {
        chip_->Memory().SetAvailable(false);
    }
}

}  // namespace hardware
