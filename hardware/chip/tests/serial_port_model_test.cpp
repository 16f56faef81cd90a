/*
 * Checks the serial port model purely through its registers, with a kernel whose time moves only
 * when a test runs it. A transfer starts with a control and a transmit write, runs for its
 * simulated duration, and then shows its result in the status and receive registers and in the
 * model's own record. The cases cover chained transfers, a failing one, overlapping ones and a
 * first-generation card, where the same addresses behave as ordinary registers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "hardware/chip/card.h"
#include "hardware/chip/serial_port_model.h"
#include "hardware/chip/tests/mapped_card.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace {

using hardware::BoardKind;
using hardware::Card;
using hardware::SerialPortModel;
using hardware::testing::MappedCard;
using namespace hardware::serial_port;
using namespace std::chrono_literals;

class SerialPortModelTest : public ::testing::Test {
  protected:
    // Members are built in this order and destroyed in reverse, so the kernel outlives the card,
    // and the port reference and register mapping never precede the card they refer to.
    kernel::testing::DeterministicKernel k;
    Card card{BoardKind::DualCx2584x};
    SerialPortModel& port = card.Chip().Install<SerialPortModel>();
    MappedCard m{card};

    // Control goes first because the transmit write starts the transfer with the settings in place
    // at that moment.
    void Transfer(std::uint32_t control, std::uint32_t word) {
        m.Write(kControl, control);
        m.Write(kTransmit, word);
    }
};

TEST_F(SerialPortModelTest, ATransferIsBusyForItsBytesThenHandsBackThePeersBytes) {
    const std::vector<std::uint8_t> reply{0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    port.QueueReply(reply);
    Transfer(0x7, 0x11223344);  // four bytes, more
    EXPECT_EQ(m.Read(kStatus) & kUnfinished, kUnfinished);
    k.RunFor(350us);
    EXPECT_EQ(m.Read(kStatus) & kUnfinished, kUnfinished);
    k.RunFor(100us);
    EXPECT_EQ(m.Read(kStatus) & kUnfinished, 0u);
    EXPECT_EQ(m.Read(kReceive), 0xA1A2A3A4u);
    EXPECT_TRUE(port.TransactionOpen());

    Transfer(0x4, 0x55667700);  // three bytes from the top, closing
    k.RunFor(1ms);
    EXPECT_EQ(m.Read(kReceive), 0x00A50000u);  // one reply byte left, then zeros; low bytes, first highest
    EXPECT_FALSE(port.TransactionOpen());

    // Transfers lists each register transfer, while Transactions joins the sent bytes up to the
    // transfer without more: four bytes plus three give one run of seven.
    const auto t = port.Transfers();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].sent, (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_TRUE(t[0].more);
    EXPECT_EQ(t[1].sent, (std::vector<std::uint8_t>{0x55, 0x66, 0x77}));
    EXPECT_EQ(t[1].received, (std::vector<std::uint8_t>{0xA5, 0x00, 0x00}));
    EXPECT_EQ(port.Transactions(),
              (std::vector<std::vector<std::uint8_t>>{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}}));

    // Read-only registers keep their values.
    m.Write(kReceive, 0);
    m.Write(kStatus, 1);
    EXPECT_EQ(m.Read(kReceive), 0x00A50000u);
    EXPECT_EQ(m.Read(kStatus), 0u);
}

TEST_F(SerialPortModelTest, AFailedTransferLeavesTheStatusBitSetAndMovesNoBytes) {
    port.QueueReply(std::vector<std::uint8_t>{0x42});
    // Zero lets no further transfer succeed; nullopt below switches the failure off again.
    port.FailAfter(0);
    Transfer(0x0, 0x99000000);
    k.RunFor(1ms);
    EXPECT_EQ(m.Read(kStatus) & kUnfinished, kUnfinished);
    EXPECT_EQ(port.FailedTransfers(), 1u);
    EXPECT_TRUE(port.Transfers().empty());
    EXPECT_TRUE(port.Transactions().empty());

    port.FailAfter(std::nullopt);
    Transfer(0x0, 0x98000000);
    k.RunFor(1ms);
    EXPECT_EQ(m.Read(kStatus) & kUnfinished, 0u);
    EXPECT_EQ(m.Read(kReceive), 0x42u);  // the peer's byte was kept for the next good transfer
}

TEST_F(SerialPortModelTest, ATransferStartedWhileOneRunsIsDropped) {
    Transfer(0x6, 1);
    // No time has passed since the first transfer started, so this one meets a busy port, and word
    // 1 is the one recorded.
    Transfer(0x6, 2);
    k.RunFor(1ms);
    EXPECT_EQ(port.ProtocolErrors(), 1u);
    ASSERT_EQ(port.Transfers().size(), 1u);
    EXPECT_EQ(port.Transfers()[0].word, 1u);
}

TEST(SerialPortModel, AFirstGenerationChipHasPlainRegistersThere) {
    kernel::testing::DeterministicKernel k;
    Card card(BoardKind::FirstGeneration);
    auto& port = card.Chip().Install<SerialPortModel>();
    MappedCard m(card);
    m.Write(kControl, 0x6);
    m.Write(kTransmit, 0x1234);
    // Unlike on the second-generation card above, the status register takes this write and keeps
    // it.
    m.Write(kStatus, 0x5);
    k.RunFor(1ms);
    EXPECT_EQ(m.Read(kStatus), 0x5u);
    EXPECT_TRUE(port.Transfers().empty());
}

}  // namespace
