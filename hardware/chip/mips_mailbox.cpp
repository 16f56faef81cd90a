/*
 * Turns host writes to the mailbox and reset registers into firmware callbacks and per-core state
 * kept in two bit masks, armed_ and running_. Register write hooks set up by the constructor drive
 * it: a MIPS reset stops and arms the cores, a rising run-control bit moves an armed core to
 * running, and gating its clock stops and disarms it. Status bits travel the other way, from
 * RaiseHostStatus through the register file to the interrupt cause.
 */
#include "hardware/chip/mips_mailbox.h"

namespace hardware {

namespace mb = reg::mailbox;

MipsMailbox::MipsMailbox(ChipLock& lock, RegisterFile& regs, ChipInterrupts& interrupts)
    : lock_(lock), regs_(regs) {
    regs_.Define(mb::kStatus, RegisterSpec{.writeOneToClear = mb::kStatusClearable});
    interrupts.DeclareCause(kInterruptCause,
                            CauseRule{.status = mb::kStatus, .statusMask = 0x7, .enable = mb::kEnable});

    regs_.AddWriteHook(mb::kDoorbell, [this](const RegisterWrite& w) {
        if (hooks_.doorbell) {
            hooks_.doorbell(w.after);
        }
    });
    regs_.AddWriteHook(mb::kEventAck, [this](const RegisterWrite& w) {
        if (hooks_.eventAcknowledged) {
            hooks_.eventAcknowledged(w.after);
        }
    });
    regs_.AddWriteHook(mb::kRunControl, [this](const RegisterWrite& w) { OnRunControl(w); });
    regs_.AddWriteHook(reg::kMipsReset, [this](const RegisterWrite& w) {
        // Tests the written bit, not a rising edge, so writing 1 while the bit is already set
        // resets again.
        if ((w.value & w.lanes & reg::kMipsResetBit) != 0) {
            Reset();
        }
    });
    regs_.AddWriteHook(reg::kClockGateB, [this](const RegisterWrite& w) {
        // Passing false disarms the gated cores, so they need another MIPS reset before run
        // control can start them.
        StopCores(w.after & reg::kClockGateMipsCores, false);
    });
}

void MipsMailbox::SetFirmwareHooks(MipsFirmwareHooks hooks) {
    ChipLock::Scope scope(lock_);
    hooks_ = std::move(hooks);
}

std::uint32_t MipsMailbox::RunningCores() const {
    ChipLock::Scope scope(lock_);
    return running_;
}

std::uint32_t MipsMailbox::ArmedCores() const {
    ChipLock::Scope scope(lock_);
    return armed_;
}

void MipsMailbox::RaiseHostStatus(std::uint32_t bits) {
    regs_.SetBits(mb::kStatus, bits);
}

void MipsMailbox::Reset() {
    StopCores(mb::kCoreBits, true);
}

void MipsMailbox::StopCores(std::uint32_t cores, bool arm) {
    // Taken before the mask is cleared, so the hook hears only of cores that really ran: running_
    // 1 with cores 3 reports 1.
    const std::uint32_t stopped = running_ & cores;
    running_ &= ~cores;
    armed_ = arm ? (armed_ | cores) : (armed_ & ~cores);
    if (stopped != 0 && hooks_.coresStopped) {
        hooks_.coresStopped(stopped);
    }
}

void MipsMailbox::OnRunControl(const RegisterWrite& w) {
    // Only a 0 to 1 change counts: before 0, after 3 and armed_ 1 give rising 3 and started 1.
    const std::uint32_t rising = w.after & ~w.before & mb::kCoreBits;
    const std::uint32_t started = rising & armed_;
    if (started == 0 || (regs_.Peek(reg::kMipsReset) & reg::kMipsResetBit) != 0) {  // still held in reset
        return;
    }
    armed_ &= ~started;
    running_ |= started;
    if (hooks_.coresStarted) {
        hooks_.coresStarted(started);
    }
}

}  // namespace hardware
