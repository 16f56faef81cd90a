// The decoder module over the board models: the board table and its GPIO set-ups, the channel
// initialisation of each set, the slots' state rules (route, standard hold around a tune, input, picture),
// the per-device "VideoFiltering" key and language choice, and the channel lock around every change.

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/ks/decoder_bus_access.h"
#include "driver/ks/decoder_slots.h"
#include "driver/ks/paged_decoder.h"
#include "driver/ks/tests/board_fixture.h"

namespace zq2avs::testing {
namespace {

using hardware::BoardKind;

// Calls the slots of a built decoder module and compares three things: what reached the chip, what
// the channel's state holds afterwards and which lock was held meanwhile. Paged boards run down to
// the decoder and noise filter models, whose logs are counted and indexed; for the CX2584x slots a
// recording table replaces the driver, so those tests compare call strings. Most state tests
// initialise a channel first, because that sets the input, route and standard that later calls
// build on, and then clear the logs to isolate the next step. Rigs live until the end of the test,
// so two cards can be compared side by side.
class DecoderModuleTest : public BoardFixture {
  protected:
    BoardRig& Make(BoardKind kind) { return rigs.emplace_back(kind); }
    // Only for boards with paged decoders: the model pointer is null on others and is dereferenced
    // here unchecked.
    static hardware::PagedDecoderModel& Paged(BoardRig& rig, unsigned channel = 0) {
        return *rig.Board().PagedDecoder(channel);
    }
    // Writes through the key handle the module already holds, so the value lands in that device's
    // own key. The module reads it at the time of use, so setting it after the build still takes
    // effect.
    static void SetNoiseFilterValue(BoardRig& rig, ULONG value) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, L"OKINoiseFilter");
        ASSERT_EQ(ZwSetValueKey(rig.M()->videoFilteringKey, &name, 0, REG_DWORD, &value, sizeof value),
                  STATUS_SUCCESS);
    }
    // The standard tables' signature entry: 0x0598 comes first in each of them.
    static int StandardWrites(const std::vector<PagedEntry>& writes) {
        int n = 0;
        for (const PagedEntry& e : writes) {
            n += e.Address() == 0x0598;
        }
        return n;
    }
    static int StrobeWrites(const std::vector<PagedEntry>& writes) {
        int n = 0;
        for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
            n += writes[i].Address() == 0x0454 && writes[i + 1].Address() == 0x0455 &&
                 (i == 0 || writes[i - 1].Address() != 0x059F);
        }
        return n;
    }

    // A list, because adding a rig must not move the earlier ones: tests keep the references that
    // Make returned.
    std::list<BoardRig> rigs;
};

// A channel count of 0 stands for a board without a decoder module, for which the slots have to
// stay empty.
struct BoardCase {
    const char* name;
    BoardKind kind;
    ULONG channels;
    std::optional<ULONG> sampleRate;  // none: read from the decoder
};

const BoardCase kBoardCases[] = {
    BoardCase{"Paged2", BoardKind::PagedDecoderNoiseFilter, 1, std::nullopt},
    BoardCase{"Paged3", BoardKind::PagedDecoderNoiseFilter2, 1, 32000},
    BoardCase{"Paged4", BoardKind::DualPagedDecoder, 2, 32000},
    BoardCase{"Paged5", BoardKind::DualPagedDecoderFlagged, 2, std::nullopt},
    BoardCase{"PagedD", BoardKind::SinglePagedDecoder, 1, std::nullopt},
    BoardCase{"Cx33", BoardKind::DualCx2584x, 2, 48000},
    BoardCase{"Cx35", BoardKind::DualCx2584xCrossbar, 2, 48000},
    BoardCase{"Cx37", BoardKind::DualCx2584xLater, 2, 48000},
    BoardCase{"Cx4A", BoardKind::DualCx2584xLatest, 2, 48000},
    BoardCase{"FirstGeneration", BoardKind::FirstGeneration, 0, std::nullopt},
};

