// The paged decoder and the noise filter through the I2C master: page/register forms, 4-byte reads with
// auto-increment, the busy audio processor, lock and lines following the input and tuner, and the checks.

#include <gtest/gtest.h>

#include "hardware/board/tests/board_test_support.h"

namespace hardware::testing {
namespace {

using namespace std::chrono_literals;

// Each test starts with the decoder of channel 0 on the bus, because the constructor routes to it
// after the board is built.
class PagedDecoderTest : public ::testing::Test {
  protected:
    PagedDecoderTest() : bus(k, BoardKind::DualPagedDecoder) { Decoder(0); }
    // Sets one select bit and clears the others under the mask, so selecting one device drops the
    // one before. A test that routes to a tuner must call this again before it reads decoder
    // registers.
    void Decoder(unsigned channel) { bus.Route(kPagedMask, channel == 0 ? 0x80000000 : 0x40000000); }
    // The high byte of the register number is the page and goes first: 0x0454 is sent as 04 54,
    // then the value.
    bool Set(std::uint16_t reg, std::uint8_t value) {
        return bus.Write(0, 0x42,
                         {static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg), value});
    }
    std::optional<std::vector<std::uint8_t>> Get(std::uint16_t reg, unsigned n) {
        return bus.WriteRead(0, 0x42, {static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg)},
                             n);
    }
    PagedDecoderModel& Chip(unsigned channel) { return *bus.Board().PagedDecoder(channel); }

    kernel::testing::DeterministicKernel k;
    BoardBus bus;
};

