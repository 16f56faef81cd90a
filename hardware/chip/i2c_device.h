#pragma once
// A device on one of the chip's I2C buses, as the bus master model sees it. Board chips (tuners, video
// decoders, the generic register file of the tests) implement this small interface and are added to a bus
// with I2cMasterModel::AddDevice.
//
// Calls come from the master model under the chip lock, in bus order:
//   Start(direction)  a START or repeated START carrying this device's address; answer true to ACK it;
//   Write(byte)       a data byte from the master (write transfers); answer true to ACK it;
//   Read()            the next data byte for the master (read transfers);
//   Stop()            the transaction ends.
// A device that NACKs its address or a byte gets no further bytes of that segment.

#include <cstdint>

namespace hardware {

enum class I2cDirection : std::uint8_t { Write, Read };

class I2cDevice {
  public:
    virtual ~I2cDevice() = default;

    // The 7-bit bus address the device answers to.
    virtual std::uint8_t Address() const = 0;
    virtual bool Start(I2cDirection direction) = 0;
    virtual bool Write(std::uint8_t byte) = 0;
    virtual std::uint8_t Read() = 0;
    virtual void Stop() {}
};

}  // namespace hardware