TEST_F(DecoderModuleTest, BuildsEachBoardsSlotSet) {
    for (const BoardCase& c : kBoardCases) {
        SCOPED_TRACE(c.name);
        BoardRig& rig = Make(c.kind);
        DecoderModule* m = rig.M();
        EXPECT_EQ(m->channelCount, c.channels);
        EXPECT_NE(m->videoFilteringKey, nullptr) << "opened on every board";
        EXPECT_EQ(m->slots.reserved27, nullptr);
        if (c.channels == 0) {
            // Without decoders the whole slot set must be zero. The loop has to leave here, since
            // the calls below would go through null pointers.
            const DecoderSlots empty{};
            EXPECT_EQ(std::memcmp(&m->slots, &empty, sizeof empty), 0);
            continue;
        }
        ULONG caps = 0, a = 0, b = 0;
        ASSERT_EQ(m->slots.getTvAudioCaps(m, 0, &caps), 1u);
        EXPECT_EQ(caps, 0x67u);
        ASSERT_EQ(m->slots.getFixedPair(m, 0, &a, &b), 1u);
        EXPECT_EQ(a, 62u);
        EXPECT_EQ(b, 2u);
        // The reserved slots are filled with functions that return 0, so a caller may call them
        // without a null check.
        EXPECT_EQ(m->slots.reserved19(m, 0, 1, 2, 3), 0u);
        EXPECT_EQ(m->slots.reserved20(m, 0, 1, 2, 3), 0u);
        EXPECT_EQ(m->slots.reserved21(m, 0, 1, 2, 3, 4), 0u);
        ULONG channel = 9;
        // Channel 1 maps to itself on the one-channel boards too, so this slot does not check the
        // number against the channel count.
        ASSERT_EQ(m->slots.mapChannel(m, 1, &channel), 1u);
        EXPECT_EQ(channel, 1u);
        // A decoder programmed for line audio at 48 kHz tells the boards that read it from those that answer
        // a constant.
        if (rig.Board().PagedDecoder(0)) {
            // Goes to the decoder directly instead of through a slot, so the channel's recorded
            // route and standard stay as they were.
            ASSERT_EQ(PagedDecoderSetStandard(rig.Ctx(), 0, 0x2002, 0x1, 1), 1u);
        }
        ULONG hertz = 0;
        ASSERT_EQ(m->slots.getAudioSampleRate(m, 0, &hertz), 1u);
        // Boards that read the decoder must report the 48000 just programmed. Those listed with
        // 32000 must give that in spite of it, which shows that they do not read.
        EXPECT_EQ(hertz, c.sampleRate.value_or(48000));
        for (LONG route : {0x2001, 0x2002, 0x2003, 0x1001}) {
            // The return value says that the question was answered, and the result is in the
            // output: a route that is not possible still returns 1, with 0 stored. The 9 reveals
            // an output left unwritten.
            ULONG possible = 9;
            ASSERT_EQ(m->slots.canRouteAudio(m, 0, route, &possible), 1u);
            EXPECT_EQ(possible, route == 0x2001 || route == 0x2002 ? 1u : 0u);
        }
        for (LONG input : {0x1001, 0x1002, 0x1003, 0x1004, 0x2001}) {
            ULONG possible = 9;
            ASSERT_EQ(m->slots.canRouteVideo(m, 0, input, &possible), 1u);
            // The three video inputs are possible; 0x1004 is just past them, and 0x2001 is an
            // audio code that must not pass as a video input.
            EXPECT_EQ(possible, input <= 0x1003 ? 1u : 0u);
        }
    }
}

// The GPIO register writes of a module build, with their times.
std::vector<hardware::RegisterWriteEntry> GpioWrites(BoardKind kind, base::Duration* start) {
    // Uses a bare card and a module filled by hand, so that recording can start before the build
    // makes its first write.
    BoardCard card(kind);
    card.Card().Chip().Registers().RecordWrites(true);
    *start = base::SystemClock().Now();
    DecoderModule m{};
    m.chip = card.Ctx();
    m.boardCode = card.Ctx()->chipId;
    BuildDecoderModule(&m);
    // The release comes before the record is read, so any write it made to these two registers
    // would be counted as well.
    DecoderModuleRelease(&m);
    std::vector<hardware::RegisterWriteEntry> out;
    for (const hardware::RegisterWriteEntry& e : card.Card().Chip().Registers().WriteRecord()) {
        if (e.offset == 0x1088 || e.offset == 0x108C) {
            out.push_back(e);
        }
    }
    // The entries are copied out because the card and its record end with this function.
    return out;
}

TEST_F(DecoderModuleTest, GpioSetUpOfSetsAAndB) {
    base::Duration start{};
    const auto w = GpioWrites(BoardKind::DualPagedDecoder, &start);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].offset, 0x108Cu);
    // Only the bits this set-up is about are compared. Bits 0 and 3 are set in 0x108C first, then
    // bit 0 goes high and bit 3 low in 0x1088, and the last write adds bits 28 to 31 without
    // dropping the first two.
    EXPECT_EQ(w[0].value & 0x9, 0x9u);
    EXPECT_EQ(w[1].offset, 0x1088u);
    EXPECT_EQ(w[1].value & 0x9, 0x1u);
    EXPECT_EQ(w[2].offset, 0x108Cu);
    EXPECT_EQ(w[2].value & 0xF0000009, 0xF0000009u);
}

TEST_F(DecoderModuleTest, GpioSetUpOfSetCWaitsAfterEachLevelStep) {
    base::Duration start{};
    const auto w = GpioWrites(BoardKind::DualCx2584x, &start);
    // One write to 0x108C comes first and five level steps follow, which is why the loop below
    // looks at index i + 1.
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[0].offset, 0x108Cu);
    EXPECT_EQ(w[0].value & 0x1FF810, 0x1FF810u);
    // Levels of pins 14 and 16-19 after each step.
    const std::uint32_t levels[] = {0x50000, 0x00000, 0x00000, 0xA0000, 0xA4000};
    // 0x50000 is pins 16 and 18 high, then all five compared pins are low for two steps, then
    // 0xA0000 raises 17 and 19, and 0xA4000 adds pin 14. The two equal entries are separate writes
    // and both are needed for the count and the timing.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(w[i + 1].offset, 0x1088u) << i;
        EXPECT_EQ(w[i + 1].value & 0xF4000, levels[i]) << i;
        // The first level step follows the 0x108C write, for which no wait is required. The four
        // gaps after it must be about 100 ms, and the 10 ms margin on both sides also catches a
        // wait that is doubled.
        if (i > 0) {
            EXPECT_GE(w[i + 1].time - w[i].time, std::chrono::milliseconds(90)) << i;
            EXPECT_LE(w[i + 1].time - w[i].time, std::chrono::milliseconds(110)) << i;
        }
    }
}

