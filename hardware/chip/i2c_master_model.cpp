/*
 * Runs I2C segments for two buses, started by register writes. A command write reaches OnCommand,
 * which has Run talk to the devices at once and then schedules Finish for when the bits would have
 * passed; Finish publishes the NACK bit, the received words and the done bit. On a hung bus the
 * result is parked until SetBusHung releases it. The open flag and target of a bus carry a
 * transaction from one segment to the next. Attach must come first, because the other methods rely
 * on the chip pointer.
 */
#include "hardware/chip/i2c_master_model.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace hardware {

using namespace i2c_master;

void I2cMasterModel::Attach(ChipModel& chip) {
    chip_ = &chip;
    RegisterFile& regs = chip.Registers();
    for (unsigned bus = 0; bus < kBuses; ++bus) {
        // Host writes cannot touch the NACK bit; OnCommand clears it and Finish sets it.
        regs.Define(kCommand[bus], RegisterSpec{.hostWritable = ~kCommandNack});
        regs.AddWriteHook(kCommand[bus], [this, bus](const RegisterWrite& w) { OnCommand(bus, w.value); });
        regs.AddWriteHook(kWriteData[bus], [this, bus](const RegisterWrite& w) {
            Bus& b = buses_[bus];
            // A word written to a full FIFO is dropped and counted; the 16 words already queued
            // stay.
            if (b.txFifo.size() >= kFifoWords) {
                ++protocolErrors_;
                return;
            }
            b.txFifo.push_back(w.value);
        });
        regs.AddWriteHook(kReadData[bus], [this, bus](const RegisterWrite& w) {
            if (w.value == 0) {
                buses_[bus].rxFifo.clear();
            }
        });
        regs.SetReadHook(kReadData[bus], [this, bus](std::uint32_t, std::uint32_t) -> std::uint32_t {
            Bus& b = buses_[bus];
            if (b.rxFifo.empty()) {
                return 0;
            }
            const std::uint32_t word = b.rxFifo.front();
            b.rxFifo.pop_front();
            return word;
        });
    }
}

void I2cMasterModel::Add(unsigned bus, std::unique_ptr<I2cDevice> device) {
    ChipLock::Scope scope(chip_->Lock());
    Bus& b = BusAt(bus);
    if (device->Address() > 0x7F) {
        throw std::invalid_argument("I2C device address must be 7 bits");
    }
    // Addresses must be unique on a bus because Run stops at the first match. The checks come
    // before the push, so a throw leaves the bus as it was.
    for (const auto& d : b.devices) {
        if (d->Address() == device->Address()) {
            throw std::invalid_argument("I2C address already taken on this bus");
        }
    }
    b.devices.push_back(std::move(device));
}

void I2cMasterModel::RemoveDevice(unsigned bus, std::uint8_t address7) {
    ChipLock::Scope scope(chip_->Lock());
    Bus& b = BusAt(bus);
    std::erase_if(b.devices, [&](const auto& d) {
        if (d->Address() != address7) {
            return false;
        }
        // The erase destroys the device, so the open transaction must let go of it first; a later
        // segment without START would otherwise call through a dangling pointer. With a null
        // target that segment is NACKed.
        if (b.target == d.get()) {
            b.target = nullptr;
        }
        return true;
    });
}

I2cMasterModel::Bus& I2cMasterModel::BusAt(unsigned bus) {
    if (bus >= kBuses) {
        throw std::out_of_range("the chip has I2C buses 0 and 1");
    }
    return buses_[bus];
}

void I2cMasterModel::SetBusHung(unsigned bus, bool hung) {
    ChipLock::Scope scope(chip_->Lock());
    Bus& b = BusAt(bus);
    b.hung = hung;
    // The parked segment starts its full duration at the release, so the time spent hung is added
    // to it.
    if (!hung && b.held) {
        auto [result, duration] = std::move(*b.held);
        b.held.reset();
        Schedule(bus, std::move(result), duration);
    }
}

void I2cMasterModel::InjectBusError(unsigned bus) {
    if (bus != 0) {
        throw std::invalid_argument("only bus 0 reports bus errors");
    }
    ChipLock::Scope scope(chip_->Lock());
    buses_[0].errorNext = true;
}

std::vector<I2cSegmentRecord> I2cMasterModel::Segments() const {
    ChipLock::Scope scope(chip_->Lock());
    return records_;
}

void I2cMasterModel::ClearSegments() {
    ChipLock::Scope scope(chip_->Lock());
    records_.clear();
}

bool I2cMasterModel::Busy(unsigned bus) const {
    ChipLock::Scope scope(chip_->Lock());
    return buses_.at(bus).busy;
}

unsigned I2cMasterModel::ProtocolErrors() const {
    ChipLock::Scope scope(chip_->Lock());
    return protocolErrors_;
}

bool I2cMasterModel::Running() const {
    const RegisterFile& regs = chip_->Registers();
    return (regs.Peek(kBlockControl) & kMasterBit) == 0 && (regs.Peek(kClockControl) & kMasterBit) != 0;
}

base::Duration I2cMasterModel::BitTime(unsigned bus) const {
    const std::uint32_t clock = chip_->Registers().Peek(kClock[bus]);
    // The two halves of the clock register add up: 250 + 250 = 500 units of 20 ns make 10 us per
    // bit, or 100 kHz. The minimum of 1 keeps a zero register from giving a zero bit time.
    const std::uint64_t units = std::max<std::uint64_t>(1, (clock & 0xFFFF) + (clock >> 16));
    return std::chrono::nanoseconds(units * kNsPerClockUnit);
}

