/*
 * Runs one serial transfer at a time on the chip's timer. A host write to the transmit register
 * enters Start, which fixes the outgoing bytes, the peer's answer and the outcome, then schedules
 * Finish. Finish publishes the received word and extends the transaction record. Attach has to
 * come first, because the queueing and query methods take the chip's lock through the pointer it
 * stores.
 */
#include "hardware/chip/serial_port_model.h"

namespace hardware {

void SerialPortModel::Attach(ChipModel& chip) {
    chip_ = &chip;
    if (!chip.SecondGeneration()) {
        return;
    }
    chip.Registers().Define(serial_port::kReceive, RegisterSpec{.hostWritable = 0});
    chip.Registers().Define(serial_port::kStatus, RegisterSpec{.hostWritable = 0});
    chip.Registers().AddWriteHook(serial_port::kTransmit, [this](const RegisterWrite& w) { Start(w.after); });
}

void SerialPortModel::Start(std::uint32_t word) {
    if (busy_) {
        ++protocolErrors_;
        return;
    }
    bool ok = true;
    // With failAfter_ at 2, two transfers count it down to 0 and later ones fail until it is set
    // again.
    if (failAfter_) {
        ok = *failAfter_ > 0;
        if (ok) {
            --*failAfter_;
        }
    }
    SerialTransfer t;
    t.control = chip_->Registers().Peek(serial_port::kControl);
    t.word = word;
    t.more = (t.control & serial_port::kMore) != 0;
    // Control 0x5 gives count 3 with more set, so bits 31-24, 23-16 and 15-8 go out.
    const unsigned count = ((t.control >> 1) & 3) + 1;
    for (unsigned k = 0; k < count; ++k) {
        t.sent.push_back(static_cast<std::uint8_t>(word >> (24 - 8 * k)));
        std::uint8_t answer = 0;
        // A failing transfer leaves the queued replies for the next good one.
        if (ok && !replies_.empty()) {
            answer = replies_.front();
            replies_.pop_front();
        }
        t.received.push_back(answer);
    }
    busy_ = true;
    chip_->Registers().SetBits(serial_port::kStatus, serial_port::kUnfinished);
    chip_->ScheduleAfter(config_.byteTime * count,
                         [this, ok, t = std::move(t)]() mutable { Finish(std::move(t), ok); });
}

void SerialPortModel::Finish(SerialTransfer t, bool ok) {
    busy_ = false;
    if (!ok) {
        ++failedTransfers_;  // 0x10B8 bit 0 stays set; the peer took nothing
        return;
    }
    std::uint32_t in = 0;
    for (std::uint8_t b : t.received) {
        in = (in << 8) | b;
    }
    chip_->Registers().Poke(serial_port::kReceive, in);
    chip_->Registers().ClearBits(serial_port::kStatus, serial_port::kUnfinished);
    // open_ still describes the previous successful transfer here, so failed ones do not split a
    // transaction.
    if (!open_) {
        transactions_.emplace_back();
    }
    transactions_.back().insert(transactions_.back().end(), t.sent.begin(), t.sent.end());
    open_ = t.more;
    // Moved last, because the lines above still read t.
    transfers_.push_back(std::move(t));
}

void SerialPortModel::QueueReply(std::span<const std::uint8_t> bytes) {
    ChipLock::Scope scope(chip_->Lock());
    replies_.insert(replies_.end(), bytes.begin(), bytes.end());
}

void SerialPortModel::FailAfter(std::optional<std::size_t> n) {
    ChipLock::Scope scope(chip_->Lock());
    failAfter_ = n;
}

std::vector<SerialTransfer> SerialPortModel::Transfers() const {
    ChipLock::Scope scope(chip_->Lock());
    return transfers_;
}

std::vector<std::vector<std::uint8_t>> SerialPortModel::Transactions() const {
    ChipLock::Scope scope(chip_->Lock());
    return transactions_;
}

bool SerialPortModel::TransactionOpen() const {
    ChipLock::Scope scope(chip_->Lock());
    return open_;
}

std::size_t SerialPortModel::FailedTransfers() const {
    ChipLock::Scope scope(chip_->Lock());
    return failedTransfers_;
}

std::size_t SerialPortModel::ProtocolErrors() const {
    ChipLock::Scope scope(chip_->Lock());
    return protocolErrors_;
}

}  // namespace hardware
