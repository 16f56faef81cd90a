// The mixer line wrapper on the stand-in machine's sound cards: finding a mixer, every way Init fails (each
// leaving the wrapper closed), and the level, balance and switch computations on the channels' values.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapter/mixer_line.h"
#include "platform/win32/testing/mixers.h"
#include "platform/win32/testing/system.h"

namespace nuvra::testing {
namespace {

using win32::testing::MixerControlSpec;
using win32::testing::MixerLineSpec;
using win32::testing::Mixers;
using win32::testing::MixerSpec;

// Checks CMixerLine by describing sound cards with Mixers::Set, opening the wrapper on them and
// reading the outcome back through Mixers::Values and OpenHandles, so a wrong write can't hide
// behind the wrapper's own getters. The cards must be in place before Open, which looks up mixer,
// destination, source and control on them. Volume and Card build the usual subject, a line-in
// source under the speakers with chosen channels, range and values. Opened then opens it as a
// volume, balance or switch line.
constexpr DWORD kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
constexpr DWORD kLineIn = MIXERLINE_COMPONENTTYPE_SRC_LINE;
constexpr DWORD kVolumeType = MIXERCONTROL_CONTROLTYPE_VOLUME;
constexpr DWORD kMuteType = MIXERCONTROL_CONTROLTYPE_MUTE;

// The maximum is the top of the control's range, and a small one such as 100 keeps the expected
// numbers easy to follow. Values go one per channel, left before right.
MixerControlSpec Volume(LONG maximum = 65535, std::vector<DWORD> values = {}) {
    MixerControlSpec c;
    c.type = kVolumeType;
    c.maximum = maximum;
    c.values = std::move(values);
    return c;
}

// One card whose speakers carry a line-in source of `channels` with a volume control of `maximum`.
MixerSpec Card(DWORD channels, LONG maximum, std::vector<DWORD> values = {}) {
    MixerSpec card = Mixers::DefaultCard();
    // A reference, so the changes below land in the card that is returned.
    MixerLineSpec& lineIn = card.destinations[0].sources[0];
    lineIn.channels = channels;
    lineIn.controls[0] = Volume(maximum, std::move(values));
    return card;
}

// Read from the machine in channel order: {left, right} for a two-channel line, a single value for
// a one-channel line.
std::vector<DWORD> LineInVolume(UINT mixer = 0) {
    return Mixers::Values(mixer, kSpeakers, kLineIn, kVolumeType);
}

class MixerLineTest : public ::testing::Test {
  protected:
    // A switch line works on the mute, while volume and balance lines share the volume control.
    // The line is handed back so that a call can be chained to the open. The check is an EXPECT
    // because the ASSERT macros return without a value and don't compile in a function that
    // returns one; after a failed open the test runs on.
    CMixerLine& Opened(CMixerLine& line, int kind) {
        EXPECT_EQ(line.Open(0, kind, kSpeakers, kLineIn,
                            kind == CMixerLine::kSwitch ? kMuteType : kVolumeType, nullptr),
                  1);
        return line;
    }
    // Made anew for each test along with the fixture. A test without a Mixers::Set call, such as
    // the switch test, works on the cards it starts with.
    win32::testing::System system_;
};

TEST_F(MixerLineTest, FindMixerTakesTheFirstMixerWhoseSpeakersCarryAVolume) {
    CMixerLine finder;
    Mixers::Set({});
    // The result is a mixer index and 0 is a valid one, so "none" has to be -1.
    EXPECT_EQ(finder.FindMixer(nullptr), -1) << "no mixer";

    MixerSpec noSpeakers = Mixers::DefaultCard();
    // The volume control stays on this destination, so the card can be passed over for its lack of
    // speakers alone.
    noSpeakers.destinations[0].componentType = MIXERLINE_COMPONENTTYPE_DST_HEADPHONES;
    MixerSpec speakersWithoutVolume = Mixers::DefaultCard();
    // Takes the volume from the speakers themselves. The line-in source below them keeps its own
    // volume, which must not count.
    speakersWithoutVolume.destinations[0].controls.erase(
        speakersWithoutVolume.destinations[0].controls.begin());
    // The unsuitable cards come first, so the answer 2 shows that the search went past indexes 0
    // and 1.
    Mixers::Set({noSpeakers, speakersWithoutVolume, Mixers::DefaultCard()});
    EXPECT_EQ(finder.FindMixer(nullptr), 2);
    EXPECT_EQ(Mixers::OpenHandles(), 1) << "only the mixer found stays open";
    finder.Close();
    EXPECT_EQ(Mixers::OpenHandles(), 0);
}

TEST_F(MixerLineTest, EveryFailedInitReportsItsTextAndLeavesTheWrapperClosed) {
    MixerSpec card = Mixers::DefaultCard();
    // The lookup by type finds this control on the aux line, so Init gets as far as the details
    // record and fails there, under that step's own title.
    MixerControlSpec custom;
    custom.type = MIXERCONTROL_CONTROLTYPE_CUSTOM;
    // A line that exists but carries no controls, to tell that failure from a missing line and
    // from a missing control type.
    MixerLineSpec bare{MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1, "Mic", {}, {}};
    MixerLineSpec aux{MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY, 2, "Aux", {custom}, {}};
    card.destinations[0].sources.push_back(bare);
    card.destinations[0].sources.push_back(aux);

    struct Case {
        const char* what;
        std::vector<MixerSpec> machine;
        int mixerId;
        DWORD destination;
        DWORD source;
        DWORD control;
        std::string title;  // "" when nothing is reported
        std::string text;
    };
    const std::string init = "CMixerBase::Init";
    // The failures go step by step from the mixer through destination, source and control to the
    // units, with the earlier steps valid in each case. A negative id, which is what FindMixer
    // gives when it finds nothing, fails without a report.
    const Case cases[] = {
        {"no mixer", {}, 0, kSpeakers, kLineIn, kVolumeType, init, "No mixer device present"},
        {"negative id", {card}, -1, kSpeakers, kLineIn, kVolumeType, "", ""},
        {"no such mixer", {card}, 1, kSpeakers, kLineIn, kVolumeType, init, "Could not open mixer device"},
        {"missing destination",
         {card},
         0,
         MIXERLINE_COMPONENTTYPE_DST_HEADPHONES,
         kLineIn,
         kVolumeType,
         init,
         "Warning: the destination line \n%s\nwas not found."},
        {"missing source",
         {card},
         0,
         kSpeakers,
         MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC,
         kVolumeType,
         init,
         "Warning: the source line \n%s\n not found.\n\n(Associated to Destination line \n%s)"},
        {"line without controls",
         {card},
         0,
         kSpeakers,
         MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
         kVolumeType,
         init,
         "No controls available for this audio line: %s"},
        {"control type not on the line",
         {card},
         0,
         kSpeakers,
         kLineIn,
         MIXERCONTROL_CONTROLTYPE_BASS,
         init,
         "Could not find specified mixer control. Associated Windows control will be disabled.\nControl "
         "type: "
         "%s,\n\nDest line type: %s,\nSrc  line type: %s\n"},
        {"unknown units",
         {card},
         0,
         kSpeakers,
         MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY,
         MIXERCONTROL_CONTROLTYPE_CUSTOM,
         "CMixerBase::InitMXDetails",
         "Control uses unknown units."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mixers::Set(c.machine);
        // Declared before the line, because the callback refers to it and the line is destroyed
        // first.
        std::vector<std::pair<std::string, std::string>> reports;
        CMixerLine line;
        line.SetDiagnostics([&](const char* title, const char* text) { reports.emplace_back(title, text); });
        // Open on the default card first: a failed Init also lets go of what was held.
        if (!c.machine.empty()) {
            ASSERT_EQ(line.Open(0, CMixerLine::kVolume, kSpeakers, kLineIn, kVolumeType, nullptr), 1);
        }
        EXPECT_EQ(line.Open(c.mixerId, CMixerLine::kVolume, c.destination, c.source, c.control, nullptr), 0);
        EXPECT_FALSE(line.IsOpen());
        // Counted while the wrapper still exists, so its destructor can't be what closed the
        // handle of the first Open.
        EXPECT_EQ(Mixers::OpenHandles(), 0);
        EXPECT_EQ(line.GetValue(), -1);
        if (c.title.empty()) {
            EXPECT_TRUE(reports.empty());
        } else {
            // An ASSERT, as the checks below index the first report. A count of one also shows
            // that the successful Open before it reported nothing.
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].first, c.title);
            EXPECT_EQ(reports[0].second, c.text);
        }
    }
}

// The louder side takes the new level and the other follows in proportion: 40000/10000 set to
// 20000 gives 20000 and 20000 * 10000 / 40000 = 5000. With both sides at 0 there is no proportion
// to keep, so both take the level. A silent side beside a louder one stays at 0.
TEST_F(MixerLineTest, VolumeGivesTheLouderSideTheLevelAndKeepsTheBalance) {
    struct Case {
        DWORD left, right;
        int v;
        DWORD wantLeft, wantRight;
    };
    const Case cases[] = {
        {1000, 500, 800, 800, 400},         {500, 1000, 800, 400, 800},
        {1000, 1000, 300, 300, 300},        {0, 0, 500, 500, 500},
        {40000, 10000, 20000, 20000, 5000}, {10000, 40000, 20000, 5000, 20000},
        {30000, 0, 65535, 65535, 0},        {0, 30000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.left << "/" << c.right << " v " << c.v);
        // A new card for each case, as the result depends on the values already on the line.
        Mixers::Set({Card(2, 65535, {c.left, c.right})});
        CMixerLine line;
        Opened(line, CMixerLine::kVolume).SetValue(c.v);
        EXPECT_EQ(LineInVolume(), (std::vector<DWORD>{c.wantLeft, c.wantRight}));
    }
}

// Position 0 is fully left and the top of the range fully right; the side away from the position
// is lowered. With range 100 and level 80, position 75 leaves the left side 80 * (100 - 75) / 50 =
// 40. The middle of 65535 is 32767.5, so 32767 lies just left of it and the right side gets 40000
// * 32767 / 32767.5, cut to 39999.
TEST_F(MixerLineTest, BalanceMovesTheQuieterSideAndReadsBackItsPosition) {
    struct Case {
        LONG range;
        DWORD level;
        int v;
        DWORD wantLeft, wantRight;
    };
    const Case cases[] = {
        {65535, 40000, 65535, 0, 40000}, {65535, 40000, 0, 40000, 0}, {65535, 40000, 32767, 40000, 39999},
        {100, 80, 50, 80, 80},           {100, 80, 75, 40, 80},       {100, 80, 25, 80, 40},
        {100, 80, 100, 0, 80},           {100, 80, 0, 80, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "range " << c.range << " v " << c.v);
        Mixers::Set({Card(2, c.range, {c.level, c.level})});
        CMixerLine line;
        Opened(line, CMixerLine::kBalance).SetValue(c.v);
        EXPECT_EQ(LineInVolume(), (std::vector<DWORD>{c.wantLeft, c.wantRight}));
        // The position has to survive the rounding of the levels: 40000/39999 must read back as
        // 32767.
        EXPECT_EQ(line.GetBalancePosition(), c.v);
    }
}

// With no second side to weigh against, neither end of the balance range may mute the line, and
// the position reads as the middle, 65535 / 2 = 32767.
TEST_F(MixerLineTest, OneChannelLinesWriteOneValueAndBalanceLeavesTheLevel) {
    Mixers::Set({Card(1, 65535, {1200})});
    CMixerLine volume;
    Opened(volume, CMixerLine::kVolume).SetValue(900);
    EXPECT_EQ(LineInVolume(), std::vector<DWORD>{900});
    EXPECT_EQ(volume.GetValue(), 900);
    CMixerLine balance;
    // A second wrapper on the same control while the first is still open; the level it has to
    // preserve is the 900 just written.
    Opened(balance, CMixerLine::kBalance).SetValue(65535);
    EXPECT_EQ(LineInVolume(), std::vector<DWORD>{900});
    balance.SetValueScaled(0);
    EXPECT_EQ(LineInVolume(), std::vector<DWORD>{900});
    EXPECT_EQ(balance.GetBalancePosition(), 65535 / 2);
}

// Below the full range the level must not collapse to silence.
TEST_F(MixerLineTest, ScaledLevelsKeepEveryStepOfTheRange) {
    // The two ends would survive a division done too early. 1 and 32767 are the values that catch
    // it, since 32767 / 65535 is 0 in integers.
    for (int v : {0, 1, 32767, 65535}) {
        SCOPED_TRACE(v);
        Mixers::Set({Card(2, 65535, {100, 100})});
        CMixerLine line;
        Opened(line, CMixerLine::kVolume).SetValueScaled(v);
        EXPECT_EQ(LineInVolume(), (std::vector<DWORD>{static_cast<DWORD>(v), static_cast<DWORD>(v)}));
        EXPECT_EQ(line.GetValue(), v);
    }
}

TEST_F(MixerLineTest, ASwitchLineSetsTheMuteAndHasNoLevel) {
    CMixerLine mute;
    Opened(mute, CMixerLine::kSwitch);
    EXPECT_EQ(mute.GetRange(), 0);
    EXPECT_EQ(mute.GetValue(), -1);
    // Called before SetSwitch, so the mute value checked next has to be the switch's 1 and not
    // this 5.
    mute.SetValue(5);
    mute.SetSwitch(true);
    EXPECT_EQ(Mixers::Values(0, kSpeakers, kLineIn, kMuteType), std::vector<DWORD>{1});
    mute.SetSwitch(false);
    EXPECT_EQ(Mixers::Values(0, kSpeakers, kLineIn, kMuteType), std::vector<DWORD>{0});
    EXPECT_EQ(mute.LineName(), "Line In");
    EXPECT_EQ(mute.DestinationName(), "Speakers");
}

TEST_F(MixerLineTest, ReportNamesAreTheMixerInterfacesConstantNames) {
    EXPECT_STREQ(MixerControlTypeName(kVolumeType), "MIXERCONTROL_CONTROLTYPE_VOLUME");
    EXPECT_STREQ(MixerControlTypeName(kMuteType), "MIXERCONTROL_CONTROLTYPE_MUTE");
    // An unknown value gives a fixed text and not null, so the name can go into a report as it is.
    EXPECT_STREQ(MixerControlTypeName(0x12345678), "---- UNKNOWN CONTROL TYPE ----");
    EXPECT_STREQ(MixerLineTypeName(kSpeakers), "MIXERLINE_COMPONENTTYPE_DST_SPEAKERS");
    EXPECT_STREQ(MixerLineTypeName(kLineIn), "MIXERLINE_COMPONENTTYPE_SRC_LINE");
    EXPECT_STREQ(MixerLineTypeName(kNoSourceLine), "No source line");
    EXPECT_STREQ(MixerLineTypeName(0x2000), "---- UNKNOWN LINE TYPE ----");
}

}  // namespace
}  // namespace nuvra::testing
