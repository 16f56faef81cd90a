#pragma once
// Base of the board's I2C chips: one device at an 8-bit address on one bus. It splits the bus traffic into
// transfers (a START to the next START or STOP), logs each transfer, applies the test's faults and counts
// protocol errors (a byte past what the chip accepts, a read past its register space), so a driver mistake
// shows as a NACK and a count instead of a crash. A concrete chip supplies the byte handlers.
//
// Calls come from the I2C master model under the chip lock; read the log and counters from a test only while
// nothing is transferring.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hardware/chip/i2c_device.h"

namespace hardware {

// One transfer as a board device saw it.
struct I2cTransfer {
    unsigned bus = 0;
    std::uint8_t address = 0;  // 8-bit write form
    I2cDirection direction = I2cDirection::Write;
    std::vector<std::uint8_t> bytes;  // written bytes up to a NACK, or the bytes read
    bool acked = true;                // the address and every written byte were acknowledged
    bool operator==(const I2cTransfer&) const = default;
};

class BoardDevice : public I2cDevice {
  public:
    BoardDevice(unsigned bus, std::uint8_t address8) : bus_(bus), address8_(address8) {}

    std::uint8_t Address() const final { return static_cast<std::uint8_t>(address8_ >> 1); }
    std::uint8_t Address8() const { return address8_; }
    unsigned Bus() const { return bus_; }

    bool Start(I2cDirection direction) final;
    bool Write(std::uint8_t byte) final;
    std::uint8_t Read() final;
    void Stop() final;

    // Power lost and back: every register, download and loaded firmware goes.
    void PowerCycle();

    const std::vector<I2cTransfer>& Transfers() const { return log_; }
    void ClearTransfers() { log_.clear(); }
    unsigned ProtocolErrors() const { return protocolErrors_; }
    const std::string& LastProtocolError() const { return lastError_; }

    // Faults. Absent: the address is never acknowledged. The n-th transfer from now (1-based), or each of
    // the next k, has its address NACKed.
    void SetPresent(bool present) { present_ = present; }
    void NackTransfer(unsigned n) { nackAt_ = n; }
    void NackNext(unsigned k) { nackCount_ = k; }

  protected:
    // Whether the chip takes a transfer of this direction at all (a write-only chip refuses reads).
    virtual bool AcceptsStart(I2cDirection) { return true; }
    // Byte `index` of the current write transfer; false NACKs it.
    virtual bool OnWrite(std::uint8_t byte, std::size_t index) = 0;
    // Byte `index` of the current read transfer.
    virtual std::uint8_t OnRead(std::size_t index) = 0;
    // A write transfer ended (STOP or repeated START) with these acknowledged bytes; `acked` is false when a
    // byte was refused.
    virtual void OnWriteEnd(std::span<const std::uint8_t>, bool /*acked*/) {}
    virtual void OnPowerCycle() = 0;

    void CountProtocolError(std::string why);

  private:
    void EndTransfer();

    unsigned bus_;
    std::uint8_t address8_;
    bool present_ = true;
    unsigned nackAt_ = 0;
    unsigned nackCount_ = 0;
    bool open_ = false;
    I2cTransfer current_;
    std::vector<I2cTransfer> log_;
    unsigned protocolErrors_ = 0;
    std::string lastError_;
};

}  // namespace hardware
