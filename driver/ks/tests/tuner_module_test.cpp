// The tuner module against the board's tuner models: the PLL families' bytes, standards, lock and AFC; the
// family-D tuner's uploads, channel changes, lock polls and per-card state; and the channel plans checked
// against the plans' own band rules.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "driver/ks/decoder_module.h"
#include "driver/ks/fw_tuner.h"
#include "driver/ks/fw_tuner_tables.h"
#include "driver/ks/pll_tuner.h"
#include "driver/ks/tests/board_card.h"
#include "hardware/board/tuner_firmware_format.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace zq2avs {
namespace {

using testing::BoardCard;
using Bytes = std::vector<std::uint8_t>;
namespace fw = hardware::tuner_fw;

// Tests the tuner module from the outside: a test calls the module's functions, then compares what
// the simulated bus devices recorded, or what the tuner model took from it, with values worked out
// beforehand. WritesOf supplies the byte lists, keeping the non-empty writes in recorded order and
// dropping the reads. Recordings build up, so a test that compares them clears them before the
// call it examines. The channel plan tests at the end need no card; they rebuild the tables from
// frequency rules and compare them entry by entry.
std::vector<Bytes> WritesOf(const hardware::BoardDevice* device) {
    std::vector<Bytes> out;
    for (const hardware::I2cTransfer& t : device->Transfers()) {
        if (t.direction == hardware::I2cDirection::Write && !t.bytes.empty()) {
            out.push_back(t.bytes);
        }
    }
    return out;
}

class TunerTest : public ::testing::Test {
  protected:
    TunerTest() { k.BoundRunTime(std::chrono::minutes(10)); }
    // Runs while the cards still exist, so the pool counts must be 0 with the driver alive: no
    // board buffer may be kept between calls, and no lock or board route may still be held.
    void TearDown() override {
        for (BoardCard* c : cards) {
            EXPECT_FALSE(c->HalLockHeld());
            EXPECT_FALSE(c->BusLockHeld());
            EXPECT_EQ(c->Chip()->boardRouteHeld, 0u);
        }
        EXPECT_EQ(kernel::PoolLiveCount(kTagBoardBuffer), 0);
        EXPECT_EQ(kernel::PoolLiveCount(0x57493243), 0);
        EXPECT_EQ(kernel::PoolLiveCount(0x52493243), 0);
    }
    BoardCard& Card(hardware::BoardKind kind) {
        // The index is the number of cards made so far, so a second card in one test gets 1.
        // Holding the cards by pointer keeps returned references valid when the vector grows.
        owned.push_back(std::make_unique<BoardCard>(kind, static_cast<int>(owned.size())));
        cards.push_back(owned.back().get());
        return *owned.back();
    }

