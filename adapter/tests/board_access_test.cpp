// The adapter's I2C access end to end on a simulated card: the real I2C manager and library, the driver's
// device-control code and the board's chips, whose logs show each operation's routing and transfers.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "adapter/adapter_handles.h"
#include "adapter/command_entry.h"
#include "adapter/tests/adapter_fixture.h"
#include "hwaccess/iicmgr/interface/iic_mgr.h"
#include "hwaccess/mgr/interface/nuvra_adapter_entry.h"

namespace nuvra::testing {
namespace {

using Lines = std::vector<std::string>;

constexpr std::uint32_t kStationHz = 175250000;
constexpr std::uint32_t kTunerPins = 0x2800;    // 11 and 13
constexpr std::uint32_t kDecoderPins = 0xC000;  // 14 and 15

// One event as a line: "gpio 0800" (the pins under the mask after a write), "tuner0 w 0008", "decoder1 r
// 5c0130"; only the transfers of chips whose names start with `chips`.
Lines AsLines(const std::vector<BusEvent>& log, std::uint32_t pins, const std::string& chips) {
    Lines lines;
    char text[64];
    for (const BusEvent& e : log) {
        if (e.chip == "gpio") {
            std::snprintf(text, sizeof text, "gpio %04x", e.levels & pins);
            lines.push_back(text);
            continue;
        }
        if (!e.chip.starts_with(chips)) {
            continue;
        }
        std::string bytes;
        for (std::uint8_t b : e.bytes) {
            std::snprintf(text, sizeof text, "%02x", b);
            bytes += text;
        }
        lines.push_back(e.chip + (e.write ? " w " : " r ") + bytes + (e.acked ? "" : " nack"));
    }
    return lines;
}

Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

class BoardAccess : public CardAccessFixture {
  protected:
    // Both channels of one dual-decoder card, each tuned to the station.
    void StartTuned() {
        Start({Board::DualCx2584x});
        ASSERT_EQ(table->presentCount, 2);
        for (unsigned channel : {1u, 2u}) {
            ASSERT_TRUE(TuneToStation(*host, cards[0], channel, kStationHz)) << channel;
        }
    }
};

// The routing pins of a channel: the first pin of the pair high for channel 1, the second for channel 2;
// each write's levels under the pair's mask.
Lines Route(int d, const char* firstPin, const char* secondPin) {
    return d == 0 ? Lines{std::string("gpio ") + firstPin, std::string("gpio ") + firstPin}
                  : Lines{"gpio 0000", std::string("gpio ") + secondPin};
}
// Pin 11 low, then pin 13 low.
Lines Released(int d) {
    return d == 0 ? Lines{"gpio 0000", "gpio 0000"} : Lines{"gpio 2000", "gpio 0000"};
}

TEST_F(BoardAccess, TunerStatusRoutesItsChannelsTunerOnAndOffAStation) {
    StartTuned();
    for (int d = 0; d < 2; ++d) {
        SCOPED_TRACE(d);
        const NuvraHandle id = StaticAdapter(d);
        const std::string tuner = "tuner" + std::to_string(d);
        for (bool offStation : {false, true}) {
            SCOPED_TRACE(offStation);
            Bus(0).TunerOffStation(d, offStation);
            Bus(0).Clear();
            std::uint8_t status = 0xEE;
            ASSERT_EQ(TunerStatus(id, &status), S_OK);
            EXPECT_EQ(status, offStation ? 0 : 7);
            const Lines identify = {tuner + " w 0008", tuner + " r 0bd4"};
            const Lines lockBits = {tuner + " w 0040", tuner + " r " + (offStation ? "0010" : "0017")};
            EXPECT_EQ(AsLines(Bus(0).Log(), kTunerPins, "tuner"),
                      Join({Route(d, "0800", "2000"), identify, Released(d), Route(d, "0800", "2000"),
                            lockBits, Released(d)}));
        }
        Bus(0).TunerOffStation(d, false);
    }
}

TEST_F(BoardAccess, DecoderBytesAndFormatNibbleThenTheTunerStillAnswers) {
    StartTuned();
    for (int d = 0; d < 2; ++d) {
        SCOPED_TRACE(d);
        const NuvraHandle id = StaticAdapter(d);
        const std::string decoder = "decoder" + std::to_string(d);
        Bus(0).Clear();
        std::int32_t word = 0;
        ASSERT_EQ(Access(id).ReadDecoderStatus(&word), S_OK);
        EXPECT_EQ(word >> 24, 0);
        // The bytes the chip sent, first byte lowest in the word.
        char read[16];
        std::snprintf(read, sizeof read, "%02x%02x%02x", word & 0xFF, (word >> 8) & 0xFF,
                      (word >> 16) & 0xFF);
        EXPECT_EQ(AsLines(Bus(0).Log(), kDecoderPins, "decoder"),
                  Join({Route(d, "4000", "8000"), {decoder + " w 040c", decoder + " r " + read}}));
        std::uint8_t format = 0xEE;
        ASSERT_EQ(Access(id).GetDecoderFormat(&format), S_OK);
        EXPECT_EQ(format, 1) << "NTSC-M";
        // The decoder stays routed; the tuner's own pins still reach the tuner.
        std::uint8_t status = 0xEE;
        EXPECT_EQ(TunerStatus(id, &status), S_OK);
        EXPECT_EQ(status, 7);
    }
}

// The I2C manager's codes pass through an adapter the manager opened (the library module it loads) to the
// card, though the support query does not list them.
TEST_F(BoardAccess, PassedThroughCodesReachTheDecoder) {
    StartTuned();
    ASSERT_EQ(Open(0), S_OK);
    unsigned code = IIC_CMD_READ;
    EXPECT_EQ(Send(0, NUVRA_CMD_QUERY_SUPPORT, &code), E_NOTIMPL);
    Bus(0).Clear();
    for (auto [pin, value] : {std::pair{14, 1}, std::pair{15, 0}}) {
        EXPECT_EQ(Send(0, IIC_CMD_GPIO_WRITE, &pin, &value), S_OK);
    }
    std::uint8_t flags = 1;
    std::uint16_t address = 0x88;
    std::int32_t sub = 0x040C;
    std::int32_t length = 3;
    std::uint8_t data[3] = {};
    ASSERT_EQ(Send(0, IIC_CMD_READ, &flags, &address, &sub, &length, data), S_OK);
    char read[16];
    std::snprintf(read, sizeof read, "%02x%02x%02x", data[0], data[1], data[2]);
    EXPECT_EQ(AsLines(Bus(0).Log(), kDecoderPins, "decoder"),
              (Lines{"gpio 4000", "gpio 4000", "decoder0 w 040c", std::string("decoder0 r ") + read}));
    EXPECT_EQ(data[1] & 0x0F, 1) << "NTSC-M";
}

TEST_F(BoardAccess, AnAbsentTunerOrANackedTransferFails) {
    StartTuned();
    const NuvraHandle id = StaticAdapter(0);
    Bus(0).SetPresent("tuner0", false);
    std::uint8_t status = 0xEE;
    EXPECT_EQ(TunerStatus(id, &status), E_FAIL);
    EXPECT_EQ(status, 0xEE);
    Bus(0).SetPresent("tuner0", true);
    // The identification write and read, then the status write and read.
    for (unsigned n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        Bus(0).NackTransfer("tuner0", n);
        Bus(0).Clear();
        EXPECT_EQ(TunerStatus(id, &status), E_FAIL);
        EXPECT_EQ(status, 0xEE);
        const Lines lines = AsLines(Bus(0).Log(), kTunerPins, "");
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(Lines(lines.end() - 2, lines.end()), Released(0)) << "the tuner bus is released";
        Bus(0).NackTransfer("tuner0", 0);
    }
    EXPECT_EQ(TunerStatus(id, &status), S_OK);
    EXPECT_EQ(status, 7);
}

TEST_F(BoardAccess, APagedDecoderBoardFailsTheStatusReadCleanly) {
    Start({Board::DualPagedDecoder});
    ASSERT_GE(table->presentCount, 1);
    const NuvraHandle id = StaticAdapter(0);
    std::int32_t word = 0x5EED;
    EXPECT_EQ(Access(id).ReadDecoderStatus(&word), E_FAIL);
    EXPECT_EQ(word, 0x5EED);
    std::uint8_t status = 0xEE;
    EXPECT_EQ(TunerStatus(id, &status), E_FAIL);
    EXPECT_EQ(status, 0xEE);
}

}  // namespace
}  // namespace nuvra::testing
