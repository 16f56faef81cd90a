// The board as a whole: installed by the simulated card for its kind, independent per card, power-cycled by
// the chip's reboot, and the picture each capture channel shows.

#include <gtest/gtest.h>

#include "hardware/board/tests/board_test_support.h"
#include "hardware/firmware/simulated_card.h"

namespace hardware::testing {
namespace {

using namespace std::chrono_literals;

// Builds a card per table row and compares its layout and chips with the row; the four
// first-generation kinds must have neither layout nor devices.
TEST(BoardModelTest, TheSimulatedCardInstallsTheBoardOfItsKind) {
    kernel::testing::DeterministicKernel k;
    struct Row {
        BoardKind kind;
        DecoderChip decoder;
        unsigned decoders;
        TunerChip tuner;
        unsigned tuners;
    };
    const Row rows[] = {
        {BoardKind::PagedDecoderNoiseFilter, DecoderChip::Paged, 1, TunerChip::PllA, 1},
        {BoardKind::PagedDecoderNoiseFilter2, DecoderChip::Paged, 1, TunerChip::PllB, 1},
        {BoardKind::DualPagedDecoder, DecoderChip::Paged, 2, TunerChip::PllB, 2},
        {BoardKind::DualPagedDecoderFlagged, DecoderChip::Paged, 2, TunerChip::PllC, 2},
        {BoardKind::SinglePagedDecoder, DecoderChip::Paged, 1, TunerChip::PllC, 1},
        {BoardKind::DualCx2584x, DecoderChip::Cx2584x, 2, TunerChip::Firmware, 2},
        {BoardKind::DualCx2584xCrossbar, DecoderChip::Cx2584x, 2, TunerChip::Firmware, 2},
        {BoardKind::DualCx2584xLater, DecoderChip::Cx2584x, 2, TunerChip::Firmware, 2},
        {BoardKind::DualCx2584xLatest, DecoderChip::Cx2584x, 2, TunerChip::Firmware, 2},
    };
    for (const Row& row : rows) {
        SimulatedCard sim(row.kind);
        const auto& layout = sim.Board().Layout();
        // The layout is dereferenced below, so a missing one has to end the test here.
        ASSERT_TRUE(layout) << DescribeBoard(row.kind).name;
        EXPECT_EQ(layout->boardCode, DescribeBoard(row.kind).chipId);
        EXPECT_EQ(layout->decoder, row.decoder);
        EXPECT_EQ(layout->tuner, row.tuner);
        for (unsigned i = 0; i < 2; ++i) {
            // Both indices are tried on every board: with one decoder, index 0 must give a chip
            // and index 1 null.
            EXPECT_EQ(sim.Board().Decoder(i) != nullptr, i < row.decoders);
            const bool tuner =
                sim.Board().FirmwareTuner(i) != nullptr || sim.Board().PllTunerChip(i) != nullptr;
            EXPECT_EQ(tuner, i < row.tuners);
        }
    }
    for (BoardKind kind : {BoardKind::FirstGeneration, BoardKind::FirstGenerationChip16,
                           BoardKind::FirstGenerationChip48, BoardKind::FirstGenerationChip50}) {
        SimulatedCard sim(kind);
        EXPECT_FALSE(sim.Board().Layout());
        EXPECT_TRUE(sim.Board().Devices().empty());
    }
}

// Puts two cards of one kind on one kernel and gives the same decoder register different contents,
// so shared state would show on one of them.
TEST(BoardModelTest, TwoCardsAreIndependent) {
    kernel::testing::DeterministicKernel k;
    BoardBus a(k, BoardKind::DualCx2584x);
    BoardBus b(k, BoardKind::DualCx2584x);
    LoadAndTune(a, 0, 1, 1, DividerOf(175250000));
    // LoadAndTune leaves the bus routed to the tuner, so pin 14 must select decoder 0 before its
    // register is written.
    a.Route(kCxMask, 0x4000);
    ASSERT_TRUE(a.Cx(0, 0x0103, 0xD1));
    b.Gpio(kCxPins, 0x4000);
    ASSERT_TRUE(b.Cx(0, 0x0103, 0xF0));
    k.RunFor(100ms);
    EXPECT_EQ(a.Board().Signal(0),
              (ChannelSignal{PictureKind::Station, Station{175250000, standard::kNtscM, 7}}));
    EXPECT_EQ(b.Board().Signal(0).kind, PictureKind::Input2);
    // No script was sent to this card's tuner, so a base here would have come from the other card.
    EXPECT_EQ(b.Board().FirmwareTuner(0)->Base(), std::nullopt);
    EXPECT_EQ(b.Board().Cx2584x(0)->Register(0x0103), 0xF0);
    EXPECT_EQ(a.Board().Cx2584x(0)->Register(0x0103), 0xD1);
}

TEST(BoardModelTest, TheChipsRebootPowerCyclesTheBoard) {
    kernel::testing::DeterministicKernel k;
    BoardBus bus(k, BoardKind::DualPagedDecoder);
    bus.Gpio(kPagedPins, 0x80000000);
    ASSERT_TRUE(bus.Write(0, 0x42, {0x01, 0x02, 0x83}));
    bus.Route(kPagedMask, 0x20000000);
    ASSERT_TRUE(bus.Write(0, 0xC0, {0x06, 0x50, 0xCE, 0x01}));
    // Shows that the tuning took, so the empty frequency after the reset means it was lost.
    ASSERT_TRUE(bus.Board().PllTuner(0)->Frequency());
    bus.Regs().Write(0x080, 0x80);  // MIPS reset, as every boot pulses it
    // Exactly one: the register writes in BoardBus's constructor do not count as a power cycle.
    EXPECT_EQ(bus.Board().PowerCycles(), 1u);
    EXPECT_EQ(bus.Board().PagedDecoder(0)->Register(0x0102), 0x00);
    EXPECT_FALSE(bus.Board().PllTuner(0)->Frequency());
}

// Follows channel 1 from a tuned station to no station and then to the third input, while channel
// 0, whose decoder is never written, must show no signal.
TEST(BoardModelTest, EachChannelShowsWhatItsDecoderSelects) {
    kernel::testing::DeterministicKernel k;
    BoardBus bus(k, BoardKind::DualCx2584x);
    EXPECT_EQ(bus.Board().Signal(0).kind, PictureKind::NoSignal);
    LoadAndTune(bus, 1, 1, 1, DividerOf(211250000));
    k.RunFor(100ms);
    bus.Route(kCxMask, 0x8000);
    ASSERT_TRUE(bus.Cx(0, 0x0103, 0xD1));
    EXPECT_EQ(bus.Board().Signal(1).station->channel, 13u);
    EXPECT_EQ(bus.Board().Signal(0).kind, PictureKind::NoSignal);
    RouteFirmwareTuner(bus, 1);
    // 200 steps of 15625 Hz add 3.125 MHz, giving 214.375 MHz, and the picture must be gone
    // without a further wait.
    SendTuning(bus, 1, 3, DividerOf(211250000) + 200);  // between stations
    EXPECT_EQ(bus.Board().Signal(1).kind, PictureKind::NoSignal);
    bus.Route(kCxMask, 0x8000);
    // The same bytes Cx would send: value 0x02 for register 0x0401, which together with 0xC2 below
    // selects the third input.
    ASSERT_TRUE(bus.Write(0, 0x88, {0x04, 0x01, 0x02}));
    ASSERT_TRUE(bus.Cx(0, 0x0103, 0xC2));
    EXPECT_EQ(bus.Board().Signal(1).kind, PictureKind::Input3);

    // The sound follows the decoder's audio source, bits 2-3 of 0x0912, apart from the picture.
    EXPECT_EQ(bus.Board().Signal(1).sound, SoundKind::Tuner);
    // 0x04 puts 1 in bits 2-3 and means the line input; the untouched register and 0x08, which
    // puts 2 there, both mean the tuner.
    ASSERT_TRUE(bus.Cx(0, 0x0912, 0x04));
    EXPECT_EQ(bus.Board().Signal(1).sound, SoundKind::LineInput);
    EXPECT_EQ(bus.Board().Signal(1).kind, PictureKind::Input3);
    EXPECT_EQ(bus.Board().Signal(0).sound, SoundKind::Tuner) << "the other channel's decoder";
    ASSERT_TRUE(bus.Cx(0, 0x0912, 0x08));
    EXPECT_EQ(bus.Board().Signal(1).sound, SoundKind::Tuner);
}

}  // namespace
}  // namespace hardware::testing
