// The CX2584x decoder through the I2C master: register forms, the audio download port, the status registers
// that follow the selected input and the tuner, and the checks on what the driver sends.

#include <gtest/gtest.h>

#include <map>

#include "hardware/board/tests/board_test_support.h"
#include "hardware/board/tuner_firmware_format.h"

namespace hardware::testing {
namespace {

using namespace std::chrono_literals;

// Records of an audio image as a HEX file would carry them: address and data bytes, with a gap.
struct ImageRecord {
    std::uint16_t address;
    std::vector<std::uint8_t> data;
};
std::vector<ImageRecord> GeneratedImage() {
    std::vector<ImageRecord> records;
    std::uint32_t seed = 12345;
    for (std::uint16_t at = 0; at < 0x300; at += 16) {
        if (at == 0x100) {
            at = 0x1F0;  // a hole the download skips
        }
        ImageRecord r{at, {}};
        for (int i = 0; i < 16; ++i) {
            seed = seed * 1103515245u + 12345u;
            r.data.push_back(static_cast<std::uint8_t>(seed >> 16));
        }
        records.push_back(std::move(r));
    }
    return records;
}

class Cx2584xTest : public ::testing::Test {
  protected:
    Cx2584xTest() : bus(k, BoardKind::DualCx2584x) { bus.Gpio(kCxPins, 0x50000 | 0x1010 | 0x4000); }
    void Decoder(unsigned channel) { bus.Route(kCxMask, channel == 0 ? 0x4000 : 0x8000); }
    Cx2584xModel& Chip(unsigned channel) { return *bus.Board().Cx2584x(channel); }

    kernel::testing::DeterministicKernel k;
    BoardBus bus;
};

TEST_F(Cx2584xTest, ADownloadThroughThePortStoresTheImageByteForByte) {
    const auto records = GeneratedImage();
    std::map<std::uint16_t, std::uint8_t> expected;
    for (const ImageRecord& r : records) {
        ASSERT_TRUE(bus.Cx(0, 0x0801, static_cast<std::uint8_t>(r.address >> 8)));
        ASSERT_TRUE(bus.Cx(0, 0x0800, static_cast<std::uint8_t>(r.address)));
        for (std::size_t i = 0; i < r.data.size(); ++i) {
            ASSERT_TRUE(bus.Cx(0, 0x0802, r.data[i]));
            expected[static_cast<std::uint16_t>(r.address + i)] = r.data[i];
        }
    }
    EXPECT_EQ(Chip(0).AudioImage(), expected);
    EXPECT_TRUE(Chip(1).AudioImage().empty());
    EXPECT_EQ(Chip(0).ProtocolErrors(), 0u);
}

TEST_F(Cx2584xTest, StatusFollowsTheInputTheTunerAndTheDownload) {
    EXPECT_EQ(bus.CxRead(0, 0x040D), 0x00);  // nothing selected: no picture
    ASSERT_TRUE(bus.Cx(0, 0x0103, 0xD1));    // tuner input, tuner on no station yet
    EXPECT_EQ(bus.CxRead(0, 0x040D), 0x00);
    EXPECT_EQ(*bus.CxRead(0, 0x040E) & 0x30, 0x00);

    LoadAndTune(bus, 0, 1, 1, DividerOf(175250000));  // station 7, NTSC-M
    k.RunFor(200ms);
    Decoder(0);
    EXPECT_EQ(bus.CxRead(0, 0x040D), 0x01);
    EXPECT_EQ(*bus.CxRead(0, 0x040E) & 0x30, 0x30);
    EXPECT_EQ(bus.CxRead(0, 0x0804), 0x00) << "no audio carrier before an image arrived";
    ASSERT_TRUE(bus.Cx(0, 0x0802, 0x5A));
    EXPECT_EQ(bus.CxRead(0, 0x0804), 0x10);
    EXPECT_EQ(bus.CxRead(0, 0x0805), 0x00);

    // Y/C input: a fixed picture, locked only after the lock time.
    ASSERT_TRUE(bus.Cx(0, 0x0103, 0xF0));
    EXPECT_EQ(*bus.CxRead(0, 0x040E) & 0x30, 0x00);
    k.RunFor(100ms);
    EXPECT_EQ(*bus.CxRead(0, 0x040E) & 0x30, 0x30);
    EXPECT_EQ(bus.CxRead(0, 0x0804), 0x00);
    // Third input by 0x0401 bit 1 with 0x0103 0xC2.
    ASSERT_TRUE(bus.Cx(0, 0x0401, 0x02));
    ASSERT_TRUE(bus.Cx(0, 0x0103, 0xC2));
    EXPECT_EQ(Chip(0).SelectedInput(), DecoderInput::Input3);
}

// The adapter library's status read: three bytes from 0x040C in one read, the address advancing over the
// format and lock registers.
TEST_F(Cx2584xTest, AThreeByteReadFromTheStatusBlockAdvancesTheAddress) {
    ASSERT_TRUE(bus.Cx(0, 0x040C, 0x5C));
    ASSERT_TRUE(bus.Cx(0, 0x040D, 0xA0));
    ASSERT_TRUE(bus.Cx(0, 0x0103, 0xF0));  // Y/C input: NTSC-M once locked
    k.RunFor(200ms);
    const auto bytes = bus.WriteRead(0, 0x88, {0x04, 0x0C}, 3);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0x5C, 0xA1, 0x30}));
    EXPECT_EQ(bus.CxRead(0, 0x040F), 0x00) << "the address after the read";
    EXPECT_EQ(Chip(0).ProtocolErrors(), 0u);
}