TEST_F(DecoderModuleTest, PagedInitialisationRoutesTheTunerWithTheBoardsStandard) {
    BoardRig& rig = Make(BoardKind::DualPagedDecoder);
    DecoderModule* m = rig.M();
    for (ULONG c : {0u, 1u}) {
        ASSERT_EQ(m->slots.initChannel(m, c), 1u);
        const std::vector<PagedEntry> w = RegisterWrites(Paged(rig, c));
        // Initialisation, tuner input, tuner route, then the TV standard of PAL-B.
        ASSERT_EQ(w.size(), 221u + 18u + 28u + 24u) << c;
        // The log is one run of blocks, so the offsets add up: input from 221, route from 239,
        // standard from 267. A block that grows or shrinks moves the later indexes, which is why
        // the total is asserted before any entry is read.
        EXPECT_EQ(w[221], (PagedEntry{0x01, 0x01, 0x08}));
        EXPECT_EQ(w[221 + 9], (PagedEntry{0x01, 0x0A, 0x8A})) << "the routed boards' tuner table";
        EXPECT_EQ(w[221 + 18], (PagedEntry{0x05, 0x90, 0x00}));
        // The ninth entry of the standard block, index 275, writes 0x04 to 0x0454, the write with
        // which a finished tune starts its strobe.
        EXPECT_EQ(w[221 + 18 + 28 + 8], (PagedEntry{0x04, 0x54, 0x04}));
        const DecoderChannelState& ch = rig.Channel(c);
        EXPECT_EQ(ch.videoInput, 0x1001);
        EXPECT_EQ(ch.videoStandard, 16);
        EXPECT_EQ(ch.audioRoute, 0x2001);
        EXPECT_EQ(ch.audioMode, 0x41);
        EXPECT_EQ(ch.defaultAudioMode, 0x41);
        EXPECT_EQ(ch.holdAudioStandard, 0);
        // The picture values are the chip's own: brightness 0x8A is (0x8A - 127) * 79.
        EXPECT_EQ(ch.pictureTuner.brightness, 869);
        EXPECT_EQ(ch.current.brightness, 869);
        EXPECT_EQ(ch.current.sharpness, 8 - 4);
        LONG def = 0;
        ASSERT_EQ(m->slots.getProcAmpDefault(m, c, 2, &def), 1u);
        // The multiplication comes first and the division truncates: 85 * 157 = 13345, which gives
        // 133. Dividing first would lose the fraction.
        EXPECT_EQ(def, 0x55 * 157 / 100);
    }
}

TEST_F(DecoderModuleTest, PagedInitialisationLeavesTheRoutingToAReapply) {
    BoardRig& rig = Make(BoardKind::DualPagedDecoderFlagged);
    // The flag has to be set before the initialisation, which then sends its 221 table entries and
    // leaves input, route and standard to whoever reapplies them.
    rig.state->reapplyRouting[1] = 1;
    ASSERT_EQ(rig.M()->slots.initChannel(rig.M(), 1), 1u);
    EXPECT_EQ(RegisterWrites(Paged(rig, 1)).size(), 221u);
    EXPECT_EQ(rig.Channel(1).videoInput, 0);
    EXPECT_EQ(rig.Channel(1).audioRoute, 0);
    // The picture values are read all the same.
    EXPECT_EQ(rig.Channel(1).pictureTuner.brightness, 0x75 * 79 - 10000);
}

TEST_F(DecoderModuleTest, NoiseFilterInitialisationTakesTheRegistrysMode) {
    struct Case {
        std::optional<ULONG> setting;
        std::optional<UCHAR> mode48;  // none: no mode write after the table
    };
    for (const Case c :
         {Case{std::nullopt, std::nullopt}, Case{1, std::nullopt}, Case{2, 0x02}, Case{0, 0x11}}) {
        // Every row gets a new board, because a setting stored for one row would still be in the
        // key for the next.
        BoardRig& rig = Make(BoardKind::PagedDecoderNoiseFilter2);
        if (c.setting) {
            SetNoiseFilterValue(rig, *c.setting);
        }
        ASSERT_EQ(rig.M()->slots.initChannel(rig.M(), 0), 1u);
        const auto& log = rig.Board().NoiseFilter(0)->Transfers();
        // A setting of 1 gives the same 31 transfers as no setting at all; 2 and 0 add one write
        // to 0x48 after the table. The size is asserted first, since the checks below take the
        // first and last elements.
        ASSERT_EQ(log.size(), c.mode48 ? 32u : 31u);
        EXPECT_EQ(log.front().bytes, (std::vector<std::uint8_t>{0x40, 0xC8}));
        if (c.mode48) {
            EXPECT_EQ(log.back().bytes, (std::vector<std::uint8_t>{0x48, *c.mode48}));
        }
        // Then the set-B initialisation with PAL-B.
        EXPECT_EQ(rig.Channel(0).videoStandard, 16);
        EXPECT_EQ(RegisterWrites(Paged(rig)).size(), 221u + 18u + 28u + 24u);
    }
    BoardRig& bad = Make(BoardKind::PagedDecoderNoiseFilter);
    // 7 is not a known mode. The initialisation must fail before the decoder is written, so the
    // noise filter and its setting come first in the sequence.
    SetNoiseFilterValue(bad, 7);
    EXPECT_EQ(bad.M()->slots.initChannel(bad.M(), 0), 0u);
    EXPECT_TRUE(RegisterWrites(Paged(bad)).empty());
}

