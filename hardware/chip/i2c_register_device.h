#pragma once
// A generic register-file I2C device: the first byte written after a START (write) sets the register
// pointer, further written bytes store at the pointer, reads return bytes from it; the pointer advances after
// every byte and wraps at the end. The pointer is kept across a repeated START and across STOP, so a write
// of the sub-address followed by a read with a repeated START reads from that register.
//
// Faults for the tests: not answering the address, NACKing the n-th written data byte, and a hook that runs
// on every written byte (inside the bus transfer).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "hardware/chip/i2c_device.h"

namespace hardware {

class I2cRegisterDevice final : public I2cDevice {
  public:
    // One transaction step as the device saw it.
    struct Event {
        enum class Kind : std::uint8_t { Start, Write, Read, Stop } kind;
        I2cDirection direction = I2cDirection::Write;  // Start
        std::uint8_t byte = 0;                         // Write, Read
        bool acked = true;                             // Start, Write
    };

    explicit I2cRegisterDevice(std::uint8_t address7, std::size_t registers = 256);

    std::uint8_t Address() const override { return address_; }
    bool Start(I2cDirection direction) override;
    bool Write(std::uint8_t byte) override;
    std::uint8_t Read() override;
    void Stop() override;

    std::uint8_t Register(std::size_t index) const { return registers_.at(index); }
    void SetRegister(std::size_t index, std::uint8_t value) { registers_.at(index) = value; }
    std::size_t Pointer() const { return pointer_; }

    // Faults.
    void SetPresent(bool present) { present_ = present; }  // absent: the address is not acknowledged
    // NACK the n-th data byte written after a START (1-based); 0 never.
    void SetNackWrittenByte(unsigned n) { nackByte_ = n; }
    void SetWriteHook(std::function<void(std::uint8_t byte)> hook) { writeHook_ = std::move(hook); }

    const std::vector<Event>& Events() const { return events_; }
    void ClearEvents() { events_.clear(); }

  private:
    std::uint8_t address_;
    std::vector<std::uint8_t> registers_;
    std::size_t pointer_ = 0;
    bool pointerNext_ = false;  // the next written byte sets the pointer
    unsigned writtenSinceStart_ = 0;
    bool present_ = true;
    unsigned nackByte_ = 0;
    std::function<void(std::uint8_t)> writeHook_;
    std::vector<Event> events_;
};

}  // namespace hardware
