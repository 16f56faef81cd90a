/*
 * Plays the card side of the smart-card registers: host writes queue bytes and start commands, and
 * timer actions deliver replies and raise events. Attach hooks the registers, so a write to the
 * command register reaches Command, which updates the slot at once and leaves the outcome to
 * Later. When the delay ends, Deliver moves reply bytes into the receive FIFO and Raise sets the
 * event bits and mirrors them into the peripheral status. The per-slot epoch ties each delayed
 * action to the command that started it. Attach has to run before the other methods, which use
 * chip_ without checking it.
 */
#include "hardware/chip/card_reader_model.h"

#include <algorithm>
#include <stdexcept>

namespace hardware {

using namespace card_reader;

void CardReaderModel::Attach(ChipModel& chip) {
    chip_ = &chip;
    RegisterFile& regs = chip.Registers();
    regs.Define(kEvents, RegisterSpec{.hostWritable = 0, .writeOneToClear = 0xFFFFFFFF});
    // Acknowledging the last event of a slot has to drop its route bit too, so the route is
    // recomputed on writes here.
    regs.AddWriteHook(kEvents, [this](const RegisterWrite&) { UpdateRoute(); });
    // A host write of 1 to a card bit of 0x1094 clears it; a pending event sets it again at once.
    regs.AddWriteHook(reg::kPeripheralStatus, [this](const RegisterWrite&) { UpdateRoute(); });
    for (unsigned k = 0; k < kSlots; ++k) {
        regs.Define(SlotRegister(k, kStatus), RegisterSpec{.hostWritable = 0});
        // Status is computed on each read, so card, active and FIFO changes need no register
        // update.
        regs.SetReadHook(SlotRegister(k, kStatus),
                         [this, k](std::uint32_t, std::uint32_t) { return Status(slots_[k]); });
        regs.Define(SlotRegister(k, kReceive), RegisterSpec{.hostWritable = 0});
        regs.SetReadHook(SlotRegister(k, kReceive), [this, k](std::uint32_t, std::uint32_t) -> std::uint32_t {
            auto& fifo = slots_[k].receive;
            if (fifo.empty()) {
                return 0;
            }
            const std::uint8_t b = fifo.front();
            fifo.pop_front();
            return b;
        });
        regs.AddWriteHook(SlotRegister(k, kTransmit), [this, k](const RegisterWrite& w) {
            auto& fifo = slots_[k].transmit;
            // With 127 bytes queued, the next one is dropped and counted; the queued bytes stay as
            // they are.
            if (fifo.size() >= kFifoBytes) {
                ++protocolErrors_;
                return;
            }
            fifo.push_back(static_cast<std::uint8_t>(w.value));
        });
        regs.AddWriteHook(SlotRegister(k, kCommand),
                          [this, k](const RegisterWrite& w) { Command(k, w.value); });
    }
}

// The count is capped at 127 so that it can't spill into the flag bits. An active card with 13
// bytes waiting reads 0x100 | 0x200 | 0x0D = 0x30D.
std::uint32_t CardReaderModel::Status(const Slot& s) const {
    std::uint32_t v = static_cast<std::uint32_t>(std::min(s.receive.size(), kFifoBytes));
    if (s.card) {
        v |= kStatusPresent;
    }
    if (s.active) {
        v |= kStatusActive;
    }
    return v;
}

// Captures the epoch as it is now, so callers must advance it first. If a command starts at epoch
// 5 and the card is removed, the slot moves to 6 and the action returns without touching busy,
// which may by then belong to a newer command.
void CardReaderModel::Later(unsigned slot, std::function<void(Slot&)> then) {
    const std::uint64_t epoch = slots_[slot].epoch;
    chip_->ScheduleAfter(config_.answerDelay, [this, slot, epoch, then = std::move(then)] {
        Slot& s = slots_[slot];
        if (s.epoch != epoch) {
            return;
        }
        s.busy = false;
        then(s);
    });
}

void CardReaderModel::Raise(std::uint32_t events) {
    chip_->Registers().SetBits(kEvents, events);
    UpdateRoute();
}

// Bytes beyond count stay in output for a later receive: a 20-byte reply with count 8 leaves 12. A
// full FIFO ends the transfer with one protocol error, and the undelivered bytes are kept.
void CardReaderModel::Deliver(Slot& s, std::size_t count) {
    count = std::min(count, s.output.size());
    for (std::size_t k = 0; k < count; ++k) {
        if (s.receive.size() >= kFifoBytes) {
            ++protocolErrors_;
            break;
        }
        s.receive.push_back(s.output.front());
        s.output.pop_front();
    }
}

// Sorts the eight route bits into set and clear by pending events. An error on slot 2 is event bit
// 10, so route bit 10 goes to set and the other idle slots go to clear.
void CardReaderModel::UpdateRoute() {
    const std::uint32_t events = chip_->Registers().Peek(kEvents);
    std::uint32_t set = 0;
    std::uint32_t clear = 0;
    for (unsigned k = 0; k < kSlots; ++k) {
        ((events & SlotEvents(k)) ? set : clear) |= RouteBit(k);
    }
    const std::uint32_t now = chip_->Registers().Peek(reg::kPeripheralStatus);
    // Compares just the route bits, so other peripheral causes neither trigger nor suffer an
    // update.
    if ((now & (set | clear)) != set) {
        chip_->Registers().Modify(reg::kPeripheralStatus, clear, set);
    }
}

void CardReaderModel::Command(unsigned k, std::uint32_t word) {
    Slot& s = slots_[k];
    // Recorded before the busy check, so dropped commands appear in the record as well.
    s.commands.push_back(word);
    if (s.busy) {
        ++protocolErrors_;
        return;
    }
    s.busy = true;
    // Advanced after the busy check: a dropped command must not cancel the one that is running.
    ++s.epoch;
    const std::uint32_t op = word & 0xFF;
    const bool reply = (word & kCommandReply) != 0;
    // For example, 0x00058D01 is a send (1) of 5 bytes with the reply flag set and a length of 13.
    const std::size_t length = (word >> 8) & 0x7F;
    const auto fail = [this, k](Slot&) { Raise(ErrorEvent(k)); };
    const auto done = [this, k](Slot&) { Raise(DoneEvent(k)); };
    const auto silent = [](Slot&) {};  // a card that does not answer: the command just ends

    // Handled ahead of the card check, so deactivating an empty slot still ends in done.
    if (op == kOpDeactivate) {
        s.active = false;
        s.transmit.clear();
        s.receive.clear();
        s.output.clear();
        Later(k, done);
        return;
    }
    // Past this point the slot holds a card. Delayed actions may rely on that too, since insertion
    // and removal advance the epoch.
    if (!s.card) {
        Later(k, fail);
        return;
    }
    const bool answers = s.card->answers;
    switch (op) {
        case kOpActivate:
            // The reply flag turns operation 0 into a receive; without it, activation shares the
            // reset path.
            if (reply) {  // receive
                if (!s.active) {
                    Later(k, fail);
                } else if (answers) {
                    Later(k, [this, k, length](Slot& slot) {
                        Deliver(slot, length);
                        Raise(DoneEvent(k));
                    });
                } else {
                    Later(k, silent);
                }
                return;
            }
            [[fallthrough]];
        case kOpReset:
            s.transmit.clear();
            s.receive.clear();
            s.output.clear();
            // Active from the moment of the command, even if the card never answers.
            s.active = true;
            if (answers) {
                Later(k, [this, k](Slot& slot) {
                    slot.output.assign(slot.card->atr.begin(), slot.card->atr.end());
                    Deliver(slot, slot.output.size());
                    Raise(DoneEvent(k));
                });
            } else {
                Later(k, silent);
            }
            return;
        case kOpSend: {
            const std::size_t count = (word >> 16) & 0x7F;
            // Checked before the iterators are advanced by count, which would otherwise run past
            // the end. On failure the queued bytes remain.
            if (!s.active || s.transmit.size() < count) {
                Later(k, fail);
                return;
            }
            std::vector<std::uint8_t> command(s.transmit.begin(), s.transmit.begin() + count);
            s.transmit.erase(s.transmit.begin(), s.transmit.begin() + count);
            s.received.push_back(command);
            if (!answers) {
                Later(k, silent);
                return;
            }
            // The reply is computed now but delivered after the delay. It is appended, so
            // undelivered bytes of an earlier reply come out first.
            if (s.card->respond) {
                const auto out = s.card->respond(command);
                s.output.insert(s.output.end(), out.begin(), out.end());
            }
            // Without the reply flag nothing is delivered yet; the bytes wait in output for a
            // receive command.
            const std::size_t expect = reply ? length : 0;
            Later(k, [this, k, expect](Slot& slot) {
                Deliver(slot, expect);
                Raise(DoneEvent(k));
            });
            return;
        }
        default:
            Later(k, fail);
            return;
    }
}

void CardReaderModel::InsertCard(unsigned slot, SimulatedSmartCard card) {
    if (slot >= kSlots) {
        throw std::out_of_range("card slot");
    }
    ChipLock::Scope scope(chip_->Lock());
    Slot& s = slots_[slot];
    s.card = std::move(card);
    s.active = false;
    // The epoch change below discards the running command's action, which would have cleared busy,
    // so it is cleared here.
    s.busy = false;
    ++s.epoch;
    s.transmit.clear();
    s.receive.clear();
    s.output.clear();
    Raise(PresenceEvent(slot));
}

void CardReaderModel::RemoveCard(unsigned slot) {
    if (slot >= kSlots) {
        throw std::out_of_range("card slot");
    }
    ChipLock::Scope scope(chip_->Lock());
    Slot& s = slots_[slot];
    s.card.reset();
    s.active = false;
    s.busy = false;
    ++s.epoch;
    s.transmit.clear();
    s.receive.clear();
    s.output.clear();
    // Raised even when the slot was already empty.
    Raise(PresenceEvent(slot));
}

bool CardReaderModel::Active(unsigned slot) const {
    ChipLock::Scope scope(chip_->Lock());
    return slots_.at(slot).active;
}

// Returns a copy taken under the lock, so the caller can go through it while the chip keeps
// running.
std::vector<std::uint32_t> CardReaderModel::Commands(unsigned slot) const {
    ChipLock::Scope scope(chip_->Lock());
    return slots_.at(slot).commands;
}

std::vector<std::vector<std::uint8_t>> CardReaderModel::Received(unsigned slot) const {
    ChipLock::Scope scope(chip_->Lock());
    return slots_.at(slot).received;
}

std::size_t CardReaderModel::ProtocolErrors() const {
    ChipLock::Scope scope(chip_->Lock());
    return protocolErrors_;
}

}  // namespace hardware
