// The tuner commands: on the live capture graph's interfaces of a simulated card, and with the holders empty,
// where every command that needs a missing interface answers E_FAIL and the getters answer the kept values.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "adapter/graph_core.h"
#include "adapter/tests/adapter_fixture.h"
#include "adapter/tuner_controller.h"

namespace nuvra::testing {
namespace {

// In Hz, so 175.25 MHz. The fixture puts the station there and the tests tune to the same figure.
constexpr int kStationHz = 175250000;

// Nothing is put into part B, so each setter finds its interface missing. The values are kept all
// the same, and the getters then have only those to answer.
TEST(TunerWithoutInterfaces, SettersFailWithoutCallingAndGettersAnswerKeptValues) {
    CAdapterConfig config;
    AdapterPartB* b = config.GetPartB();
    CTunerCtl tuner(config.GetPartA(), b);
    int value = -7;
    EXPECT_EQ(tuner.GetTunerStandard(&value), S_OK);
    EXPECT_EQ(value, 1) << "no command changes the kept standard";

    // Modes other than 0 and 1, and inputs other than 0 and 1, are unknown to the commands, yet 2
    // and 5 are kept: the value is stored whether or not it can be used.
    EXPECT_EQ(tuner.SetTunerMode(2), E_FAIL);
    EXPECT_EQ(tuner.SetTunerInput(5), E_FAIL);
    EXPECT_EQ(tuner.SetCountry(49), E_FAIL);
    EXPECT_EQ(tuner.SetFrequency(55250000), E_FAIL);
    EXPECT_EQ(tuner.SetChannel(12), E_FAIL);
    struct Getter {
        HRESULT (CTunerCtl::*get)(int*);
        int kept;
    };
    const Getter getters[] = {{&CTunerCtl::GetTunerMode, 2}, {&CTunerCtl::GetTunerInput, 5},
                              {&CTunerCtl::GetCountry, 49},  {&CTunerCtl::GetFrequency, 55250000},
                              {&CTunerCtl::GetChannel, 12},  {&CTunerCtl::GetTunerStandard, 1}};
    for (const Getter& g : getters) {
        value = -7;
        EXPECT_EQ((tuner.*g.get)(&value), S_OK);
        EXPECT_EQ(value, g.kept);
    }
    int signal[2] = {5, 5};
    EXPECT_EQ(tuner.GetSignal(signal), E_FAIL);
    EXPECT_EQ(signal[0], 0);
    EXPECT_EQ(signal[1], 0);
    // GetChannelRange leaves its outputs alone on failure, whereas GetSignal above sets both of
    // its figures to 0. A caller must not read the range without checking the result.
    int low = -7;
    int high = -7;
    EXPECT_EQ(tuner.GetChannelRange(&low, &high), E_FAIL);
    EXPECT_EQ(low, -7);
    EXPECT_EQ(tuner.SetTunerStandard(3), E_FAIL);
    EXPECT_EQ(tuner.SetCountryRetune(81), E_FAIL);
    // Read straight from part B: both commands answered E_FAIL, but their values are stored for
    // later use.
    EXPECT_EQ(b->tunerStandard, 3);
    EXPECT_EQ(b->country, 81);
}

// Runs the controller on the interfaces that a real core build finds for a simulated card. The
// order in SetUp counts: the card and its station, then the configuration, then the core, which
// fills the parts the controller reads.
class TunerOnCard : public AdapterFixture {
  protected:
    void SetUp() override {
        Start({Board::DualCx2584x});
        ASSERT_TRUE(TuneToStation(*host, cards[0], 1, kStationHz));
        config.SetCreateBlock(CreateBlock(0));
        ASSERT_TRUE(config.ApplyInstanceSuffix());
        core = std::make_unique<CGraphCore>(config.GetPartA(), config.GetPartB());
        ASSERT_EQ(core->BuildCore(), S_OK);
        tuner = std::make_unique<CTunerCtl>(config.GetPartA(), config.GetPartB());
    }
    // Undone in reverse, with the card last. The core is tested for null because a failed ASSERT
    // in SetUp can end it before the core exists, and TearDown still runs then.
    void TearDown() override {
        tuner.reset();
        if (core) {
            core->ReleaseCore();
        }
        core.reset();
        AdapterFixture::TearDown();
    }
    // Asks the driver itself, past the controller, so that a test can tell what reached the driver
    // from what was merely kept. The same record serves as the request and as the answer.
    TunerFrequencyRequest DriversFrequency() {
        TunerFrequencyRequest record{};
        DWORD returned = 0;
        EXPECT_EQ(config.GetPartB()->tunerProperties->Get(kTunerPropertySet, kTunerFrequencyProperty, &record,
                                                          sizeof record, &record, sizeof record, &returned),
                  S_OK);
        return record;
    }
    // Both figures of 609 once the card has settled on them.
    bool SignalBecomes(int lock, int present) {
        // The figures start at -1 on each pass, so an answer from an earlier pass cannot satisfy
        // the check. The host runs on between the passes, since the signal does not settle at
        // once.
        return RunHostUntil(*host, [&] {
            int signal[2] = {-1, -1};
            return tuner->GetSignal(signal) == S_OK && signal[0] == lock && signal[1] == present;
        });
    }

