// The encoder property sets: every value set on each filter that carries it, stopped and running, with
// accepted, refused and unchanged values against recording setters; the video standard with tuner and
// decoder refusals; set-all-defaults, the all-settings image and the change list with their size protocols;
// and a few sets through the driver's filters and on a running stream of the simulated card.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "driver/chip/stream/stream_object.h"
#include "driver/ks/analog_routes.h"
#include "driver/ks/automation_tables.h"
#include "driver/ks/encoder_property_table.h"
#include "driver/ks/filter_descriptors.h"
#include "driver/ks/guids.h"
#include "driver/ks/property_handlers.h"
#include "driver/ks/stream_glue.h"
#include "driver/ks/tests/driver_fixture.h"
#include "driver/ks/tests/recording_setters.h"
#include "hardware/streams/firmware_streams.h"
#include "platform/ks/ksmedia.h"

namespace zq2avs {
namespace {

using testing::RecordingSetters;
using testing::SetterCall;
using S = StreamSetter;

// These bits serve both as a single filter (the target's filter field) and, OR-ed together, as the
// mask of filters that carry a set. C | E therefore means the capture and the encoder filter both
// accept it.
constexpr UCHAR C = kOnCapture;
constexpr UCHAR E = kOnEncoder;
constexpr UCHAR T = kOnTranscoder;

const char* FilterName(UCHAR filter) {
    return filter == C ? "capture" : filter == E ? "encoder" : "transcoder";
}

// Capture and encoder targets use block 0 here, and the transcoder's block starts at
// kTranscoderIndex. The tests below find that block at encoderParams[4], with stream key 0x104.
ULONG IndexOf(UCHAR filter) {
    return filter == T ? kTranscoderIndex : 0;
}

using Reader = ULONG (*)(DeviceState* s, ULONG index);
// Each macro makes a captureless lambda, which converts to the plain Reader function pointer. ENC
// reads the encoder block, AUD the audio block, and PID the first entry of row i in the named
// table. They read the field directly, so a fault in RowGet can't hide a fault in RowSet.
#define ENC(f) [](DeviceState* s, ULONG i) { return s->encoderParams[i].f; }
#define AUD(f) [](DeviceState* s, ULONG i) { return s->transcoderParams[i].f; }
#define PID(f) [](DeviceState* s, ULONG i) { return s->pidTables->f[i][0]; }

// What each value set must do, written from the sets' published behaviour.
struct SetCase {
    // Looked up with FindRow, so it must match the row's own name exactly.
    const char* name;
    // Compared for equality with the row's mask, so a row that gains or loses a filter fails even
    // if its values still work.
    UCHAR filters;
    Reader stored;
    ULONG value;      // accepted, differs from the default
    ULONG storedAs;   // what the field then holds
    ULONG chipValue;  // what a running stream's setter gets
    // Left empty where no refused value is tried; the refusal step is then skipped.
    std::optional<ULONG> refused;
    // kNone means no setter call is expected, even on a running stream.
    S setter;
    // True when setting the same value again must end before the setter. False means a running
    // stream gets the call a second time.
    bool noChangeCheck;
    // The GUID an accepted set puts in the block's change list. Null means the list must stay
    // empty, as for the PID and timestamp mode sets.
    const GUID* appends;
    // Selects transcoderParams instead of encoderParams for the change list, and 0x200 instead of
    // 0x100 as the base of the expected stream key.
    bool audioBlock = false;
};

// In most rows value, storedAs and chipValue agree; two rows show the translations.
// ENCAPIPARAM_BITRATE_MODE takes 0, stores 0 and hands the chip 4. KSPROPSETID_Zq2VideoStreamType
// takes 1 and both stores and sends 2. Accepted values need not lie below the refused one: the
// audio stream type takes 4 but refuses 3, and GopN takes 512 but refuses 100.
const SetCase kSetCases[] = {
    {"ENCAPIPARAM_BITRATE",
     E | T,
     ENC(bitrate),
     4000000,
     4000000,
     4000000,
     {},
     S::kBitrate,
     false,
     &ENCAPIPARAM_BITRATE},
    {"ENCAPIPARAM_PEAK_BITRATE",
     E | T,
     ENC(peakBitrate),
     12000000,
     12000000,
     12000000,
     {},
     S::kPeakBitrate,
     false,
     &ENCAPIPARAM_PEAK_BITRATE},
    {"ENCAPIPARAM_BITRATE_MODE", E | T, ENC(bitrateMode), 0, 0, 4, 3, S::kBitrateMode, false,
     &ENCAPIPARAM_BITRATE_MODE},
    {"KSPROPSETID_Zq2Bitrate",
     E,
     ENC(bitrate),
     3000000,
     3000000,
     3000000,
     {},
     S::kBitrate,
     false,
     &KSPROPSETID_Zq2Bitrate},
    {"KSPROPSETID_Zq2PeakBitrate",
     E,
     ENC(peakBitrate),
     0,
     0,
     0,
     {},
     S::kPeakBitrate,
     false,
     &KSPROPSETID_Zq2PeakBitrate},
    {"KSPROPSETID_Zq2BitrateMode", E, ENC(bitrateMode), 2, 2, 2, 3, S::kBitrateMode, false,
     &KSPROPSETID_Zq2BitrateMode},
    {"KSPROPSETID_Zq2VideoStreamType", E, ENC(bitrateMode), 1, 2, 2, 6, S::kBitrateMode, true,
     &KSPROPSETID_Zq2VideoStreamType},
    {"KSPROPSETID_Zq2FrameRateCode", E | T, ENC(frameRateCode), 4, 4, 4, 15, S::kFrameRate, true,
     &KSPROPSETID_Zq2FrameRateCode},
    {"KSPROPSETID_Zq2VideoWidth", E | T, ENC(width), 352, 352, 352, 1921, S::kWidth, true,
     &KSPROPSETID_Zq2VideoWidth},
    {"KSPROPSETID_Zq2VideoHeight", E | T, ENC(height), 576, 576, 576, 59, S::kHeight, true,
     &KSPROPSETID_Zq2VideoHeight},
    {"KSPROPSETID_Zq2GopN", E, ENC(gopN), 512, 512, 512, 100, S::kGopN, true, &KSPROPSETID_Zq2GopN},
    {"KSPROPSETID_Zq2GopM", E, ENC(gopM), 2, 2, 2, 5, S::kGopM, true, &KSPROPSETID_Zq2GopM},
    {"KSPROPSETID_Zq2Mpeg4Profile", E, ENC(mpeg4Profile), 2, 2, 2, 3, S::kMpeg4Profile, true,
     &KSPROPSETID_Zq2Mpeg4Profile},
    {"KSPROPSETID_Zq2AspectRatio", E, ENC(aspectRatio), 3, 3, 3, 5, S::kAspectRatio, true,
     &KSPROPSETID_Zq2AspectRatio},
    {"KSPROPSETID_Zq2NoiseFilter", E, ENC(noiseFilter), 2, 2, 2, 4, S::kNoiseFilter, true,
     &KSPROPSETID_Zq2NoiseFilter},
    {"KSPROPSETID_Zq2Tbc", C | E, ENC(tbc), 0, 0, 0, 3, S::kTbc, true, &KSPROPSETID_Zq2Tbc},
    {"KSPROPSETID_Zq2CombFilter3D", E, ENC(combFilter3D), 1, 1, 1, 3, S::kCombFilter3D, true,
     &KSPROPSETID_Zq2CombFilter3D},
    {"KSPROPSETID_Zq2NoInverseTelecine", C | E, ENC(noInverseTelecine), 2, 2, 2, 3,
     S::kDisableInverseTelecine, true, &KSPROPSETID_Zq2NoInverseTelecine},
    {"KSPROPSETID_Zq2TopFieldFirst", C | E | T, ENC(topFieldFirst), 0, 0, 0, 3, S::kTopFieldFirst, true,
     &KSPROPSETID_Zq2TopFieldFirst},
    {"KSPROPSETID_Zq2EncoderOptionA", E, ENC(encoderOptionA), 1, 1, 1, 3, S::kEncoderOptionA, true,
     &KSPROPSETID_Zq2EncoderOptionA},
    {"KSPROPSETID_Zq2EncoderOptionB", E, ENC(encoderOptionB), 2, 2, 2, 3, S::kNone, true,
     &KSPROPSETID_Zq2EncoderOptionB},
    {"KSPROPSETID_Zq2PsStandard", E | T, ENC(psStandard), 2, 2, 2, 7, S::kPsFormat, true,
     &KSPROPSETID_Zq2PsStandard},
    {"KSPROPSETID_Zq2AudioStreamType", E | T, AUD(audioStreamType), 4, 4, 4, 3, S::kAudioFormat, true,
     &KSPROPSETID_Zq2AudioStreamType, true},
    {"KSPROPSETID_Zq2AudioAuxValue",
     T,
     AUD(audioAuxValue),
     8,
     8,
     8,
     {},
     S::kNone,
     true,
     &KSPROPSETID_Zq2AudioAuxValue,
     true},
    {"KSPROPSETID_Zq2AudioBitrate",
     E | T,
     AUD(audioBitrate),
     320000,
     320000,
     320000,
     {},
     S::kAudioBitrate,
     true,
     &KSPROPSETID_Zq2AudioBitrate,
     true},
    {"KSPROPSETID_Zq2AudioSampleRate", E | T, AUD(audioSampleRate), 2, 2, 2, 3, S::kAudioSampleRate, true,
     &KSPROPSETID_Zq2AudioSampleRate, true},
    {"KSPROPSETID_Zq2AudioInputSampleRate", E | T, AUD(audioInputSampleRate), 0, 0, 0, 3, S::kAudioInputRate,
     true, &KSPROPSETID_Zq2AudioInputSampleRate, true},
    {"KSPROPSETID_Zq2AudioChannelMode", E, AUD(audioChannelMode), 3, 3, 3, 4, S::kAudioChannelMode, true,
     &KSPROPSETID_Zq2AudioChannelMode, true},
    {"KSPROPSETID_Zq2Pid0", T, PID(audioPidIn), 0x31, 0x31, 0, {}, S::kNone, false, nullptr},
    {"KSPROPSETID_Zq2Pid1", T, PID(audioPidOut), 0x32, 0x32, 0, {}, S::kNone, false, nullptr},
    {"KSPROPSETID_Zq2Pid2", T, PID(videoPidIn), 0x33, 0x33, 0, {}, S::kNone, false, nullptr},
    {"KSPROPSETID_Zq2Pid3", T, PID(videoPidOut), 0x34, 0x34, 0, {}, S::kNone, false, nullptr},
    {"KSPROPSETID_Zq2TimestampMode",
     T,
     [](DeviceState* s, ULONG i) { return s->pidTables->timestampMode[i]; },
     2,
     2,
     0,
     {},
     S::kNone,
     false,
     nullptr},
};

#undef ENC
#undef AUD
#undef PID

// Starts a card and puts recording setters in place of the chip's, so that a test can compare the
// calls a property set makes with what it leaves in the parameter blocks. Tests that run several
// cases on one card call Restore between them.
class EncoderPropertiesTest : public testing::CardTest {
  protected:
    // The recorder goes into the store before the snapshot is copied, so Restore keeps it
    // installed. A snapshot taken first would bring the earlier setters back at the first Restore.
    // The two key ranges differ so that a recorded call shows which kind of block, and which
    // index, it came from.
    void SetUp() override {
        StartCard();
        state->encoderStore->setters = &setters;
        for (ULONG i = 0; i < kParamBlocks; ++i) {
            state->encoderParams[i].streamKey = 0x100 + i;
            state->transcoderParams[i].streamKey = 0x200 + i;
        }
        savedStore_ = std::make_unique<EncoderStore>(*state->encoderStore);
        savedPids_ = std::make_unique<PidTables>(*state->pidTables);
    }
    // Every block back as it was after start, with empty change lists.
    void Restore() {
        *state->encoderStore = *savedStore_;
        *state->pidTables = *savedPids_;
        // The snapshot itself can hold change list entries left by the start, so copying it back
        // is not enough; the counts have to be zeroed afterwards.
        for (ULONG i = 0; i < kParamBlocks; ++i) {
            state->encoderParams[i].changeCount = 0;
            state->transcoderParams[i].changeCount = 0;
        }
        // The recorder's state is reset too, so calls, the running flag and a planned failure
        // don't leak from one case into the next.
        setters.Clear();
        setters.chipRunning = false;
        setters.failAt.reset();
    }
    // The running flag here tells the property code what to do, while setters.chipRunning tells
    // the recorder how to answer. The two are independent, and a test of a running stream has to
    // set both.
    PropertyTarget Target(UCHAR filter, bool running) { return {state, IndexOf(filter), filter, running}; }
    template <class Block>
    static std::vector<GUID> List(const Block& b) {
        // Copies the first changeCount entries. What lies beyond the count is left over and means
        // nothing, since clearing a list here just zeroes the count.
        return {b.changeList, b.changeList + b.changeCount};
    }
    std::vector<GUID> ListOf(const SetCase& c, ULONG index) {
        return c.audioBlock ? List(state->transcoderParams[index]) : List(state->encoderParams[index]);
    }

