// The family-D tuner through the I2C master and GPIO: reset line, script uploads checked against the
// synthetic firmware, tuning words, status and offset reads, channel changes and firmware lost on reset.

#include <gtest/gtest.h>

#include <cstring>

#include "hardware/board/tests/board_test_support.h"
#include "hardware/board/tuner_firmware_format.h"

namespace tuner_firmware {
// Declared here by hand, so the types and the namespace must match the definition or the link
// fails. The extern is needed because a const at namespace scope would otherwise be local to its
// own source file.
extern const unsigned char kData[];
extern const std::size_t kBytes;
}  // namespace tuner_firmware

namespace hardware::testing {
namespace {

using namespace std::chrono_literals;
namespace fw = tuner_fw;

// Gives each test its own kernel and board, so upload, error and reset counts start afresh. The
// kernel is declared before the bus because members are built in that order and the bus takes a
// reference to a finished kernel.
class FirmwareTunerTest : public ::testing::Test {
  protected:
    FirmwareTunerTest() : bus(k, BoardKind::DualCx2584x) {}
    FirmwareTunerModel& Tuner(unsigned i) { return *bus.Board().FirmwareTuner(i); }
    // Selects register 2 with a two-byte write, then reads one word. The tests below see 00 00
    // while the tuner is busy, 00 01 once it is locked and 00 02 when it has finished without a
    // lock.
    std::optional<std::vector<std::uint8_t>> Status() { return bus.WriteRead(0, 0xC2, {0x00, 0x02}, 2); }
    // Joins the two bytes low byte first and reads them as signed, so 08 00 gives 8 and F8 FF
    // gives 0xFFF8, which is -8. The shift binds tighter than the OR, so no brackets are needed.
    std::int16_t Offset() {
        const auto r = bus.WriteRead(0, 0xC2, {0x00, 0x01}, 2);
        EXPECT_TRUE(r);
        return static_cast<std::int16_t>((*r)[0] | (*r)[1] << 8);
    }

