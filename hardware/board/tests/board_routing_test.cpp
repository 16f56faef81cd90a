// Which chip answers each address for each GPIO select pattern, per board kind, through the real I2C
// masters and GPIO block.

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "hardware/board/tests/board_bus.h"

namespace hardware::testing {
namespace {

using namespace std::chrono_literals;

struct SelectRow {
    const char* name;
    BoardKind board;
    // A pin selects a chip only while it is an output and its level is high; the row
    // CxPin14NotAnOutput covers a high pin that is no output.
    ULONG outputs;  // 0x108C
    ULONG levels;   // 0x1088
    unsigned bus;
    std::uint8_t address;
    const char* answers;  // "" when nothing may answer
};
// GoogleTest finds this by argument-dependent lookup when it prints a row, so it has to stay in
// SelectRow's namespace. The address is cast to int because a uint8_t would print as a character,
// and the last std::dec undoes the sticky std::hex.
void PrintTo(const SelectRow& r, std::ostream* os) {
    *os << r.name << " (" << r.board << ", outputs 0x" << std::hex << r.outputs << ", levels 0x" << r.levels
        << ", bus " << std::dec << r.bus << " address 0x" << std::hex << int(r.address) << std::dec << ")";
}

// The chip behind a device, named for the table.
std::string NameOf(BoardModel& b, const BoardDevice* d) {
    // Chips are matched by pointer. An accessor gives null for a chip the board lacks, which
    // cannot match since d comes from the device list.
    for (unsigned i = 0; i < 2; ++i) {
        if (d == b.Decoder(i))
            return "decoder" + std::to_string(i);
        if (d == b.NoiseFilter(i))
            return "noise" + std::to_string(i);
        if (d == b.PllTunerChip(i) || d == b.FirmwareTuner(i))
            return "tuner" + std::to_string(i);
        if (d == b.Demodulator(i))
            return "demod" + std::to_string(i);
    }
    // A device in none of these roles gets a name that no row expects, so its answer fails the
    // test.
    return "?";
}

// Holds only the kernel; the bus is built in the test body because its board kind comes from the
// row.
class SelectPatternTest : public ::testing::TestWithParam<SelectRow> {
  protected:
    kernel::testing::DeterministicKernel k;
};

// Checks the probe from both ends: which devices logged an acknowledged transfer, and whether the
// master saw an acknowledgement.
TEST_P(SelectPatternTest, OnlyTheSelectedChipAnswers) {
    const SelectRow& row = GetParam();
    BoardBus bus(k, row.board);
    bus.Gpio(row.outputs, row.levels);
    // Empties the logs so that only the probe below is counted.
    for (BoardDevice* d : bus.Board().Devices()) {
        d->ClearTransfers();
    }
    const bool acked = bus.Probe(row.bus, row.address);
    // Two chips answering at once would give a name such as decoder0+decoder1, which no row
    // expects, so a conflict fails the test.
    std::string who;
    for (BoardDevice* d : bus.Board().Devices()) {
        for (const I2cTransfer& t : d->Transfers()) {
            if (t.acked) {
                who += (who.empty() ? "" : "+") + NameOf(bus.Board(), d);
            }
        }
    }
    EXPECT_EQ(who, row.answers);
    EXPECT_EQ(acked, std::string(row.answers) != "");
}

// Pins 4 and 11 to 20.
constexpr ULONG kCxPins = 0x1FF810;  // the set-C board's outputs
// Pins 0, 3 and 28 to 31.
constexpr ULONG kPagedPins = 0xF0000009;
constexpr ULONG kResetsHigh = 0x1010;  // the family-D tuners' reset pins 4 and 12

// For 0x88 only pins 14 and 15 count: 0x4800 sets pins 14 and 11 and still reaches decoder 0,
// while 0xC000 sets both decoder pins and reaches none. The tuners at 0xC2 use pins 11 and 13 and
// also need the reset pins high. On the dual paged boards pins 31 and 30 pick a decoder at 0x42,
// and pin 29 opens the tuners and demodulators together, which differ by address. The noise-filter
// boards answer with no pin driven. Row names must be unique and alphanumeric, as GoogleTest
// builds the test names from them.
INSTANTIATE_TEST_SUITE_P(
    Boards, SelectPatternTest,
    ::testing::Values(
        SelectRow{"CxPin14Decoder0", BoardKind::DualCx2584x, kCxPins, 0x4000, 0, 0x88, "decoder0"},
        SelectRow{"CxPin15Decoder1", BoardKind::DualCx2584x, kCxPins, 0x8000, 0, 0x88, "decoder1"},
        SelectRow{"CxBothDecoderPins", BoardKind::DualCx2584x, kCxPins, 0xC000, 0, 0x88, ""},
        SelectRow{"CxNoPin", BoardKind::DualCx2584x, kCxPins, 0x0000, 0, 0x88, ""},
        // A tuner's pin does not stop the decoder's: each address has its own routing pins.
        SelectRow{"CxDecoderAndTunerPin", BoardKind::DualCx2584x, kCxPins, 0x4800, 0, 0x88, "decoder0"},
        SelectRow{"CxTunerAndDecoderPin", BoardKind::DualCx2584x, kCxPins, 0x8000 | 0x2000 | kResetsHigh, 0,
                  0xC2, "tuner1"},
        SelectRow{"CxBothTunerPins", BoardKind::DualCx2584x, kCxPins, 0x2800 | kResetsHigh, 0, 0xC2, ""},
        SelectRow{"CxPin14NotAnOutput", BoardKind::DualCx2584x, kCxPins & ~0x4000u, 0x4000, 0, 0x88, ""},
        SelectRow{"CxPin11Tuner0", BoardKind::DualCx2584x, kCxPins, 0x0800 | kResetsHigh, 0, 0xC2, "tuner0"},
        SelectRow{"CxPin13Tuner1", BoardKind::DualCx2584x, kCxPins, 0x2000 | kResetsHigh, 0, 0xC2, "tuner1"},
        SelectRow{"CxTunerHeldInReset", BoardKind::DualCx2584x, kCxPins, 0x0800, 0, 0xC2, ""},
        SelectRow{"CxTunerPinDecoderAddress", BoardKind::DualCx2584x, kCxPins, 0x0800, 0, 0x88, ""},
        SelectRow{"CxOtherPinsIgnored", BoardKind::DualCx2584xLatest, kCxPins, 0x4000 | 0x50010, 0, 0x88,
                  "decoder0"},
        SelectRow{"CxBus1Empty", BoardKind::DualCx2584xLater, kCxPins, 0x4000, 1, 0x88, ""},
        SelectRow{"PagedPin31Decoder0", BoardKind::DualPagedDecoder, kPagedPins, 0x80000000, 0, 0x42,
                  "decoder0"},
        SelectRow{"PagedPin30Decoder1", BoardKind::DualPagedDecoderFlagged, kPagedPins, 0x40000000, 0, 0x42,
                  "decoder1"},
        SelectRow{"PagedTunerPinTuner0", BoardKind::DualPagedDecoder, kPagedPins, 0x20000000, 0, 0xC0,
                  "tuner0"},
        SelectRow{"PagedTunerPinTuner1", BoardKind::DualPagedDecoder, kPagedPins, 0x20000000, 0, 0xC6,
                  "tuner1"},
        SelectRow{"PagedTunerPinDemod0", BoardKind::DualPagedDecoder, kPagedPins, 0x20000000, 0, 0x84,
                  "demod0"},
        SelectRow{"PagedTunerPinDemod1", BoardKind::DualPagedDecoderFlagged, kPagedPins, 0x20000000, 0, 0x86,
                  "demod1"},
        SelectRow{"PagedTunerPinNoDecoder", BoardKind::DualPagedDecoder, kPagedPins, 0x20000000, 0, 0x42, ""},
        SelectRow{"PagedDecoderPinNoTuner", BoardKind::DualPagedDecoder, kPagedPins, 0x80000000, 0, 0xC0, ""},
        SelectRow{"PagedTwoDecoderPins", BoardKind::DualPagedDecoder, kPagedPins, 0xC0000000, 0, 0x42, ""},
        SelectRow{"PagedTunerPinBesideDecoderPin", BoardKind::DualPagedDecoder, kPagedPins, 0xA0000000, 0,
                  0x42, "decoder0"},
        SelectRow{"PagedPin28Ignored", BoardKind::DualPagedDecoder, kPagedPins, 0x90000000, 0, 0x42,
                  "decoder0"},
        SelectRow{"SingleNoSecondDecoder", BoardKind::SinglePagedDecoder, kPagedPins, 0x40000000, 0, 0x42,
                  ""},
        SelectRow{"SingleNoSecondTuner", BoardKind::SinglePagedDecoder, kPagedPins, 0x20000000, 0, 0xC6, ""},
        SelectRow{"SingleTuner0", BoardKind::SinglePagedDecoder, kPagedPins, 0x20000000, 0, 0xC0, "tuner0"},
        SelectRow{"UnroutedDecoder", BoardKind::PagedDecoderNoiseFilter, 0, 0, 0, 0x42, "decoder0"},
        SelectRow{"UnroutedNoiseFilter", BoardKind::PagedDecoderNoiseFilter, kPagedPins, 0xE0000000, 0, 0xB8,
                  "noise0"},
        SelectRow{"UnroutedTuner", BoardKind::PagedDecoderNoiseFilter2, 0, 0, 0, 0xC0, "tuner0"},
        SelectRow{"UnroutedDemod", BoardKind::PagedDecoderNoiseFilter2, 0, 0, 0, 0x86, "demod0"},
        SelectRow{"UnroutedBus1Empty", BoardKind::PagedDecoderNoiseFilter, 0, 0, 1, 0x42, ""},
        SelectRow{"FirstGenerationNoChips", BoardKind::FirstGeneration, kCxPins, 0x4000, 0, 0x88, ""},
        SelectRow{"Chip48NoChips", BoardKind::FirstGenerationChip48, kPagedPins, 0x80000000, 0, 0x42, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// Sends the same address and register twice with the select pins changed between, so a route kept
// from the first transfer would put 0x22 into decoder 0.
TEST(BoardRoutingTest, PinsAreSampledAtEveryStart) {
    kernel::testing::DeterministicKernel k;
    BoardBus bus(k, BoardKind::DualCx2584x);
    bus.Gpio(kCxPins, 0x4000);
    ASSERT_TRUE(bus.Cx(0, 0x0415, 0x11));
    bus.Gpio(kCxPins, 0x8000);
    ASSERT_TRUE(bus.Cx(0, 0x0415, 0x22));
    EXPECT_EQ(bus.Board().Cx2584x(0)->Register(0x0415), 0x11);
    EXPECT_EQ(bus.Board().Cx2584x(1)->Register(0x0415), 0x22);
    // Back on pin 14 the read has to return the first value, so reads follow the pins as writes
    // do.
    bus.Gpio(kCxPins, 0x4000);
    EXPECT_EQ(bus.CxRead(0, 0x0415), 0x11);
    EXPECT_EQ(bus.Board().Muxes().size(), 2u);  // decoders and tuners
}

}  // namespace
}  // namespace hardware::testing