TEST_F(Cx2584xTest, FmDetectorShowsItsChannelsTunerOnAnFmStation) {
    LoadAndTune(bus, 1, 4, 12, DividerOf(101500000));
    bus.Route(0x100000, 0x100000);  // FM select of tuner 1
    k.RunFor(200ms);
    Decoder(1);
    EXPECT_EQ(bus.CxRead(0, 0x0805), 14);
    Decoder(0);
    EXPECT_EQ(bus.CxRead(0, 0x0805), 0);
    bus.Route(0x100000, 0);
    Decoder(1);
    EXPECT_EQ(bus.CxRead(0, 0x0805), 0) << "FM select low";
}

TEST_F(Cx2584xTest, LateAndNoLockFaults) {
    ASSERT_TRUE(bus.Cx(0, 0x0103, 0xF0));
    Chip(0).Lock().SetLockTime(500ms);
    k.RunFor(200ms);
    EXPECT_EQ(*bus.CxRead(0, 0x040E) & 0x30, 0x00);
    k.RunFor(400ms);
    EXPECT_EQ(*bus.CxRead(0, 0x040E) & 0x30, 0x30);
    Chip(0).Lock().SetNeverLocks(true);
    EXPECT_EQ(*bus.CxRead(0, 0x040E) & 0x30, 0x00);
}

TEST_F(Cx2584xTest, OutOfRangeTransfersAreNackedAndCounted) {
    EXPECT_FALSE(bus.Write(0, 0x88, {0x04, 0x15, 0x01, 0x02}));  // second data byte
    EXPECT_EQ(Chip(0).Register(0x0415), 0x01);
    EXPECT_FALSE(bus.Write(0, 0x88, {0x10, 0x00, 0x01}));  // past the register space
    EXPECT_TRUE(bus.Write(0, 0x88, {0x0F, 0xFE}, false));
    const auto wrapped = bus.Read(0, 0x88, 4);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(Chip(0).ProtocolErrors(), 2u);
    const auto overlong = bus.WriteRead(0, 0x88, {0x04, 0x15}, 6);
    ASSERT_TRUE(overlong);
    EXPECT_EQ((*overlong)[0], 0x01);
    EXPECT_EQ((*overlong)[4], 0xFF);
    EXPECT_EQ(Chip(0).ProtocolErrors(), 4u);
    // The log has each transfer with its bytes and acknowledgement.
    const I2cTransfer& last = Chip(0).Transfers().back();
    EXPECT_EQ(last.direction, I2cDirection::Read);
    EXPECT_EQ(last.address, 0x88);
    EXPECT_EQ(last.bytes.size(), 6u);
}

TEST_F(Cx2584xTest, AbsentAndNackFaults) {
    Chip(0).NackTransfer(2);
    EXPECT_TRUE(bus.Cx(0, 0x0415, 1));
    EXPECT_FALSE(bus.Cx(0, 0x0415, 2));
    EXPECT_TRUE(bus.Cx(0, 0x0415, 3));
    Chip(0).NackNext(2);
    EXPECT_FALSE(bus.Cx(0, 0x0415, 4));
    EXPECT_FALSE(bus.Cx(0, 0x0415, 5));
    EXPECT_TRUE(bus.Cx(0, 0x0415, 6));
    Chip(0).SetPresent(false);
    EXPECT_FALSE(bus.Cx(0, 0x0415, 7));
    EXPECT_EQ(Chip(0).Register(0x0415), 6);
}

}  // namespace
}  // namespace hardware::testing