    kernel::testing::DeterministicKernel k;
    BoardBus bus;
};

TEST(TunerFirmwareFormatTest, ScriptsHaveTheirSizesIdentityAndTheEmbeddedCopyMatches) {
    // Indexed by script number less one, so this table needs an entry for each base script up to
    // kBaseScripts.
    const std::size_t sizes[] = {6547, 6545, 6549, 6449};
    for (unsigned n = 1; n <= fw::kBaseScripts; ++n) {
        const auto s = fw::BuildScript({fw::ScriptKind::Base, n});
        EXPECT_EQ(s.size(), sizes[n - 1]);
        // The identity is taken from the first write alone, so a script can be recognised before
        // the rest of it has been sent.
        EXPECT_EQ(fw::IdentityOf(fw::ScriptWrites(s).front()), (fw::ScriptId{fw::ScriptKind::Base, n}));
    }
    for (unsigned n = 1; n <= fw::kStandardScripts; ++n) {
        const auto s = fw::BuildScript({fw::ScriptKind::Standard, n});
        // Script 12 is 26 bytes shorter than the other standard scripts. All of them end in the
        // two bytes FF FF, and none of their writes is longer than 64 bytes.
        EXPECT_EQ(s.size(), n == 12 ? 137u : 163u);
        EXPECT_EQ(s[s.size() - 2], 0xFF);
        EXPECT_EQ(s[s.size() - 1], 0xFF);
        for (const auto& w : fw::ScriptWrites(s)) {
            EXPECT_LE(w.size(), 64u);
        }
    }
    EXPECT_NE(fw::BuildScript({fw::ScriptKind::Standard, 1}), fw::BuildScript({fw::ScriptKind::Standard, 2}));
    const auto embedded = fw::BuildEmbeddedData();
    // The sizes must agree before the memcmp, which would otherwise read past the end of the
    // shorter copy; hence an assertion that stops the test.
    ASSERT_EQ(tuner_firmware::kBytes, embedded.size());
    EXPECT_EQ(std::memcmp(tuner_firmware::kData, embedded.data(), embedded.size()), 0);
}

TEST_F(FirmwareTunerTest, ResetUploadAndTuneLocksOnTheStation) {
    LoadAndTune(bus, 0, 1, 1, DividerOf(55250000));
    EXPECT_EQ(Tuner(0).Base(), 1u);
    EXPECT_EQ(Tuner(0).Standard(), 1u);
    // 55250000 / 15625 = 3536, so one divider step is 15.625 kHz and no intermediate frequency is
    // added, unlike the dividers of the PLL tuners.
    EXPECT_EQ(Tuner(0).Divider(), 3536);
    std::array<std::uint8_t, 12> trim{};
    // Picks the twelve-byte entry at offset 72 in the table of base 1, which is the one expected
    // after standard 1 has been loaded.
    std::memcpy(trim.data(), fw::BuildTrimTable(1).data() + 6 * 12, 12);
    EXPECT_EQ(Tuner(0).Trim(), trim);
    EXPECT_EQ(Status(), (std::vector<std::uint8_t>{0x00, 0x00})) << "busy while settling";
    // Time stands still until the kernel is run, so the status read above falls before the
    // settling time and the next one after it.
    k.RunFor(40ms);
    EXPECT_EQ(Status(), (std::vector<std::uint8_t>{0x00, 0x01}));
    EXPECT_EQ(Offset(), 0);
    EXPECT_EQ(Tuner(0).Reception().station->channel, 2u);
    EXPECT_EQ(Tuner(0).ProtocolErrors(), 0u);
    EXPECT_EQ(Tuner(1).Base(), std::nullopt) << "the other tuner was not routed";
}

TEST_F(FirmwareTunerTest, AChannelChangeNeedsOnlyTheTuningWrites) {
    LoadAndTune(bus, 0, 1, 1, DividerOf(55250000));
    const unsigned uploads = Tuner(0).UploadsCompleted();
    // Clearing the log first leaves just the tuning writes to be counted; the upload counter is
    // not cleared and is compared with its earlier value.
    Tuner(0).ClearTransfers();
    SendTuning(bus, 1, 2, DividerOf(175250000));
    EXPECT_EQ(Tuner(0).Transfers().size(), 5u);
    EXPECT_EQ(Tuner(0).UploadsCompleted(), uploads);
    k.RunFor(40ms);
    EXPECT_EQ(Tuner(0).Reception().station->channel, 7u);
    // Between stations: not locked; the offset is to the nearest station in quarter steps.
    SendTuning(bus, 1, 2, DividerOf(175250000) + 2);
    k.RunFor(40ms);
    EXPECT_EQ(Status(), (std::vector<std::uint8_t>{0x00, 0x02}));
    // The divider is 2 above the station's and the offset counts quarters of a step, so 2 * 4 = 8.
    // A positive value means tuned above the station.
    EXPECT_EQ(Offset(), 8);
}

TEST_F(FirmwareTunerTest, AResetLosesTheFirmwareAndLockNeedsBothScriptsAgain) {
    LoadAndTune(bus, 1, 3, 7, DividerOf(471250000));
    k.RunFor(40ms);
    EXPECT_TRUE(Tuner(1).Locked());
    PulseTunerReset(bus, 1);
    EXPECT_EQ(Tuner(1).Base(), std::nullopt);
    EXPECT_EQ(Tuner(1).Standard(), std::nullopt);
    EXPECT_EQ(Tuner(1).Trim(), std::nullopt);
    // Takes no tuner number and goes to whichever tuner is routed, as PlayScript does, so these
    // calls rely on the routing to tuner 1 made earlier. Without firmware the writes lead to no
    // lock, even on a station's exact divider.
    SendTuning(bus, 1, 2, DividerOf(471250000));
    k.RunFor(40ms);
    EXPECT_EQ(Status(), (std::vector<std::uint8_t>{0x00, 0x02}));
    PlayScript(bus, {fw::ScriptKind::Standard, 7});
    SendTuning(bus, 1, 2, DividerOf(471250000));
    k.RunFor(40ms);
    EXPECT_FALSE(Tuner(1).Locked()) << "a standard without a base since the reset";
    // A full reload is base first, then standard, then the tuning words again; the lock returns
    // only after all three.
    PlayScript(bus, {fw::ScriptKind::Base, 3});
    PlayScript(bus, {fw::ScriptKind::Standard, 7});
    SendTuning(bus, 1, 2, DividerOf(471250000));
    k.RunFor(40ms);
    EXPECT_TRUE(Tuner(1).Locked());
    // One reset came from LoadAndTune and one from the pulse above. Playing scripts does not add
    // to the count.
    EXPECT_EQ(Tuner(1).Resets(), 2u);
}

TEST_F(FirmwareTunerTest, HeldInResetEveryTransferIsNacked) {
    bus.Gpio(kCxPins, 0x0800);  // routed to tuner 0, its reset pin 4 driven low
    EXPECT_FALSE(bus.Write(0, 0xC2, {0x80, 0x02, 0x00, 0x00}));
    // Raises pin 4 alone, through a mask and a value, and leaves the routing as it was. The same
    // write that was refused is now acknowledged.
    bus.Route(0x10, 0x10);
    EXPECT_TRUE(bus.Write(0, 0xC2, {0x80, 0x02, 0x00, 0x00}));
}

TEST_F(FirmwareTunerTest, ACorruptedOrCutUploadLoadsNothingAndIsCounted) {
    bus.Gpio(kCxPins, 0x1010 | 0x0800);
    auto writes = fw::ScriptWrites(fw::BuildScript({fw::ScriptKind::Base, 2}));
    // Flips one bit in the middle of the script. The writes are still acknowledged, so a sender
    // learns of the damage only from the missing base and the error count.
    writes[40][5] ^= 0x01;
    for (const auto& w : writes) {
        ASSERT_TRUE(bus.Write(0, 0xC2, w));
    }
    EXPECT_EQ(Tuner(0).Base(), std::nullopt);
    EXPECT_GE(Tuner(0).ProtocolErrors(), 1u);
    // The damaged upload may count more than one error, so the total is saved here and the cut
    // upload is measured against it: exactly one more.
    const unsigned errors = Tuner(0).ProtocolErrors();
    const auto good = fw::ScriptWrites(fw::BuildScript({fw::ScriptKind::Base, 2}));
    for (std::size_t i = 0; i < 10; ++i) {
        ASSERT_TRUE(bus.Write(0, 0xC2, good[i]));
    }
    ASSERT_TRUE(bus.Write(0, 0xC2, {0x80, 0x02, 0x00, 0x00}));  // cut short by a tuning write
    EXPECT_EQ(Tuner(0).ProtocolErrors(), errors + 1);
    EXPECT_EQ(Tuner(0).Base(), std::nullopt);
}

TEST_F(FirmwareTunerTest, BusyAndNoLockFaults) {
    LoadAndTune(bus, 0, 1, 1, DividerOf(67250000));
    k.RunFor(40ms);
    Tuner(0).SetBusy(true);
    EXPECT_EQ(Status(), (std::vector<std::uint8_t>{0x00, 0x00}));
    Tuner(0).SetBusy(false);
    // Takes effect at once on a tuner that has already locked: no time passes and no tuning is
    // sent before the next status read.
    Tuner(0).SetNeverLocks(true);
    EXPECT_EQ(Status(), (std::vector<std::uint8_t>{0x00, 0x02}));
}

// The words the adapter library reads: the identification answers with or without firmware; the lock status
// is all three low bits on a station and none off it.
TEST_F(FirmwareTunerTest, IdentificationAndLockStatusWords) {
    bus.Gpio(kCxPins, 0x1010 | 0x0800);
    EXPECT_EQ(bus.WriteRead(0, 0xC2, {0x00, 0x08}, 2), (std::vector<std::uint8_t>{0x0B, 0xD4}));
    EXPECT_EQ(bus.WriteRead(0, 0xC2, {0x00, 0x40}, 2), (std::vector<std::uint8_t>{0x00, 0x00}));
    LoadAndTune(bus, 0, 1, 1, DividerOf(55250000));
    EXPECT_EQ(bus.WriteRead(0, 0xC2, {0x00, 0x40}, 2), (std::vector<std::uint8_t>{0x00, 0x10})) << "settling";
    k.RunFor(40ms);
    // 0x17 is 0x10 with the three low bits set. The 0x10 part is absent before the firmware is
    // loaded and stays whether or not the tuner is locked.
    EXPECT_EQ(bus.WriteRead(0, 0xC2, {0x00, 0x40}, 2), (std::vector<std::uint8_t>{0x00, 0x17}));
    SendTuning(bus, 1, 2, DividerOf(55250000) + 3);  // between stations
    k.RunFor(40ms);
    EXPECT_EQ(bus.WriteRead(0, 0xC2, {0x00, 0x40}, 2), (std::vector<std::uint8_t>{0x00, 0x10}));
    EXPECT_EQ(bus.WriteRead(0, 0xC2, {0x00, 0x08}, 2), (std::vector<std::uint8_t>{0x0B, 0xD4}));
    EXPECT_EQ(Tuner(0).ProtocolErrors(), 0u);
}

}  // namespace
}  // namespace hardware::testing
