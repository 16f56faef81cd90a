// The mixer line wrapper's details record on the stand-in machine: every accepted unit of a control opens,
// any other leaves the wrapper closed with its report, and uniform and multiple controls get the value count
// the mixer expects.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "adapter/mixer_line.h"
#include "platform/win32/testing/mixers.h"
#include "platform/win32/testing/system.h"

namespace nuvra::testing {
namespace {

using win32::testing::MixerControlSpec;
using win32::testing::Mixers;
using win32::testing::MixerSpec;

constexpr DWORD kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
constexpr DWORD kLineIn = MIXERLINE_COMPONENTTYPE_SRC_LINE;

// The default card with one more control on its line-in source.
MixerSpec CardWith(const MixerControlSpec& control) {
    MixerSpec card = Mixers::DefaultCard();
    card.destinations[0].sources[0].controls.push_back(control);
    return card;
}

class MixerDetails : public ::testing::Test {
  protected:
    win32::testing::System system_;
};

TEST_F(MixerDetails, TheFiveAcceptedUnitsOpenAndOthersAreRefused) {
    struct Case {
        const char* what;
        DWORD units;
        int opened;
    };
    const Case cases[] = {
        {"boolean", MIXERCONTROL_CT_UNITS_BOOLEAN, 1},   {"signed", MIXERCONTROL_CT_UNITS_SIGNED, 1},
        {"unsigned", MIXERCONTROL_CT_UNITS_UNSIGNED, 1}, {"decibels", MIXERCONTROL_CT_UNITS_DECIBELS, 1},
        {"percent", MIXERCONTROL_CT_UNITS_PERCENT, 1},   {"custom", MIXERCONTROL_CT_UNITS_CUSTOM, 0},
        {"beyond the known ones", 0x00060000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MixerControlSpec control;
        control.type = MIXERCONTROL_CT_CLASS_NUMBER | c.units | 0x7;
        control.values = {40, 60};
        Mixers::Set({CardWith(control)});
        std::vector<std::pair<std::string, std::string>> reports;
        CMixerLine line;
        line.SetDiagnostics([&](const char* title, const char* text) { reports.emplace_back(title, text); });
        EXPECT_EQ(line.Open(0, CMixerLine::kVolume, kSpeakers, kLineIn, control.type, nullptr), c.opened);
        EXPECT_EQ(line.IsOpen(), c.opened == 1);
        EXPECT_EQ(Mixers::OpenHandles(), c.opened);
        if (c.opened) {
            EXPECT_TRUE(reports.empty());
            EXPECT_EQ(line.GetValue(), 60);
        } else {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].first, "CMixerBase::InitMXDetails");
            EXPECT_EQ(reports[0].second, "Control uses unknown units.");
        }
    }
}

// A uniform control holds one value for every channel; a multiple control one per item and channel. The
// wrapper reads and writes as many as the control holds.
TEST_F(MixerDetails, UniformAndMultipleControlsHoldTheirValueCount) {
    struct Case {
        const char* what;
        DWORD flags;
        DWORD items;
        std::vector<DWORD> values;
        int level;
        std::vector<DWORD> afterSet;  // SetValue(300)
    };
    const Case cases[] = {
        {"per channel", 0, 0, {250, 500}, 500, {150, 300}},
        {"uniform", MIXERCONTROL_CONTROLF_UNIFORM, 0, {700}, 700, {300}},
        {"multiple", MIXERCONTROL_CONTROLF_MULTIPLE, 2, {250, 500, 7, 8}, 500, {150, 300, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MixerControlSpec control;
        control.type = MIXERCONTROL_CONTROLTYPE_VOLUME;
        control.flags = c.flags;
        control.items = c.items;
        control.values = c.values;
        MixerSpec card = Mixers::DefaultCard();
        card.destinations[0].sources[0].controls[0] = control;
        Mixers::Set({card});
        CMixerLine line;
        ASSERT_EQ(
            line.Open(0, CMixerLine::kVolume, kSpeakers, kLineIn, MIXERCONTROL_CONTROLTYPE_VOLUME, nullptr),
            1);
        EXPECT_EQ(line.GetValue(), c.level);
        line.SetValue(300);
        EXPECT_EQ(Mixers::Values(0, kSpeakers, kLineIn, MIXERCONTROL_CONTROLTYPE_VOLUME), c.afterSet);
    }
}

}  // namespace
}  // namespace nuvra::testing