TEST_F(DecoderModuleTest, RouteProgramsTheStandardUnlessHeld) {
    BoardRig& rig = Make(BoardKind::DualPagedDecoder);
    DecoderModule* m = rig.M();
    ASSERT_EQ(m->slots.initChannel(m, 0), 1u);
    // Muted on purpose: a successful route change has to clear the mute flag, which is checked
    // further down.
    ASSERT_EQ(m->slots.muteAudio(m, 0), 1u);
    EXPECT_EQ(rig.Channel(0).audioMuted, 1);
    Paged(rig).ClearTransfers();
    ASSERT_EQ(m->slots.setAudioRoute(m, 0, 0x2002, 0x2001), 1u);
    auto w = RegisterWrites(Paged(rig));
    // 28 route entries and 24 for the standard. The 24 are missing when the standard is held, so
    // the size alone tells the two cases apart.
    EXPECT_EQ(w.size(), 28u + 24u);
    EXPECT_EQ(StandardWrites(w), 1);
    // A reference into the live state, so the checks after the later calls see the new values
    // without fetching it again.
    const DecoderChannelState& ch = rig.Channel(0);
    EXPECT_EQ(ch.audioRoute, 0x2002);
    EXPECT_EQ(ch.previousAudioRoute, 0x2001);
    EXPECT_EQ(ch.audioMuted, 0);
    // A held standard is skipped once.
    ASSERT_EQ(m->slots.tuningBegins(m, 0), 1u);
    Paged(rig).ClearTransfers();
    ASSERT_EQ(m->slots.setAudioRoute(m, 0, 0x2001, 0x2002), 1u);
    EXPECT_EQ(StandardWrites(RegisterWrites(Paged(rig))), 0);
    EXPECT_EQ(ch.holdAudioStandard, 0);
    // A failed route changes nothing.
    Paged(rig).SetPresent(false);
    // With the decoder off the bus the route cannot be written. The state is updated only after
    // success, so both the current and the previous route stay as they were.
    EXPECT_EQ(m->slots.setAudioRoute(m, 0, 0x2002, 0x2001), 0u);
    EXPECT_EQ(ch.audioRoute, 0x2001);
    EXPECT_EQ(ch.previousAudioRoute, 0x2002);
}

TEST_F(DecoderModuleTest, AfterATuneTheReappliedRouteKeepsTheStandardAndTheNextChangeSendsIt) {
    BoardRig& rig = Make(BoardKind::DualPagedDecoder);
    DecoderModule* m = rig.M();
    ASSERT_EQ(m->slots.initChannel(m, 1), 1u);
    // The strobe takes the standard from the device's shared state, not from the channel's own
    // record, so it is set there.
    rig.state->videoStandard[1] = 0x10;
    Paged(rig, 1).ClearTransfers();
    // The tuning: begin, then end with the standard strobed once.
    ASSERT_EQ(m->slots.tuningBegins(m, 1), 1u);
    ASSERT_EQ(m->slots.tuningEnds(m, 1), 1u);
    auto w = RegisterWrites(Paged(rig, 1));
    // Ending the tune sends 12 entries starting at 0x0454, and not the 24-entry standard block.
    EXPECT_EQ(w.size(), 12u);
    EXPECT_EQ(w.front(), (PagedEntry{0x04, 0x54, 0x04}));
    // The hold outlives the end of the tune on purpose: it is meant for the route call that
    // follows.
    EXPECT_EQ(rig.Channel(1).holdAudioStandard, 1);
    // The route sent again right after the tune programs no second standard sequence.
    Paged(rig, 1).ClearTransfers();
    ASSERT_EQ(m->slots.setAudioRoute(m, 1, 0x2001, 0x2001), 1u);
    w = RegisterWrites(Paged(rig, 1));
    // The same route is still written in full, with 28 entries; only the standard is left out.
    // This call consumes the hold.
    EXPECT_EQ(w.size(), 28u);
    EXPECT_EQ(StandardWrites(w), 0);
    // The route change after it does.
    Paged(rig, 1).ClearTransfers();
    ASSERT_EQ(m->slots.setAudioRoute(m, 1, 0x2002, 0x2001), 1u);
    w = RegisterWrites(Paged(rig, 1));
    EXPECT_EQ(StandardWrites(w), 1);
    // With the hold used up, the standard follows the route again: 28 + 24 entries.
    EXPECT_EQ(w.size(), 28u + 24u);
}

TEST_F(DecoderModuleTest, TuningEndsStrobesOnlyForTunerAudioInTvMode) {
    BoardRig& rig = Make(BoardKind::PagedDecoderNoiseFilter);
    DecoderModule* m = rig.M();
    // The channel is not initialised in this test, so the decoder's log is empty from the start
    // and any transfer found below comes from the tune.
    rig.state->inputKinds[0].audio = kAudioKindLine;
    ASSERT_EQ(m->slots.tuningEnds(m, 0), 1u);
    rig.state->inputKinds[0].audio = kAudioKindTuner;
    rig.tuner->tuners[0].mode = KSPROPERTY_TUNER_MODE_FM_RADIO;
    ASSERT_EQ(m->slots.tuningEnds(m, 0), 1u);
    EXPECT_TRUE(Paged(rig).Transfers().empty());
    // Success without a strobe still sets the hold, so the route sent after the tune skips the
    // standard here too.
    EXPECT_EQ(rig.Channel(0).holdAudioStandard, 1);
    // A standard the strobe does not know fails and leaves the hold as it was.
    rig.Channel(0).holdAudioStandard = 0;
    rig.tuner->tuners[0].mode = KSPROPERTY_TUNER_MODE_TV;
    rig.state->videoStandard[0] = 0x800;
    // The strobe has to succeed before the hold is set; otherwise the next route would skip a
    // standard that was not sent.
    EXPECT_EQ(m->slots.tuningEnds(m, 0), 0u);
    EXPECT_EQ(rig.Channel(0).holdAudioStandard, 0);
}