    // Declared before the cards and therefore destroyed after them.
    kernel::testing::DeterministicKernel k;
    std::vector<std::unique_ptr<BoardCard>> owned;
    std::vector<BoardCard*> cards;
};

// ---- Families A, B, C

struct PllCase {
    const char* name;
    hardware::BoardKind board;
    ULONG standard;
    ULONG hertz;
    std::vector<Bytes> tuner;
    std::vector<Bytes> demodulator;
    // The model judges the band by the frequency the divider gives, which a hertz past a limit rounds back.
    bool modelBandDiffers = false;
};

// The first two tuner bytes are the divider: carrier plus intermediate frequency in 62.5 kHz
// steps, rounded. The first case gives (55.25 + 45.75) x 16 = 1616 = 0x0650; PAL-B gives (49.75 +
// 38.9) x 16 = 1418.4, sent as 1418 = 0x058A. The fourth byte follows the requested hertz:
// 160000000 and 160000001 share the divider 0x0CDC but send 0x41 and 0x42.
TEST_F(TunerTest, PllTuningSendsTheFamilysBytes) {
    using hardware::BoardKind;
    const PllCase cases[] = {
        {"A 55.25 MHz",
         BoardKind::PagedDecoderNoiseFilter,
         0x1,
         55250000,
         {{0x06, 0x50, 0x8E, 0x41}, {0x9E, 0xB0}},
         {{0x00, 0x16, 0x30, 0x44}}},
        {"A at the first limit",
         BoardKind::PagedDecoderNoiseFilter,
         0x1,
         160000000,
         {{0x0C, 0xDC, 0x8E, 0x41}, {0x9E, 0xB0}},
         {{0x00, 0x16, 0x30, 0x44}}},
        {"A one hertz above it",
         BoardKind::PagedDecoderNoiseFilter,
         0x1,
         160000001,
         {{0x0C, 0xDC, 0x8E, 0x42}, {0x9E, 0xB0}},
         {{0x00, 0x16, 0x30, 0x44}},
         true},
        {"A UHF",
         BoardKind::PagedDecoderNoiseFilter,
         0x1,
         573250000,
         {{0x26, 0xB0, 0x8E, 0x44}, {0x9E, 0xB0}},
         {{0x00, 0x16, 0x30, 0x44}}},
        {"B PAL-B",
         BoardKind::PagedDecoderNoiseFilter2,
         0x10,
         49750000,
         {{0x05, 0x8A, 0xCE, 0x01}, {0x9E, 0x00}},
         {{0x00, 0x96, 0x6E, 0x49}}},
        {"B PAL-I",
         BoardKind::PagedDecoderNoiseFilter2,
         0x100,
         471250000,
         {{0x1F, 0xE2, 0xCE, 0x04}, {0x9E, 0x00}},
         {{0x00, 0x96, 0x6E, 0x4A}}},
        {"B SECAM-L1",
         BoardKind::PagedDecoderNoiseFilter2,
         0x80000,
         55250000,
         {{0x05, 0x93, 0xCE, 0x01}, {0x9E, 0x00}},
         {{0x00, 0x06, 0x6A, 0x53}}},
        {"B SECAM-L",
         BoardKind::PagedDecoderNoiseFilter2,
         0x40000,
         158000000,
         {{0x0C, 0x4E, 0xCE, 0x01}, {0x9E, 0x00}},
         {{0x00, 0x86, 0x6A, 0x4B}}},
    };
    for (const PllCase& c : cases) {
        SCOPED_TRACE(c.name);
        BoardCard& card = Card(c.board);
        TunerModule& m = card.Tuner();
        ASSERT_EQ(m.slots.setStandard(&m, 0, c.standard), 1u);
        // The standard is set first because the intermediate frequency depends on it. Clearing
        // afterwards leaves just the writes of the one setFrequency call.
        card.Board().PllTunerChip(0)->ClearTransfers();
        card.Board().Demodulator(0)->ClearTransfers();
        ASSERT_EQ(m.slots.setFrequency(&m, 0, c.hertz), 1u);
        EXPECT_EQ(WritesOf(card.Board().PllTunerChip(0)), c.tuner);
        EXPECT_EQ(WritesOf(card.Board().Demodulator(0)), c.demodulator);
        if (!c.modelBandDiffers) {
            EXPECT_EQ(card.Board().PllTunerChip(0)->ProtocolErrors(), 0u);
        }
    }
}

TEST_F(TunerTest, PllStandardsAndModes) {
    BoardCard& a = Card(hardware::BoardKind::PagedDecoderNoiseFilter);
    TunerModule& ma = a.Tuner();
    ASSERT_EQ(ma.slots.init(&ma, 0), 1u);
    EXPECT_EQ(ma.tuners[0].modeCapsCount, 1u);
    EXPECT_EQ(ma.tuners[0].modeCaps[0].standardsSupported, 0x3u);
    // A refused standard returns 0 and leaves the current one in place: 0x10 is outside this
    // board's mask 0x3, so 0x1 stays.
    EXPECT_EQ(ma.slots.setStandard(&ma, 0, 0x10), 0u);
    EXPECT_EQ(ma.tuners[0].standard, 0x1u);
    EXPECT_EQ(ma.slots.setMode(&ma, 0, 2), 0u);
    EXPECT_EQ(ma.slots.setMode(&ma, 1, 1), 0u) << "one tuner on this board";

    BoardCard& b = Card(hardware::BoardKind::PagedDecoderNoiseFilter2);
    TunerModule& mb = b.Tuner();
    ASSERT_EQ(mb.slots.init(&mb, 0), 1u);
    EXPECT_EQ(mb.tuners[0].standard, 0x10u);
    EXPECT_EQ(mb.tuners[0].country, 49u);
    EXPECT_EQ(mb.slots.setStandard(&mb, 0, 0x1000), 0u) << "SECAM-B";
    EXPECT_EQ(mb.slots.setStandard(&mb, 0, 0x30), 0u) << "two bits";
    ASSERT_EQ(mb.slots.setStandard(&mb, 0, 0x80000), 1u);
    // The intermediate frequency follows the standard, 33.95 MHz for SECAM-L1 and 38.9 MHz for
    // PAL-I, and so changes the divider for the same carrier.
    EXPECT_EQ(mb.tuners[0].intermediateFrequency, 33950000u);
    ASSERT_EQ(mb.slots.setStandard(&mb, 0, 0x100), 1u);
    EXPECT_EQ(mb.tuners[0].intermediateFrequency, 38900000u);

    BoardCard& none = Card(hardware::BoardKind::FirstGeneration);
    EXPECT_EQ(none.Tuner().tunerCount, 0u);
    // With no tuner the init slot is null, so a caller has to check before calling through it.
    EXPECT_EQ(none.Tuner().slots.init, nullptr);
}

TEST_F(TunerTest, PllLockAndAfc) {
    BoardCard& a = Card(hardware::BoardKind::PagedDecoderNoiseFilter);
    TunerModule& m = a.Tuner();
    ASSERT_EQ(m.slots.init(&m, 0), 1u);  // tunes to 55.25 MHz, a station
    ULONG locked = 9;
    k.RunFor(std::chrono::milliseconds(50));
    ASSERT_EQ(m.slots.getLock(&m, 0, &locked), 1u);
    EXPECT_EQ(locked, 1u);
    LONG offset = 9;
    ASSERT_EQ(m.slots.getPllOffset(&m, 0, &offset), 1u);
    EXPECT_EQ(offset, 0);
    ASSERT_EQ(m.slots.setFrequency(&m, 0, 60000000), 1u);
    k.RunFor(std::chrono::milliseconds(50));
    // At 60 MHz the call still returns 1: the return value says that the chip answered, `locked`
    // says what it found. With the demodulator absent, below, the call itself returns 0.
    ASSERT_EQ(m.slots.getLock(&m, 0, &locked), 1u);
    EXPECT_EQ(locked, 0u);
    a.Board().Demodulator(0)->SetPresent(false);
    EXPECT_EQ(m.slots.getLock(&m, 0, &locked), 0u);
    EXPECT_EQ(locked, 0u);
    a.Board().Demodulator(0)->SetPresent(true);

    struct Afc {
        ULONG code;
        LONG offset;
    };
    // The codes wrap like a signed four-bit value: 0 and 15 are centred, 1 to 3 give 1, 4 to 7
    // give 2, 8 to 11 give -2 and 12 to 14 give -1. The samples sit at the ends of these groups.
    for (const Afc& c : {Afc{0, 0}, Afc{15, 0}, Afc{1, 1}, Afc{3, 1}, Afc{4, 2}, Afc{7, 2}, Afc{8, -2},
                         Afc{11, -2}, Afc{12, -1}, Afc{14, -1}}) {
        EXPECT_EQ(PllOffsetOfAfc(c.code), c.offset) << c.code;
    }
}

// ---- Family D

class FirmwareTunerTest : public TunerTest {
  protected:
    void SetUp() override {
        card = &Card(hardware::BoardKind::DualCx2584x);
        m = &card->Tuner();
        ASSERT_EQ(m->slots.init(m, 0), 1u);
        ASSERT_EQ(m->slots.init(m, 1), 1u);
    }
    hardware::FirmwareTunerModel& Model(unsigned index) { return *card->Board().FirmwareTuner(index); }
    ULONG Tune(ULONG index, ULONG hertz) { return m->slots.setFrequency(m, index, hertz); }

