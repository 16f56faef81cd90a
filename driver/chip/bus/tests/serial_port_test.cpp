// The serial byte port (code 62) against the simulated port and its peer.
#include <gtest/gtest.h>

#include <vector>

#include "driver/chip/bus/serial_port.h"
#include "driver/chip/core/hal_commands.h"
#include "driver/chip/testing/model_chip_fixture.h"
#include "hardware/chip/serial_port_model.h"

namespace chip::testing {
namespace {

// Sends serial commands through the dispatcher and checks them against what the simulated port
// recorded: a control value and a data word per transfer, and the bytes its peer received. Run
// fills the parameters, dispatches and hands the block back, so a test reads both the status and
// the returned data from it. Transfers are recorded over a whole test, so a loop has to compare
// only what its own command added. The last test uses a separate fixture with the default board,
// where the port is not available.
class SerialTest : public ModelChipFixture {
  protected:
    // Set in the constructor because it runs before SetUp, so the board is already chosen when the
    // fixture builds the card.
    SerialTest() { board = hardware::BoardKind::DualCx2584x; }

    SerialParams& Params(TestBlock& b) { return *reinterpret_cast<SerialParams*>(HalParamBytes(b.get())); }

    // The copy has no bound of its own, so the data must fit the parameter area; the
    // oversized-length cases therefore pass none. The check on the dispatch result is an EXPECT
    // because a fatal ASSERT cannot be used in a function that returns a value.
    TestBlock Run(ULONG operation, ULONG length, ULONG hold, const std::vector<UCHAR>& data = {}) {
        TestBlock b(HAL_CMD_SERIAL);
        SerialParams& p = Params(b);
        p.operation = operation;
        p.length = length;
        p.hold = hold;
        std::copy(data.begin(), data.end(), p.data);
        EXPECT_EQ(Dispatch(b), kHalFinished);
        return b;
    }
    hardware::SerialPortModel& Port() { return Model<hardware::SerialPortModel>(); }
};

std::vector<UCHAR> Bytes(ULONG n, UCHAR first = 0x10) {
    std::vector<UCHAR> v(n);
    for (ULONG k = 0; k < n; ++k) {
        v[k] = static_cast<UCHAR>(first + k);
    }
    return v;
}

struct WriteCase {
    ULONG length;
    ULONG hold;
    std::vector<std::pair<ULONG, ULONG>> transfers;  // control, transmit word
};

// The expected control value is (bytes - 1) * 2, plus 1 if the transaction stays open after the
// transfer. Five bytes without hold give 3 * 2 + 1 = 7 for the full group, since a tail follows,
// and 0 for the single last byte. A short tail is aligned to the top of the word, so 0x14 is sent
// as 0x14000000.
TEST_F(SerialTest, WritesSendEveryFullGroupThenTheTailMostSignificantByteFirst) {
    const WriteCase cases[] = {
        {4, 0, {{0x6, 0x10111213}}},
        {4, 1, {{0x7, 0x10111213}}},
        {5, 0, {{0x7, 0x10111213}, {0x0, 0x14000000}}},
        {5, 1, {{0x7, 0x10111213}, {0x1, 0x14000000}}},
        {8, 0, {{0x7, 0x10111213}, {0x6, 0x14151617}}},
        {3, 0, {{0x4, 0x10111200}}},
        {7, 1, {{0x7, 0x10111213}, {0x5, 0x14151600}}},
        {0, 0, {}},
        {0, 1, {}},
    };
    for (const auto& c : cases) {
        const auto before = Port().Transfers().size();
        TestBlock b = Run(kSerialWrite, c.length, c.hold, Bytes(c.length));
        EXPECT_EQ(b.header.status, HAL_STATUS_DONE) << c.length << "/" << c.hold;
        const auto all = Port().Transfers();
        ASSERT_EQ(all.size() - before, c.transfers.size()) << c.length << "/" << c.hold;
        for (std::size_t i = 0; i < c.transfers.size(); ++i) {
            EXPECT_EQ(all[before + i].control, c.transfers[i].first)
                << c.length << "/" << c.hold << " #" << i;
            EXPECT_EQ(all[before + i].word, c.transfers[i].second) << c.length << "/" << c.hold << " #" << i;
        }
        // An empty write transfers nothing, so the transaction is as the previous case left it and
        // hold has no effect to check.
        if (c.length != 0) {
            EXPECT_EQ(Port().TransactionOpen(), c.hold != 0) << c.length;
        }
    }
}

TEST_F(SerialTest, SixtyFourBytesReachThePeerInOneTransactionInOrder) {
    const auto data = Bytes(64, 0x80);
    TestBlock b = Run(kSerialWrite, 64, 0, data);
    EXPECT_EQ(b.header.status, HAL_STATUS_DONE);
    const auto transfers = Port().Transfers();
    ASSERT_EQ(transfers.size(), 16u);
    // 64 bytes make 16 full groups, and only the last of them drops the open bit: 3 * 2 + 0 = 6.
    EXPECT_EQ(transfers.back().control, 0x6u);
    const auto transactions = Port().Transactions();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0], std::vector<std::uint8_t>(data.begin(), data.end()));
    EXPECT_FALSE(Port().TransactionOpen());
}

