#pragma once
// The chip interrupt: pending causes (register 0x414), their enable (0x418) and the card's level-sensitive,
// shareable line, asserted exactly while (pending AND enabled) != 0.
//
// A cause bit of 0x414 is pending when
//  - its rule says so: a status register with a mask, optionally masked bit by bit by an enable register
//    (bit 7 is (0x1094 AND 0x1098) != 0: the peripheral group); the cause clears at its source, or
//  - an engine latched it with Raise (until Clear, or a host write of 1 to that bit of 0x414).
// Every change that may move the line (a host or engine write of a rule's register, Raise, Clear, 0x418)
// refreshes the line once the access ends; the line is never driven with the chip lock held.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "hardware/chip/chip_lock.h"
#include "hardware/chip/register_file.h"
#include "platform/kernel/interrupt.h"

namespace hardware {

// Rules look at stored values (what Poke and host writes leave), never at a read hook: a summary register
// that an engine computes on read needs a rule on its real source instead.
struct CauseRule {
    std::uint32_t status = 0;               // register whose bits raise the cause
    std::uint32_t statusMask = 0xFFFFFFFF;  // bits of it that count
    std::optional<std::uint32_t> enable;    // register that enables the status bits one by one
};

class ChipInterrupts {
  public:
    ChipInterrupts(ChipLock& lock, RegisterFile& regs);
    ChipInterrupts(const ChipInterrupts&) = delete;
    ChipInterrupts& operator=(const ChipInterrupts&) = delete;

    // The line this chip drives (the card's); null disconnects. The line is driven from the current state.
    void ConnectLine(kernel::InterruptSource* line);

    // Cause `bit` (0..31) of 0x414 follows `rule`, replacing any earlier rule of that bit.
    void DeclareCause(unsigned bit, const CauseRule& rule);
    void RemoveCause(unsigned bit);
    // Latched causes (a mask of 0x414 bits).
    void Raise(std::uint32_t causes);
    void Clear(std::uint32_t causes);

    std::uint32_t Pending() const;  // what 0x414 reads
    std::uint32_t Enabled() const;  // 0x418
    bool LineAsserted() const { return lineAsserted_.load(); }

    // Fault: the line is never asserted (0x414 still shows the causes).
    void SetSuppressed(bool suppressed);

    // Drives the line from the current state. Called without the chip lock (the lock's release action).
    void RefreshLine();

  private:
    std::uint32_t PendingLocked() const;

    ChipLock& lock_;
    RegisterFile& regs_;
    std::array<std::optional<CauseRule>, 32> rules_{};
    std::uint32_t latched_ = 0;
    mutable std::uint32_t rulePending_ = 0;  // the rules' causes as last evaluated
    bool suppressed_ = false;
    kernel::InterruptSource* line_ = nullptr;
    std::atomic<bool> refreshRequested_{false};
    std::atomic<bool> refreshing_{false};
    std::atomic<bool> lineAsserted_{false};
};

}  // namespace hardware