    BoardCard* card = nullptr;
    TunerModule* m = nullptr;
};

TEST_F(FirmwareTunerTest, FirstTuneUploadsResetBaseAndStandardThenAChannelChangeSendsOnlyTheTuning) {
    EXPECT_EQ(m->tuners[0].modeCapsCount, 2u);
    EXPECT_EQ(m->tuners[0].modeCaps[1].mode, 2u);
    const unsigned resets = Model(0).Resets();
    ASSERT_EQ(Tune(0, 55250000), 1u);
    EXPECT_EQ(Model(0).Resets(), resets + 1);
    EXPECT_EQ(Model(0).Base(), 1u);
    EXPECT_EQ(Model(0).Standard(), 1u);
    // The divider counts steps of 15.625 kHz: 55250000 / 15625 = 3536.
    EXPECT_EQ(Model(0).Divider(), 3536u);
    EXPECT_EQ(Model(0).TrimCode(), 6u) << "channel 2 of the US plan";
    EXPECT_EQ(Model(0).Trim(), ([] {
                  std::array<std::uint8_t, 12> r{};
                  const auto t = fw::BuildTrimTable(1);
                  std::copy_n(t.begin() + 6 * 12, 12, r.begin());
                  return std::optional(r);
              }()));
    k.RunFor(std::chrono::milliseconds(50));
    ULONG locked = 0;
    ASSERT_EQ(m->slots.getLock(m, 0, &locked), 1u);
    EXPECT_EQ(locked, 1u);
    EXPECT_EQ(Model(0).ProtocolErrors(), 0u);
    EXPECT_TRUE(Model(1).Transfers().empty()) << "the other tuner is untouched";

    Model(0).ClearTransfers();
    ASSERT_EQ(Tune(0, 67250000), 1u);
    const std::vector<Bytes> channelChange = WritesOf(&Model(0));
    // Five writes leave no room for another firmware upload, and the reset count below agrees. The
    // new divider is 67250000 / 15625 = 4304 = 0x10D0, which fills the last two bytes of the final
    // write.
    ASSERT_EQ(channelChange.size(), 5u);
    EXPECT_EQ(channelChange[0], (Bytes{0x20, 0x00, 0x00, 0x00}));
    EXPECT_EQ(channelChange[1].size(), 12u);
    EXPECT_EQ(channelChange[2], (Bytes{0x00, 0x8C}));
    EXPECT_EQ(channelChange[3], (Bytes{0x80, 0x02, 0x00, 0x00}));
    EXPECT_EQ(channelChange[4], (Bytes{0x00, 0x02, 0x10, 0xD0}));  // channel 4: trim 2, divider 4304
    EXPECT_EQ(Model(0).Resets(), resets + 1);
}

TEST_F(FirmwareTunerTest, NewStandardAndReturnToD0UploadAgain) {
    ASSERT_EQ(Tune(0, 55250000), 1u);
    const unsigned uploads = Model(0).UploadsCompleted();
    ASSERT_EQ(m->slots.setStandard(m, 0, 0x100), 1u);  // PAL-I: the UK set
    ASSERT_EQ(Tune(0, 471250000), 1u);
    EXPECT_GT(Model(0).UploadsCompleted(), uploads);
    EXPECT_EQ(Model(0).Standard(), TvAudioSystemLookup(0x100, 1) == 12 ? 9u : 1u);
    EXPECT_EQ(Model(0).Divider(), 30160u);
    EXPECT_EQ(Model(0).TrimCode(), 1u) << "channel 21 of the UK plan";

    // Back from D3: the initialisation forgets the firmware, the next tuning uploads it again.
    const unsigned before = Model(0).UploadsCompleted();
    ASSERT_EQ(m->slots.init(m, 0), 1u);
    ASSERT_EQ(Tune(0, 471250000), 1u);
    // Two uploads, the base and the standard set, although neither the standard nor the frequency
    // has changed.
    EXPECT_EQ(Model(0).UploadsCompleted(), before + 2);
    EXPECT_EQ(Model(0).ProtocolErrors(), 0u);
}

// A tuner that stays busy is an answer, not an error: the call returns 1 with `locked` 0. One poll
// makes one write, so counting the writes gives the number of polls. The limit of 80 keeps the
// caller from waiting for ever.
TEST_F(FirmwareTunerTest, LockPollsEightyTimesThenAnswersUnlocked) {
    ASSERT_EQ(Tune(0, 55250000), 1u);
    Model(0).SetBusy(true);
    Model(0).ClearTransfers();
    ULONG locked = 7;
    ASSERT_EQ(m->slots.getLock(m, 0, &locked), 1u);
    EXPECT_EQ(locked, 0u);
    EXPECT_EQ(WritesOf(&Model(0)).size(), 80u);
    Model(0).SetBusy(false);
}

TEST_F(FirmwareTunerTest, OutOfRangeFrequencyWritesNothing) {
    Model(0).ClearTransfers();
    EXPECT_EQ(Tune(0, 1023000001), 0u);
    EXPECT_EQ(Tune(0, 999999), 0u);
    // The range check has to come before the bus is touched, so both refused tunings leave the
    // record empty. The top limit is inclusive: 1023000000 is accepted below, one hertz more is
    // refused above.
    EXPECT_TRUE(WritesOf(&Model(0)).empty());
    EXPECT_EQ(Tune(0, 1023000000), 1u);
}

TEST_F(FirmwareTunerTest, FmTuningSelectsTheFmLineAndTheFmSet) {
    ASSERT_EQ(m->slots.setMode(m, 1, 2), 1u);
    ASSERT_EQ(Tune(1, 88000000), 1u);
    EXPECT_EQ(card->Levels(0x100000), 0x100000u);
    EXPECT_EQ(Model(1).Base(), 4u);
    EXPECT_EQ(Model(1).Standard(), 12u);
    EXPECT_EQ(Model(1).TrimCode(), 0u);
    LONG offset = 5;
    EXPECT_EQ(m->slots.getPllOffset(m, 1, &offset), 1u);
    EXPECT_EQ(offset, 0);
    ASSERT_EQ(m->slots.setMode(m, 1, 1), 1u);
    ASSERT_EQ(Tune(1, 55250000), 1u);
    EXPECT_EQ(card->Levels(0x100000), 0u);
}

// The tuners are initialised but no tuning is under way, so these steps have no callback context
// to work with. Each one refuses with its own code, which shows which step was called out of
// place.
TEST_F(FirmwareTunerTest, StepsWithoutATuningContextFail) {
    const UCHAR byte = 0;
    EXPECT_EQ(FwTunerI2cSend(m, &byte, 1), kFwSendFailed);
    EXPECT_EQ(FwTunerReset(m), kFwResetNoContext);
    EXPECT_EQ(FwTunerWait(m, 10), kFwWaitNoContext);
}

TEST_F(FirmwareTunerTest, TrimComesOnlyFromEntriesCloserThan64Steps) {
    static constexpr TunerChannelEntry kEntries[] = {{{' ', ' ', ' ', 'A'}, 1000, 9}};
    static constexpr TunerChannelTable kTable{1, kEntries};
    // FwTunerSendTuning is called here without setFrequency, so the test supplies the line levels,
    // the table and the callback context itself.
    ASSERT_EQ(card->Gpio(chip::kGpioWriteLevels, 0xE800, 0x0800), 1);
    m->firmware.activeTable = &kTable;
    m->firmware.callback = {m, 0, 0xC2, 0};
    struct Case {
        ULONG divider;
        UCHAR trim;
    };
    // The distance to the entry at 1000 must be below 64, on either side: 1063 and 937 are 63 away
    // and take its trim 9, while 1064 and 936 are 64 away and get 0.
    for (const Case& c : {Case{1063, 9}, Case{1064, 0}, Case{937, 9}, Case{936, 0}}) {
        Model(0).ClearTransfers();
        ASSERT_EQ(FwTunerSendTuning(m, {{' ', ' ', ' ', ' '}, c.divider, 0xFF}), kFwOk);
        const std::vector<Bytes> w = WritesOf(&Model(0));
        ASSERT_FALSE(w.empty());
        EXPECT_EQ(w.back()[1], c.trim) << c.divider;
    }
    // With a name given, the table entry supplies the divider, so the 0 passed here is ignored and
    // 1000 is sent. A name that is not in the table is an error; the divider is not used in its
    // place.
    ASSERT_EQ(FwTunerSendTuning(m, {{' ', ' ', ' ', 'A'}, 0, 3}), kFwOk);
    EXPECT_EQ(Model(0).Divider(), 1000u) << "a channel by its name";
    EXPECT_EQ(FwTunerSendTuning(m, {{' ', ' ', ' ', 'B'}, 0, 3}), kFwChannelNotFound);
    FwTunerForgetFirmware(m);
    m->firmware.activeTable = nullptr;
}

// Distances are taken in steps of 15625 Hz. 105 steps lie 5 from both 100 and 110, so the first
// table wins; 106 steps lie 6 from one and 4 from the other, so the second does. With two null
// tables the answer is null.
TEST_F(TunerTest, NearestTableTakesTheFirstOnATie) {
    static constexpr TunerChannelEntry kFirst[] = {{{' ', ' ', ' ', '1'}, 100, 0}};
    static constexpr TunerChannelEntry kSecond[] = {{{' ', ' ', ' ', '2'}, 110, 0}};
    const TunerChannelTable first{1, kFirst};
    const TunerChannelTable second{1, kSecond};
    EXPECT_EQ(FwTunerNearestTable(&first, &second, 105 * 15625), &first);
    EXPECT_EQ(FwTunerNearestTable(&first, &second, 106 * 15625), &second);
    EXPECT_EQ(FwTunerNearestTable(nullptr, nullptr, 106 * 15625), nullptr);
}

// The firmware state belongs to the module of one card. If it were shared, the second card would
// skip its upload, leaving its tuner without a base set and the two upload counts unequal.
TEST_F(TunerTest, TwoCardsKeepTheirOwnFirmwareState) {
    BoardCard& one = Card(hardware::BoardKind::DualCx2584x);
    BoardCard& two = Card(hardware::BoardKind::DualCx2584x);
    for (BoardCard* c : {&one, &two}) {
        ASSERT_EQ(c->Tuner().slots.init(&c->Tuner(), 0), 1u);
    }
    ASSERT_EQ(one.Tuner().slots.setFrequency(&one.Tuner(), 0, 55250000), 1u);
    // The second card's first tuning uploads too: what the first card loaded is not its tuner's.
    ASSERT_EQ(two.Tuner().slots.setFrequency(&two.Tuner(), 0, 55250000), 1u);
    EXPECT_EQ(two.Board().FirmwareTuner(0)->Base(), 1u);
    EXPECT_EQ(one.Board().FirmwareTuner(0)->UploadsCompleted(),
              two.Board().FirmwareTuner(0)->UploadsCompleted());
    EXPECT_EQ(one.Tuner().firmware.activeTable, TunerChannelTableAt(1));
    EXPECT_EQ(two.Tuner().firmware.request[0].divider, 3536u);
}

// ---- The channel plans against their band rules

struct Band {
    const char* prefix;
    // A -1 in both first and last marks a named channel: the loop in Expand then runs once, and
    // the name is the prefix with no number.
    int first;
    int last;
    double firstMHz;
    double spacingMHz;
};

struct Plan {
    ULONG table;
    std::vector<Band> bands;  // in plan order; a named channel is a band of one with its own prefix
};

// Pads on the left to the tables' four characters, so a one-digit name gets three spaces. The
// input must not be longer than four, or the unsigned subtraction would wrap.
std::string Right(std::string s) {
    return std::string(4 - s.size(), ' ') + s;
}

std::vector<std::pair<std::string, ULONG>> Expand(const Plan& plan) {
    std::vector<std::pair<std::string, ULONG>> out;
    for (const Band& b : plan.bands) {
        for (int n = b.first; n <= b.last; ++n) {
            const double mhz = b.firstMHz + b.spacingMHz * (n - b.first);
            const std::string name = n < 0 ? std::string(b.prefix) : b.prefix + std::to_string(n);
            // The cast cuts off the fraction, so half a step is added first: a product that
            // floating point leaves a hair below 3536 still comes out as 3536.
            out.emplace_back(Right(name), static_cast<ULONG>(mhz * 64 + 0.5));  // 1 MHz = 64 steps
        }
    }
    return out;
}

// The tables are checked twice: entry by entry against the band rules, then against fixed counts,
// ends and trims, so a slip in the rules or in Expand shows up as well.
TEST(ChannelPlans, MatchTheirBandRulesCountsEndsAndTrims) {
    // A new band starts wherever the spacing breaks: channel 4 is at 67.25 MHz, but channel 5 is
    // at 77.25 and not 73.25.
    const std::vector<Band> usVhf = {{"", 2, 4, 55.25, 6}, {"", 5, 6, 77.25, 6}, {"", 7, 13, 175.25, 6}};
    const std::vector<Band> japanVhf = {{"", 1, 3, 91.25, 6}, {"", 4, 7, 171.25, 6}, {"", 8, 12, 193.25, 6}};
    const std::vector<Band> franceVhf = {{"1", -1, -1, 47.75, 0},
                                         {"2", -1, -1, 55.75, 0},
                                         {"3", -1, -1, 60.5, 0},
                                         {"4", -1, -1, 63.75, 0},
                                         {"", 5, 10, 176.0, 8}};
    const auto cat = [](std::vector<Band> a, const std::vector<Band>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Bands stand in table order, which need not follow frequency: in plan 2 channel 94 is at
    // 643.25 MHz and channel 95 goes back to 91.25.
    const Plan plans[] = {
        {1, cat(usVhf, {{"", 14, 69, 471.25, 6}})},
        {2, cat(cat({{"", 1, 1, 73.25, 0}}, usVhf), {{"", 14, 22, 121.25, 6},
                                                     {"", 23, 94, 217.25, 6},
                                                     {"", 95, 99, 91.25, 6},
                                                     {"", 100, 125, 649.25, 6}})},
        {3, cat(japanVhf, {{"", 13, 62, 471.25, 6}})},
        {4, cat(japanVhf, {{"C", 13, 21, 109.25, 6}, {"S", 1, 41, 223.25, 6}})},
        {5, {{"", 2, 4, 48.25, 7}, {"", 5, 12, 175.25, 7}, {"", 21, 69, 471.25, 8}}},
        {6,
         {{"E", 2, 4, 48.25, 7},
          {"X", -1, -1, 69.25, 0},
          {"Y", -1, -1, 76.25, 0},
          {"Z", -1, -1, 83.25, 0},
          {"Z", 1, 2, 90.25, 7},
          {"S", 1, 10, 105.25, 7},
          {"E", 5, 12, 175.25, 7},
          {"S", 11, 20, 231.25, 7},
          {"S", 21, 41, 303.25, 8}}},
        {7, cat(franceVhf, {{"", 21, 69, 471.25, 8}})},
        {8, cat(franceVhf, {{"S", 1, 10, 105.25, 7},
                            {"S", 11, 20, 231.25, 7},
                            {"S", 21, 30, 303.25, 8},
                            {"", 21, 69, 471.25, 8}})},
        {9, {{"", 21, 69, 471.25, 8}}},
        {10, {{"", 1, 4, 56.0, 8}, {"", 5, 81, 136.0, 8}}},
        {11,
         {{"DS", 1, 3, 49.75, 8},
          {"DS", 4, 5, 77.25, 8},
          {"DS", 6, 12, 168.25, 8},
          {"DS", 13, 24, 471.25, 8},
          {"DS", 25, 57, 607.25, 8}}},
        {12,
         {{"DS", 1, 3, 49.75, 8},
          {"DS", 4, 5, 77.25, 8},
          {"Z", 1, 7, 111.25, 8},
          {"DS", 6, 12, 168.25, 8},
          {"Z", 8, 37, 223.25, 8},
          {"DS", 13, 24, 471.25, 8},
          {"Z", 38, 42, 567.25, 8},
          {"DS", 25, 57, 607.25, 8}}},
        {13,
         {{"0", -1, -1, 46.25, 0},
          {"", 1, 2, 57.25, 7},
          {"3", -1, -1, 86.25, 0},
          {"", 4, 5, 95.25, 7},
          {"5A", -1, -1, 138.25, 0},
          {"", 6, 9, 175.25, 7},
          {"", 10, 12, 209.25, 7},
          {"", 28, 69, 527.25, 7}}},
        {14, {{"", 11, 45, 86.25, 7}, {"S", 1, 10, 331.25, 7}, {"", 46, 80, 415.25, 7}}},
    };
    struct Ends {
        ULONG count;
        const char* firstName;
        ULONG firstDivider;
        int firstTrim;  // -1: not given
        const char* lastName;
        ULONG lastDivider;
    };
    // Rows are found by position, plan.table - 1, so they must stay in the order of the table
    // numbers. Row 1 has 3 + 2 + 7 + 56 = 68 channels, the last at 801.25 MHz, and 801.25 x 64 =
    // 51280.
    const Ends ends[] = {
        {68, "   2", 3536, 6, "  69", 51280},  {125, "   1", 4688, 0, " 125", 51152},
        {62, "   1", 5840, 2, "  62", 48976},  {62, "   1", 5840, -1, " S41", 29648},
        {60, "   2", 3088, 10, "  69", 54736}, {57, "  E2", 3088, -1, " S41", 29648},
        {59, "   1", 3056, 13, "  69", 54736}, {89, "   1", 3056, -1, "  69", 54736},
        {49, "  21", 30160, 1, "  69", 54736}, {81, "   1", 3584, 7, "  81", 47616},
        {57, " DS1", 3184, 11, "DS57", 55248}, {99, " DS1", 3184, -1, "DS57", 55248},
        {56, "   0", 2960, 0, "  69", 52112},  {80, "  11", 5520, 0, "  80", 41808},
    };
    for (const Plan& plan : plans) {
        SCOPED_TRACE(::testing::Message() << "table " << plan.table);
        const TunerChannelTable* t = TunerChannelTableAt(plan.table);
        ASSERT_NE(t, nullptr);
        const auto wanted = Expand(plan);
        // This has to stop the test on a mismatch: the loop below indexes `wanted` up to the
        // table's count and could run past its end.
        ASSERT_EQ(t->count, wanted.size());
        for (ULONG i = 0; i < t->count; ++i) {
            EXPECT_EQ(std::string(t->entries[i].name, 4), wanted[i].first) << i;
            EXPECT_EQ(t->entries[i].divider, wanted[i].second) << wanted[i].first;
            EXPECT_LE(t->entries[i].trim, 15);
        }
        const Ends& e = ends[plan.table - 1];
        EXPECT_EQ(t->count, e.count);
        EXPECT_EQ(std::string(t->entries[0].name, 4), e.firstName);
        EXPECT_EQ(t->entries[0].divider, e.firstDivider);
        if (e.firstTrim >= 0) {
            EXPECT_EQ(t->entries[0].trim, e.firstTrim);
        }
        EXPECT_EQ(std::string(t->entries[t->count - 1].name, 4), e.lastName);
        EXPECT_EQ(t->entries[t->count - 1].divider, e.lastDivider);
        if (plan.table >= 13) {
            for (ULONG i = 0; i < t->count; ++i) {
                EXPECT_EQ(t->entries[i].trim, 0) << "every trim 0";
            }
        }
    }
    // The trim codes the US plan fixes.
    const TunerChannelTable* us = TunerChannelTableAt(1);
    // Entry 0 is channel 2, so entry 1 is channel 3 at 61.25 MHz, and 61.25 x 64 = 3920. The next
    // two lines check channels 4 and 5.
    EXPECT_EQ(us->entries[1].divider, 3920u);
    EXPECT_EQ(us->entries[2].trim, 2);
    EXPECT_EQ(us->entries[3].trim, 4);
    // FM never comes near the UK plan: its trim is always 0.
    EXPECT_GT(TunerChannelTableAt(9)->entries[0].divider, 108000000u / 15625 + 64);
}

// The standard alone does not settle the plan: 0x10 gives tables 5 and 6 for country 49 but 13 and
// 14 for country 61. For country 81, standards 0x1 and 0x2 share the pair 3 and 4.
TEST(ChannelPlans, RulesPickByStandardThenCountry) {
    struct Case {
        ULONG standard;
        ULONG country;
        ULONG first;
        ULONG second;
    };
    for (const Case& c : {Case{0x1, 1, 1, 2}, Case{0x2, 81, 3, 4}, Case{0x1, 81, 3, 4}, Case{0x10, 49, 5, 6},
                          Case{0x10, 61, 13, 14}, Case{0x100, 44, 9, 10}, Case{0x40000, 33, 7, 8},
                          Case{0x20, 86, 11, 12}, Case{0x10000, 0, 7, 8}, Case{0x100000, 54, 1, 2}}) {
        const TunerChannelTable* first = nullptr;
        const TunerChannelTable* second = nullptr;
        ASSERT_TRUE(TunerTablesFor(c.standard, c.country, &first, &second));
        EXPECT_EQ(first, TunerChannelTableAt(c.first)) << c.standard << " " << c.country;
        EXPECT_EQ(second, TunerChannelTableAt(c.second));
    }
    const TunerChannelTable* first = nullptr;
    const TunerChannelTable* second = nullptr;
    // A standard that no rule covers returns false, and the first table pointer is null
    // afterwards.
    EXPECT_FALSE(TunerTablesFor(0x8, 1, &first, &second));
    EXPECT_EQ(first, nullptr);
}

}  // namespace
}  // namespace zq2avs
