// The tuner, TV-audio and crossbar sets and the capture filter's video-decoder and proc-amp sets against
// recording fakes of the decoder and tuner modules and of the chip stream's setters: what each request asks
// of the modules, what it stores, and that a refusal anywhere leaves the stored state and the hardware as
// they were.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/chip/core/chip_context.h"
#include "driver/ks/analog_properties.h"
#include "driver/ks/analog_routes.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/device_state.h"
#include "driver/ks/encoder_store.h"
#include "driver/ks/filter_descriptors.h"
#include "driver/ks/guids.h"
#include "driver/ks/pin_context.h"
#include "driver/ks/tests/recording_setters.h"
#include "driver/ks/tuner_module.h"
#include "platform/kernel/lock_rank.h"
#include "platform/kernel/testing/deterministic_kernel.h"

namespace zq2avs {
namespace {

using testing::RecordingSetters;
using testing::SetterCall;
using S = StreamSetter;
using Calls = std::vector<std::string>;

// The call log prints standards in hex, so these three appear in the expected strings as 0x1, 0x2
// and 0x10. The first two share a line system and the third has another, which is why the tests
// for running streams use them as the allowed and the refused change.
constexpr ULONG kNtscM = KS_AnalogVideo_NTSC_M;
constexpr ULONG kNtscMJ = KS_AnalogVideo_NTSC_M_J;
constexpr ULONG kPalB = KS_AnalogVideo_PAL_B;

// Going through unsigned prints a negative LONG as its 32-bit two's complement instead of with a
// minus sign. The longest result is "0x" with eight digits and the terminator, 11 characters, so
// the buffer cannot truncate it.
std::string Hex(LONG v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(v));
    return text;
}

// The modules' slots record their calls here and answer what the test scripted (1 unless told).
struct Fakes {
    // Decoder and tuner slots share this one log, so a comparison with it checks the order across
    // both modules and also that no further slot was called.
    Calls calls;
    // Keyed by the bare slot name without arguments: a scripted refusal holds for every channel
    // and every later call until the test changes or clears the entry.
    std::map<std::string, ULONG> answers;
    ULONG sampleRate = 48000;
    ULONG audioMode = 0x41;
    ULONG audioModes = 0x07;
    ULONG signal = 1;
    LONG pllOffset = 0;
    USHORT lines = 525;
    UCHAR locked = 1;
    // Indexed by channel and then by the decoder's own proc-amp code, not by the KS property id.
    // The fake getProcAmp does not check either index.
    LONG procAmp[kDecoderMaxChannels][6] = {};

