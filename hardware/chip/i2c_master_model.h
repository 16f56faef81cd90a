#pragma once
// The chip's two I2C masters (bus 0 and bus 1) with the devices on their buses. Installed into a chip as an
// engine:
//   auto& i2c = card.Chip().Install<hardware::I2cMasterModel>();
//   auto& eeprom = i2c.AddDevice<hardware::I2cRegisterDevice>(0, 0x50);
//
// What the model guarantees:
//  - Per bus: clock 0x1000/0x1010 (bits 0-15 clock word, 16-31 high clock word; storage), transmit FIFO
//    0x1004/0x1014 (16 words, one per four data bytes, little-endian), receive FIFO 0x1008/0x1018 (reads pop
//    a word, 0 when empty; writing 0 empties it), command 0x100C/0x101C.
//  - Writing the command word (bits 16-22 address, 12 write, 9 STOP, 8 START, 0-6 length) runs one
//    segment: with START, a START (a repeated START when the previous segment ended without STOP) and the
//    address byte; then the data bytes, taken from the transmit FIFO (which the command empties) or read
//    from the device; with STOP, a STOP. Without START the data goes to the device addressed by the open
//    transaction. A NACK of the address or of a written byte ends the data phase.
//  - The segment takes its bits at the bus rate ((clock word + high clock word) x 20 ns per bit) on the
//    system clock. Then the receive FIFO holds the bytes read, command bit 31 reads 1 when the address or a
//    byte was not acknowledged (0 otherwise; a new command clears it), and the bus's done bit is set in the
//    peripheral status 0x1094 (bit 6 bus 0, bit 7 bus 1; write 1 to clear). A bus error (a fault) ends a
//    bus-0 segment with bit 20 set beside the done bit; bus 1 has no error bit.
//  - The masters run only while 0x000 bit 9 (reset) is clear and 0x008 bit 9 (clock) is set; a command
//    written otherwise is dropped, as is one written while the bus is busy (both counted as protocol errors).
//    A length above 64 is a protocol error too; 64 bytes are moved.
//  - Registers 0x1084, 0x10A0, 0x10A4, 0x10A8 are storage.
//  - Devices are called under the chip lock; touch a device's state from a test only while the driver is
//    not transferring.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "hardware/chip/chip_engine.h"
#include "hardware/chip/chip_model.h"
#include "hardware/chip/i2c_device.h"

namespace hardware {

namespace i2c_master {
inline constexpr unsigned kBuses = 2;
inline constexpr std::array<std::uint32_t, kBuses> kClock = {0x1000, 0x1010};
inline constexpr std::array<std::uint32_t, kBuses> kWriteData = {0x1004, 0x1014};
inline constexpr std::array<std::uint32_t, kBuses> kReadData = {0x1008, 0x1018};
inline constexpr std::array<std::uint32_t, kBuses> kCommand = {0x100C, 0x101C};
inline constexpr std::array<std::uint32_t, kBuses> kDoneBit = {1u << 6, 1u << 7};
inline constexpr std::uint32_t kBusErrorBit = 1u << 20;  // bus 0
inline constexpr std::uint32_t kPeripheralStatus = 0x1094;
inline constexpr std::uint32_t kBlockControl = 0x000;
inline constexpr std::uint32_t kClockControl = 0x008;
inline constexpr std::uint32_t kMasterBit = 1u << 9;

inline constexpr std::uint32_t kCommandNack = 1u << 31;
inline constexpr std::uint32_t kCommandWrite = 1u << 12;
inline constexpr std::uint32_t kCommandStop = 1u << 9;
inline constexpr std::uint32_t kCommandStart = 1u << 8;
inline constexpr std::uint32_t kCommandLength = 0x7F;
inline constexpr unsigned kFifoWords = 16;
inline constexpr unsigned kMaxBytes = 64;
inline constexpr std::uint64_t kNsPerClockUnit = 20;
}  // namespace i2c_master

// One segment as the bus carried it.
struct I2cSegmentRecord {
    unsigned bus = 0;
    std::uint32_t command = 0;
    bool start = false;
    bool repeatedStart = false;
    bool stop = false;
    std::uint8_t address = 0;  // 7-bit
    I2cDirection direction = I2cDirection::Write;
    unsigned length = 0;
    std::vector<std::uint32_t> fifoWords;  // transmit FIFO words the segment took
    std::vector<std::uint8_t> bytes;       // data bytes written (up to a NACK) or read
    bool nack = false;
    bool busError = false;
};

class I2cMasterModel final : public ChipEngine {
  public:
    void Attach(ChipModel& chip) override;

    // Adds a device to a bus; the model owns it. Throws when the bus is bad or the address taken.
    template <class Device, class... Args>
    Device& AddDevice(unsigned bus, Args&&... args) {
        auto device = std::make_unique<Device>(std::forward<Args>(args)...);
        Device& ref = *device;
        Add(bus, std::move(device));
        return ref;
    }
    void RemoveDevice(unsigned bus, std::uint8_t address7);

    // Faults. A hung bus holds its segment until released (the clock stretched by a device); a bus error
    // ends the next bus-0 segment before its address byte.
    void SetBusHung(unsigned bus, bool hung);
    void InjectBusError(unsigned bus);

    std::vector<I2cSegmentRecord> Segments() const;
    void ClearSegments();
    bool Busy(unsigned bus) const;
    unsigned ProtocolErrors() const;

  private:
    struct Result {
        bool nack = false;
        bool busError = false;
        std::vector<std::uint32_t> readWords;
    };
    struct Bus {
        std::deque<std::uint32_t> txFifo;
        std::deque<std::uint32_t> rxFifo;
        bool busy = false;
        bool open = false;  // a START not yet followed by STOP
        I2cDevice* target = nullptr;
        bool hung = false;
        bool errorNext = false;
        std::optional<std::pair<Result, base::Duration>> held;  // finished work of a hung bus
        std::vector<std::unique_ptr<I2cDevice>> devices;
    };

    void Add(unsigned bus, std::unique_ptr<I2cDevice> device);
    Bus& BusAt(unsigned bus);
    bool Running() const;
    void OnCommand(unsigned bus, std::uint32_t command);
    Result Run(unsigned bus, std::uint32_t command, I2cSegmentRecord& record);
    void Schedule(unsigned bus, Result result, base::Duration duration);
    void Finish(unsigned bus, const Result& result);
    base::Duration BitTime(unsigned bus) const;

    ChipModel* chip_ = nullptr;
    std::array<Bus, i2c_master::kBuses> buses_;
    std::vector<I2cSegmentRecord> records_;
    unsigned protocolErrors_ = 0;
};

}  // namespace hardware