TEST_F(DecoderModuleTest, StandardAndInputSlotsOfSetA) {
    BoardRig& rig = Make(BoardKind::PagedDecoderNoiseFilter);
    DecoderModule* m = rig.M();
    ASSERT_EQ(m->slots.initChannel(m, 0), 1u);
    hardware::NoiseFilterModel& filter = *rig.Board().NoiseFilter(0);
    Paged(rig).ClearTransfers();
    filter.ClearTransfers();
    // The current standard again: nothing on the bus.
    ASSERT_EQ(m->slots.setVideoStandard(m, 0, 1), 1u);
    EXPECT_TRUE(Paged(rig).Transfers().empty());
    EXPECT_TRUE(filter.Transfers().empty());
    ASSERT_EQ(m->slots.setVideoStandard(m, 0, 0x100), 1u);
    // A real change reaches both chips: the noise filter's register 0x40 and one standard block in
    // the decoder.
    EXPECT_EQ(filter.Register(0x40), 0xC0);
    EXPECT_EQ(rig.Channel(0).videoStandard, 0x100);
    EXPECT_EQ(StandardWrites(RegisterWrites(Paged(rig))), 1);
    // An unknown standard fails and must not be recorded, or a repeat of it would be taken for the
    // current one and succeed.
    EXPECT_EQ(m->slots.setVideoStandard(m, 0, 0x800), 0u);
    EXPECT_EQ(rig.Channel(0).videoStandard, 0x100);
    // Input switches set the noise filter's mode by input while the registry says nothing.
    for (const auto& [input, mode] :
         {std::pair{0x1003, 0x11}, std::pair{0x1002, 0x00}, std::pair{0x1001, 0x00}}) {
        ASSERT_EQ(m->slots.setVideoInput(m, 0, input, 0), 1u);
        EXPECT_EQ(filter.Register(0x48), mode) << input;
    }
    EXPECT_EQ(rig.Channel(0).videoInput, 0x1001);
    EXPECT_EQ(rig.Channel(0).previousVideoInput, 0x1002);
    SetNoiseFilterValue(rig, 2);
    ASSERT_EQ(m->slots.setVideoInput(m, 0, 0x1003, 0), 1u);
    // Without the setting this input would give 0x11, as in the loop above. The value stored in
    // the registry wins and is read at the switch.
    EXPECT_EQ(filter.Register(0x48), 0x02);
    // The Y/C input's picture record is its own.
    EXPECT_EQ(rig.Channel(0).pictureInput3.saturation, 0x49 * 157 / 100);
    EXPECT_EQ(m->slots.setVideoInput(m, 0, 0x1004, 0), 0u);
    EXPECT_EQ(rig.Channel(0).videoInput, 0x1003);
}

TEST_F(DecoderModuleTest, ProcAmpSlotsKeepTheValuesOfTheCurrentInput) {
    BoardRig& rig = Make(BoardKind::SinglePagedDecoder);
    DecoderModule* m = rig.M();
    ASSERT_EQ(m->slots.initChannel(m, 0), 1u);
    ASSERT_EQ(m->slots.setProcAmp(m, 0, 3, -90), 1u);
    // The register holds 191 while the slot below returns -90, so the answer comes from the
    // channel's record and does not depend on undoing the conversion.
    EXPECT_EQ(Paged(rig).Register(0x010D), 191);
    LONG value = 0;
    ASSERT_EQ(m->slots.getProcAmp(m, 0, 3, &value), 1u);
    EXPECT_EQ(value, -90) << "the value as set, not as read back";
    EXPECT_EQ(rig.Channel(0).current.hue, -90);
    EXPECT_EQ(m->slots.setProcAmp(m, 0, 5, 9), 0u);
    EXPECT_EQ(m->slots.getProcAmp(m, 0, 6, &value), 0u);
    LONG step = 0, minimum = 0, maximum = 0;
    ASSERT_EQ(m->slots.getProcAmpRange(m, 0, 1, &step, &minimum, &maximum), 1u);
    EXPECT_EQ(maximum, 10000);
    // The default of an input outside the three fails.
    rig.Channel(0).videoInput = 0x1005;
    EXPECT_EQ(m->slots.getProcAmpDefault(m, 0, 1, &value), 0u);
}

TEST_F(DecoderModuleTest, CombFilterDefaultFollowsInputKindAndStandard) {
    BoardRig& rig = Make(BoardKind::DualPagedDecoder);
    DecoderModule* m = rig.M();
    struct Case {
        ULONG videoKind;
        ULONG standard;
        ULONG value;
    };
    // The value is 1 only when the kind is 2 or 3 and the standard is 1 or 2. Kind 1 gives 2 with
    // standard 1 as well, and kinds 2 and 3 return to 2 with 0x10 or 0x200.
    for (const Case c : {Case{1, 1, 2}, Case{1, 0x10, 2}, Case{2, 1, 1}, Case{3, 2, 1}, Case{3, 0x10, 2},
                         Case{2, 0x200, 2}}) {
        // Kind and standard are set in the shared device state and no channel is initialised, so
        // the answer is worked out from these two values at the time of the call.
        rig.state->inputKinds[1].video = c.videoKind;
        rig.state->videoStandard[1] = c.standard;
        ULONG value = 0;
        ASSERT_EQ(m->slots.getCombFilterDefault(m, 1, &value), 1u);
        EXPECT_EQ(value, c.value) << c.videoKind << " " << c.standard;
    }
    ULONG value = 9;
    ASSERT_EQ(m->slots.getNoiseFilterDefault(m, 1, &value), 1u);
    EXPECT_EQ(value, 0u);
}