    // The call is logged before the answer is looked up, so a refused call shows in the log too.
    // The undo tests rely on this: the refused "setVideoStandard(0,0x1)" stands between the tuner
    // call and the one that takes it back.
    ULONG Answer(const std::string& name, std::string call) {
        calls.push_back(std::move(call));
        auto it = answers.find(name);
        return it == answers.end() ? 1 : it->second;
    }
};
// The slot lambdas capture nothing and so can reach the running test's Fakes only through a
// global. The fixture's constructor sets it and its destructor clears it; no slot may be called
// outside that span.
Fakes* gFakes = nullptr;

// Builds the argument part of a log entry with the channel in decimal and the values in hex:
// channel 1 with the value 0x41 gives "(1,0x41)", and no values give "(1)".
std::string Args(ULONG channel, std::initializer_list<LONG> values = {}) {
    std::string text = "(" + std::to_string(channel);
    for (LONG v : values) {
        text += "," + Hex(v);
    }
    return text + ")";
}

// The name serves both as the key into the scripted answers and as the start of the log entry, so
// the two cannot drift apart. It evaluates to the scripted answer, which the slot returns.
#define FAKE_CALL(name, channel, ...) gFakes->Answer(name, name + Args(channel, {__VA_ARGS__}))

// Slots with an output write it before they look up their answer, so even a refusing slot leaves a
// plausible value behind. Code that ignores the return value would then report 525 lines, say,
// where the test wants 0.
void FillDecoderSlots(DecoderSlots& s) {
    s.getTvAudioCaps = [](DecoderModule*, ULONG c, ULONG* caps) {
        *caps = 0x67;
        return FAKE_CALL("getTvAudioCaps", c);
    };
    s.getAudioModes = [](DecoderModule*, ULONG c, ULONG* modes) {
        *modes = gFakes->audioModes;
        return FAKE_CALL("getAudioModes", c);
    };
    s.setAudioMode = [](DecoderModule*, ULONG c, ULONG mode) {
        return FAKE_CALL("setAudioMode", c, static_cast<LONG>(mode));
    };
    s.getAudioMode = [](DecoderModule*, ULONG c, ULONG* mode) {
        *mode = gFakes->audioMode;
        return FAKE_CALL("getAudioMode", c);
    };
    // Only a granted route is written to the channel, so after a scripted refusal the module still
    // names the route it had before. Both the new and the previous route go to the log.
    s.setAudioRoute = [](DecoderModule* m, ULONG c, LONG route, LONG previous) {
        const ULONG ok = FAKE_CALL("setAudioRoute", c, route, previous);
        if (ok) {
            m->channels[c].audioRoute = route;
        }
        return ok;
    };
    s.muteAudio = [](DecoderModule*, ULONG c) { return FAKE_CALL("muteAudio", c); };
    s.getAudioSampleRate = [](DecoderModule*, ULONG c, ULONG* hertz) {
        *hertz = gFakes->sampleRate;
        return FAKE_CALL("getAudioSampleRate", c);
    };
    // Two separate answers: the output says whether the route is possible, here only for the tuner
    // and line routes, and the return value says whether the question itself could be answered.
    s.canRouteAudio = [](DecoderModule*, ULONG c, LONG route, ULONG* possible) {
        *possible = route == DECODER_AUDIO_TUNER || route == DECODER_AUDIO_LINE;
        return FAKE_CALL("canRouteAudio", c, route);
    };
    // The last argument is left out of the log, so no expectation in these tests covers it.
    s.setVideoInput = [](DecoderModule*, ULONG c, LONG input, ULONG) {
        return FAKE_CALL("setVideoInput", c, input);
    };
    s.setVideoStandard = [](DecoderModule*, ULONG c, LONG standard) {
        return FAKE_CALL("setVideoStandard", c, standard);
    };
    s.getLocked = [](DecoderModule*, ULONG c, UCHAR* locked) {
        *locked = gFakes->locked;
        return FAKE_CALL("getLocked", c);
    };
    s.getLineCount = [](DecoderModule*, ULONG c, USHORT* lines) {
        *lines = gFakes->lines;
        return FAKE_CALL("getLineCount", c);
    };
    s.canRouteVideo = [](DecoderModule*, ULONG c, LONG input, ULONG* possible) {
        *possible = 1;
        return FAKE_CALL("canRouteVideo", c, input);
    };
    s.setProcAmp = [](DecoderModule*, ULONG c, ULONG code, LONG value) {
        return FAKE_CALL("setProcAmp", c, static_cast<LONG>(code), value);
    };
    s.getProcAmp = [](DecoderModule*, ULONG c, ULONG code, LONG* value) {
        *value = gFakes->procAmp[c][code];
        return FAKE_CALL("getProcAmp", c, static_cast<LONG>(code));
    };
}

// Init and the standard are logged with a "tuner" prefix so that they can be told from decoder
// calls in the shared log, as in "tunerSetStandard(0,0x10)" followed by
// "setVideoStandard(0,0x10)".
void FillTunerSlots(TunerSlots& s) {
    s.init = [](TunerModule*, ULONG i) { return FAKE_CALL("tunerInit", i); };
    s.setFrequency = [](TunerModule*, ULONG i, ULONG hertz) {
        return FAKE_CALL("setFrequency", i, static_cast<LONG>(hertz));
    };
    s.setStandard = [](TunerModule*, ULONG i, ULONG standard) {
        return FAKE_CALL("tunerSetStandard", i, static_cast<LONG>(standard));
    };
    s.setMode = [](TunerModule* m, ULONG i, ULONG mode) {
        const ULONG ok = FAKE_CALL("setMode", i, static_cast<LONG>(mode));
        if (ok) {
            m->tuners[i].mode = mode;  // as the real slot does
        }
        return ok;
    };
    s.getLock = [](TunerModule*, ULONG i, ULONG* locked) {
        *locked = gFakes->signal;
        return FAKE_CALL("getLock", i);
    };
    s.getPllOffset = [](TunerModule*, ULONG i, LONG* offset) {
        *offset = gFakes->pllOffset;
        return FAKE_CALL("getPllOffset", i);
    };
}

// The standards are a bit mask and the two large numbers the frequency limits in hertz, both
// inclusive. A standard outside the mask, such as 0x100, must be refused in TV mode; the radio
// entry below lists none.
constexpr TunerModeCaps kTvCaps{
    KSPROPERTY_TUNER_MODE_TV, kNtscM | kNtscMJ | kPalB, 48000000, 860000000, 62500, 1, 100, 1};
constexpr TunerModeCaps kFmCaps{KSPROPERTY_TUNER_MODE_FM_RADIO, 0, 87500000, 108000000, 50000, 1, 100, 1};

// Builds a device of two channels whose decoder and tuner slots are all fakes, with each channel
// in the same known state. The tests compare against these starting values after a refusal, so
// changing one here changes what "left as it was" means in many of them.
class AnalogTest : public ::testing::Test {
  protected:
    AnalogTest() {
        gFakes = &fakes;
        k.BoundRunTime(std::chrono::seconds(30));
        device = std::make_unique<DeviceState>();
        chipContext = std::make_unique<chip::ChipContext>();
        store = std::make_unique<EncoderStore>();
        decoder = std::make_unique<DecoderModule>();
        tuner = std::make_unique<TunerModule>();
        // The gate starts open so that requests which wait for power go straight through. As a
        // notification event it stays signalled after a wait is satisfied, until a test clears it.
        KeInitializeEvent(&chipContext->powerGate, NotificationEvent, TRUE);
        for (KMUTEX& lock : device->channelLock) {
            KeInitializeMutex(&lock, 0);
            kernel::SetLockRank(&lock, kChannelLockRank);
        }
        // NTSC_M is the standard in force at the start. Setting it again must therefore touch
        // nothing, and a change to PAL_B counts as a change of line system.
        for (ULONG& standard : device->videoStandard) {
            standard = kNtscM;
        }
        CrossbarInitRoutes(device.get());
        store->setters = &setters;
        // The device gets plain pointers; the fixture keeps ownership. A test can therefore set
        // device->decoder to null to play a missing module without destroying it.
        device->chip = chipContext.get();
        device->encoderStore = store.get();
        device->decoder = decoder.get();
        device->tuner = tuner.get();
        decoder->deviceState = device.get();
        decoder->channelCount = 2;
        FillDecoderSlots(decoder->slots);
        // The hold flag starts at 1 so that a test can see it drop to 0 when a line-audio route is
        // taken and stay at 1 when the route is refused.
        for (DecoderChannelState& ch : decoder->channels) {
            ch.audioRoute = DECODER_AUDIO_TUNER;
            ch.holdAudioStandard = 1;
        }
        tuner->deviceState = device.get();
        tuner->tunerCount = 2;
        FillTunerSlots(tuner->slots);
        // Every record starts on the same TV tuning: 55.25 MHz, channel 2, country 1. The
        // Frequency helper defaults to channel 7 and country 49, so a request stored by mistake
        // shows in each of these fields.
        for (TunerRecord& r : tuner->tuners) {
            r.modeCapsCount = 2;
            r.modeCaps[0] = kTvCaps;
            r.modeCaps[1] = kFmCaps;
            r.mode = KSPROPERTY_TUNER_MODE_TV;
            r.frequency = 55250000;
            r.channel = 2;
            r.country = 1;
            r.tuningFlags = 1;
        }
    }
    ~AnalogTest() override { gFakes = nullptr; }

    // The same index goes in as filter index and as decoder channel. Tests that must tell the two
    // apart overwrite the channel afterwards.
    AnalogTarget Target(ULONG index = 0, PKSFILTER filter = nullptr) {
        return {device.get(), filter, index, index, false};
    }
    // Each call starts a new stretch of the log, so the next expectation lists only what happened
    // since. The clear is needed because a moved-from vector is valid but not guaranteed to be
    // empty.
    Calls TakeCalls() {
        Calls c = std::move(fakes.calls);
        fakes.calls.clear();
        return c;
    }

