/*
 * Models capture channels that write one block of data into chip memory each time a run bit rises.
 * Attach hooks the control registers; a write reaches OnControl, which schedules a timer, and
 * Capture then writes the block and raises the done bit behind the interrupt causes and summary
 * registers. Attach must come before the public calls, since they lock through chip_. The half_
 * buffer is shared by all channels, so a capture must write it out before the next one fills it.
 */
#include "hardware/chip/dma_channel_model.h"

namespace hardware {

using namespace dma_channel;

void DmaChannelModel::Attach(ChipModel& chip) {
    chip_ = &chip;
    RegisterFile& regs = chip.Registers();
    regs.Define(kRingAndLowDone, RegisterSpec{.hostWritable = 0, .writeOneToClear = 0xFFFFFFFF});
    regs.Define(kHighDone, RegisterSpec{.hostWritable = 0, .writeOneToClear = 0xFFFFFFFF});
    regs.Define(kLowSummary, RegisterSpec{.hostWritable = 0});
    regs.Define(kHighSummary, RegisterSpec{.hostWritable = 0});
    regs.SetReadHook(kLowSummary, [&regs](std::uint32_t, std::uint32_t) {
        return regs.Peek(kRingAndLowDone) & regs.Peek(kLowDoneEnable) & 0xFFFF0000u;
    });
    regs.SetReadHook(kHighSummary, [&regs](std::uint32_t, std::uint32_t) {
        const std::uint32_t pending = regs.Peek(kHighDone) & regs.Peek(kHighDoneEnable);
        // Channel 32 sets bit 16, which folds onto bit 0, the bit that channels 16 and 48 also
        // use.
        return (pending | pending >> 16) & 0xFFFFu;
    });
    chip.Interrupts().DeclareCause(
        5, CauseRule{.status = kRingAndLowDone, .statusMask = 0xFFFF0000u, .enable = kLowDoneEnable});
    chip.Interrupts().DeclareCause(6, CauseRule{.status = kHighDone, .enable = kHighDoneEnable});
    for (std::uint32_t c = 0; c < kChannels; ++c) {
        regs.AddWriteHook(Control(c), [this, c](const RegisterWrite& w) { OnControl(c, w.before, w.after); });
    }
}

void DmaChannelModel::Pattern(std::uint32_t channel, std::uint32_t half, std::span<std::uint8_t> out) {
    // A xorshift stream seeded per channel and half: every byte of every half differs from its neighbours'.
    std::uint32_t x = 0x9E3779B9u ^ (channel << 20) ^ (half * 0x85EBCA6Bu);
    for (std::size_t k = 0; k < out.size(); ++k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[k] = static_cast<std::uint8_t>(x);
    }
}

// An empty source brings Pattern back, since Capture tests it for each half. A channel of 49 or
// more throws std::out_of_range.
void DmaChannelModel::SetSource(std::uint32_t channel, Source source) {
    ChipLock::Scope scope(chip_->Lock());
    channels_.at(channel).source = std::move(source);
}

// The flag is read only when the run bit rises: a half already scheduled still completes, and
// clearing the flag starts nothing until the bit is cleared and set again.
void DmaChannelModel::SetStalled(std::uint32_t channel, bool stalled) {
    ChipLock::Scope scope(chip_->Lock());
    channels_.at(channel).stalled = stalled;
}

DmaChannelStats DmaChannelModel::Stats(std::uint32_t channel) const {
    ChipLock::Scope scope(chip_->Lock());
    return channels_.at(channel).stats;
}

void DmaChannelModel::OnControl(std::uint32_t c, std::uint32_t before, std::uint32_t after) {
    Channel& ch = channels_[c];
    const bool wasRunning = (before & kRun) != 0;
    const bool running = (after & kRun) != 0;
    if (wasRunning && !running && ch.timer) {
        chip_->CancelTimer(*ch.timer);
        ch.timer.reset();
        ++ch.stats.dropped;
    }
    if (!wasRunning && running && !ch.stalled && !ch.timer) {
        ch.timer = chip_->ScheduleAfter(config_.halfPeriod, [this, c] { Capture(c); });
    }
}

void DmaChannelModel::Capture(std::uint32_t c) {
    Channel& ch = channels_[c];
    // Emptied first, because OnControl schedules nothing while a timer is held.
    ch.timer.reset();
    RegisterFile& regs = chip_->Registers();
    if (!(regs.Peek(Control(c)) & kRun)) {
        return;
    }
    const std::uint32_t address = regs.Peek(Half(c));
    if (ch.source) {
        ch.source(ch.stats.halves, half_);
    } else {
        Pattern(c, ch.stats.halves, half_);
    }
    // A failed write still counts the half and raises the done bit; writeFaults is what tells it
    // apart.
    if (!chip_->Memory().Write(address, half_)) {
        ++ch.stats.writeFaults;
    }
    ++ch.stats.halves;
    ch.stats.lastAddress = address;
    if (c < 16) {
        regs.SetBits(kRingAndLowDone, 1u << (16 + c));
    } else {
        regs.SetBits(kHighDone, 1u << ((c - 16) % 32));
    }
}

}  // namespace hardware
