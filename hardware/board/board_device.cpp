/*
 * Turns START, byte and STOP calls into logged transfers. Start first closes a transfer still
 * open, so a repeated START ends the previous one. A refused address is logged at once and leaves
 * nothing open, so the bytes after it are refused or read as 0xFF.
 */
#include "hardware/board/board_device.h"

#include <utility>

namespace hardware {

bool BoardDevice::Start(I2cDirection direction) {
    EndTransfer();
    current_ = I2cTransfer{.bus = bus_, .address = address8_, .direction = direction};
    bool ack = present_ && AcceptsStart(direction);
    // After NackTransfer(2) the first Start counts down to 1, the second reaches 0 and is refused,
    // and 0 then disarms the fault.
    if (nackAt_ != 0 && --nackAt_ == 0) {
        ack = false;
    }
    if (nackCount_ != 0) {
        --nackCount_;
        ack = false;
    }
    if (!ack) {
        current_.acked = false;
        log_.push_back(std::move(current_));
        return false;
    }
    open_ = true;
    return true;
}

bool BoardDevice::Write(std::uint8_t byte) {
    if (!open_) {
        return false;
    }
    const bool ack = OnWrite(byte, current_.bytes.size());
    if (!ack) {
        current_.acked = false;
        return false;
    }
    current_.bytes.push_back(byte);
    return true;
}

std::uint8_t BoardDevice::Read() {
    if (!open_) {
        return 0xFF;
    }
    const std::uint8_t byte = OnRead(current_.bytes.size());
    current_.bytes.push_back(byte);
    return byte;
}

void BoardDevice::Stop() {
    EndTransfer();
}

void BoardDevice::EndTransfer() {
    if (!open_) {
        return;
    }
    open_ = false;
    if (current_.direction == I2cDirection::Write) {
        OnWriteEnd(current_.bytes, current_.acked);
    }
    log_.push_back(std::move(current_));
    current_ = {};
}

// Drops an open transfer without logging it or calling OnWriteEnd; the log, counters and armed
// faults are not touched here.
void BoardDevice::PowerCycle() {
    open_ = false;
    current_ = {};
    OnPowerCycle();
}

void BoardDevice::CountProtocolError(std::string why) {
    ++protocolErrors_;
    lastError_ = std::move(why);
}

}  // namespace hardware