void I2cMasterModel::OnCommand(unsigned bus, std::uint32_t command) {
    Bus& b = buses_[bus];
    // A dropped command sets no done bit and leaves the transmit FIFO untouched.
    if (!Running() || b.busy) {
        ++protocolErrors_;
        return;
    }
    chip_->Registers().ClearBits(kCommand[bus], kCommandNack);
    I2cSegmentRecord record;
    Result result = Run(bus, command, record);
    b.txFifo.clear();
    // START costs 10 bits (the condition, 8 address bits and the ACK), a data byte 9 with its ACK,
    // and STOP 1. Writing 2 bytes with START and STOP takes 10 + 18 + 1 = 29 bit times. This must
    // be computed before the record is moved away below.
    unsigned bits =
        (record.start ? 10 : 0) + 9 * static_cast<unsigned>(record.bytes.size()) + (record.stop ? 1 : 0);
    // A segment with no START, data or STOP still takes one bit time.
    bits = std::max(bits, 1u);
    records_.push_back(std::move(record));
    b.busy = true;
    const base::Duration duration = BitTime(bus) * bits;
    if (b.hung) {
        b.held.emplace(std::move(result), duration);
        return;
    }
    Schedule(bus, std::move(result), duration);
}

I2cMasterModel::Result I2cMasterModel::Run(unsigned bus, std::uint32_t command, I2cSegmentRecord& r) {
    Bus& b = buses_[bus];
    Result result;
    r.bus = bus;
    r.command = command;
    r.start = (command & kCommandStart) != 0;
    r.stop = (command & kCommandStop) != 0;
    r.address = static_cast<std::uint8_t>((command >> 16) & 0x7F);
    r.direction = (command & kCommandWrite) ? I2cDirection::Write : I2cDirection::Read;
    r.length = command & kCommandLength;
    // The length field can hold up to 127, so it is cut to the 64 bytes that the FIFO's 16 words
    // cover.
    if (r.length > kMaxBytes) {
        ++protocolErrors_;
        r.length = kMaxBytes;
    }
    r.fifoWords.assign(b.txFifo.begin(), b.txFifo.end());

    if (b.errorNext) {
        // Arbitration lost before the address: nobody is addressed, the transaction is gone.
        b.errorNext = false;
        r.busError = result.busError = true;
        b.open = false;
        b.target = nullptr;
        return result;
    }
    if (r.start) {
        // Read before open is set, or every START would be recorded as a repeated one.
        r.repeatedStart = b.open;
        b.open = true;
        // Cleared first, so that an address nobody has and a device that refuses its address both
        // end with a null target, which means NACK.
        b.target = nullptr;
        for (const auto& d : b.devices) {
            if (d->Address() == r.address) {
                if (d->Start(r.direction)) {
                    b.target = d.get();
                }
                break;
            }
        }
        if (!b.target) {
            r.nack = true;
        }
    } else if (r.length > 0 && !b.target) {
        r.nack = true;  // nobody is listening
    }

    // The target is non-null whenever the loop below runs: a segment without START and without a
    // target gets here only with length 0.
    if (!r.nack) {
        std::uint32_t word = 0;
        for (unsigned i = 0; i < r.length; ++i) {
            if (r.direction == I2cDirection::Write) {
                const unsigned w = i / 4;
                // The low byte goes first: the word 0x44332211 is sent as 0x11, 0x22, 0x33, 0x44.
                // Bytes beyond the queued words go out as 0xFF.
                const std::uint8_t byte = w < r.fifoWords.size()
                                              ? static_cast<std::uint8_t>(r.fifoWords[w] >> (8 * (i % 4)))
                                              : 0xFF;
                r.bytes.push_back(byte);
                if (!b.target->Write(byte)) {
                    r.nack = true;
                    break;
                }
            } else {
                const std::uint8_t byte = b.target->Read();
                r.bytes.push_back(byte);
                word |= std::uint32_t(byte) << (8 * (i % 4));
                // A word is closed after four bytes or at the end of the segment: 6 bytes read
                // give two words, the second with bytes 4 and 5 in its low half.
                if (i % 4 == 3 || i + 1 == r.length) {
                    result.readWords.push_back(word);
                    word = 0;
                }
            }
        }
        if (r.direction == I2cDirection::Write && r.fifoWords.size() * 4 < r.length) {
            ++protocolErrors_;  // fewer words than the length asked for
        }
    }
    result.nack = r.nack;
    if (r.stop) {
        // A device that NACKed a data byte is still the target here, so it also sees the STOP.
        if (b.target) {
            b.target->Stop();
        }
        b.open = false;
        b.target = nullptr;
    }
    return result;
}

void I2cMasterModel::Schedule(unsigned bus, Result result, base::Duration duration) {
    chip_->ScheduleAfter(duration, [this, bus, result = std::move(result)] { Finish(bus, result); });
}

void I2cMasterModel::Finish(unsigned bus, const Result& result) {
    Bus& b = buses_[bus];
    b.busy = false;
    RegisterFile& regs = chip_->Registers();
    if (result.nack) {
        regs.SetBits(kCommand[bus], kCommandNack);
    } else {
        // New words go behind those the host has not read yet.
        b.rxFifo.insert(b.rxFifo.end(), result.readWords.begin(), result.readWords.end());
    }
    // Set last, so that the NACK bit and the receive FIFO are already in place when the done bit
    // appears.
    regs.SetBits(kPeripheralStatus, kDoneBit[bus] | (result.busError ? kBusErrorBit : 0));
}

}  // namespace hardware
