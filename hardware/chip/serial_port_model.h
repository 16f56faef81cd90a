#pragma once
// The serial byte port of second-generation chips and the peer on its far side. Installed as an engine:
//   auto& serial = card.Chip().Install<hardware::SerialPortModel>();
//
// What the model guarantees (second-generation chips only; on a first-generation chip the registers stay
// plain storage):
//  - 0x10AC is storage: bit 0 "more" (the transaction stays open), bits 1-2 byte count - 1.
//  - A host write of 0x10B0 starts a transfer of the count in 0x10AC: the top `count` bytes of the word go
//    to the peer, first byte in bits 31-24. 0x10B8 bit 0 is set at once and cleared when the transfer ends
//    (byteTime per byte later, on the system clock); the peer's bytes for it are then in the low `count`
//    bytes of 0x10B4, first byte highest. 0x10B4 and 0x10B8 ignore host writes.
//  - The port is full duplex: every transfer moves `count` bytes each way; the peer answers with the bytes
//    queued by QueueReply, then with zeros.
//  - A transfer started while one is running is dropped and counted as a protocol error.
//  - Fault: with FailAfter(n), every transfer after the next n fails: it takes its time, then leaves 0x10B8
//    bit 0 set, and the peer takes none of its bytes (nor sends any).
//  - The record: every finished transfer (control, word, bytes each way) and the bytes the peer received,
//    grouped into transactions closed by a transfer without "more".

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "hardware/chip/chip_engine.h"
#include "hardware/chip/chip_model.h"

namespace hardware {

namespace serial_port {
inline constexpr std::uint32_t kControl = 0x10AC;
inline constexpr std::uint32_t kTransmit = 0x10B0;
inline constexpr std::uint32_t kReceive = 0x10B4;
inline constexpr std::uint32_t kStatus = 0x10B8;
inline constexpr std::uint32_t kUnfinished = 1u;
inline constexpr std::uint32_t kMore = 1u;
}  // namespace serial_port

struct SerialPortConfig {
    base::Duration byteTime = std::chrono::microseconds(100);
};

struct SerialTransfer {
    std::uint32_t control = 0;
    std::uint32_t word = 0;  // as written to 0x10B0
    bool more = false;
    std::vector<std::uint8_t> sent;      // to the peer
    std::vector<std::uint8_t> received;  // from the peer
};

class SerialPortModel final : public ChipEngine {
  public:
    explicit SerialPortModel(const SerialPortConfig& config = {}) : config_(config) {}

    void Attach(ChipModel& chip) override;

    // The peer's answer bytes, in order.
    void QueueReply(std::span<const std::uint8_t> bytes);
    // Transfers after the next `n` fail; nullopt ends the fault.
    void FailAfter(std::optional<std::size_t> n);

    std::vector<SerialTransfer> Transfers() const;
    // Bytes the peer received, one entry per transaction; the last one may still be open.
    std::vector<std::vector<std::uint8_t>> Transactions() const;
    bool TransactionOpen() const;
    std::size_t FailedTransfers() const;
    std::size_t ProtocolErrors() const;

  private:
    void Start(std::uint32_t word);
    void Finish(SerialTransfer transfer, bool ok);

    SerialPortConfig config_;
    ChipModel* chip_ = nullptr;
    bool busy_ = false;
    std::deque<std::uint8_t> replies_;
    std::optional<std::size_t> failAfter_;
    std::vector<SerialTransfer> transfers_;
    std::vector<std::vector<std::uint8_t>> transactions_;
    bool open_ = false;
    std::size_t failedTransfers_ = 0;
    std::size_t protocolErrors_ = 0;
};

}  // namespace hardware