TEST_F(PagedDecoderTest, FourByteReadsAdvanceAndWrapAtTheEndOfTheRegisterSpace) {
    for (std::uint8_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(Set(0x0110 + i, static_cast<std::uint8_t>(0xA0 + i)));
    }
    EXPECT_EQ(Get(0x0110, 4), (std::vector<std::uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(Get(0x0112, 1), (std::vector<std::uint8_t>{0xA2}));
    // 0x05FF is the last register, so the second byte of a read that starts there comes from
    // 0x0000.
    ASSERT_TRUE(Set(0x05FF, 0x77));
    ASSERT_TRUE(Set(0x0000, 0x05));
    EXPECT_EQ(Get(0x05FF, 2), (std::vector<std::uint8_t>{0x77, 0x05}));
    EXPECT_EQ(Chip(0).ProtocolErrors(), 0u);
    EXPECT_EQ(Chip(1).Register(0x0110), 0x00) << "the other channel's decoder was not selected";
}

TEST_F(PagedDecoderTest, TheAudioProcessorReadsBusyForItsReadsAndCountsPageFourWrites) {
    EXPECT_EQ((*Get(0x0580, 4))[0] & 1, 1);
    // Each Get of 0x0580 uses up one busy reading, even though it fetches four bytes. Bit 0 is 0
    // while busy and 1 when ready.
    Chip(0).SetAudioBusyReads(3);
    ASSERT_TRUE(Set(0x0454, 0x40));  // while busy
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ((*Get(0x0580, 4))[0] & 1, 0) << "read " << i;
    }
    EXPECT_EQ((*Get(0x0580, 4))[0] & 1, 1);
    ASSERT_TRUE(Set(0x0455, 0x00));  // ready again
    ASSERT_TRUE(Set(0x0300, 0x00));  // page 3 never counts
    // Only the write to 0x0454 came while busy. It was acknowledged and stored all the same, so
    // this counter is the one sign of it.
    EXPECT_EQ(Chip(0).WritesWhileBusy(), 1u);
    EXPECT_EQ(Chip(0).Register(0x0454), 0x40);
}

TEST_F(PagedDecoderTest, LockLinesAndCarrierFollowTheInputAndTheTuner) {
    ASSERT_TRUE(Set(0x0102, 0x83));  // tuner input; tuners not tuned
    // Bit 0x40 is set while there is no lock. The low two bits of 0x011E read 0 without a picture,
    // 1 for 525 lines and 2 for the PAL station.
    EXPECT_EQ((*Get(0x011F, 1))[0] & 0x40, 0x40);
    EXPECT_EQ((*Get(0x011E, 1))[0] & 3, 0);
    // Tune tuner 0 (family B) to the PAL-I station at 471.25 MHz.
    bus.Route(kPagedMask, 0x20000000);
    // 510150000 / 62500 is 8162.4, cut to 8162 (1F E2). The tuner therefore sits 25 kHz below the
    // station, still close enough to lock.
    const std::uint16_t n = (471250000 + 38900000) / 62500;
    ASSERT_TRUE(
        bus.Write(0, 0xC0, {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 0xCE, 0x04}));
    ASSERT_TRUE(bus.Write(0, 0x84, {0x00, 0x96, 0x6E, 0x4A}));
    k.RunFor(30ms);
    Decoder(0);
    EXPECT_EQ((*Get(0x011F, 1))[0] & 0x40, 0x40) << "not before the lock time after tuning";
    // The carrier bit is already set here, 30 ms after tuning, while the decoder itself needs
    // longer to lock.
    EXPECT_EQ((*Get(0x0528, 4))[0] & 0x20, 0x20);
    k.RunFor(50ms);
    EXPECT_EQ((*Get(0x011F, 1))[0] & 0x40, 0x00);
    EXPECT_EQ((*Get(0x011E, 1))[0] & 3, 2);
    // The Y/C input: a fixed 525-line picture, no carrier.
    ASSERT_TRUE(Set(0x0102, 0x88));
    // Switching the input drops the lock at once, and it has to be gained again on the new signal.
    EXPECT_EQ((*Get(0x011F, 1))[0] & 0x40, 0x40);
    k.RunFor(100ms);
    EXPECT_EQ((*Get(0x011F, 1))[0] & 0x40, 0x00);
    EXPECT_EQ((*Get(0x011E, 1))[0] & 3, 1);
    EXPECT_EQ((*Get(0x0528, 4))[0] & 0x20, 0x00);
}

TEST_F(PagedDecoderTest, OverlongTransfersAreNackedAndCounted) {
    EXPECT_FALSE(bus.Write(0, 0x42, {0x01, 0x10, 0x01, 0x02}));
    // The first value byte was stored before the extra one was refused, so a refused write can
    // still change a register.
    EXPECT_EQ(Chip(0).Register(0x0110), 0x01);
    EXPECT_FALSE(bus.Write(0, 0x42, {0x06, 0x00, 0x01}));
    const auto r = Get(0x0110, 6);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[5], 0xFF);
    // Three calls add up to four errors, so the counter does not simply count calls. The overlong
    // read itself succeeds and gives FF past the fourth byte.
    EXPECT_EQ(Chip(0).ProtocolErrors(), 4u);
}

TEST(NoiseFilterTest, TakesRegisterValuePairsAndRefusesReadsAndLongWrites) {
    kernel::testing::DeterministicKernel k;
    BoardBus bus(k, BoardKind::PagedDecoderNoiseFilter2);
    NoiseFilterModel& nf = *bus.Board().NoiseFilter(0);
    ASSERT_TRUE(bus.Write(0, 0xB8, {0x40, 0xC8}));
    ASSERT_TRUE(bus.Write(0, 0xB8, {0x48, 0x11}));
    EXPECT_EQ(nf.Register(0x40), 0xC8);
    EXPECT_EQ(nf.Register(0x48), 0x11);
    EXPECT_FALSE(bus.Write(0, 0xB8, {0x41, 0x02, 0x03}));
    EXPECT_FALSE(bus.Read(0, 0xB8, 1));
    EXPECT_EQ(nf.ProtocolErrors(), 2u);
    // Refused transfers are logged too: two good writes, the long write and the read. The read is
    // entry 3, with its acked flag false.
    ASSERT_EQ(nf.Transfers().size(), 4u);
    EXPECT_EQ(nf.Transfers()[0], (I2cTransfer{0, 0xB8, I2cDirection::Write, {0x40, 0xC8}, true}));
    EXPECT_FALSE(nf.Transfers()[3].acked);
}

}  // namespace
}  // namespace hardware::testing