    FakeIicRegistration iic{fakeBus};
    CAdapterConfig config;
    std::unique_ptr<CGraphCore> core;
    std::unique_ptr<CTunerCtl> tuner;
};

TEST_F(TunerOnCard, FrequencyRequestCarriesExactTuningAndTheKeptCountry) {
    // The country is set before the frequency because the frequency request carries the kept
    // country along: the driver's record must show 81 after the tuning.
    ASSERT_EQ(tuner->SetCountry(81), S_OK);
    ASSERT_EQ(tuner->SetFrequency(kStationHz), S_OK);
    TunerFrequencyRequest stored = DriversFrequency();
    EXPECT_EQ(stored.frequency, static_cast<std::uint32_t>(kStationHz));
    EXPECT_EQ(stored.tuningFlags, kExactTuning);
    EXPECT_EQ(stored.country, 81u);
    int value = 0;
    EXPECT_EQ(tuner->GetCountry(&value), S_OK);
    EXPECT_EQ(value, 81);

    // Only the country is given here. The unchanged frequency in the driver's record shows that
    // the kept one was sent again with the new country.
    ASSERT_EQ(tuner->SetCountryRetune(1), S_OK);
    stored = DriversFrequency();
    EXPECT_EQ(stored.frequency, static_cast<std::uint32_t>(kStationHz));
    EXPECT_EQ(stored.country, 1u);
    EXPECT_TRUE(FAILED(tuner->SetFrequency(1000))) << "outside the TV range, refused by the driver";
    // After the refusal the two sides differ: the driver stays at 175250000 while the getter
    // answers 1000. GetFrequency therefore tells what was last asked for, not where the tuner is.
    EXPECT_EQ(DriversFrequency().frequency, static_cast<std::uint32_t>(kStationHz));
    EXPECT_EQ(tuner->GetFrequency(&value), S_OK);
    EXPECT_EQ(value, 1000) << "kept all the same";
}

TEST_F(TunerOnCard, ModeInputChannelAndTheirGetters) {
    int value = -1;
    EXPECT_EQ(tuner->SetTunerMode(2), E_FAIL);
    EXPECT_EQ(tuner->GetTunerMode(&value), S_OK);
    EXPECT_EQ(value, 0) << "the tuner's own mode, not the kept 2";
    for (int input : {0, 1}) {
        ASSERT_EQ(tuner->SetTunerInput(input), S_OK);
        value = -1;
        EXPECT_EQ(tuner->GetTunerInput(&value), S_OK);
        EXPECT_EQ(value, input);
    }
    // The input type and the country come first, since a TV tuner turns a channel number into a
    // frequency by way of both.
    ASSERT_EQ(tuner->SetTunerInput(0), S_OK);  // cable
    ASSERT_EQ(tuner->SetCountry(1), S_OK);
    int low = 0;
    int high = 0;
    ASSERT_EQ(tuner->GetChannelRange(&low, &high), S_OK);
    EXPECT_LT(low, high);
    ASSERT_EQ(tuner->SetChannel(13), S_OK);
    EXPECT_TRUE(RunUntilStationShown(*host, cards[0], 1, 13)) << "the station's test picture";
    EXPECT_EQ(tuner->GetChannel(&value), S_OK);
    EXPECT_EQ(value, 13);
    EXPECT_EQ(tuner->GetTunerStandard(&value), S_OK);
    EXPECT_EQ(value, 1);
}

TEST_F(TunerOnCard, SignalOnAndOffAStation) {
    ASSERT_EQ(tuner->SetFrequency(kStationHz), S_OK);
    EXPECT_TRUE(SignalBecomes(1, 1));
    // Takes the station away without retuning, so both figures must fall to 0 by themselves.
    // Giving it back below must restore them, again without a command.
    Bus(0).TunerOffStation(0, true);
    EXPECT_TRUE(SignalBecomes(0, 0));
    Bus(0).TunerOffStation(0, false);
    EXPECT_TRUE(SignalBecomes(1, 1));
}

}  // namespace
}  // namespace nuvra::testing