TEST_F(SerialTest, ReadsFillTheDataFromTheReceivedWords) {
    const std::vector<std::uint8_t> reply{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    Port().QueueReply(reply);
    TestBlock six = Run(kSerialRead, 6, 0);
    EXPECT_EQ(six.header.status, HAL_STATUS_DONE);
    const SerialParams& p = Params(six);
    EXPECT_EQ(std::vector<UCHAR>(p.data, p.data + 6), std::vector<UCHAR>(reply.begin(), reply.begin() + 6));
    // The second word carries only two wanted bytes; the rest of it must not be copied into the
    // caller's data.
    EXPECT_EQ(p.data[6], 0u);  // nothing past the length
    const auto t = Port().Transfers();
    ASSERT_EQ(t.size(), 2u);
    // Reads use the same control values as writes, 7 for the first four bytes and (2 - 1) * 2 = 2
    // for the closing two, while the transmit word stays 0.
    EXPECT_EQ(t[0].control, 0x7u);
    EXPECT_EQ(t[0].word, 0u);
    EXPECT_EQ(t[1].control, 0x2u);
    EXPECT_EQ(t[1].word, 0u);

    // One byte with hold: the transaction stays open for the next command.
    TestBlock one = Run(kSerialRead, 1, 1);
    EXPECT_EQ(one.header.status, HAL_STATUS_DONE);
    // The first read took six of the seven queued bytes, so the seventh is still there for this
    // command.
    EXPECT_EQ(Params(one).data[0], 0xA6u);
    EXPECT_EQ(Port().Transfers().back().control, 0x1u);
    EXPECT_TRUE(Port().TransactionOpen());
}

TEST_F(SerialTest, AFailedTransferEndsTheCommandWithStatus39) {
    // One transfer succeeds and the next fails. Nine bytes need three transfers (4 + 4 + 1), so
    // the failure hits the second and the third must not be tried.
    Port().FailAfter(1);
    TestBlock b = Run(kSerialWrite, 9, 0, Bytes(9));
    EXPECT_EQ(b.header.status, HAL_STATUS_SERIAL_FAILED);
    EXPECT_EQ(Port().FailedTransfers(), 1u);
    // The first group reached the peer; nothing was sent after the failure.
    ASSERT_EQ(Port().Transfers().size(), 1u);
    EXPECT_EQ(Port().Transfers()[0].sent, (std::vector<std::uint8_t>{0x10, 0x11, 0x12, 0x13}));

    // Now the very first transfer fails, and a two-byte read has only a tail, so this covers a
    // failure outside the full groups.
    Port().FailAfter(0);
    TestBlock tail = Run(kSerialRead, 2, 0);
    EXPECT_EQ(tail.header.status, HAL_STATUS_SERIAL_FAILED);
    Port().FailAfter(std::nullopt);
    // A normal write works again, so a failed command does not leave the port marked as busy.
    EXPECT_EQ(Run(kSerialWrite, 2, 0, Bytes(2)).header.status, HAL_STATUS_DONE);
}

// A bad length and an unknown operation have different statuses. The final check covers every
// command of the test, since the port's record starts out empty.
TEST_F(SerialTest, RefusedCommandsTransferNothing) {
    struct Case {
        ULONG operation, length;
        LONG status;
    };
    const Case cases[] = {{kSerialWrite, 65, HAL_STATUS_BAD_PARAM},
                          {kSerialRead, 0xFFFFFFFF, HAL_STATUS_BAD_PARAM},
                          {0, 4, HAL_STATUS_UNSUPPORTED},
                          {3, 4, HAL_STATUS_UNSUPPORTED}};
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.operation, c.length, 0).header.status, c.status) << c.operation << "/" << c.length;
    }
    // Another command still owns the port.
    ctx->serial.busy = 1;
    EXPECT_EQ(Run(kSerialWrite, 4, 0, Bytes(4)).header.status, HAL_STATUS_BUSY);
    ctx->serial.busy = 0;
    EXPECT_TRUE(Port().Transfers().empty());
}

class FirstGenerationSerialTest : public ModelChipFixture {};

TEST_F(FirstGenerationSerialTest, AFirstGenerationChipHasNoSerialPort) {
    card->Chip().Registers().RecordWrites(true);
    // Operation 7 is unknown, yet it gets the same answer as the valid ones: the missing port is
    // reported before the operation is looked at.
    for (ULONG operation : {ULONG{kSerialWrite}, ULONG{kSerialRead}, 7u}) {
        TestBlock b(HAL_CMD_SERIAL);
        auto* p = reinterpret_cast<SerialParams*>(HalParamBytes(b.get()));
        p->operation = operation;
        p->length = 4;
        ASSERT_EQ(Dispatch(b), kHalFinished);
        EXPECT_EQ(b.header.status, HAL_STATUS_PORT_DISABLED);
    }
    // Recording began after the card was up, so an empty record means that none of the three
    // commands wrote a chip register.
    EXPECT_TRUE(card->Chip().Registers().TakeWriteRecord().empty());
    EXPECT_EQ(ctx->serial.initialised, 0u);
}

}  // namespace
}  // namespace chip::testing
