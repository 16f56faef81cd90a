// The PLL tuners and their demodulators through the I2C master: the tuning vectors of the three families,
// band and control checks, the IF of SECAM-L1, lock and the AFC code of the offset to the nearest station.

#include <gtest/gtest.h>

#include <ostream>

#include "hardware/board/tests/board_test_support.h"

namespace hardware::testing {
namespace {

using namespace std::chrono_literals;

// Lays out the four-byte tuning write with the high byte of the divider first: 1616 is 0x0650,
// sent as 06 50. Bits above the low 16 are dropped.
std::vector<std::uint8_t> DividerBytes(std::uint32_t n, std::uint8_t control, std::uint8_t band) {
    return {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), control, band};
}

TEST(PllTunerTest, FamilyATuningVectorLocksOnTheStation) {
    kernel::testing::DeterministicKernel k;
    BoardBus bus(k, BoardKind::PagedDecoderNoiseFilter);
    ASSERT_TRUE(bus.Write(0, 0xC0, {0x06, 0x50, 0x8E, 0x41}));  // 55.25 MHz: N = 1616
    // A two-byte write of this form goes to the auxiliary bytes and must leave the divider alone,
    // which the frequency check below confirms.
    ASSERT_TRUE(bus.Write(0, 0xC0, {0x9E, 0xB0}));
    ASSERT_TRUE(bus.Write(0, 0x86, {0x00, 0x16, 0x30, 0x44}));
    PllTunerUnit& unit = *bus.Board().PllTuner(0);
    // 1616 * 62500 = 101000000, less the intermediate frequency of 45750000, gives 55250000.
    EXPECT_EQ(unit.Frequency(), 55250000u);
    EXPECT_EQ(bus.WriteRead(0, 0x86, {}, 1), (std::vector<std::uint8_t>{0x00})) << "before the lock time";
    k.RunFor(25ms);
    EXPECT_EQ(bus.WriteRead(0, 0x86, {}, 1), (std::vector<std::uint8_t>{0x20}));
    ASSERT_TRUE(unit.Reception().station);
    EXPECT_EQ(unit.Reception().station->channel, 2u);
    EXPECT_EQ(unit.Auxiliary(), (std::array<std::uint8_t, 2>{0x9E, 0xB0}));
    EXPECT_EQ(bus.Board().PllTunerChip(0)->ProtocolErrors(), 0u);
}

// One tuning attempt: the board decides which family answers, and accepted tells whether the
// control and band bytes suit that family and frequency.
struct BandRow {
    const char* name;
    BoardKind board;
    std::uint32_t hz;
    std::uint8_t control;
    std::uint8_t band;
    bool accepted;
};
// Found by GoogleTest through the namespace of BandRow and used when a row fails. The bytes are
// cast to int because a uint8_t would print as a character, and the stream is put back to decimal
// afterwards.
void PrintTo(const BandRow& r, std::ostream* os) {
    *os << r.name << " (" << r.board << ", " << r.hz << " Hz, control 0x" << std::hex << int(r.control)
        << ", band 0x" << int(r.band) << std::dec << (r.accepted ? ", accepted)" : ", refused)");
}

class PllBandTest : public ::testing::TestWithParam<BandRow> {};

TEST_P(PllBandTest, ControlAndBandAreChecked) {
    const BandRow& row = GetParam();
    kernel::testing::DeterministicKernel k;
    BoardBus bus(k, row.board);
    bus.Gpio(kPagedPins, 0x20000000);
    PllTunerUnit& unit = *bus.Board().PllTuner(0);
    // Uses the unit's own intermediate frequency, so the rows need not carry it. For family A at
    // 160 MHz this is 205750000 / 62500 = 3292.
    const std::uint32_t n = (row.hz + unit.IntermediateFrequency()) / 62500;
    // The write is acknowledged even in the refused rows; a refusal shows only as no frequency and
    // one counted error.
    ASSERT_TRUE(bus.Write(0, 0xC0, DividerBytes(n, row.control, row.band)));
    EXPECT_EQ(unit.Frequency().has_value(), row.accepted);
    EXPECT_EQ(bus.Board().PllTunerChip(0)->ProtocolErrors(), row.accepted ? 0u : 1u);
}

// The family A rows pin the edge between low and mid: at 160 MHz low is taken and mid refused, and
// one step of 62.5 kHz higher mid is taken. Names become part of the test names, so they must be
// unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Families, PllBandTest,
    ::testing::Values(
        BandRow{"A160MHzLow", BoardKind::PagedDecoderNoiseFilter, 160000000, 0x8E, 0x41, true},
        BandRow{"A160MHzMidRefused", BoardKind::PagedDecoderNoiseFilter, 160000000, 0x8E, 0x42, false},
        BandRow{"AAbove160Mid", BoardKind::PagedDecoderNoiseFilter, 160062500, 0x8E, 0x42, true},
        BandRow{"AHigh", BoardKind::PagedDecoderNoiseFilter, 573250000, 0x8E, 0x44, true},
        BandRow{"AWrongControl", BoardKind::PagedDecoderNoiseFilter, 55250000, 0xCE, 0x41, false},
        BandRow{"B158MHzLow", BoardKind::DualPagedDecoder, 158000000, 0xCE, 0x01, true},
        BandRow{"BMid", BoardKind::DualPagedDecoder, 175250000, 0xCE, 0x02, true},
        BandRow{"BHigh", BoardKind::DualPagedDecoder, 471250000, 0xCE, 0x04, true},
        BandRow{"BFamilyAControl", BoardKind::DualPagedDecoder, 471250000, 0x8E, 0x44, false},
        BandRow{"CMid", BoardKind::DualPagedDecoderFlagged, 211250000, 0x8E, 0x42, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PllTunerTest, SecamL1SetUpMovesTheIntermediateFrequencyOfFamilyB) {
    kernel::testing::DeterministicKernel k;
    BoardBus bus(k, BoardKind::PagedDecoderNoiseFilter2);
    PllTunerUnit& unit = *bus.Board().PllTuner(0);
    const std::uint32_t n = (175250000 + 38900000) / 62500;
    ASSERT_TRUE(bus.Write(0, 0xC0, DividerBytes(n, 0xCE, 0x02)));
    ASSERT_TRUE(bus.Write(0, 0x86, {0x00, 0x96, 0x6E, 0x49}));
    EXPECT_EQ(unit.IntermediateFrequency(), 38900000u);
    // Only the demodulator is written, yet the tuned frequency moves with it: the divider stays
    // and 4.95 MHz less is subtracted.
    ASSERT_TRUE(bus.Write(0, 0x86, {0x00, 0x06, 0x6A, 0x53}));
    EXPECT_EQ(unit.IntermediateFrequency(), 33950000u);
    // Worked from n, because 214150000 / 62500 is cut from 3426.4 to 3426. The result is 214125000
    // - 33950000 = 180175000.
    EXPECT_EQ(unit.Frequency(), n * 62500u - 33950000u);
}

struct AfcRow {
    std::int32_t offsetHz;  // tuned frequency above the station
    std::uint8_t status;    // demodulator byte
};

// The AFC code sits in bits 1 to 4 beside the lock bit 0x20. Being 62500 Hz high gives code 2, so
// 0x20 | 4 = 0x24, and being as much low gives 13, so 0x3A. Offsets of one and two steps share a
// code, and at four steps the lock is gone.
TEST(PllTunerTest, AfcCodeGivesTheOffsetToTheNearestStation) {
    const AfcRow rows[] = {
        {0, 0x20},
        {62500, 0x20 | 2 << 1},
        {125000, 0x20 | 2 << 1},
        {187500, 0x20 | 6 << 1},
        {-62500, 0x20 | 13 << 1},
        {-125000, 0x20 | 13 << 1},
        {-187500, 0x20 | 9 << 1},
        {250000, 0x00},
    };
    for (const AfcRow& row : rows) {
        // Built anew for each row, so no lock or divider carries over from the row before.
        kernel::testing::DeterministicKernel k;
        BoardBus bus(k, BoardKind::DualPagedDecoderFlagged);
        bus.Gpio(kPagedPins, 0x20000000);
        const std::uint32_t f = static_cast<std::uint32_t>(211250000 + row.offsetHz);
        // On the station this is 257000000 / 62500 = 4112 exactly, so each row's offset is a whole
        // number of steps and nothing is lost in the division.
        const std::uint32_t n = (f + 45750000) / 62500;
        ASSERT_TRUE(bus.Write(0, 0xC6, DividerBytes(n, 0x8E, 0x42)));
        ASSERT_TRUE(bus.Write(0, 0x86, {0x00, 0x16, 0x30, 0x44}));
        k.RunFor(25ms);
        EXPECT_EQ(bus.WriteRead(0, 0x86, {}, 1), (std::vector<std::uint8_t>{row.status})) << row.offsetHz;
        EXPECT_EQ(bus.Board().PllTuner(0)->Frequency(), std::nullopt) << "tuner 1 only";
    }
}

TEST(PllTunerTest, LateAndNoLockFaultsAndOverlongWrites) {
    kernel::testing::DeterministicKernel k;
    BoardBus bus(k, BoardKind::PagedDecoderNoiseFilter);
    PllTunerUnit& unit = *bus.Board().PllTuner(0);
    unit.SetLockTime(300ms);
    ASSERT_TRUE(bus.Write(0, 0xC0, {0x06, 0x50, 0x8E, 0x41}));
    ASSERT_TRUE(bus.Write(0, 0x86, {0x00, 0x16, 0x30, 0x44}));
    k.RunFor(100ms);
    EXPECT_FALSE(unit.Locked());
    // 350 ms have now passed in all, beyond the 300 ms set before tuning.
    k.RunFor(250ms);
    EXPECT_TRUE(unit.Locked());
    unit.SetNeverLocks(true);
    EXPECT_EQ(bus.WriteRead(0, 0x86, {}, 1), (std::vector<std::uint8_t>{0x00}));
    EXPECT_FALSE(bus.Write(0, 0xC0, {0x06, 0x50, 0x8E, 0x41, 0x00}));
    EXPECT_FALSE(bus.Write(0, 0x86, {0x01, 0x16}));
    // The tuner and the demodulator count separately: the five-byte write is charged to one and
    // the two-byte write to the other.
    EXPECT_EQ(bus.Board().PllTunerChip(0)->ProtocolErrors(), 1u);
    EXPECT_EQ(bus.Board().Demodulator(0)->ProtocolErrors(), 1u);
}

}  // namespace
}  // namespace hardware::testing