TEST_F(DecoderModuleTest, EachChannelAndCardKeepsItsOwnLanguage) {
    BoardRig& first = Make(BoardKind::DualPagedDecoder);
    BoardRig& second = Make(BoardKind::DualPagedDecoder);
    // Four channels on two cards start from the same default mode, so a choice kept in one shared
    // variable would show up as a wrong value on at least one of them.
    for (BoardRig* rig : {&first, &second}) {
        for (ULONG c : {0u, 1u}) {
            ASSERT_EQ(rig->M()->slots.initChannel(rig->M(), c), 1u);
        }
    }
    // Language A in mono on the first card's channel 0, language B on the second card's channel 1.
    ASSERT_EQ(first.M()->slots.setAudioMode(first.M(), 0, 0x21), 1u);
    ASSERT_EQ(second.M()->slots.setAudioMode(second.M(), 1, 0x04), 1u);
    EXPECT_EQ(Paged(first, 0).Register(0x0464), 0x41);
    EXPECT_EQ(Paged(second, 1).Register(0x0464), 0x02);
    // Every later tuner route sends each channel's own choice, and only its own.
    for (BoardRig* rig : {&first, &second}) {
        for (ULONG c : {0u, 1u}) {
            // Leaves the tuner and comes back, because the tuner route is the one that sends the
            // language choice again.
            ASSERT_EQ(rig->M()->slots.setAudioRoute(rig->M(), c, 0x2002, 0x2001), 1u);
            ASSERT_EQ(rig->M()->slots.setAudioRoute(rig->M(), c, 0x2001, 0x2002), 1u);
        }
    }
    EXPECT_EQ(Paged(first, 0).Register(0x0464), 0x41);
    // The two channels that were not changed keep 0x00, the register value of the default mode
    // 0x41.
    EXPECT_EQ(Paged(first, 1).Register(0x0464), 0x00);
    EXPECT_EQ(Paged(second, 0).Register(0x0464), 0x00);
    EXPECT_EQ(Paged(second, 1).Register(0x0464), 0x02);
}

TEST_F(DecoderModuleTest, RemovingOneCardLeavesTheOthersVideoFilteringKey) {
    // Owned separately from the fixture's list, so that this card can be destroyed in the middle
    // of the test while the other stays.
    auto first = std::make_unique<BoardRig>(BoardKind::PagedDecoderNoiseFilter);
    BoardRig& second = Make(BoardKind::PagedDecoderNoiseFilter);
    EXPECT_NE(first->M()->videoFilteringKey, second.M()->videoFilteringKey);
    SetNoiseFilterValue(second, 2);
    first.reset();
    // Reads through the second card's handle after the first has closed its own. A handle shared
    // by both would be closed by now.
    EXPECT_EQ(DecoderNoiseFilterSetting(second.M()), 2);
    ASSERT_EQ(second.M()->slots.initChannel(second.M(), 0), 1u);
    EXPECT_EQ(second.Board().NoiseFilter(0)->Register(0x48), 0x02);
}

TEST_F(DecoderModuleTest, ASettingThatIsNoNumberCountsAsMissing) {
    BoardRig& rig = Make(BoardKind::PagedDecoderNoiseFilter);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, L"OKINoiseFilter");
    wchar_t text[] = L"2";
    ASSERT_EQ(ZwSetValueKey(rig.M()->videoFilteringKey, &name, 0, REG_SZ, text, sizeof text), STATUS_SUCCESS);
    // -1 stands for "no setting", which keeps it distinct from the valid setting 0. The text "2"
    // is not converted to a number.
    EXPECT_EQ(DecoderNoiseFilterSetting(rig.M()), -1);
    UCHAR wide[8] = {2};
    // Replaces the value under the same name. Its first byte is 2, so a reader that ignored type
    // and size would take it for the mode.
    ASSERT_EQ(ZwSetValueKey(rig.M()->videoFilteringKey, &name, 0, REG_BINARY, wide, sizeof wide),
              STATUS_SUCCESS);
    EXPECT_EQ(DecoderNoiseFilterSetting(rig.M()), -1);
}

TEST_F(DecoderModuleTest, EveryChangeOfChannelStateHoldsTheChannelLock) {
    BoardRig& rig = Make(BoardKind::DualPagedDecoder);
    DecoderModule* m = rig.M();
    // The routing write of every paged operation happens inside the slot: the channel's lock must be held.
    int routed = 0;
    int unlocked = 0;
    ULONG expectChannel = 0;
    // The hook runs inside the register write, while the slot is still working, so it sees the
    // lock as it is at that moment and not after the return.
    rig.card.Card().Chip().Registers().AddWriteHook(0x1088, [&](const hardware::RegisterWrite&) {
        ++routed;
        // Compares the owner of the expected channel's lock with the running thread; holding the
        // other channel's lock counts as unlocked.
        if (rig.state->channelLock[expectChannel].Owner.load() != kernel::CurrentThreadToken()) {
            ++unlocked;
        }
    });
    for (ULONG c : {0u, 1u}) {
        // Has to change before the channel's first call, because the hook uses it to choose the
        // lock it looks at.
        expectChannel = c;
        ASSERT_EQ(m->slots.initChannel(m, c), 1u);
        ASSERT_EQ(m->slots.setAudioRoute(m, c, 0x2002, 0), 1u);
        ASSERT_EQ(m->slots.setAudioMode(m, c, 0x41), 1u);
        ASSERT_EQ(m->slots.setVideoInput(m, c, 0x1002, 0), 1u);
        ASSERT_EQ(m->slots.setVideoStandard(m, c, 0x10), 1u);
        ASSERT_EQ(m->slots.muteAudio(m, c), 1u);
        ASSERT_EQ(m->slots.setProcAmp(m, c, 1, 0), 1u);
        ASSERT_EQ(m->slots.tuningEnds(m, c), 1u);
    }
    // Eight slot calls on two channels make 16. Without this lower bound, a hook that did not fire
    // would leave the unlocked count at 0 and prove nothing.
    EXPECT_GT(routed, 16);
    EXPECT_EQ(unlocked, 0);
    EXPECT_EQ(rig.state->channelLock[0].Owner.load(), 0u);
    EXPECT_EQ(kernel::HeldRankedLocks(), 0);
}

