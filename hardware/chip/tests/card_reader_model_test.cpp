/*
 * Drives the card reader model through its mapped registers and steps a deterministic clock to let
 * commands finish. The fixture tests follow presence events into the peripheral cause, take a card
 * through activation, a send and deactivation, and then cover errors, silent cards and dropped
 * commands. Between steps they acknowledge events, so that the next read of the event register
 * shows what is new. A last test without the fixture checks the identification word and the record
 * of port accesses.
 */
#include <gtest/gtest.h>

#include <vector>

#include "hardware/chip/card.h"
#include "hardware/chip/card_reader_model.h"
#include "hardware/chip/identification_registers.h"
#include "hardware/chip/port_range_monitor.h"
#include "hardware/chip/tests/mapped_card.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace {

using hardware::BoardKind;
using hardware::Card;
using hardware::CardReaderModel;
using hardware::SimulatedSmartCard;
using hardware::testing::MappedCard;
using namespace hardware::card_reader;
using namespace std::chrono_literals;

// The tests mask this register with 0xFFF00, bits 8 to 19, so that other causes in it do not
// affect the comparison.
constexpr std::uint32_t kPeripheral = 0x1094;

class CardReaderModelTest : public ::testing::Test {
  protected:
    // Declaration order matters: each member needs the ones above it, and destruction in reverse
    // order ends the mapping before the card and the card before the kernel.
    kernel::testing::DeterministicKernel k;
    Card card{BoardKind::FirstGeneration};
    CardReaderModel& reader = card.Chip().Install<CardReaderModel>();
    MappedCard m{card};

    std::uint32_t Status(unsigned s) { return m.Read(SlotRegister(s, kStatus)); }
    // Reads the count once and then takes that many bytes, since each receive read removes one
    // from the FIFO.
    std::vector<std::uint8_t> Drain(unsigned s) {
        std::vector<std::uint8_t> out;
        for (std::uint32_t n = Status(s) & kStatusCount; n > 0; --n) {
            out.push_back(static_cast<std::uint8_t>(m.Read(SlotRegister(s, kReceive))));
        }
        return out;
    }
    // Events are cleared by writing ones to them; bits written as zero stay pending.
    void Acknowledge(std::uint32_t events) { m.Write(kEvents, events); }
};

TEST_F(CardReaderModelTest, PresenceEventsReachThePeripheralCauseWhilePending) {
    EXPECT_EQ(Status(2), 0u);
    reader.InsertCard(2, SimulatedSmartCard::T0());
    EXPECT_EQ(Status(2), kStatusPresent);
    EXPECT_EQ(m.Read(kEvents), PresenceEvent(2));
    EXPECT_EQ(m.Read(kPeripheral) & 0xFFF00, RouteBit(2));
    // Clearing the cause bit alone does not hide the pending event; clearing the event does.
    m.Write(kPeripheral, RouteBit(2));
    EXPECT_EQ(m.Read(kPeripheral) & 0xFFF00, RouteBit(2));
    reader.InsertCard(3, SimulatedSmartCard::T1());
    Acknowledge(PresenceEvent(2));
    EXPECT_EQ(m.Read(kEvents), PresenceEvent(3));
    EXPECT_EQ(m.Read(kPeripheral) & 0xFFF00, RouteBit(3));
    Acknowledge(PresenceEvent(3));
    EXPECT_EQ(m.Read(kPeripheral) & 0xFFF00, 0u);
    // Removal raises the same event as insertion, so the status register has to tell which of the
    // two happened.
    reader.RemoveCard(2);
    EXPECT_EQ(Status(2), 0u);
    EXPECT_EQ(m.Read(kEvents), PresenceEvent(2));
}

TEST_F(CardReaderModelTest, ActivationDeliversTheAnswerToReset) {
    reader.InsertCard(0, SimulatedSmartCard::T1());
    Acknowledge(PresenceEvent(0));
    m.Write(SlotRegister(0, kCommand), kOpActivate);
    // The slot already reads active before the clock moves; the done event needs the time that
    // follows.
    EXPECT_EQ(Status(0), kStatusPresent | kStatusActive);
    k.RunFor(6ms);
    EXPECT_EQ(m.Read(kEvents), DoneEvent(0));
    EXPECT_EQ(Drain(0), SimulatedSmartCard::T1().atr);
    EXPECT_EQ(m.Read(SlotRegister(0, kReceive)), 0u);  // empty FIFO reads 0
    Acknowledge(DoneEvent(0));

    // A send of three queued bytes with a reply of five.
    for (std::uint8_t b : {0x0A, 0x0B, 0x0C}) {
        m.Write(SlotRegister(0, kTransmit), b);
    }
    // The card echoes the command and adds 90 00, so three bytes sent make the five expected back.
    m.Write(SlotRegister(0, kCommand), kOpSend | 3u << 16 | 5u << 8 | kCommandReply);
    k.RunFor(6ms);
    EXPECT_EQ(m.Read(kEvents), DoneEvent(0));
    EXPECT_EQ(reader.Received(0), (std::vector<std::vector<std::uint8_t>>{{0x0A, 0x0B, 0x0C}}));
    EXPECT_EQ(Drain(0), (std::vector<std::uint8_t>{0x0A, 0x0B, 0x0C, 0x90, 0x00}));
    Acknowledge(DoneEvent(0));

    m.Write(SlotRegister(0, kCommand), kOpDeactivate);
    k.RunFor(6ms);
    EXPECT_EQ(m.Read(kEvents), DoneEvent(0));
    EXPECT_EQ(Status(0), kStatusPresent);
}