    RecordingSetters setters;

  private:
    std::unique_ptr<EncoderStore> savedStore_;
    std::unique_ptr<PidTables> savedPids_;
};

// Runs each case on each filter in its mask, once stopped and once running. Each round goes
// through a refused value, an accepted one, a read back and the same value again, and checks the
// status, the recorded calls, the stored field and the change list together.
TEST_F(EncoderPropertiesTest, EveryValueSetOnEachFilterStoppedAndRunning) {
    for (const SetCase& c : kSetCases) {
        // A missing row ends the whole test, because the code below dereferences the pointer.
        const ValueSetRow* row = FindRow(c.name);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->filters, c.filters) << c.name;
        for (UCHAR filter : {C, E, T}) {
            if (!(c.filters & filter)) {
                continue;
            }
            for (bool running : {false, true}) {
                SCOPED_TRACE(::testing::Message() << c.name << " on the " << FilterName(filter) << " filter, "
                                                  << (running ? "running" : "stopped"));
                // Without this the second round would find the value already stored, and a set
                // with a no-change check would end early without a call.
                Restore();
                setters.chipRunning = running;
                const PropertyTarget t = Target(filter, running);
                const ULONG index = t.index;
                // For example, an audio set on the transcoder must call with 0x200 + 4 = 0x204,
                // and an encoder set on the capture filter with 0x100.
                const ULONG key = (c.audioBlock ? 0x200 : 0x100) + index;
                const ULONG before = c.stored(state, index);
                const bool calls = running && c.setter != S::kNone;
                // Some setters are refused while the chip runs. Setting Tbc to 0 succeeds on a
                // stopped stream, but on a running one it reaches the setter, fails and leaves the
                // old value. Without a setter call there is nothing to refuse, so the set takes.
                const bool takes = !calls || !testing::ChipRefusesWhileRunning(c.setter);

                // A refused value changes nothing and reaches no setter.
                if (c.refused) {
                    // Expected both stopped and running: the value is turned down before any
                    // setter is asked, so the chip's state plays no part.
                    EXPECT_EQ(RowSet(*row, t, &*c.refused), STATUS_UNSUCCESSFUL);
                    EXPECT_EQ(c.stored(state, index), before);
                    EXPECT_TRUE(setters.Calls().empty());
                    EXPECT_TRUE(ListOf(c, index).empty());
                }
                // An accepted value: the running chip gets it first; the store follows the chip's answer.
                EXPECT_EQ(RowSet(*row, t, &c.value), takes ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
                if (calls) {
                    // The call is recorded even when the setter then refuses, so this holds for
                    // refused changes too. It must be exactly one call, with the translated value:
                    // 4 for a bit-rate mode of 0.
                    EXPECT_EQ(setters.Calls(), (std::vector<SetterCall>{{c.setter, key, c.chipValue}}));
                } else {
                    EXPECT_TRUE(setters.Calls().empty());
                }
                EXPECT_EQ(c.stored(state, index), takes ? c.storedAs : before);
                const std::vector<GUID> appended =
                    takes && c.appends ? std::vector<GUID>{*c.appends} : std::vector<GUID>{};
                // A change the chip refused must not be listed, or a client would be told of a
                // change that did not happen.
                EXPECT_EQ(ListOf(c, index), appended);
                // After a refusal there is no new value to read back or repeat.
                if (!takes) {
                    continue;
                }
                // Starts at a value no case stores, so a get that succeeds without writing
                // anything is caught.
                ULONG got = 0xFFFFFFFF;
                EXPECT_EQ(RowGet(*row, t, &got), STATUS_SUCCESS);
                EXPECT_EQ(got, c.storedAs);

                // The same value again: a set with the no-change check ends there.
                setters.Clear();
                // The no-change check has to compare the translated value. A stream type of 1 is
                // stored as 2, so the second 1 must count as 2 to be seen as unchanged.
                EXPECT_EQ(RowSet(*row, t, &c.value), STATUS_SUCCESS);
                EXPECT_EQ(setters.Calls().size(), !c.noChangeCheck && calls ? 1u : 0u);
                // The list still holds a single entry, even for a set such as the bit rate that
                // goes through in full both times. Repeating a set must not add its GUID twice.
                EXPECT_EQ(ListOf(c, index), appended);
            }
        }
    }
}

// Keeps two separately written tables in step: the rows that carry out the sets and the automation
// tables that declare them on each filter. A set declared without a row, or a row on a filter that
// does not declare it, fails here.
TEST_F(EncoderPropertiesTest, TheRowsMatchTheFiltersAutomationTables) {
// ZQ2_VENDOR_SETS expands this once per vendor set. The set's name is pasted as text after the
// prefix, giving the string FindRow searches for.
#define ZQ2_HAS_ROW(name) EXPECT_NE(FindRow("KSPROPSETID_Zq2" #name), nullptr) << #name;
    ZQ2_VENDOR_SETS(ZQ2_HAS_ROW)
#undef ZQ2_HAS_ROW
    struct Table {
        UCHAR filter;
        const KSAUTOMATION_TABLE& table;
    };
    const Table tables[] = {
        {C, CaptureAutomationTable}, {E, EncoderAutomationTable}, {T, TranscoderAutomationTable}};
    for (const ValueSetRow& row : EncoderPropertyRows()) {
        for (const Table& table : tables) {
            bool declared = false;
            for (ULONG i = 0; i < table.table.PropertySetsCount; ++i) {
                const KSPROPERTY_SET& set = table.table.PropertySets[i];
                // A set listed with no properties does not count as declared. The results are
                // OR-ed over the table, so one match is enough.
                declared |= *set.Set == *row.set && set.PropertiesCount > 0;
            }
            // The transcoder serves its vendor bit-rate sets with the encoder-API rows.
            const bool servedByEncApi = table.filter == T && (*row.set == KSPROPSETID_Zq2Bitrate ||
                                                              *row.set == KSPROPSETID_Zq2PeakBitrate ||
                                                              *row.set == KSPROPSETID_Zq2BitrateMode);
            // An equality rather than an implication, so it fails in both directions: declared but
            // not in the row's mask, and in the mask but not declared.
            EXPECT_EQ(declared, (row.filters & table.filter) != 0 || servedByEncApi)
                << row.name << " " << FilterName(table.filter);
        }
    }
}

// Covers answers that don't fit the case table: a flag set by an unchanged value, sets that accept
// a value but read back a constant, and a 64-bit value.
TEST_F(EncoderPropertiesTest, ExplicitFlagsAndTheFixedAnswers) {
    const ValueSetRow& noise = *FindRow("KSPROPSETID_Zq2NoiseFilter");
    const PropertyTarget t = Target(E, false);
    ULONG same = 0;
    // Zero is already stored here, so the value alone could not show that the client asked for it.
    // The separate flag records that, which means it has to be set before the no-change check ends
    // the request.
    EXPECT_EQ(RowSet(noise, t, &same), STATUS_SUCCESS);  // unchanged, yet explicit for the next start
    EXPECT_EQ(state->encoderParams[0].noiseFilterExplicit, 1u);
    // Cleared by hand so that the refusal below has a zero to preserve.
    state->encoderParams[0].noiseFilterExplicit = 0;
    setters.chipRunning = true;
    ULONG four = 4;
    EXPECT_EQ(RowSet(noise, Target(E, true), &four), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(state->encoderParams[0].noiseFilterExplicit, 0u);  // a refusal marks nothing

    for (const char* name :
         {"KSPROPSETID_Zq2ClosedGop", "KSPROPSETID_Zq2AudioNoCrc", "CODECAPI_VIDEO_ENCODER"}) {
        const ValueSetRow& row = *FindRow(name);
        ULONG v = 0;
        EXPECT_EQ(RowGet(row, t, &v), STATUS_SUCCESS);
        // The read comes before any set in this test, so these are the answers without a client's
        // value: 2 for AudioNoCrc and 1 for the other two.
        EXPECT_EQ(v, std::string_view(name) == "KSPROPSETID_Zq2AudioNoCrc" ? 2u : 1u) << name;
        v = 1;
        EXPECT_EQ(RowSet(row, t, &v), STATUS_SUCCESS);
    }
    const ValueSetRow& mode = *FindRow("KSPROPSETID_Zq2TimestampMode");
    ULONG seven = 7;
    ULONG got = 9;
    // An odd value is not refused: 7 succeeds but reads back as 0, while the case table shows 2
    // being kept. Starting got at 9 proves that the 0 was written by the get.
    EXPECT_EQ(RowSet(mode, Target(T, false), &seven), STATUS_SUCCESS);
    EXPECT_EQ(RowGet(mode, Target(T, false), &got), STATUS_SUCCESS);
    EXPECT_EQ(got, 0u);
    const ValueSetRow& stamp = *FindRow("KSPROPSETID_Zq2InitialTimestamp");
    // Needs more than 32 bits, so a set or get that cut the value to a ULONG would fail the
    // comparison.
    ULONGLONG when = 0x1234567890ull;
    ULONGLONG read = 0;
    // Set as running and read as stopped: the state makes no difference to this value, and the
    // final check shows that no setter was called.
    EXPECT_EQ(RowSet(stamp, Target(T, true), &when), STATUS_SUCCESS);
    EXPECT_EQ(RowGet(stamp, Target(T, false), &read), STATUS_SUCCESS);
    EXPECT_EQ(read, when);
    EXPECT_TRUE(setters.Calls().empty());
}

// Follows stream types 3 to 5 from the set, through the stored mode, to the first setter call when
// the block is staged for a start. Unlike type 1, which is stored as 2, these keep their own
// number all the way.
TEST_F(EncoderPropertiesTest, VideoStreamTypesKeepTheirChipCodeForTheNextStart) {
    const ValueSetRow& type = *FindRow("KSPROPSETID_Zq2VideoStreamType");
    for (ULONG v : {3u, 4u, 5u}) {
        Restore();
        EXPECT_EQ(RowSet(type, Target(E, false), &v), STATUS_SUCCESS);
        EXPECT_EQ(state->encoderParams[0].bitrateMode, v);
        ULONG mode = 0;
        // Reads the same field through the encoder-API set, which must report these codes
        // unchanged although it refuses 3 as a value to set.
        EXPECT_EQ(RowGet(*FindRow("ENCAPIPARAM_BITRATE_MODE"), Target(E, false), &mode), STATUS_SUCCESS);
        EXPECT_EQ(mode, v);
        // A recorder of its own, so that the staging calls don't mix with those of the fixture.
        RecordingSetters staging;
        ASSERT_EQ(StageEncoderParams(staging, nullptr, 1, state->encoderParams[0]), STATUS_SUCCESS);
        // The mode must be the first call staged, made with the key passed in, here 1.
        EXPECT_EQ(staging.Calls().front(), (SetterCall{S::kBitrateMode, 1, v}));
    }
}

// ---- The video standard.

struct StandardCalls {
    // What the two fake module slots saw and what they should answer: 1 accepts and 0 refuses.
    std::vector<std::pair<ULONG, ULONG>> tuner;    // (channel, standard)
    std::vector<std::pair<ULONG, ULONG>> decoder;  // (channel, standard)
    ULONG tunerAnswer = 1;
    ULONG decoderAnswer = 1;
};
// The slots are plain function pointers and can't carry a capture, so the recorder for the current
// case is reached through this pointer. It must be set before a slot is called.
StandardCalls* gStandardCalls = nullptr;

ULONG RecordTunerStandard(TunerModule*, ULONG index, ULONG standard) {
    gStandardCalls->tuner.emplace_back(index, standard);
    // The call is stored before the size is tested, so a size of 1 means the first call. The
    // planned answer applies to that one, and a later call, which puts the old standard back,
    // succeeds.
    return gStandardCalls->tuner.size() == 1 ? gStandardCalls->tunerAnswer : 1;
}
ULONG RecordDecoderStandard(DecoderModule*, ULONG channel, LONG standard) {
    gStandardCalls->decoder.emplace_back(channel, static_cast<ULONG>(standard));
    return gStandardCalls->decoderAnswer;
}

// Replaces the tuner and decoder modules with fakes and checks the order of the change: tuner
// first, then decoder, then the stored standard. If the decoder refuses, the tuner must get its
// old standard again so that both stay on the same one.
TEST_F(EncoderPropertiesTest, TheVideoStandardGoesToTunerAndDecoderAndARefusalPutsTheTunerBack) {
    TunerModule tuner{};
    DecoderModule decoder{};
    tuner.slots.setStandard = RecordTunerStandard;
    decoder.slots.setVideoStandard = RecordDecoderStandard;
    // Kept so that the state does not point at these local modules once the test ends. The loop
    // below uses EXPECT and not ASSERT, so a failed check still reaches the lines that put them
    // back.
    TunerModule* savedTuner = state->tuner;
    DecoderModule* savedDecoder = state->decoder;
    state->tuner = &tuner;
    state->decoder = &decoder;
    const ValueSetRow& row = *FindRow("KSPROPSETID_Zq2VideoStandard");
    struct Case {
        // The code the client sends, which is not the stored form: 5 becomes 0x10, 7 becomes 0x100
        // and 3 becomes 0x1.
        ULONG code;
        ULONG tunerAnswer;
        ULONG decoderAnswer;
        bool running;
        NTSTATUS status;
        ULONG standardAfter;
        std::vector<std::pair<ULONG, ULONG>> tunerCalls;
        std::vector<std::pair<ULONG, ULONG>> decoderCalls;
    };
    // With code 7 and a refusing decoder, the tuner gets 0x100, the decoder gets 0x100 and
    // refuses, and the tuner gets 0x1 back, so the store stays at 0x1. With a refusing tuner the
    // decoder isn't asked. Code 0 succeeds without changing anything, while 1 and 4 are refused
    // before either module is called.
    const Case cases[] = {
        {5, 1, 1, false, STATUS_SUCCESS, 0x10, {{0, 0x10}}, {{0, 0x10}}},
        {3, 1, 1, false, STATUS_SUCCESS, 0x1, {}, {}},  // NTSC-M already: nothing to do
        {0, 1, 1, false, STATUS_SUCCESS, 0x1, {}, {}},
        {1, 1, 1, false, STATUS_UNSUCCESSFUL, 0x1, {}, {}},
        {4, 1, 1, false, STATUS_UNSUCCESSFUL, 0x1, {}, {}},
        {7, 0, 1, false, STATUS_UNSUCCESSFUL, 0x1, {{0, 0x100}}, {}},
        {7, 1, 0, false, STATUS_UNSUCCESSFUL, 0x1, {{0, 0x100}, {0, 0x1}}, {{0, 0x100}}},
        {7, 1, 1, true, STATUS_UNSUCCESSFUL, 0x1, {}, {}},  // stopped only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "code " << c.code << " tuner " << c.tunerAnswer << " decoder "
                                          << c.decoderAnswer << (c.running ? " running" : ""));
        Restore();
        // Each case starts from 0x1, the standard that the expected put-back call and the
        // unchanged results refer to.
        state->videoStandard[0] = 0x1;
        setters.chipRunning = c.running;
        StandardCalls calls;
        calls.tunerAnswer = c.tunerAnswer;
        calls.decoderAnswer = c.decoderAnswer;
        gStandardCalls = &calls;
        EXPECT_EQ(RowSet(row, Target(E, c.running), &c.code), c.status);
        EXPECT_EQ(state->videoStandard[0], c.standardAfter);
        EXPECT_EQ(calls.tuner, c.tunerCalls);
        EXPECT_EQ(calls.decoder, c.decoderCalls);
        // Success alone is not enough: codes 0 and 3 succeed without a change and must leave the
        // list empty.
        const bool appended = c.status == STATUS_SUCCESS && !c.tunerCalls.empty();
        EXPECT_EQ(List(state->encoderParams[0]),
                  appended ? std::vector<GUID>{KSPROPSETID_Zq2VideoStandard} : std::vector<GUID>{});
        LONG got = 0;
        EXPECT_EQ(RowGet(row, Target(E, false), &got), STATUS_SUCCESS);
        // The get does not return the client's code but the stored standard passed through
        // VideoStandardToChip.
        EXPECT_EQ(got, VideoStandardToChip(c.standardAfter));
    }
    // The pointer still holds the address of the last case's recorder, which went out of scope
    // with the loop.
    gStandardCalls = nullptr;
    state->tuner = savedTuner;
    state->decoder = savedDecoder;
}

// ---- The codec-API list sets.

TEST_F(EncoderPropertiesTest, SetAllDefaultsReloadsOnlyWhatDiffersFromTheDefaults) {
    Restore();
    // The encoder filter acts on its audio block, which holds its defaults: nothing happens.
    EXPECT_EQ(SetAllDefaults(Target(E, false), ListBlock::kTranscoder), STATUS_SUCCESS);
    EXPECT_TRUE(List(state->transcoderParams[0]).empty());
    // Written straight into the block, past RowSet, so nothing is in the change list yet.
    state->transcoderParams[0].audioBitrate = 224000;
    EXPECT_EQ(SetAllDefaults(Target(E, false), ListBlock::kTranscoder), STATUS_SUCCESS);
    EXPECT_EQ(state->transcoderParams[0].audioBitrate, 256000u);
    // One differing field is enough to reload the block, and the reload lists six sets, not just
    // the bit rate that differed.
    EXPECT_EQ(state->transcoderParams[0].changeCount, 6);
    // The transcoder's encoder block never counts as at its defaults: always reloaded.
    EXPECT_EQ(SetAllDefaults(Target(T, false), ListBlock::kEncoder), STATUS_SUCCESS);
    EXPECT_EQ(state->encoderParams[4].changeCount, 19);
    EXPECT_TRUE(setters.Calls().empty());

    // Running: what changed goes to the chip field by field; a stopped-only change refuses the whole request.
    Restore();
    setters.chipRunning = true;
    state->encoderParams[4].bitrate = 5000000;
    state->encoderParams[4].aspectRatio = 2;
    EXPECT_EQ(SetAllDefaults(Target(T, true), ListBlock::kEncoder), STATUS_SUCCESS);
    // Just the two fields that differ are sent, each with its default: 5000000 goes back to
    // 6000000 and aspect ratio 2 back to 0.
    EXPECT_EQ(setters.Calls(),
              (std::vector<SetterCall>{{S::kBitrate, 0x104, 6000000}, {S::kAspectRatio, 0x104, 0}}));
    EXPECT_EQ(state->encoderParams[4].bitrate, 6000000u);
    Restore();
    setters.chipRunning = true;
    state->encoderParams[4].bitrate = 5000000;
    // GopM can't change while the chip runs. The bit rate beside it could, so the checks below
    // show that it is not applied on its own: no call is made and 5000000 stays.
    state->encoderParams[4].gopM = 1;
    EXPECT_EQ(SetAllDefaults(Target(T, true), ListBlock::kEncoder), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(setters.Calls().empty());
    EXPECT_EQ(state->encoderParams[4].bitrate, 5000000u);
    EXPECT_EQ(state->encoderParams[4].changeCount, 0);
}

// Saves a block as an image and sends it back whole, altered, too short and out of range. An image
// is taken as a unit: its size, its check value and its fields must all pass before anything is
// copied.
TEST_F(EncoderPropertiesTest, AllSettingsImagesRoundTripAndAnAlteredImageIsRefused) {
    Restore();
    const PropertyTarget t = Target(T, false);
    EncoderParams image{};
    ULONG_PTR returned = 0;
    // An empty buffer asks for the size: the answer is an overflow status with 632 bytes needed. A
    // buffer that is present but short, such as 600 bytes, gets a different status.
    EXPECT_EQ(AllSettingsGet(t, ListBlock::kEncoder, &image, 0, &returned), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(returned, 632u);
    EXPECT_EQ(AllSettingsGet(t, ListBlock::kEncoder, &image, 600, &returned), STATUS_BUFFER_TOO_SMALL);
    ASSERT_EQ(AllSettingsGet(t, ListBlock::kEncoder, &image, sizeof image, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 632u);
    EXPECT_EQ(image.checkValue, state->encoderParams[4].checkValue);

    // An image saved earlier goes back after the settings changed.
    state->encoderParams[4].gopM = 1;
    EXPECT_EQ(AllSettingsSet(t, ListBlock::kEncoder, &image, sizeof image), STATUS_SUCCESS);
    EXPECT_EQ(state->encoderParams[4].gopM, 3u);
    // The list holds 18 entries although a single field differed, so a stopped image set reports
    // the block's sets and not just the differences.
    EXPECT_EQ(state->encoderParams[4].changeCount, 18);
    EXPECT_EQ(AllSettingsSet(t, ListBlock::kEncoder, &image, sizeof image - 1), STATUS_UNSUCCESSFUL);

    // Altered without a fresh check value: refused.
    EncoderParams altered = image;
    // The check value still belongs to 6000000, so the image no longer agrees with itself.
    altered.bitrate = 4000000;
    EXPECT_EQ(AllSettingsSet(t, ListBlock::kEncoder, &altered, sizeof altered), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(state->encoderParams[4].bitrate, 6000000u);
    // Altered with its check value: taken; with a value the chip refuses: nothing copied.
    EncoderParamsStamp(&altered);
    EXPECT_EQ(AllSettingsSet(t, ListBlock::kEncoder, &altered, sizeof altered), STATUS_SUCCESS);
    EXPECT_EQ(state->encoderParams[4].bitrate, 4000000u);
    EncoderParams bad = image;
    bad.bitrate = 5000000;
    // The bit rate of 5000000 would be acceptable by itself; the width is not. That the store
    // keeps 4000000 shows that the fields are all checked before the first is copied.
    bad.width = 4096;
    EncoderParamsStamp(&bad);
    EXPECT_EQ(AllSettingsSet(t, ListBlock::kEncoder, &bad, sizeof bad), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(state->encoderParams[4].bitrate, 4000000u);

    // Running: a stopped-only change refuses everything; live ones reach the chip.
    setters.chipRunning = true;
    // This image carries a bit rate of 6000000 while the block holds 4000000 from the step above.
    // That is why a bit-rate call appears below beside the aspect ratio.
    EncoderParams live = image;
    live.aspectRatio = 4;
    live.gopN = 256;
    EncoderParamsStamp(&live);
    EXPECT_EQ(AllSettingsSet(Target(T, true), ListBlock::kEncoder, &live, sizeof live), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(setters.Calls().empty());
    // Takes the stopped-only difference out again, leaving two fields that a running chip accepts.
    live.gopN = 0;
    EncoderParamsStamp(&live);
    EXPECT_EQ(AllSettingsSet(Target(T, true), ListBlock::kEncoder, &live, sizeof live), STATUS_SUCCESS);
    EXPECT_EQ(setters.Calls(),
              (std::vector<SetterCall>{{S::kBitrate, 0x104, 6000000}, {S::kAspectRatio, 0x104, 4}}));

    // The encoder filter's image is its audio block.
    TranscoderParams audio{};
    EXPECT_EQ(AllSettingsGet(Target(E, false), ListBlock::kTranscoder, &audio, 0, &returned),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(returned, 568u);
    ASSERT_EQ(AllSettingsGet(Target(E, false), ListBlock::kTranscoder, &audio, sizeof audio, &returned),
              STATUS_SUCCESS);
    audio.audioChannelMode = 3;
    TranscoderParamsStamp(&audio);
    EXPECT_EQ(AllSettingsSet(Target(E, false), ListBlock::kTranscoder, &audio, sizeof audio), STATUS_SUCCESS);
    EXPECT_EQ(state->transcoderParams[0].audioChannelMode, 3u);
}

// Follows a change list from empty to two entries and back, checking the status and the reported
// size at each step.
TEST_F(EncoderPropertiesTest, TheChangeListSizeProtocol) {
    Restore();
    const PropertyTarget t = Target(E, false);
    GUID list[32]{};
    // Starts at 99 so that the zero below must have been written by the call.
    ULONG_PTR returned = 99;
    // An empty list with an empty buffer is a plain success, not an overflow, because nothing is
    // left to fetch.
    EXPECT_EQ(ChangeListGet(t, ListBlock::kTranscoder, list, 0, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 0u);
    AppendChangeList(&state->transcoderParams[0], KSPROPSETID_Zq2AudioBitrate);
    AppendChangeList(&state->transcoderParams[0], KSPROPSETID_Zq2AudioSampleRate);
    EXPECT_EQ(ChangeListGet(t, ListBlock::kTranscoder, list, 0, &returned), STATUS_BUFFER_OVERFLOW);
    // Two GUIDs of 16 bytes each make 32, so a buffer of 31 bytes is one short. With a larger
    // buffer the returned size is still 32, not the buffer's size.
    EXPECT_EQ(returned, 32u);
    EXPECT_EQ(ChangeListGet(t, ListBlock::kTranscoder, list, 31, &returned), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(ChangeListGet(t, ListBlock::kTranscoder, list, sizeof list, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 32u);
    // Entries come out in the order they were appended.
    EXPECT_EQ(list[1], KSPROPSETID_Zq2AudioSampleRate);
    EXPECT_EQ(ChangeListClear(t, ListBlock::kTranscoder), STATUS_SUCCESS);
    EXPECT_EQ(state->transcoderParams[0].changeCount, 0);
}

// ---- Through the driver's filters, and on a running stream of the card.

TEST_F(EncoderPropertiesTest, RequestsThroughTheFiltersReachTheirBlocks) {
    // Replaces the recorder with the driver's own setters. Restore would bring the recorder back,
    // so this test must not call it.
    state->encoderStore->setters = &ChipStreamSetters();
    auto& door = machine->door();
    // Picks the interface by card and reference GUID, since a category can list more than one
    // filter. A lambda that returns a value can't use ASSERT, so failures are recorded and a zero
    // handle is returned.
    auto open = [&](const GUID& category, const GUID& reference) {
        std::vector<devhost::InterfaceInfo> found;
        EXPECT_EQ(door.enumerateInterfaces(category, found), STATUS_SUCCESS);
        for (const auto& i : found) {
            if (i.devInst == card && i.reference == reference) {
                devhost::Handle h = 0;
                EXPECT_EQ(door.open(i.link, &h), STATUS_SUCCESS);
                return h;
            }
        }
        ADD_FAILURE() << "no filter";
        return devhost::Handle{0};
    };
    auto property = [&](devhost::Handle h, const GUID& set, ULONG verb, std::span<UCHAR> data) {
        KSPROPERTY request{set, 0, verb};
        return door.ioctl(h, IOCTL_KS_PROPERTY, {reinterpret_cast<const UCHAR*>(&request), sizeof request},
                          data);
    };
    // The filter numbers count from one and the blocks from zero: encoder 2 works on block 1, and
    // transcoder 1 on block 4.
    const devhost::Handle encoder = open(KSCATEGORY_ENCODER, FilterReferenceGuid(kKindEncoder, 2));
    const devhost::Handle transcoder =
        open(KSCATEGORY_DATATRANSFORM, FilterReferenceGuid(kKindTranscoder, 1));
    const devhost::Handle capture = open(KSCATEGORY_CAPTURE, FilterReferenceGuid(kKindCapture, 2));

    ULONG value = 512;
    EXPECT_EQ(
        property(encoder, KSPROPSETID_Zq2GopN, KSPROPERTY_TYPE_SET, {reinterpret_cast<UCHAR*>(&value), 4})
            .status,
        STATUS_SUCCESS);
    EXPECT_EQ(state->encoderParams[1].gopN, 512u);
    value = 0;
    EXPECT_EQ(
        property(capture, KSPROPSETID_Zq2Tbc, KSPROPERTY_TYPE_SET, {reinterpret_cast<UCHAR*>(&value), 4})
            .status,
        STATUS_SUCCESS);
    EXPECT_EQ(state->encoderParams[1].tbc, 0u);  // the capture and encoder filters of a channel share a block
    value = 7;
    EXPECT_EQ(property(transcoder, KSPROPSETID_Zq2PsStandard, KSPROPERTY_TYPE_SET,
                       {reinterpret_cast<UCHAR*>(&value), 4})
                  .status,
              STATUS_UNSUCCESSFUL);
    // Cleared so that the 512 read below must come from the driver and not from the earlier set.
    value = 0;
    auto r =
        property(encoder, KSPROPSETID_Zq2GopN, KSPROPERTY_TYPE_GET, {reinterpret_cast<UCHAR*>(&value), 4});
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(value, 512u);

    // The all-settings size protocol: the transcoder's image is an encoder block, the encoder's an audio one.
    r = property(transcoder, CODECAPI_ALLSETTINGS, KSPROPERTY_TYPE_GET, {});
    EXPECT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(r.information, 632u);
    std::vector<UCHAR> short600(600);
    EXPECT_EQ(property(transcoder, CODECAPI_ALLSETTINGS, KSPROPERTY_TYPE_GET, short600).status,
              STATUS_BUFFER_TOO_SMALL);
    r = property(encoder, CODECAPI_ALLSETTINGS, KSPROPERTY_TYPE_GET, {});
    EXPECT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(r.information, 568u);
    std::vector<UCHAR> image(568);
    r = property(encoder, CODECAPI_ALLSETTINGS, KSPROPERTY_TYPE_GET, image);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 568u);
    EXPECT_EQ(property(encoder, CODECAPI_ALLSETTINGS, KSPROPERTY_TYPE_SET, image).status, STATUS_SUCCESS);
    // One flipped bit is enough for the check value to disagree, so the image that was just
    // accepted is now refused.
    image[548] ^= 1;  // audio bit rate
    EXPECT_EQ(property(encoder, CODECAPI_ALLSETTINGS, KSPROPERTY_TYPE_SET, image).status,
              STATUS_UNSUCCESSFUL);

    // The change list of the transcoder's encoder block after its defaults.
    r = property(transcoder, CODECAPI_CURRENTCHANGELIST, KSPROPERTY_TYPE_GET, {});
    EXPECT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
    // The list is not empty because this test never calls Restore, so the entries from the start
    // are still there. The size is 16 bytes for each GUID.
    EXPECT_EQ(r.information, 16u * state->encoderParams[4].changeCount);
    // A set on the change list carries no data; it clears the list, as the empty answer after it
    // shows.
    EXPECT_EQ(property(transcoder, CODECAPI_CURRENTCHANGELIST, KSPROPERTY_TYPE_SET, {}).status,
              STATUS_SUCCESS);
    r = property(transcoder, CODECAPI_CURRENTCHANGELIST, KSPROPERTY_TYPE_GET, {});
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 0u);
    for (devhost::Handle h : {encoder, transcoder, capture}) {
        door.close(h);
    }
}

// The capture filter's analogue input pin is its pin 0: while an instance is out of stop, the filter's
// stream counts as running and a stopped-only set goes to the chip, which refuses it.
TEST_F(EncoderPropertiesTest, PinZeroOutOfStopMakesTheFiltersStreamRun) {
    auto& door = machine->door();
    std::vector<devhost::InterfaceInfo> found;
    ASSERT_EQ(door.enumerateInterfaces(KSCATEGORY_CAPTURE, found), STATUS_SUCCESS);
    devhost::Handle capture = 0;
    for (const auto& i : found) {
        if (i.devInst == card && i.reference == FilterReferenceGuid(kKindCapture, 1)) {
            ASSERT_EQ(door.open(i.link, &capture), STATUS_SUCCESS);
        }
    }
    ASSERT_NE(capture, 0u);
    const KSPIN_DESCRIPTOR& pin0 = CaptureFilter1.PinDescriptors[0].PinDescriptor;
    KSPIN_CONNECT connect{};
    connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    connect.Medium = pin0.Mediums[0];
    connect.PinId = 0;
    connect.Priority = {KSPRIORITY_NORMAL, 1};
    // Copies just the fixed header, to learn FormatSize. The full data range can be longer than
    // this structure, so its bytes are copied from the descriptor below.
    KSDATAFORMAT format = *pin0.DataRanges[0];
    // The create request is one buffer with the connect structure first and the format directly
    // after it.
    std::vector<UCHAR> bytes(sizeof connect + format.FormatSize);
    std::memcpy(bytes.data(), &connect, sizeof connect);
    std::memcpy(bytes.data() + sizeof connect, pin0.DataRanges[0], format.FormatSize);
    devhost::Handle pin = 0;
    ASSERT_EQ(door.createPin(capture, bytes, &pin), STATUS_SUCCESS);
    auto setState = [&](KSSTATE to) {
        KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
        return door
            .ioctl(pin, IOCTL_KS_PROPERTY, {reinterpret_cast<const UCHAR*>(&request), sizeof request},
                   {reinterpret_cast<UCHAR*>(&to), sizeof to})
            .status;
    };
    // Sent to the filter handle and not to the pin, so the filter has to find out from its pin
    // whether the stream runs.
    auto setTbc = [&](ULONG value) {
        KSPROPERTY request{KSPROPSETID_Zq2Tbc, 0, KSPROPERTY_TYPE_SET};
        return door
            .ioctl(capture, IOCTL_KS_PROPERTY, {reinterpret_cast<const UCHAR*>(&request), sizeof request},
                   {reinterpret_cast<UCHAR*>(&value), sizeof value})
            .status;
    };
    Restore();
    // The recorder acts as a running chip even while the pin is stopped. The empty call list after
    // the first set therefore shows that the filter itself chose not to ask.
    setters.chipRunning = true;
    EXPECT_EQ(setTbc(2), STATUS_SUCCESS);  // pin 0 stopped: stored for the next start
    EXPECT_TRUE(setters.Calls().empty());
    // Acquire is the first step out of stop, and it already counts as running; the pin need not
    // reach the run state.
    ASSERT_EQ(setState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    EXPECT_EQ(setTbc(0), STATUS_UNSUCCESSFUL);
    // The refusal came from the setter, which was asked with the key of block 0, and the value
    // stored earlier stays.
    EXPECT_EQ(setters.Calls(), (std::vector<SetterCall>{{S::kTbc, 0x100, 0}}));
    EXPECT_EQ(state->encoderParams[0].tbc, 2u);
    ASSERT_EQ(setState(KSSTATE_STOP), STATUS_SUCCESS);
    // The same value that was refused a moment ago is taken once the pin is back in stop.
    EXPECT_EQ(setTbc(0), STATUS_SUCCESS);
    EXPECT_EQ(state->encoderParams[0].tbc, 0u);
    // The pin was created on the filter's handle, so it is closed before the filter.
    door.close(pin);
    door.close(capture);
}

// Starts a stream on the simulated chip and uses the driver's own setters, so acceptance and
// refusal come from the chip's side. Each accepted value is compared in the stream object, and
// most also in the driver's block.
TEST_F(EncoderPropertiesTest, OnARunningStreamTheChipsSettersDecide) {
    Sim().Chip().Install<hardware::FirmwareStreams>();
    state->encoderStore->setters = &ChipStreamSetters();
    KSFILTER filter{};
    filter.Descriptor = &CaptureFilter1;
    filter.Context = &state->filterSlots[0];
    // The pin context is built by hand with the fields set below, so the stream is started
    // directly and not through a pin created on the filter.
    auto pin = std::make_unique<PinContext>();
    pin->device = state;
    pin->streamKey = 0x100;
    pin->streamKind = 0x06;
    ASSERT_EQ(StreamStartForFilter(pin.get(), &filter), STATUS_SUCCESS);
    chip::StreamObjectRef object = chip::StreamLookup(Chip(), 0x100);
    ASSERT_TRUE(object);
    // The stream was started on the capture filter, but the encoder target uses the same block 0
    // and thus reaches the same stream.
    const PropertyTarget t = Target(E, true);
    // A reference, not a copy, so the checks below see each change as it is stored.
    const EncoderParams& e = state->encoderParams[0];
    EXPECT_EQ(e.streamKey, 0x100u);

    ULONG v = 5000000;
    EXPECT_EQ(RowSet(*FindRow("KSPROPSETID_Zq2Bitrate"), t, &v), STATUS_SUCCESS);
    EXPECT_EQ(e.bitrate, 5000000u);
    EXPECT_EQ(object->create.videoBitrate, 5000000u);
    v = 2;
    EXPECT_EQ(RowSet(*FindRow("KSPROPSETID_Zq2AspectRatio"), t, &v), STATUS_SUCCESS);
    EXPECT_EQ(object->create.aspectRatio, 2u);
    // Depends on the bit rate of 5000000 set above: a peak of 4000000 is refused for lying below
    // it, and the stored 9000000 stays.
    v = 4000000;  // below the bit rate: the chip refuses the peak
    EXPECT_EQ(RowSet(*FindRow("KSPROPSETID_Zq2PeakBitrate"), t, &v), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(e.peakBitrate, 9000000u);
    v = 1;
    EXPECT_EQ(RowSet(*FindRow("KSPROPSETID_Zq2GopM"), t, &v), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(e.gopM, 3u);
    v = 224000;
    EXPECT_EQ(RowSet(*FindRow("KSPROPSETID_Zq2AudioBitrate"), t, &v), STATUS_SUCCESS);
    EXPECT_EQ(object->create.audioBitrate, 224000u);
    // An audio set on the encoder filter lands in the audio block of the same index, not in the
    // encoder block that e refers to.
    EXPECT_EQ(state->transcoderParams[0].audioBitrate, 224000u);
    // The test's own reference to the stream object is given up before the stream is stopped.
    object.Reset();
    EXPECT_EQ(StreamStopForFilter(pin.get(), &filter), STATUS_SUCCESS);
}

}  // namespace
}  // namespace zq2avs