// A CX2584x driver that records its calls and answers what the test sets.
struct FakeCx {
    // Static, because the table holds plain function pointers made from lambdas without captures,
    // which have no object to record into. The data therefore outlives a test and has to be reset
    // before the next one.
    static inline std::vector<std::string> calls;
    static inline ULONG result = 1;
    static inline ULONG failOn = 0;  // the n-th call fails (1-based); 0: none

    static ULONG Answer(std::string call) {
        // Recorded before the comparison, so the size is the number of this call counted from 1,
        // and a failOn of 0 matches no call. Clearing the list also restarts the numbering. A
        // failed call still appears in the list.
        calls.push_back(std::move(call));
        return failOn == calls.size() ? 0 : result;
    }
    static std::string Hex(ULONG v) {
        std::ostringstream os;
        os << std::hex << v;
        return os.str();
    }
    // The entries are matched to the table's members by position alone, so their order has to
    // follow the declaration of Cx2584xOps.
    static constexpr Cx2584xOps kOps = {
        [](chip::ChipContext*, ULONG c, LONG input, ULONG init) {
            return Answer("select " + std::to_string(c) + " " + Hex(input) + " " + std::to_string(init));
        },
        [](chip::ChipContext*, ULONG c, ULONG standard) {
            return Answer("standard " + std::to_string(c) + " " + Hex(standard));
        },
        [](chip::ChipContext*, ULONG c, LONG input) {
            return Answer("audio input " + std::to_string(c) + " " + Hex(input));
        },
        [](chip::ChipContext*, ULONG c, LONG input, ULONG standard, ULONG mode, ULONG country) {
            return Answer("audio standard " + std::to_string(c) + " " + Hex(input) + " " + Hex(standard) +
                          " " + std::to_string(mode) + " " + std::to_string(country));
        },
        [](chip::ChipContext*, ULONG c, LONG input, ULONG mode) {
            return Answer("audio mode " + std::to_string(c) + " " + Hex(input) + " " + Hex(mode));
        },
        [](chip::ChipContext*, ULONG c, LONG input, ULONG* modes) {
            *modes = 0x47;
            return Answer("audio modes " + std::to_string(c) + " " + Hex(input));
        },
        [](chip::ChipContext*, ULONG c) { return Answer("restart audio " + std::to_string(c)); },
        [](chip::ChipContext*, ULONG c, UCHAR* locked) {
            *locked = 1;
            return Answer("locked " + std::to_string(c));
        },
        [](chip::ChipContext*, ULONG c, UCHAR* present) {
            *present = 1;
            return Answer("present " + std::to_string(c));
        },
        [](chip::ChipContext*, ULONG c, USHORT* lines) {
            *lines = 625;
            return Answer("lines " + std::to_string(c));
        },
        [](chip::ChipContext*, ULONG c, ULONG code, LONG value) {
            return Answer("set picture " + std::to_string(c) + " " + std::to_string(code) + " " +
                          std::to_string(value));
        },
        [](chip::ChipContext*, ULONG c, ULONG code, LONG* value) {
            *value = static_cast<LONG>(code * 10);
            return Answer("picture " + std::to_string(c) + " " + std::to_string(code));
        },
        [](ULONG code, LONG* step, LONG* minimum, LONG* maximum) {
            *step = 1;
            *minimum = 0;
            *maximum = static_cast<LONG>(code);
            // The only entry that is not recorded and ignores the planned failures: it answers by
            // the code alone.
            return code <= 5 ? 1u : 0u;
        },
    };
};

class CxSlotsTest : public DecoderModuleTest {
  protected:
    void SetUp() override {
        DecoderModuleTest::SetUp();
        // The static record is cleared before the rig is made, so each test starts with an empty
        // list and no planned failure from the one before.
        FakeCx::calls.clear();
        FakeCx::result = 1;
        FakeCx::failOn = 0;
        rig = &Make(BoardKind::DualCx2584x);
        // Swapped in after the rig has built its module. The slots fetch the table from the module
        // when they are called, so the real driver is not reached from here on.
        rig->M()->cx = &FakeCx::kOps;
        m = rig->M();
    }
    BoardRig* rig = nullptr;
    DecoderModule* m = nullptr;
};

// The order of reading is not the order of the codes: 4 comes before 3. The strings name channel
// 1, so the list fits only tests on that channel.
const std::vector<std::string> kPictureReads = {"picture 1 1", "picture 1 2", "picture 1 4", "picture 1 3",
                                                "picture 1 5"};

TEST_F(CxSlotsTest, InitialisationRoutesTheTunerInNtscUnlessAReapplyFollows) {
    ASSERT_EQ(m->slots.initChannel(m, 1), 1u);
    // The first selection carries the initialisation flag 1; the second selects the tuner as an
    // ordinary input change. The audio standard ends in standard 1, mode 1 and country 0.
    std::vector<std::string> expected = {"select 1 1001 1", "select 1 1001 0", "audio input 1 2001",
                                         "audio standard 1 2001 1 1 0"};
    expected.insert(expected.end(), kPictureReads.begin(), kPictureReads.end());
    EXPECT_EQ(FakeCx::calls, expected);
    const DecoderChannelState& ch = rig->Channel(1);
    EXPECT_EQ(ch.videoInput, 0x1001);
    EXPECT_EQ(ch.videoStandard, 1);
    EXPECT_EQ(ch.audioRoute, 0x2001);
    EXPECT_EQ(ch.audioMode, 0x41);
    // 40 is the answer for code 4, and the 30 below is that for code 3, so the values went to the
    // right fields although they are read out of code order.
    EXPECT_EQ(ch.current.saturation, 40);
    EXPECT_EQ(ch.pictureTuner.hue, 30);

    FakeCx::calls.clear();
    rig->state->reapplyRouting[0] = 1;
    ASSERT_EQ(m->slots.initChannel(m, 0), 1u);
    EXPECT_EQ(FakeCx::calls.front(), "select 0 1001 1");
    // With the routing left to a reapply, the two route calls and the second selection are
    // missing; the initialising selection and the five picture reads remain.
    EXPECT_EQ(FakeCx::calls.size(), 1u + 5u);
    EXPECT_EQ(rig->Channel(0).videoInput, 0);
    // A failing step fails the slot.
    FakeCx::calls.clear();
    // The list was just cleared, so the third call is the audio input. The slot must stop there,
    // sending no audio standard and reading no picture values.
    FakeCx::failOn = 3;
    EXPECT_EQ(m->slots.initChannel(m, 1), 0u);
    EXPECT_EQ(FakeCx::calls.size(), 3u);
}

