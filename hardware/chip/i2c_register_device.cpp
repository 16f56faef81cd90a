/*
 * Acts as a small register file driven by the Start, Write, Read and Stop calls of the bus master.
 * Start decides whether the next written byte moves the register pointer or is stored at it, and
 * the calls are logged as events in bus order.
 */
#include "hardware/chip/i2c_register_device.h"

#include <stdexcept>

namespace hardware {

I2cRegisterDevice::I2cRegisterDevice(std::uint8_t address7, std::size_t registers)
    : address_(address7), registers_(registers) {
    if (address7 > 0x7F) {
        throw std::invalid_argument("I2C device address must be 7 bits");
    }
    // The pointer is wrapped modulo the register count, so zero registers would divide by zero.
    if (registers == 0) {
        throw std::invalid_argument("I2C register device needs at least one register");
    }
}

bool I2cRegisterDevice::Start(I2cDirection direction) {
    events_.push_back({Event::Kind::Start, direction, 0, present_});
    if (!present_) {
        return false;
    }
    pointerNext_ = direction == I2cDirection::Write;
    writtenSinceStart_ = 0;
    return true;
}

bool I2cRegisterDevice::Write(std::uint8_t byte) {
    ++writtenSinceStart_;
    // The pointer byte counts too: with nackByte_ at 2, the pointer is accepted and the first
    // stored byte is refused.
    const bool ack = nackByte_ == 0 || writtenSinceStart_ != nackByte_;
    events_.push_back({Event::Kind::Write, I2cDirection::Write, byte, ack});
    if (writeHook_) {
        writeHook_(byte);
    }
    // A refused byte is logged and reaches the hook, but changes neither pointer nor registers.
    if (!ack) {
        return false;
    }
    if (pointerNext_) {
        pointer_ = byte % registers_.size();
        pointerNext_ = false;
    } else {
        registers_[pointer_] = byte;
        pointer_ = (pointer_ + 1) % registers_.size();
    }
    return true;
}

std::uint8_t I2cRegisterDevice::Read() {
    const std::uint8_t byte = registers_[pointer_];
    pointer_ = (pointer_ + 1) % registers_.size();
    events_.push_back({Event::Kind::Read, I2cDirection::Read, byte, true});
    return byte;
}

void I2cRegisterDevice::Stop() {
    events_.push_back({Event::Kind::Stop});
    pointerNext_ = false;
}

}  // namespace hardware
