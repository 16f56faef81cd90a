#include "hardware/chip/chip_interrupts.h"

#include <bit>
#include <stdexcept>

namespace hardware {

ChipInterrupts::ChipInterrupts(ChipLock& lock, RegisterFile& regs) : lock_(lock), regs_(regs) {
    // 0x414 is computed; a host write of 1 drops a latched cause (rule causes clear at their source).
    regs_.Define(reg::kInterruptPending, RegisterSpec{.hostWritable = 0});
    regs_.SetReadHook(reg::kInterruptPending,
                      [this](std::uint32_t, std::uint32_t) { return PendingLocked(); });
    regs_.AddWriteHook(reg::kInterruptPending, [this](const RegisterWrite& w) { Clear(w.value & latched_); });
    regs_.MarkInterruptSource(reg::kInterruptEnable);
}

void ChipInterrupts::ConnectLine(kernel::InterruptSource* line) {
    kernel::InterruptSource* old = nullptr;
    {
        ChipLock::Scope scope(lock_);
        old = line_;
        line_ = line;
        lock_.MarkLineDirty();
    }
    if (old && old != line) {
        old->Set(false);
    }
}

void ChipInterrupts::DeclareCause(unsigned bit, const CauseRule& rule) {
    if (bit >= 32) {
        throw std::out_of_range("chip interrupt cause bit above 31");
    }
    ChipLock::Scope scope(lock_);
    rules_[bit] = rule;
    regs_.MarkInterruptSource(rule.status, 1u << bit);
    if (rule.enable) {
        regs_.MarkInterruptSource(*rule.enable, 1u << bit);
    }
    lock_.MarkLineDirty(1u << bit);
}

void ChipInterrupts::RemoveCause(unsigned bit) {
    if (bit >= 32) {
        throw std::out_of_range("chip interrupt cause bit above 31");
    }
    ChipLock::Scope scope(lock_);
    rules_[bit].reset();
    lock_.MarkLineDirty(1u << bit);
}

void ChipInterrupts::Raise(std::uint32_t causes) {
    ChipLock::Scope scope(lock_);
    if ((latched_ | causes) != latched_) {
        latched_ |= causes;
        lock_.MarkLineDirty();
    }
}

void ChipInterrupts::Clear(std::uint32_t causes) {
    ChipLock::Scope scope(lock_);
    if ((latched_ & causes) != 0) {
        latched_ &= ~causes;
        lock_.MarkLineDirty();
    }
}

std::uint32_t ChipInterrupts::PendingLocked() const {
    // Only the rules whose registers changed since the last look are evaluated again.
    for (std::uint32_t dirty = lock_.TakeDirtyCauses(); dirty != 0; dirty &= dirty - 1) {
        const unsigned bit = static_cast<unsigned>(std::countr_zero(dirty));
        const auto& rule = rules_[bit];
        std::uint32_t bits = 0;
        if (rule) {
            bits = regs_.Peek(rule->status) & rule->statusMask;
            if (rule->enable) {
                bits &= regs_.Peek(*rule->enable);
            }
        }
        rulePending_ = bits != 0 ? rulePending_ | (1u << bit) : rulePending_ & ~(1u << bit);
    }
    return latched_ | rulePending_;
}

std::uint32_t ChipInterrupts::Pending() const {
    ChipLock::Scope scope(lock_);
    return PendingLocked();
}

std::uint32_t ChipInterrupts::Enabled() const {
    return regs_.Peek(reg::kInterruptEnable);
}

void ChipInterrupts::SetSuppressed(bool suppressed) {
    ChipLock::Scope scope(lock_);
    suppressed_ = suppressed;
    lock_.MarkLineDirty();
}

void ChipInterrupts::RefreshLine() {
    // One thread drives the line at a time; a thread that finds another one at it leaves its request behind,
    // and that thread recomputes before it lets go. Nobody blocks here, so an ISR that clears a cause while
    // another thread is driving the line cannot deadlock against the kernel's line lock.
    refreshRequested_.store(true);
    for (;;) {
        bool idle = false;
        if (!refreshing_.compare_exchange_strong(idle, true)) {
            return;
        }
        while (refreshRequested_.exchange(false)) {
            bool want = false;
            kernel::InterruptSource* line = nullptr;
            {
                ChipLock::Scope scope(lock_);
                want = !suppressed_ && (PendingLocked() & regs_.Peek(reg::kInterruptEnable)) != 0;
                line = line_;
            }
            if (line) {
                line->Set(want);
            }
            lineAsserted_.store(want);
        }
        refreshing_.store(false);
        if (!refreshRequested_.load()) {
            return;
        }
    }
}

}  // namespace hardware
