#pragma once
// The MIPS cores' control and the mailbox block 0x3000-0x30FF between host and firmware.
//
// Mailbox words are storage that both sides write. Side effects only on:
//  - 0x3020 doorbell: a host write hands the kind to the firmware's doorbell hook;
//  - 0x3024 event acknowledge: a host write hands the index to the firmware's acknowledge hook;
//  - 0x30E0 status (bit 0 event, bit 1 message done, bit 31 fault; the host writes 1 to clear) and 0x30E4
//    enable: cause 9 of the chip interrupt is (0x30E0 AND 0x30E4 AND 7) != 0;
//  - 0x30F8 run control.
// Cores: a MIPS reset (a host write with bit 7 of 0x080 set) stops both cores and arms them; an armed core
// starts when bit 0 (core 0) or bit 1 (core 1) of 0x30F8 rises while bit 7 of 0x080 is clear, and is then
// disarmed. A running core stops
// only on the next MIPS reset or when the halt gates its clock (bits 0-1 of 0x060). Other writes to 0x30F8
// are kept as mailbox words: the index-ring acknowledge of ring 15 lands on 0x30F8 (0x3008 + 16 x 15) and
// must never stop or restart the firmware.

#include <cstdint>
#include <functional>

#include "hardware/chip/chip_interrupts.h"
#include "hardware/chip/chip_lock.h"
#include "hardware/chip/register_file.h"

namespace hardware {

// The firmware model's side of the mailbox; each hook runs under the chip lock and may be empty.
struct MipsFirmwareHooks {
    std::function<void(std::uint32_t kind)> doorbell;
    std::function<void(std::uint32_t index)> eventAcknowledged;
    std::function<void(std::uint32_t cores)> coresStarted;  // bit per core
    std::function<void(std::uint32_t cores)> coresStopped;
};

class MipsMailbox {
  public:
    static constexpr std::uint32_t kCoreCount = 2;
    static constexpr unsigned kInterruptCause = 9;

    MipsMailbox(ChipLock& lock, RegisterFile& regs, ChipInterrupts& interrupts);
    MipsMailbox(const MipsMailbox&) = delete;
    MipsMailbox& operator=(const MipsMailbox&) = delete;

    void SetFirmwareHooks(MipsFirmwareHooks hooks);

    std::uint32_t RunningCores() const;  // bit per core
    std::uint32_t ArmedCores() const;

    // Firmware side: sets status bits of 0x30E0 (event, message done, fault).
    void RaiseHostStatus(std::uint32_t bits);

  private:
    void Reset();
    void StopCores(std::uint32_t cores, bool arm);
    void OnRunControl(const RegisterWrite& w);

    ChipLock& lock_;
    RegisterFile& regs_;
    MipsFirmwareHooks hooks_;
    std::uint32_t running_ = 0;
    std::uint32_t armed_ = 0;
};

}  // namespace hardware