TEST_F(CardReaderModelTest, ErrorsSilenceAndDroppedCommands) {
    // No card: error.
    m.Write(SlotRegister(1, kCommand), kOpActivate);
    k.RunFor(6ms);
    EXPECT_EQ(m.Read(kEvents), ErrorEvent(1));
    Acknowledge(ErrorEvent(1));

    // A send with too few bytes queued, or to an inactive card: error.
    reader.InsertCard(1, SimulatedSmartCard::T0());
    Acknowledge(PresenceEvent(1));
    // Nothing is queued and the slot was not activated after the insertion, so both error
    // conditions hold here.
    m.Write(SlotRegister(1, kCommand), kOpSend | 1u << 16 | kCommandNoReply);
    k.RunFor(6ms);
    EXPECT_EQ(m.Read(kEvents), ErrorEvent(1));
    Acknowledge(ErrorEvent(1));

    // A card that never answers: nothing at all.
    reader.InsertCard(4, SimulatedSmartCard::Mute());
    Acknowledge(PresenceEvent(4));
    m.Write(SlotRegister(4, kCommand), kOpActivate);
    // Far longer than the 6 ms that suffice for an answering card, so a late event would still be
    // seen.
    k.RunFor(100ms);
    EXPECT_EQ(m.Read(kEvents), 0u);
    EXPECT_EQ(Status(4), kStatusPresent | kStatusActive);
    m.Write(SlotRegister(4, kTransmit), 0x01);
    m.Write(SlotRegister(4, kCommand), kOpSend | 1u << 16 | 2u << 8 | kCommandReply);
    k.RunFor(100ms);
    EXPECT_EQ(m.Read(kEvents), 0u);
    // The mute card's slot still records the command it was sent; just the reply is absent.
    EXPECT_EQ(reader.Received(4).size(), 1u);

    // A command while one runs is dropped.
    m.Write(SlotRegister(4, kCommand), kOpDeactivate);
    // No time passes between the two writes, so the first deactivation is still running. The
    // silent send before them no longer blocks the slot, which is why the error count is 1 and not
    // 2.
    m.Write(SlotRegister(4, kCommand), kOpDeactivate);
    EXPECT_EQ(reader.ProtocolErrors(), 1u);
    k.RunFor(6ms);
    EXPECT_EQ(m.Read(kEvents), DoneEvent(4));

    // Removing a card drops its running command.
    reader.InsertCard(5, SimulatedSmartCard::T0());
    m.Write(SlotRegister(5, kCommand), kOpActivate);
    reader.RemoveCard(5);
    k.RunFor(6ms);
    // Masked to the done bit because the presence event of slot 5 was not acknowledged and is
    // still set.
    EXPECT_EQ(m.Read(kEvents) & DoneEvent(5), 0u);
    EXPECT_EQ(Status(5), 0u);
}

TEST(IdentificationAndPorts, InfoWordIsReadOnlyAndPortAccessesAreRecorded) {
    kernel::testing::DeterministicKernel k;
    Card card(BoardKind::FirstGeneration);
    card.Chip().Install<hardware::IdentificationRegisters>(0x00C0FFEE);
    auto& ports = card.Chip().Install<hardware::PortRangeMonitor>();
    MappedCard m(card);
    EXPECT_EQ(m.Read(hardware::identification::kInfoWord), 0x00C0FFEEu);
    m.Write(hardware::identification::kInfoWord, 0);
    EXPECT_EQ(m.Read(hardware::identification::kInfoWord), 0x00C0FFEEu);

    // Byte 3 is the top byte of the little-endian dword at offset 0, so the later read gives
    // 0x77000000: the write is stored although it is not recorded.
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(static_cast<ULONG_PTR>(m.portBase + 3)), 0x77);  // not recorded
    ports.Record(true);
    WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(static_cast<ULONG_PTR>(m.portBase + 4)), 0xBEEF);
    EXPECT_EQ(READ_PORT_ULONG(reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(m.portBase))), 0x77000000u);
    // Each row holds the write flag, offset, width in bytes and value, in the order of the
    // accesses.
    const std::vector<hardware::PortAccess> expected{{true, 4, 2, 0xBEEF}, {false, 0, 4, 0x77000000}};
    EXPECT_EQ(ports.Accesses(), expected);
    ports.ClearAccesses();
    EXPECT_TRUE(ports.Accesses().empty());
}

}  // namespace