    // Declared first and so destroyed last: the simulated kernel outlives the device, the modules
    // and the events and mutexes inside them.
    kernel::testing::DeterministicKernel k;
    Fakes fakes;
    RecordingSetters setters;
    std::unique_ptr<DeviceState> device;
    std::unique_ptr<chip::ChipContext> chipContext;
    std::unique_ptr<EncoderStore> store;
    std::unique_ptr<DecoderModule> decoder;
    std::unique_ptr<TunerModule> tuner;
};

// ---- Video-standard routines

TEST(VideoStandards, MapBothWaysAndKeepTheLineSystemTogether) {
    struct Row {
        ULONG standard;
        LONG chip;
    };
    // The mapping takes exactly one standard: 0x11, which is NTSC_M and PAL_B together, and 0 both
    // give -1. Several standards share a code (0x10, 0x40, 0x1000 and 0x80000 all give 5), so the
    // way back cannot always return the standard that went in.
    const Row rows[] = {{kNtscM, 3},  {kNtscMJ, 2}, {kPalB, 5},     {0x40, 5},  {0x1000, 5},
                        {0x80000, 5}, {0x20, 6},    {0x100, 7},     {0x200, 8}, {0x400, 9},
                        {0x4, -1},    {0x800, -1},  {0x100000, -1}, {0x11, -1}, {0, -1}};
    for (const Row& r : rows) {
        EXPECT_EQ(VideoStandardToChip(r.standard), r.chip) << std::hex << r.standard;
    }
    // Code 0 also reads back as NTSC_M, although NTSC_M itself is coded as 3. Of the standards
    // sharing code 5 the way back names PAL_B.
    EXPECT_EQ(ChipToVideoStandard(0), kNtscM);
    EXPECT_EQ(ChipToVideoStandard(5), kPalB);
    EXPECT_EQ(ChipToVideoStandard(9), 0x400u);
    // A code without a standard yields a failure status in the same ULONG that otherwise carries a
    // standard, so a caller has to compare with it before using the result as a mask.
    EXPECT_EQ(ChipToVideoStandard(4), static_cast<ULONG>(STATUS_UNSUCCESSFUL));
    // Two standards are compatible when they keep the same line system, even with different chip
    // codes: NTSC_M is 3 and NTSC_M_J is 2.
    EXPECT_TRUE(StandardsCompatible(kNtscM, kNtscMJ));
    EXPECT_FALSE(StandardsCompatible(kNtscM, kPalB));
    EXPECT_TRUE(StandardsCompatible(kPalB, 0x80000));
    EXPECT_FALSE(StandardsCompatible(kPalB, kNtscM));
    EXPECT_FALSE(StandardsCompatible(0x1000, 0x1000)) << "SECAM_B keeps no line system";
}

// ---- Tuner

KSPROPERTY_TUNER_FREQUENCY_S Frequency(ULONG hertz, ULONG channel = 7, ULONG country = 49) {
    KSPROPERTY_TUNER_FREQUENCY_S f{};
    f.Frequency = hertz;
    f.TuningFlags = KS_TUNER_TUNING_EXACT;
    f.Channel = channel;
    f.Country = country;
    return f;
}

TEST_F(AnalogTest, TuningAppliesTheStandardThenTunesAndStoresTheRequest) {
    // The frequency request carries no standard. Giving channel 1 a standard unlike the initial
    // one proves that the value sent to the decoder is the one stored for that channel.
    device->videoStandard[1] = kPalB;
    EXPECT_EQ(analog::TunerFrequencySet(Target(1), Frequency(175250000)), STATUS_SUCCESS);
    // The order is part of the contract: the decoder has its standard before the tuner moves.
    // 0xa721a50 is 175250000 in hex.
    EXPECT_EQ(TakeCalls(), (Calls{"setVideoStandard(1,0x10)", "setFrequency(1,0xa721a50)"}));
    const TunerRecord& r = tuner->tuners[1];
    EXPECT_EQ(r.frequency, 175250000u);
    EXPECT_EQ(r.channel, 7u);
    EXPECT_EQ(r.country, 49u);
    KSPROPERTY_TUNER_FREQUENCY_S out{};
    EXPECT_EQ(analog::TunerFrequencyGet(Target(1), &out), STATUS_SUCCESS);
    EXPECT_EQ(out.Frequency, 175250000u);
    EXPECT_EQ(out.LastFrequency, 175250000u);
    EXPECT_EQ(out.Country, 49u);
    EXPECT_EQ(out.TuningFlags, 1u);
}

TEST_F(AnalogTest, AFailedTuningKeepsThePreviousTuningWhole) {
    struct Case {
        const char* what;
        ULONG hertz;
        const char* refusing;
    };
    // The first two cases fail on the limits, with 860000001 and 47999999 hertz and no slot
    // refusing. The other two use a frequency in range and make one slot refuse, so both steps of
    // the tuning are covered.
    const Case cases[] = {{"one hertz above the maximum", kTvCaps.maxFrequency + 1, nullptr},
                          {"below the minimum", kTvCaps.minFrequency - 1, nullptr},
                          {"decoder refuses the standard", 175250000, "setVideoStandard"},
                          {"tuner refuses", 175250000, "setFrequency"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the refusal of the previous case, so that each case has only its own cause of
        // failure. The record needs no reset because every case must leave it unchanged.
        fakes.answers.clear();
        if (c.refusing) {
            fakes.answers[c.refusing] = 0;
        }
        EXPECT_EQ(analog::TunerFrequencySet(Target(0), Frequency(c.hertz)), STATUS_UNSUCCESSFUL);
        const TunerRecord& r = tuner->tuners[0];
        EXPECT_EQ(r.frequency, 55250000u);
        EXPECT_EQ(r.channel, 2u);
        EXPECT_EQ(r.country, 1u);
    }
    // The maximum itself is within the range.
    fakes.answers.clear();
    EXPECT_EQ(analog::TunerFrequencySet(Target(0), Frequency(kTvCaps.maxFrequency)), STATUS_SUCCESS);
}

TEST_F(AnalogTest, TunerWithoutRecordOrSlotsRefusesEverything) {
    // With one tuner, index 1 lies past the count and must be refused, even though the record
    // behind it is still filled in.
    tuner->tunerCount = 1;
    KSPROPERTY_TUNER_MODE_S mode{};
    EXPECT_EQ(analog::TunerModeGet(Target(1), &mode), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(analog::TunerFrequencySet(Target(1), Frequency(175250000)), STATUS_UNSUCCESSFUL);
    tuner->slots.setFrequency = nullptr;
    EXPECT_EQ(analog::TunerFrequencySet(Target(0), Frequency(175250000)), STATUS_UNSUCCESSFUL);
    device->decoder = nullptr;
    // The slot is put back so that the missing decoder is the only reason left for the next tuning
    // to fail.
    tuner->slots.setFrequency = [](TunerModule*, ULONG, ULONG) { return ULONG{1}; };
    EXPECT_EQ(analog::TunerFrequencySet(Target(0), Frequency(175250000)), STATUS_UNSUCCESSFUL)
        << "the standard goes to the decoder before every tuning";
    EXPECT_EQ(tuner->tuners[0].country, 1u);
}

TEST_F(AnalogTest, ModeSetReappliesTheAudioRouteAndFollowsTheSampleRate) {
    // A rate other than the default shows that the code sent to the chip follows what the decoder
    // reports: 32000 gives code 2 here, while 48000 gives code 1 in the crossbar test.
    fakes.sampleRate = 32000;
    KSPROPERTY_TUNER_MODE_S fm{};
    fm.Mode = KSPROPERTY_TUNER_MODE_FM_RADIO;
    EXPECT_EQ(analog::TunerModeSet(Target(1), fm), STATUS_SUCCESS);
    // After the mode change the current route is set again, so old and new route are equal, and
    // only then is the sample rate read. The rate is asked for last because it is what the chip's
    // input rate is set from.
    EXPECT_EQ(TakeCalls(),
              (Calls{"setMode(1,0x2)", "setAudioRoute(1,0x2001,0x2001)", "getAudioSampleRate(1)"}));
    EXPECT_EQ(setters.Calls(), (std::vector<SetterCall>{{S::kAudioInputRate, 1, 2}}));
    EXPECT_TRUE(TunerIsRadio(device.get(), 1));

    // A refused route puts the tuner back in TV mode.
    fakes.answers["setAudioRoute"] = 0;
    // By now the fake setMode has already stored radio mode, so finding TV in the record
    // afterwards proves that the mode was actively set back and not merely left alone.
    EXPECT_EQ(analog::TunerModeSet(Target(0), fm), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(tuner->tuners[0].mode, KSPROPERTY_TUNER_MODE_TV);
    KSPROPERTY_TUNER_MODE_S other{};
    other.Mode = 3;
    EXPECT_EQ(analog::TunerModeSet(Target(0), other), STATUS_UNSUCCESSFUL);
}

TEST_F(AnalogTest, StandardSetGoesToChipTunerAndDecoderAndIsUndoneOnRefusal) {
    KSPROPERTY_TUNER_STANDARD_S palB{};
    palB.Standard = kPalB;
    // Stopped: the chip stream gets code 5.
    EXPECT_EQ(analog::TunerStandardSet(Target(0), palB), STATUS_SUCCESS);
    EXPECT_EQ(setters.Calls(), (std::vector<SetterCall>{{S::kVideoStandard, 0, 5}}));
    EXPECT_EQ(TakeCalls(), (Calls{"tunerSetStandard(0,0x10)", "setVideoStandard(0,0x10)"}));
    EXPECT_EQ(device->videoStandard[0], kPalB);

    // Running with NTSC_M: a change of line system is refused before anything is touched.
    setters.Clear();
    // Whether the stream runs is taken from the device's state here, whereas the capture filter's
    // standard set gets it from the target's running flag.
    device->streams[1].encoderState = kPinRunning;
    EXPECT_EQ(analog::TunerStandardSet(Target(1), palB), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(TakeCalls().empty());
    KSPROPERTY_TUNER_STANDARD_S ntscJ{};
    ntscJ.Standard = kNtscMJ;
    EXPECT_EQ(analog::TunerStandardSet(Target(1), ntscJ), STATUS_SUCCESS);
    EXPECT_TRUE(setters.Calls().empty()) << "a running stream keeps its chip standard";
    TakeCalls();

    // The decoder refuses: tuner and chip stream are set back.
    fakes.answers["setVideoStandard"] = 0;
    KSPROPERTY_TUNER_STANDARD_S ntsc{};
    ntsc.Standard = kNtscM;
    EXPECT_EQ(analog::TunerStandardSet(Target(0), ntsc), STATUS_UNSUCCESSFUL);
    // The undo goes to the tuner only: the decoder refused the new standard and so still has the
    // old one. The chip stream shows the same pair, code 3 for the attempt and code 5 to return to
    // PAL_B.
    EXPECT_EQ(TakeCalls(),
              (Calls{"tunerSetStandard(0,0x1)", "setVideoStandard(0,0x1)", "tunerSetStandard(0,0x10)"}));
    EXPECT_EQ(setters.Calls(),
              (std::vector<SetterCall>{{S::kVideoStandard, 0, 3}, {S::kVideoStandard, 0, 5}}));
    EXPECT_EQ(device->videoStandard[0], kPalB);

    // A standard outside the mode's list.
    KSPROPERTY_TUNER_STANDARD_S pal{};
    pal.Standard = 0x100;
    EXPECT_EQ(analog::TunerStandardSet(Target(0), pal), STATUS_UNSUCCESSFUL);
}

TEST_F(AnalogTest, StatusCapsModeCapsAndInput) {
    struct Case {
        ULONG mode;
        ULONG signal;
        LONG offset;
        // The offset to be reported, as a ULONG: the module's 2 becomes 1, and its -2 becomes -1,
        // which reads 0xFFFFFFFF. Without a signal or in radio mode it is 0 and the offset slot is
        // not called at all.
        ULONG pll;
        Calls calls;
    };
    const Case cases[] = {
        {KSPROPERTY_TUNER_MODE_TV, 0, 2, 0, {"getLock(0)"}},
        {KSPROPERTY_TUNER_MODE_TV, 1, 2, 1, {"getLock(0)", "getPllOffset(0)"}},
        {KSPROPERTY_TUNER_MODE_TV, 1, -2, 0xFFFFFFFF, {"getLock(0)", "getPllOffset(0)"}},
        {KSPROPERTY_TUNER_MODE_FM_RADIO, 1, 2, 0, {"getLock(0)"}},
    };
    for (const Case& c : cases) {
        tuner->tuners[0].mode = c.mode;
        fakes.signal = c.signal;
        fakes.pllOffset = c.offset;
        KSPROPERTY_TUNER_STATUS_S status{};
        EXPECT_EQ(analog::TunerStatusGet(Target(0), &status), STATUS_SUCCESS);
        EXPECT_EQ(status.CurrentFrequency, 55250000u);
        EXPECT_EQ(status.SignalStrength, c.signal);
        EXPECT_EQ(status.PLLOffset, c.pll);
        EXPECT_EQ(TakeCalls(), c.calls);
    }
    tuner->tuners[0].mode = KSPROPERTY_TUNER_MODE_TV;
    // The lock state is essential to the status: if it cannot be read, the whole request fails and
    // is not answered with a signal strength of 0.
    fakes.answers["getLock"] = 0;
    KSPROPERTY_TUNER_STATUS_S status{};
    EXPECT_EQ(analog::TunerStatusGet(Target(0), &status), STATUS_UNSUCCESSFUL);

    KSFILTER filter{};
    filter.Descriptor = &TunerFilter2;
    KSPROPERTY_TUNER_CAPS_S caps{};
    EXPECT_EQ(analog::TunerCapsGet(Target(1, &filter), &caps), STATUS_SUCCESS);
    EXPECT_EQ(caps.ModesSupported, 3u);
    // Mediums count channels from 1, so target index 1 gets those of channel 2. The radio medium
    // stays all zero although radio mode is among the supported modes.
    EXPECT_EQ(caps.VideoMedium.Set, ChannelMediumGuid(2, kLinkTunerVideo));
    EXPECT_EQ(caps.TVAudioMedium.Set, ChannelMediumGuid(2, kLinkTunerAudio));
    EXPECT_EQ(caps.RadioAudioMedium.Set, GUID{});

    // The radio entry becomes a second TV entry with a maximum of 1, which makes two things
    // visible: among duplicates the last one wins, and a mode with no entry left is refused.
    tuner->tuners[0].modeCaps[1] = kTvCaps;
    tuner->tuners[0].modeCaps[1].maxFrequency = 1;
    KSPROPERTY_TUNER_MODE_CAPS_S modeCaps{};
    EXPECT_EQ(analog::TunerModeCapsGet(Target(0), KSPROPERTY_TUNER_MODE_TV, &modeCaps), STATUS_SUCCESS);
    EXPECT_EQ(modeCaps.MaxFrequency, 1u) << "the last entry of the mode";
    EXPECT_EQ(analog::TunerModeCapsGet(Target(0), KSPROPERTY_TUNER_MODE_FM_RADIO, &modeCaps),
              STATUS_UNSUCCESSFUL);

    // The zeroed request names input 0, the one input that is accepted.
    KSPROPERTY_TUNER_INPUT_S input{};
    EXPECT_EQ(analog::TunerInputSet(Target(0), input), STATUS_SUCCESS);
    input.InputIndex = 1;
    EXPECT_EQ(analog::TunerInputSet(Target(0), input), STATUS_UNSUCCESSFUL);
}

// ---- TV audio

TEST_F(AnalogTest, TvAudioModesMapBothWays) {
    constexpr ULONG A = KS_TVAUDIO_MODE_LANG_A, B = KS_TVAUDIO_MODE_LANG_B, C = KS_TVAUDIO_MODE_LANG_C,
                    M = KS_TVAUDIO_MODE_MONO, St = KS_TVAUDIO_MODE_STEREO;
    // Rules behind the rows: with a language, mono beats stereo (A, M and St give 0x21), but
    // without one stereo beats mono (M and St give 0x40). A beats B, and B gives 0x24 with or
    // without stereo. A request with no known bit gives 0.
    const std::pair<ULONG, ULONG> toDecoder[] = {{A | M, 0x21}, {A | St, 0x41}, {A, 0x01}, {A | M | St, 0x21},
                                                 {C | M, 0x22}, {C | St, 0x42}, {C, 0x02}, {B | St, 0x24},
                                                 {B, 0x24},     {St, 0x40},     {M, 0x20}, {M | St, 0x40},
                                                 {A | B, 0x01}, {0, 0},         {0x80, 0}};
    for (auto [ks, code] : toDecoder) {
        EXPECT_EQ(analog::TvAudioModeToDecoder(ks), code) << std::hex << ks;
    }
    // The way back is not an exact inverse. A language without a sound bit reads as mono, so A
    // goes out as 0x01 and returns as A with M; likewise B with St returns as B with M. When both
    // low bits are set, C wins.
    const std::pair<ULONG, ULONG> fromDecoder[] = {
        {0x41, A | St}, {0x21, A | M}, {0x01, A | M}, {0x42, C | St}, {0x03, C | M},
        {0x24, B | M},  {0x40, St},    {0x20, M},     {0x00, 0},      {0x08, 0}};
    for (auto [code, ks] : fromDecoder) {
        EXPECT_EQ(analog::TvAudioModeFromDecoder(code), ks) << std::hex << code;
    }
}

TEST_F(AnalogTest, TvAudioSetsAddressTheDecoderByFilterIndex) {
    // The mapping sends every filter to decoder channel 0 while the target has index 1. Since the
    // two differ, the 1 in the expected setAudioMode call shows that TV audio goes by the filter
    // index.
    decoder->slots.mapChannel = [](DecoderModule*, ULONG, ULONG* channel) {
        *channel = 0;
        return ULONG{1};
    };
    AnalogTarget t = Target(1);
    t.channel = 0;
    KSPROPERTY_TVAUDIO_S mode{};
    mode.Mode = KS_TVAUDIO_MODE_LANG_A | KS_TVAUDIO_MODE_STEREO;
    EXPECT_EQ(analog::TvAudioModeSet(t, &mode), STATUS_SUCCESS);
    EXPECT_EQ(mode.Mode, KS_TVAUDIO_MODE_LANG_A | KS_TVAUDIO_MODE_STEREO);
    EXPECT_EQ(TakeCalls(), (Calls{"setAudioMode(1,0x41)"}));
    fakes.answers["setAudioMode"] = 0;
    EXPECT_EQ(analog::TvAudioModeSet(t, &mode), STATUS_UNSUCCESSFUL);
    mode.Mode = 0;
    EXPECT_EQ(analog::TvAudioModeSet(t, &mode), STATUS_UNSUCCESSFUL);

    KSPROPERTY_TVAUDIO_S out{};
    EXPECT_EQ(analog::TvAudioModeGet(t, &out), STATUS_SUCCESS);
    EXPECT_EQ(out.Mode, KS_TVAUDIO_MODE_LANG_A | KS_TVAUDIO_MODE_STEREO);
    fakes.audioMode = 0x08;
    out.Mode = 0xDEAD;
    EXPECT_EQ(analog::TvAudioModeGet(t, &out), STATUS_UNSUCCESSFUL) << "a word that names no mode";

    // 0x47 splits into 0x40 for stereo and 0x04, 0x02 and 0x01 for languages B, C and A. Bit 0x20
    // is missing, so mono must not be reported.
    fakes.audioModes = 0x47;
    EXPECT_EQ(analog::TvAudioModesGet(t, &out), STATUS_SUCCESS);
    EXPECT_EQ(out.Mode, KS_TVAUDIO_MODE_LANG_A | KS_TVAUDIO_MODE_LANG_B | KS_TVAUDIO_MODE_LANG_C |
                            KS_TVAUDIO_MODE_STEREO);
    fakes.answers["getAudioModes"] = 0;
    EXPECT_EQ(analog::TvAudioModesGet(t, &out), STATUS_UNSUCCESSFUL);

    KSFILTER filter{};
    filter.Descriptor = &TvAudioFilter2;
    t.filter = &filter;
    KSPROPERTY_TVAUDIO_CAPS_S caps{};
    EXPECT_EQ(analog::TvAudioCapsGet(t, &caps), STATUS_SUCCESS);
    // The fake's 0x67 translated bit by bit: 0x01 becomes language A (0x10), 0x02 C (0x40), 0x04 B
    // (0x20), 0x20 mono (0x01) and 0x40 stereo (0x02), together 0x73.
    EXPECT_EQ(caps.Capabilities, 0x73u);
    EXPECT_EQ(caps.InputMedium.Set, ChannelMediumGuid(2, kLinkTunerAudio));
    EXPECT_EQ(caps.OutputMedium.Set, ChannelMediumGuid(2, kLinkTvAudioOut));
    device->decoder = nullptr;
    EXPECT_EQ(analog::TvAudioCapsGet(t, &caps), STATUS_UNSUCCESSFUL);
}

// ---- Crossbar

class CrossbarTest : public AnalogTest {
  protected:
    // Starts over with an empty context, so routes from an earlier call in the same test are gone;
    // the device pointer has to be set again for that reason. A failed ASSERT leaves only this
    // helper, not the test that called it.
    void Use(ULONG boardType, const KSFILTER_DESCRIPTOR& descriptor) {
        context = {};
        ASSERT_TRUE(CrossbarContextInit(&context, boardType));
        context.device = device.get();
        filter.Descriptor = &descriptor;
        filter.Context = &context;
    }
    // The output is preset to 0xAA, which is neither 0 nor 1, so a request that returns without
    // writing it is noticed.
    NTSTATUS Route(ULONG input, ULONG output) {
        canRoute = 0xAA;
        return analog::CrossbarRouteSet(Target(0, &filter), input, output, &canRoute);
    }
    ULONG Routed(ULONG output) {
        ULONG input = 0;
        EXPECT_EQ(analog::CrossbarRouteGet(Target(0, &filter), output, &input), STATUS_SUCCESS);
        return input;
    }

    CrossbarContext context{};
    KSFILTER filter{};
    ULONG canRoute = 0;
};

TEST_F(CrossbarTest, RoutesReachTheDecoderAndAreStoredOnlyWhenTaken) {
    Use(1, CrossbarFilter1SevenPin);
    // Line audio: route kind 6, audio input 4, the audio standard set up, the input rate sent.
    EXPECT_EQ(Route(4, 1), STATUS_SUCCESS);
    EXPECT_EQ(canRoute, 1u);
    EXPECT_EQ(TakeCalls(), (Calls{"setAudioRoute(0,0x2002,0x2001)", "getAudioSampleRate(0)"}));
    // Taking the line route ends the hold on the audio standard that the fixture switched on; the
    // refused route further down must leave it on.
    EXPECT_EQ(decoder->channels[0].holdAudioStandard, 0);
    EXPECT_EQ(setters.Calls(), (std::vector<SetterCall>{{S::kAudioInputRate, 0, 1}}));
    EXPECT_EQ(Routed(1), 4u);
    EXPECT_EQ(device->inputKinds[0].audio, kAudioKindLine);
    // Input 5 does not exist on the 7-pin crossbar: success, nothing routed.
    EXPECT_EQ(Route(5, 1), STATUS_SUCCESS);
    EXPECT_EQ(canRoute, 0u);
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_EQ(Routed(1), 4u);

    // The video output is routed on its own: this call reaches only the video slot, and the audio
    // route stored above stays at input 4.
    EXPECT_EQ(Route(2, 0), STATUS_SUCCESS);
    EXPECT_EQ(TakeCalls(), (Calls{"setVideoInput(0,0x1003)"}));
    EXPECT_EQ(device->inputKinds[0].video, kVideoKindSVideo);
    EXPECT_EQ(Routed(0), 2u);

    // Refusals: the decoder keeps its routing, and so do the context and the route kinds.
    fakes.answers["setVideoInput"] = 0;
    fakes.answers["setAudioRoute"] = 0;
    // Set back to 1 because the route taken earlier cleared it; otherwise the check after the
    // refusals could not tell kept from cleared.
    decoder->channels[0].holdAudioStandard = 1;
    EXPECT_EQ(Route(1, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(canRoute, 0u);
    EXPECT_EQ(Route(3, 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Routed(0), 2u);
    EXPECT_EQ(Routed(1), 4u);
    EXPECT_EQ(device->inputKinds[0].video, kVideoKindSVideo);
    EXPECT_EQ(device->inputKinds[0].audio, kAudioKindLine);
    EXPECT_EQ(decoder->channels[0].holdAudioStandard, 1);

    // Mute, and a video input to the audio output.
    EXPECT_EQ(Route(kCrossbarMuted, 1), STATUS_SUCCESS);
    EXPECT_EQ(canRoute, 1u);
    EXPECT_EQ(Routed(1), kCrossbarMuted);
    TakeCalls();
    // An input of the wrong kind is not an error: the status is success, canRoute is 0 and the
    // decoder is not called.
    EXPECT_EQ(Route(0, 1), STATUS_SUCCESS);
    EXPECT_EQ(canRoute, 0u);
    EXPECT_TRUE(TakeCalls().empty());
    ULONG input = 0;
    EXPECT_EQ(analog::CrossbarRouteGet(Target(0, &filter), 2, &input), STATUS_UNSUCCESSFUL);
}

TEST_F(CrossbarTest, TenPinInputsWithoutDecoderInputAreNeverRouted) {
    Use(2, CrossbarFilter1TenPin);
    // For these inputs the query and the set differ: asking succeeds with the answer 0, while
    // routing fails. Neither calls the decoder, and the stored route stays on input 0 with the
    // tuner as its kind.
    for (ULONG input : {3u, 4u}) {
        ULONG can = 0xAA;
        EXPECT_EQ(analog::CrossbarCanRouteGet(Target(0, &filter), input, 0, &can), STATUS_SUCCESS);
        EXPECT_EQ(can, 0u);
        EXPECT_EQ(Route(input, 0), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(canRoute, 0u);
        EXPECT_EQ(Routed(0), 0u);
        EXPECT_EQ(device->inputKinds[0].video, kVideoKindTuner);
    }
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_EQ(Route(6, 1), STATUS_SUCCESS);
    EXPECT_EQ(Routed(1), 6u);
}

TEST_F(CrossbarTest, CanRouteAsksTheDecoderForPairsThatFit) {
    Use(1, CrossbarFilter1SevenPin);
    struct Case {
        ULONG input, output;
        NTSTATUS status;
        ULONG can;
        Calls calls;
    };
    // Muting is offered for the audio output 1 only. Pairs that mix audio and video, and pins that
    // do not exist such as input 5 or output 2, get the answer 0 from the crossbar itself, which
    // is why their call lists are empty.
    const Case cases[] = {
        {kCrossbarMuted, 1, STATUS_SUCCESS, 1, {}},
        {kCrossbarMuted, 0, STATUS_SUCCESS, 0, {}},
        {0, 0, STATUS_SUCCESS, 1, {"canRouteVideo(0,0x1001)"}},
        {2, 0, STATUS_SUCCESS, 1, {"canRouteVideo(0,0x1003)"}},
        {3, 1, STATUS_SUCCESS, 1, {"canRouteAudio(0,0x2001)"}},
        {4, 1, STATUS_SUCCESS, 1, {"canRouteAudio(0,0x2002)"}},
        {1, 1, STATUS_SUCCESS, 0, {}},
        {3, 0, STATUS_SUCCESS, 0, {}},
        {5, 1, STATUS_SUCCESS, 0, {}},
        {0, 2, STATUS_SUCCESS, 0, {}},
    };
    for (const Case& c : cases) {
        ULONG can = 0xAA;
        EXPECT_EQ(analog::CrossbarCanRouteGet(Target(0, &filter), c.input, c.output, &can), c.status)
            << c.input << "->" << c.output;
        EXPECT_EQ(can, c.can) << c.input << "->" << c.output;
        EXPECT_EQ(TakeCalls(), c.calls);
    }
    // A decoder that cannot answer turns the query into a failure, unlike a pair that merely does
    // not fit; the output is still written as 0.
    fakes.answers["canRouteVideo"] = 0;
    ULONG can = 0xAA;
    EXPECT_EQ(analog::CrossbarCanRouteGet(Target(0, &filter), 0, 0, &can), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(can, 0u);
    device->decoder = nullptr;
    EXPECT_EQ(analog::CrossbarCanRouteGet(Target(0, &filter), 0, 0, &can), STATUS_UNSUCCESSFUL);
}

TEST_F(CrossbarTest, PinInformationOfBothVariants) {
    Use(2, CrossbarFilter1TenPin);
    KSPROPERTY_CROSSBAR_PININFO_S info{};
    EXPECT_EQ(analog::CrossbarPinInfoGet(Target(0, &filter), KSPIN_DATAFLOW_OUT, 1, &info), STATUS_SUCCESS);
    // Pins are numbered with the inputs first: the ten-pin variant has 8, so output 1 has index 8
    // + 1 = 9. On the seven-pin variant below, output 0 has index 5 + 0 = 5.
    EXPECT_EQ(info.Index, 9u);
    EXPECT_EQ(info.Direction, KSPIN_DATAFLOW_OUT);
    EXPECT_EQ(info.PinType, static_cast<ULONG>(KS_PhysConn_Audio_AudioDecoder));
    EXPECT_EQ(info.RelatedPinIndex, 0u);
    EXPECT_EQ(info.Medium.Set, ChannelMediumGuid(1, kLinkCrossbarAudioOut));
    EXPECT_EQ(analog::CrossbarPinInfoGet(Target(0, &filter), KSPIN_DATAFLOW_IN, 7, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.PinType, static_cast<ULONG>(KS_PhysConn_Audio_Line));
    // An audio pin names its video partner: line audio at input 7 belongs to video input 4 here,
    // and at input 4 to video input 2 on the seven-pin variant.
    EXPECT_EQ(info.RelatedPinIndex, 4u);
    EXPECT_EQ(info.Direction, KSPIN_DATAFLOW_IN);
    EXPECT_EQ(analog::CrossbarPinInfoGet(Target(0, &filter), KSPIN_DATAFLOW_IN, 8, &info),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(analog::CrossbarPinInfoGet(Target(0, &filter), KSPIN_DATAFLOW_OUT, 2, &info),
              STATUS_UNSUCCESSFUL);
    // 3 is neither of the two data-flow directions, so it is refused even though pin 0 exists both
    // ways.
    EXPECT_EQ(analog::CrossbarPinInfoGet(Target(0, &filter), 3, 0, &info), STATUS_UNSUCCESSFUL);

    Use(1, CrossbarFilter2);
    EXPECT_EQ(analog::CrossbarPinInfoGet(Target(1, &filter), KSPIN_DATAFLOW_IN, 4, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.PinType, static_cast<ULONG>(KS_PhysConn_Audio_Line));
    EXPECT_EQ(info.RelatedPinIndex, 2u);
    EXPECT_EQ(analog::CrossbarPinInfoGet(Target(1, &filter), KSPIN_DATAFLOW_OUT, 0, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.Index, 5u);
    EXPECT_EQ(info.Medium.Set, ChannelMediumGuid(2, kLinkCrossbarVideoOut));
    EXPECT_EQ(analog::CrossbarPinInfoGet(Target(1, &filter), KSPIN_DATAFLOW_IN, 5, &info),
              STATUS_UNSUCCESSFUL);
    KSPROPERTY_CROSSBAR_CAPS_S caps{};
    EXPECT_EQ(analog::CrossbarCapsGet(Target(1, &filter), &caps), STATUS_SUCCESS);
    EXPECT_EQ(caps.NumberOfInputs, 5u);
    EXPECT_EQ(caps.NumberOfOutputs, 2u);
    CrossbarContext unknown{};
    EXPECT_FALSE(CrossbarContextInit(&unknown, 3));
}

// The route Set waits for the card to be back at D0, at most five seconds of the clock and not at all once
// its removal has begun.
TEST_F(CrossbarTest, RouteSetGivesUpOnACardThatStaysPoweredDown) {
    Use(1, CrossbarFilter1SevenPin);
    KeClearEvent(&chipContext->powerGate);
    // Time is read from the simulated kernel's clock, the one the wait runs on, so the bounds
    // below do not depend on how fast the machine is. The upper bound leaves 200 ms for the last
    // step of the wait.
    const auto start = k.Clock().Now();
    EXPECT_EQ(Route(2, 0), STATUS_DEVICE_NOT_READY);
    const auto waited = k.Clock().Now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(kPowerGateWaitMs));
    EXPECT_LT(waited, std::chrono::milliseconds(kPowerGateWaitMs + 200));
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_EQ(Routed(0), 0u);

    device->removing = 1;
    const auto again = k.Clock().Now();
    EXPECT_EQ(Route(2, 0), STATUS_DEVICE_NOT_READY);
    // Exact equality is intended: with a removal under way the request must return without letting
    // any simulated time pass.
    EXPECT_EQ(k.Clock().Now(), again);
    // With the gate open again, power is no longer the reason for refusing, so this shows that the
    // removal flag counts on its own.
    KeSetEvent(&chipContext->powerGate, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(Route(2, 0), STATUS_DEVICE_NOT_READY) << "a removal under way";
    device->removing = 0;
    EXPECT_EQ(Route(2, 0), STATUS_SUCCESS);
}

// ---- Capture filter: video decoder and proc-amp

TEST_F(AnalogTest, DecoderStandardSetReachesChipTunerAndDecoderAndIsUndoneOnRefusal) {
    AnalogTarget t = Target(0);
    EXPECT_EQ(analog::VideoDecoderStandardSet(t, kNtscM), STATUS_SUCCESS);
    EXPECT_TRUE(TakeCalls().empty()) << "the current standard again touches nothing";
    EXPECT_TRUE(setters.Calls().empty());

    // Running, the change to PAL_B is refused before any call, while NTSC_M_J goes to tuner and
    // decoder but not to the chip stream. Stopped again, PAL_B reaches all three.
    t.running = true;
    EXPECT_EQ(analog::VideoDecoderStandardSet(t, kPalB), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_EQ(analog::VideoDecoderStandardSet(t, kNtscMJ), STATUS_SUCCESS);
    EXPECT_EQ(TakeCalls(), (Calls{"tunerSetStandard(0,0x2)", "setVideoStandard(0,0x2)"}));
    EXPECT_TRUE(setters.Calls().empty());

    t.running = false;
    EXPECT_EQ(analog::VideoDecoderStandardSet(t, kPalB), STATUS_SUCCESS);
    EXPECT_EQ(setters.Calls(), (std::vector<SetterCall>{{S::kVideoStandard, 0, 5}}));
    EXPECT_EQ(TakeCalls(), (Calls{"tunerSetStandard(0,0x10)", "setVideoStandard(0,0x10)"}));
    EXPECT_EQ(device->videoStandard[0], kPalB);

    // A standard the chip cannot code fails while stopped.
    setters.Clear();
    // Standard 0x4 has no chip code, as VideoStandardToChip gives -1 for it. The recording setter
    // is scripted to fail so that the refusal comes from the chip stream.
    setters.failAt = 0;
    EXPECT_EQ(analog::VideoDecoderStandardSet(t, 0x4), STATUS_UNSUCCESSFUL);
    setters.failAt.reset();
    setters.Clear();

    fakes.answers["setVideoStandard"] = 0;
    EXPECT_EQ(analog::VideoDecoderStandardSet(t, kNtscM), STATUS_UNSUCCESSFUL);
    // The log was not emptied after the failed 0x4 request, so this exact list also proves that a
    // refusal by the chip stream comes before the tuner or the decoder is touched.
    EXPECT_EQ(TakeCalls(),
              (Calls{"tunerSetStandard(0,0x1)", "setVideoStandard(0,0x1)", "tunerSetStandard(0,0x10)"}));
    EXPECT_EQ(setters.Calls(),
              (std::vector<SetterCall>{{S::kVideoStandard, 0, 3}, {S::kVideoStandard, 0, 5}}));
    EXPECT_EQ(device->videoStandard[0], kPalB);
}

TEST_F(AnalogTest, StatusReportsNothingForAFailedSlot) {
    KSPROPERTY_VIDEODECODER_STATUS_S status{};
    EXPECT_EQ(analog::VideoDecoderStatusGet(Target(1), &status), STATUS_SUCCESS);
    EXPECT_EQ(status.NumberOfLines, 525u);
    EXPECT_EQ(status.SignalLocked, 1u);
    fakes.answers["getLineCount"] = 0;
    fakes.answers["getLocked"] = 0;
    // The same structure is used again and still holds 525 and 1, so the zeros below must have
    // been written by this request. A failed slot costs only its own field; a missing decoder
    // fails the request.
    EXPECT_EQ(analog::VideoDecoderStatusGet(Target(1), &status), STATUS_SUCCESS);
    EXPECT_EQ(status.NumberOfLines, 0u);
    EXPECT_EQ(status.SignalLocked, 0u);
    device->decoder = nullptr;
    EXPECT_EQ(analog::VideoDecoderStatusGet(Target(1), &status), STATUS_UNSUCCESSFUL);
}

TEST_F(AnalogTest, ProcAmpGetReadsTheFilterIndexAndSetAddressesTheDecoderChannel) {
    AnalogTarget t = Target(1);
    t.channel = 0;  // a board whose channel 2 filter sits on decoder channel 0
    // The value is placed under channel 1 only. Reading it back although the target's channel is 0
    // shows that the get goes by the filter index.
    fakes.procAmp[1][DECODER_PROCAMP_HUE] = -40;
    KSPROPERTY_VIDEOPROCAMP_S out{};
    EXPECT_EQ(analog::ProcAmpGet(t, KSPROPERTY_VIDEOPROCAMP_HUE, &out), STATUS_SUCCESS);
    EXPECT_EQ(out.Value, -40);
    EXPECT_EQ(out.Flags, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);
    EXPECT_EQ(out.Capabilities, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);
    EXPECT_EQ(analog::ProcAmpSet(t, KSPROPERTY_VIDEOPROCAMP_SATURATION, 120), STATUS_SUCCESS);
    // The property ids are translated to the decoder's codes, 0x3 for hue and 0x4 for saturation;
    // 120 is 0x78. The first argument shows the different addressing: 1 for the get, 0 for the
    // set.
    EXPECT_EQ(TakeCalls(), (Calls{"getProcAmp(1,0x3)", "setProcAmp(0,0x4,0x78)"}));
    fakes.answers["setProcAmp"] = 0;
    EXPECT_EQ(analog::ProcAmpSet(t, KSPROPERTY_VIDEOPROCAMP_SATURATION, 120), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(analog::ProcAmpSet(t, 5, 1), STATUS_UNSUCCESSFUL);
    decoder->slots.getProcAmp = nullptr;
    EXPECT_EQ(analog::ProcAmpGet(t, KSPROPERTY_VIDEOPROCAMP_HUE, &out), STATUS_UNSUCCESSFUL);
}

}  // namespace
}  // namespace zq2avs