TEST_F(CxSlotsTest, RouteStandardAndTuneCallTheDriverWithTheTunersCountry) {
    ASSERT_EQ(m->slots.initChannel(m, 1), 1u);
    // Set for channel 1 only, so the 49 in the calls shows that the country is taken from the
    // tuner with the channel's own number.
    rig->tuner->tuners[1].country = 49;
    rig->state->videoStandard[1] = 0x10;
    FakeCx::calls.clear();
    ASSERT_EQ(m->slots.setAudioRoute(m, 1, 0x2002, 0x2001), 1u);
    ASSERT_EQ(m->slots.setVideoStandard(m, 1, 0x10), 1u);
    ASSERT_EQ(m->slots.tuningBegins(m, 1), 1u);
    ASSERT_EQ(m->slots.tuningEnds(m, 1), 1u);
    ASSERT_EQ(m->slots.setAudioRoute(m, 1, 0x2001, 0x2002), 1u);
    ASSERT_EQ(m->slots.setAudioRoute(m, 1, 0x2002, 0x2001), 1u);
    // The first pair is the route, the second the video standard, which sends the audio standard
    // again. Beginning the tune calls nothing. Its end uses the tuner code 2001 although the route
    // is then 2002, and restarts the audio. The next route is held and sends only its input; the
    // last one sends both again.
    const std::vector<std::string> expected = {"audio input 1 2002",
                                               "audio standard 1 2002 10 1 49",
                                               "standard 1 10",
                                               "audio standard 1 2002 10 1 49",
                                               "audio standard 1 2001 10 1 49",
                                               "restart audio 1",
                                               "audio input 1 2001",
                                               "audio input 1 2002",
                                               "audio standard 1 2002 10 1 49"};
    EXPECT_EQ(FakeCx::calls, expected);
    EXPECT_EQ(rig->Channel(1).videoStandard, 0x10);
    EXPECT_EQ(rig->Channel(1).audioRoute, 0x2002);
}

TEST_F(CxSlotsTest, ModesMuteAndStatus) {
    ASSERT_EQ(m->slots.initChannel(m, 0), 1u);
    FakeCx::calls.clear();
    ULONG modes = 0;
    ASSERT_EQ(m->slots.getAudioModes(m, 0, &modes), 1u);
    EXPECT_EQ(modes, 0x47u);
    // The modes found are also kept in the channel's state, not just returned.
    EXPECT_EQ(rig->Channel(0).audioModesAvailable, 0x47);
    ASSERT_EQ(m->slots.setAudioMode(m, 0, 0x21), 1u);
    EXPECT_EQ(rig->Channel(0).audioMode, 0x21);
    ASSERT_EQ(m->slots.muteAudio(m, 0), 1u);
    EXPECT_EQ(rig->Channel(0).audioMuted, 1);
    UCHAR locked = 0;
    USHORT lines = 0;
    ASSERT_EQ(m->slots.getLocked(m, 0, &locked), 1u);
    ASSERT_EQ(m->slots.getLineCount(m, 0, &lines), 1u);
    EXPECT_EQ(lines, 625);
    // The mode calls carry 2001, the route left by the initialisation, because the slots take the
    // input from the channel's state and not from the caller.
    const std::vector<std::string> expected = {"audio modes 0 2001", "audio mode 0 2001 21", "locked 0",
                                               "lines 0"};
    EXPECT_EQ(FakeCx::calls, expected) << "the mute has no chip action";
    // From here every recorded driver call fails. The mode and the input must keep their last
    // successful values, 0x21 and 0x1001.
    FakeCx::result = 0;
    EXPECT_EQ(m->slots.setAudioMode(m, 0, 0x41), 0u);
    EXPECT_EQ(rig->Channel(0).audioMode, 0x21);
    EXPECT_EQ(m->slots.setVideoInput(m, 0, 0x1002, 0), 0u);
    EXPECT_EQ(rig->Channel(0).videoInput, 0x1001);
}

TEST_F(DecoderModuleTest, SlotsRefuseAChannelTheBoardDoesNotHave) {
    BoardRig& rig = Make(BoardKind::SinglePagedDecoder);
    DecoderModule* m = rig.M();
    ULONG modes = 0;
    UCHAR locked = 0;
    // 1 is the first number past this board's single channel. The number also indexes per-channel
    // state such as the locks, so it has to be refused before any of that is used.
    EXPECT_EQ(m->slots.initChannel(m, 1), 0u);
    EXPECT_EQ(m->slots.setAudioRoute(m, 1, 0x2001, 0), 0u);
    EXPECT_EQ(m->slots.getAudioModes(m, 4, &modes), 0u);
    EXPECT_EQ(m->slots.getLocked(m, 7, &locked), 0u);
    // The rig was not initialised, so an empty log shows that the refusals came before any bus
    // traffic.
    EXPECT_TRUE(Paged(rig).Transfers().empty());
}

}  // namespace
}  // namespace zq2avs::testing
