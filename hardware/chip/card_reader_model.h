#pragma once
// The chip's smart-card interface: eight slots, each with its registers and an optional simulated card
// (simulated_smart_card.h), and the shared event register. Installed as an engine:
//   auto& reader = card.Chip().Install<hardware::CardReaderModel>();
//   reader.InsertCard(0, hardware::SimulatedSmartCard::T1());
//
// What the model guarantees:
//  - Slot s has six registers at SlotRegister(s, ...): two timing words (storage), the command word, the
//    status word (bit 8 card present, bit 9 card active, bits 0-6 bytes waiting in the receive FIFO; read
//    only), transmit (a write queues its low byte for the next send) and receive (a read takes the next
//    received byte, 0 when none).
//  - 0x7300 holds the events of all slots, write 1 to clear: bit s done, bit 8 + s error, bit 16 + s card
//    inserted or removed. Bit 8 + s of 0x1094 is set exactly while slot s has an event pending in 0x7300 (a
//    host write of 1 there does not hide a pending event); 0x1098 enables it as for every peripheral cause.
//  - Commands (bits 0-7 operation; bits 8-14 a length; bit 15 a reply follows; bits 16-22 send length; bit 23
//    a send without reply):
//      0 activate, 2 reset: the FIFOs are emptied and the card made active; answerDelay later its answer to
//        reset is in the receive FIFO and the done event is raised;
//      1 send: the card takes the send length's bytes from the transmit FIFO; answerDelay later the reply's
//        first bits 8-14 bytes are in the receive FIFO (bit 15) and done is raised;
//      0 with bit 15, receive: answerDelay later the next bits 8-14 bytes of the card's reply are in the
//        receive FIFO, and done is raised;
//      3 deactivate: the card is made inactive, the FIFOs emptied; done after answerDelay.
//    With no card, an inactive card for send or receive, too few bytes queued for a send or an unknown
//    operation, the error event is raised after answerDelay instead. A card that does not answer raises
//    nothing for activation, reset, send or receive. A command written while one runs is dropped and
//    counted as a protocol error. Inserting or removing a card drops the slot's running command.
//  - The record: every command word written and every command the card received, per slot.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "hardware/chip/chip_engine.h"
#include "hardware/chip/chip_model.h"
#include "hardware/chip/simulated_smart_card.h"

namespace hardware {

namespace card_reader {
inline constexpr unsigned kSlots = 8;
inline constexpr std::uint32_t kEvents = 0x7300;
inline constexpr std::uint32_t kSlotBase = 0x7400;
inline constexpr std::uint32_t kSlotStride = 0x20;
inline constexpr std::uint32_t kTiming1 = 0x00;
inline constexpr std::uint32_t kTiming2 = 0x04;
inline constexpr std::uint32_t kCommand = 0x08;
inline constexpr std::uint32_t kStatus = 0x0C;
inline constexpr std::uint32_t kTransmit = 0x10;
inline constexpr std::uint32_t kReceive = 0x14;

constexpr std::uint32_t SlotRegister(unsigned slot, std::uint32_t reg) {
    return kSlotBase + slot * kSlotStride + reg;
}
constexpr std::uint32_t DoneEvent(unsigned slot) {
    return 1u << slot;
}
constexpr std::uint32_t ErrorEvent(unsigned slot) {
    return 1u << (8 + slot);
}
constexpr std::uint32_t PresenceEvent(unsigned slot) {
    return 1u << (16 + slot);
}
constexpr std::uint32_t SlotEvents(unsigned slot) {
    return DoneEvent(slot) | ErrorEvent(slot) | PresenceEvent(slot);
}
// Bit of 0x1094 that carries slot `slot`'s events.
constexpr std::uint32_t RouteBit(unsigned slot) {
    return 1u << (8 + slot);
}

inline constexpr std::uint32_t kStatusCount = 0x7F;
inline constexpr std::uint32_t kStatusPresent = 1u << 8;
inline constexpr std::uint32_t kStatusActive = 1u << 9;

inline constexpr std::uint32_t kOpActivate = 0;
inline constexpr std::uint32_t kOpSend = 1;
inline constexpr std::uint32_t kOpReset = 2;
inline constexpr std::uint32_t kOpDeactivate = 3;
inline constexpr std::uint32_t kCommandReply = 1u << 15;
inline constexpr std::uint32_t kCommandNoReply = 1u << 23;
inline constexpr std::size_t kFifoBytes = 127;
}  // namespace card_reader

struct CardReaderConfig {
    base::Duration answerDelay = std::chrono::milliseconds(5);
};

class CardReaderModel final : public ChipEngine {
  public:
    explicit CardReaderModel(const CardReaderConfig& config = {}) : config_(config) {}

    void Attach(ChipModel& chip) override;

    void InsertCard(unsigned slot, SimulatedSmartCard card);
    void RemoveCard(unsigned slot);

    bool Active(unsigned slot) const;
    std::vector<std::uint32_t> Commands(unsigned slot) const;
    // Commands the card received (the bytes of each send).
    std::vector<std::vector<std::uint8_t>> Received(unsigned slot) const;
    std::size_t ProtocolErrors() const;

  private:
    struct Slot {
        std::optional<SimulatedSmartCard> card;
        bool active = false;
        bool busy = false;
        std::uint64_t epoch = 0;  // advanced by every command, insertion and removal
        std::deque<std::uint8_t> transmit;
        std::deque<std::uint8_t> receive;
        std::deque<std::uint8_t> output;  // reply bytes the card has not delivered yet
        std::vector<std::uint32_t> commands;
        std::vector<std::vector<std::uint8_t>> received;
    };

    void Command(unsigned slot, std::uint32_t word);
    // Runs `then` answerDelay later unless the slot has moved on meanwhile.
    void Later(unsigned slot, std::function<void(Slot&)> then);
    void Raise(std::uint32_t events);
    void Deliver(Slot& s, std::size_t count);
    void UpdateRoute();
    std::uint32_t Status(const Slot& s) const;

    CardReaderConfig config_;
    ChipModel* chip_ = nullptr;
    std::array<Slot, card_reader::kSlots> slots_{};
    std::size_t protocolErrors_ = 0;
};

}  // namespace hardware
