/*
 * Plays the sources of an index ring towards the host. Post fills one source's registers and
 * latches its event bit, which feeds interrupt cause 4; host writes to the acknowledge registers
 * are logged in order for Acks. Attach must run before the other methods.
 */
#include "hardware/chip/index_ring_source_model.h"

#include <stdexcept>

namespace hardware {

using namespace index_ring;

void IndexRingSourceModel::Attach(ChipModel& chip) {
    chip_ = &chip;
    RegisterFile& regs = chip.Registers();
    regs.Define(kEvents, RegisterSpec{.hostWritable = 0, .writeOneToClear = 0xFFFFFFFF});
    regs.Define(kSummary, RegisterSpec{.hostWritable = 0});
    // The summary is worked out from the event register at each read, so clearing an event also
    // clears its summary bit.
    regs.SetReadHook(kSummary,
                     [&regs](std::uint32_t, std::uint32_t) { return regs.Peek(kEvents) & 0xFFFFu; });
    chip.Interrupts().DeclareCause(4, CauseRule{.status = kEvents, .statusMask = 0xFFFF});
    for (std::uint32_t g = 0; g < kSources; ++g) {
        regs.AddWriteHook(Ack(g), [this, g](const RegisterWrite& w) { acks_.push_back({g, w.value}); });
    }
}

void IndexRingSourceModel::Post(std::uint32_t s, const IndexRecord& r) {
    if (s >= kSources) {
        throw std::out_of_range("index-ring source above 15");
    }
    ChipLock::Scope scope(chip_->Lock());
    RegisterFile& regs = chip_->Registers();
    regs.Poke(Position(s), r.position);
    regs.Poke(Size(s), r.size);
    regs.Poke(Value0(s), static_cast<std::uint32_t>(r.value0));
    regs.Poke(Value1(s), static_cast<std::uint32_t>(r.value1));
    // Bit 32 of both values lives in a shared register: source 3 uses bit 19 for value0 and bit 3
    // for value1.
    const std::uint32_t bit0 = 1u << (16 + s);
    const std::uint32_t bit1 = 1u << s;
    regs.Modify(kHighBits, bit0 | bit1,
                ((r.value0 >> 32) & 1 ? bit0 : 0) | ((r.value1 >> 32) & 1 ? bit1 : 0));
    // Latched last, so that the record is complete when its event shows.
    regs.SetBits(kEvents, 1u << s);
}

std::vector<IndexRingAck> IndexRingSourceModel::Acks() const {
    ChipLock::Scope scope(chip_->Lock());
    return acks_;
}

std::uint32_t IndexRingSourceModel::PendingEvents() const {
    ChipLock::Scope scope(chip_->Lock());
    return chip_->Registers().Peek(kEvents) & 0xFFFFu;
}

}  // namespace hardware
