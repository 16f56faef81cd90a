// The parameter stores: defaults and change lists of a fresh card, the all-settings field sets, the check
// value against Python's CRC-16/XMODEM, and the staging order with a refusal at each step.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/ks/decoder_module.h"
#include "driver/ks/guids.h"
#include "driver/ks/param_fields.h"
#include "driver/ks/tests/driver_fixture.h"
#include "driver/ks/tests/recording_setters.h"

namespace zq2avs {
namespace {

using testing::RecordingSetters;
using testing::SetterCall;
using S = StreamSetter;

// Checks the encoder and transcoder parameter blocks from plain memory up to a started card. The
// first tests work on local blocks: defaults, change lists, copying, equality, acceptance and the
// check value. The staging tests then pass a block to recording setters and compare the calls
// made, in order, with the tables below. The last group starts a card, swaps in a recorder and
// replaces decoder slots, to see which value reaches the setters when a stream starts.
const GUID* const kEncoderDefaultOrder[] = {
    &ENCAPIPARAM_BITRATE,           &ENCAPIPARAM_BITRATE_MODE,
    &ENCAPIPARAM_PEAK_BITRATE,      &KSPROPSETID_Zq2FrameRateCode,
    &KSPROPSETID_Zq2VideoWidth,     &KSPROPSETID_Zq2VideoHeight,
    &KSPROPSETID_Zq2GopN,           &KSPROPSETID_Zq2GopM,
    &KSPROPSETID_Zq2Mpeg4Profile,   &KSPROPSETID_Zq2AspectRatio,
    &KSPROPSETID_Zq2NoiseFilter,    &KSPROPSETID_Zq2Tbc,
    &KSPROPSETID_Zq2CombFilter3D,   &KSPROPSETID_Zq2NoInverseTelecine,
    &KSPROPSETID_Zq2VideoStandard,  &KSPROPSETID_Zq2TopFieldFirst,
    &KSPROPSETID_Zq2EncoderOptionA, &KSPROPSETID_Zq2EncoderOptionB,
    &KSPROPSETID_Zq2PsStandard,
};
// The order matters as much as the members, because the fresh-card test compares the whole change
// list element by element. Copying an image appends the same sets except the one for the auxiliary
// value.
const GUID* const kTranscoderDefaultOrder[] = {
    &KSPROPSETID_Zq2AudioStreamType, &KSPROPSETID_Zq2AudioAuxValue,        &KSPROPSETID_Zq2AudioBitrate,
    &KSPROPSETID_Zq2AudioSampleRate, &KSPROPSETID_Zq2AudioInputSampleRate, &KSPROPSETID_Zq2AudioChannelMode,
};

// Works for both block types, since each has changeList and changeCount. The two pointers select
// the vector's range constructor, so only the entries in use are copied and the unused room behind
// changeCount never enters a comparison.
template <class Block>
std::vector<GUID> ChangeList(const Block& b) {
    return {b.changeList, b.changeList + b.changeCount};
}

// Copies the GUIDs out of their pointers, so that lists compare by value and not by address. This
// overload takes a braced list written inside a test.
std::vector<GUID> Guids(std::initializer_list<const GUID*> sets) {
    std::vector<GUID> out;
    for (const GUID* g : sets) {
        out.push_back(*g);
    }
    return out;
}

// Takes the order tables above. The array is passed by reference, so N is deduced from it and a
// table can grow without a count to maintain.
template <std::size_t N>
std::vector<GUID> Guids(const GUID* const (&sets)[N]) {
    std::vector<GUID> out;
    for (const GUID* g : sets) {
        out.push_back(*g);
    }
    return out;
}

// ---- Block operations without a card.

TEST(EncoderParamsBlock, TheChangeListKeepsOneEntryPerSetAndAtMost31) {
    EncoderParams e{};
    AppendChangeList(&e, KSPROPSETID_Zq2GopN);
    AppendChangeList(&e, KSPROPSETID_Zq2GopM);
    // The repeated set must neither add an entry nor move the existing one: the expected list is
    // still GopN, then GopM.
    AppendChangeList(&e, KSPROPSETID_Zq2GopN);
    EXPECT_EQ(ChangeList(e), Guids({&KSPROPSETID_Zq2GopN, &KSPROPSETID_Zq2GopM}));
    // Two entries are already present, so the GUID made from i lands at index i + 2. Index 30
    // therefore holds i = 28, and the appends from i = 29 to 39 are dropped without changing the
    // list.
    for (ULONG i = 0; i < 40; ++i) {
        GUID g{i, 1, 2, {3}};
        AppendChangeList(&e, g);
    }
    EXPECT_EQ(e.changeCount, 31);
    EXPECT_EQ(e.changeList[30], (GUID{28, 1, 2, {3}}));
    EXPECT_EQ(e.changeList[31], GUID{});  // the 32nd room stays unused
}

// The two blocks differ here: the encoder's comparison answers false even for a block just filled
// with defaults, while the transcoder's really compares fields and leaves out the auxiliary value.
TEST(EncoderParamsBlock, AnEncoderBlockNeverCountsAsAtItsDefaults) {
    EncoderParams e{};
    EncoderParamsDefaults(nullptr, 0, &e);
    EXPECT_FALSE(EncoderParamsAtDefaults(nullptr, 0, e));
    TranscoderParams t{};
    TranscoderParamsDefaults(nullptr, 0, &t);
    EXPECT_TRUE(TranscoderParamsAtDefaults(t));
    t.audioAuxValue = 8;  // not compared
    EXPECT_TRUE(TranscoderParamsAtDefaults(t));
    t.audioChannelMode = 3;
    EXPECT_FALSE(TranscoderParamsAtDefaults(t));
}

// Filling in defaults does not clear the block first. The header tag, stream key and explicit
// flags set beforehand must survive, while a stale setting such as bitrate 1 is overwritten with
// 6000000.
TEST(EncoderParamsBlock, DefaultsKeepTheHeaderTheExplicitFlagsAndTheStreamKey) {
    EncoderParams e{};
    e.filterTag = 0x50AA460A;
    e.streamKey = 0x100;
    e.noiseFilterExplicit = 1;
    e.combFilterExplicit = 1;
    e.bitrate = 1;
    EncoderParamsDefaults(nullptr, 0, &e);
    EXPECT_EQ(e.filterTag, 0x50AA460Au);
    EXPECT_EQ(e.streamKey, 0x100u);
    EXPECT_EQ(e.noiseFilterExplicit, 1u);
    EXPECT_EQ(e.combFilterExplicit, 1u);
    EXPECT_EQ(e.bitrate, 6000000u);
}

TEST(EncoderParamsBlock, CopyTakesTheAllSettingsFieldsOnlyAndAppendsTheirSets) {
    EncoderParams block{};
    EncoderParams image{};
    // A nonzero pattern in every word shows which fields the copy touches: a copied field reads
    // 0x01010101 in the zeroed target, and a skipped one stays 0.
    std::memset(static_cast<void*>(&image), 0x01, sizeof image);  // every word 0x01010101
    // The pattern would otherwise leave a huge entry count. With an empty list in the image, the
    // sets found in the target must have been appended by the copy itself.
    image.changeCount = 0;
    EncoderParamsCopy(&block, image);
    // Walks the field table instead of naming members, so a field added to the table is checked
    // here without editing the test.
    for (const ParamField& f : EncoderFields()) {
        EXPECT_EQ(FieldOf(&block, f), 0x01010101u) << f.name;
    }
    EXPECT_EQ(block.streamKey, 0u);
    EXPECT_EQ(block.noiseFilterExplicit, 0u);
    EXPECT_EQ(block.combFilterExplicit, 0u);
    EXPECT_EQ(block.filterTag, 0u);
    // Equality looks at the all-settings fields only. The two blocks still differ in tag, stream
    // key and explicit flags, and yet count as equal.
    EXPECT_TRUE(EncoderParamsEqual(block, image));
    std::vector<GUID> expected = Guids(kEncoderDefaultOrder);
    // The video standard is in the default change list but is not among the sets a copy appends.
    // The order of the rest is unchanged.
    std::erase(expected, KSPROPSETID_Zq2VideoStandard);
    EXPECT_EQ(ChangeList(block), expected);
    block.noiseFilterExplicit = 5;  // not an all-settings field
    EXPECT_TRUE(EncoderParamsEqual(block, image));
    block.encoderOptionB = 0;
    EXPECT_FALSE(EncoderParamsEqual(block, image));

    TranscoderParams audio{};
    TranscoderParams audioImage{};
    TranscoderParamsDefaults(nullptr, 0, &audioImage);
    // Differs from both the default 2 and the target's 0, so the 0 expected after the copy proves
    // that the field was skipped.
    audioImage.audioAuxValue = 9;
    TranscoderParamsCopy(&audio, audioImage);
    EXPECT_EQ(audio.audioAuxValue, 0u);
    EXPECT_EQ(audio.audioBitrate, 256000u);
    EXPECT_EQ(ChangeList(audio), Guids({&KSPROPSETID_Zq2AudioStreamType, &KSPROPSETID_Zq2AudioBitrate,
                                        &KSPROPSETID_Zq2AudioSampleRate, &KSPROPSETID_Zq2AudioInputSampleRate,
                                        &KSPROPSETID_Zq2AudioChannelMode}));
}

// Starts from defaults, which must be acceptable, and changes one field at a time, so that each
// verdict depends on that field alone.
TEST(EncoderParamsBlock, ImagesWithValuesTheChipRefusesAreNotAcceptable) {
    EncoderParams e{};
    EncoderParamsDefaults(nullptr, 0, &e);
    EXPECT_TRUE(EncoderImageAcceptable(e));
    struct Case {
        // A pointer to member lets one loop set a different field in each row.
        ULONG EncoderParams::*field;
        ULONG value;
        bool acceptable;
    };
    // The rows sit at the edges of the ranges: width 1920 passes and 1921 fails, bitrate mode 5
    // passes and 6 fails, PS standard 7 passes and 8 fails. The GOP length is not a plain upper
    // limit, since 0x180 is refused while the larger 0x600 is accepted. Bitrate passes even at the
    // largest 32-bit value.
    const Case cases[] = {
        {&EncoderParams::width, 79, false},         {&EncoderParams::width, 1920, true},
        {&EncoderParams::width, 1921, false},       {&EncoderParams::height, 59, false},
        {&EncoderParams::height, 1080, true},       {&EncoderParams::frameRateCode, 0, false},
        {&EncoderParams::gopN, 0x180, false},       {&EncoderParams::gopN, 0x600, true},
        {&EncoderParams::bitrateMode, 5, true},     {&EncoderParams::bitrateMode, 6, false},
        {&EncoderParams::psStandard, 7, true},      {&EncoderParams::psStandard, 8, false},
        {&EncoderParams::encoderOptionB, 3, false}, {&EncoderParams::bitrate, 0xFFFFFFFF, true},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row keeps a refused value from spoiling the rows after it.
        EncoderParams image = e;
        image.*c.field = c.value;
        EXPECT_EQ(EncoderImageAcceptable(image), c.acceptable) << c.value;
    }
    TranscoderParams t{};
    TranscoderParamsDefaults(nullptr, 0, &t);
    EXPECT_TRUE(TranscoderImageAcceptable(t));
    // The default stream type 2 has just passed, so these refusals come from the type alone.
    for (ULONG format : {0u, 3u, 11u}) {
        TranscoderParams image = t;
        image.audioStreamType = format;
        EXPECT_FALSE(TranscoderImageAcceptable(image)) << format;
    }
    TranscoderParams image = t;
    image.audioChannelMode = 4;
    EXPECT_FALSE(TranscoderImageAcceptable(image));
    image = t;
    image.audioInputSampleRate = 3;
    EXPECT_FALSE(TranscoderImageAcceptable(image));
}

// ---- The check value.

// CRC-16/XMODEM of each image, as Python's binascii computes it (one interpreter for all).
std::vector<ULONG> PythonCrcHqx(const std::vector<std::vector<UCHAR>>& images) {
    // The script sits in single quotes for the shell, and the newline inside it is needed because
    // Python does not allow a for statement after a semicolon-joined import. Each image follows as
    // one hexadecimal argument, and the script prints one decimal number per argument. An empty
    // image would add no argument and so yield no value.
    std::string command =
        "/usr/bin/python3 -c 'import binascii,sys\nfor h in sys.argv[1:]: "
        "print(binascii.crc_hqx(bytes.fromhex(h), 0))'";
    // Room for two hexadecimal digits and the terminating zero.
    char two[3];
    for (const auto& image : images) {
        command += ' ';
        for (UCHAR b : image) {
            std::snprintf(two, sizeof two, "%02x", b);
            command += two;
        }
    }
    std::vector<ULONG> values;
    // The deleter closes the pipe and waits for the interpreter on every way out; it is not called
    // when popen returned null.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) {
        ADD_FAILURE() << "python3 did not start";
        return values;
    }
    unsigned long value = 0;
    // Reading stops at end of output or at the first text that is not a number. If the script
    // fails, the result is shorter than the input and the caller's comparison fails.
    while (std::fscanf(pipe.get(), "%lu", &value) == 1) {
        values.push_back(static_cast<ULONG>(value));
    }
    return values;
}

// Python confirms only the low 16 bits. The upper half is pinned by the full 32-bit value for
// "abc", whose low half 0x9DD6 is its CRC-16/XMODEM, and by the all-zero image, which gives 0.
TEST(ParamsCheckValue, KnownVectorsAndPythonsCrc16OfRandomImages) {
    EXPECT_EQ(ParamsCheckValue("abc", 3), 0x7C749DD6u);
    const std::vector<UCHAR> zeros(kEncoderImageBytes, 0);
    EXPECT_EQ(ParamsCheckValue(zeros.data(), kEncoderImageBytes), 0u);
    // The fixed seed gives the same images on every run, so a mismatch can be reproduced.
    std::mt19937 random(20261217);
    std::vector<std::vector<UCHAR>> images;
    std::vector<ULONG> ours;
    for (ULONG length :
         {kEncoderImageBytes, kTranscoderImageBytes, kEncoderImageBytes, kTranscoderImageBytes}) {
        std::vector<UCHAR> image(length);
        for (UCHAR& b : image) {
            b = static_cast<UCHAR>(random());
        }
        // Taken before the image is moved into the list. Both vectors grow in step, so position i
        // refers to the same image in each.
        ours.push_back(ParamsCheckValue(image.data(), length) & 0xFFFF);
        images.push_back(std::move(image));
    }
    EXPECT_EQ(PythonCrcHqx(images), ours);
}

// Stamping stores the check value in the block, and checking works on the block it is given: after
// a passing check the stored value is 0. Each check therefore gets a fresh copy of the stamped
// block.
TEST(ParamsCheckValue, AStampedBlockPassesItsCheckAndAnAlteredOneFails) {
    EncoderParams e{};
    EncoderParamsDefaults(nullptr, 0, &e);
    EncoderParamsStamp(&e);
    EXPECT_NE(e.checkValue, 0u);
    EncoderParams copy = e;
    EXPECT_FALSE(EncoderParamsCheckFails(&copy));
    EXPECT_EQ(copy.checkValue, 0u);
    copy = e;
    // The default is 3, so this is a real change made after stamping.
    copy.gopM = 4;
    EXPECT_TRUE(EncoderParamsCheckFails(&copy));
    TranscoderParams t{};
    TranscoderParamsDefaults(nullptr, 0, &t);
    TranscoderParamsStamp(&t);
    TranscoderParams audio = t;
    EXPECT_FALSE(TranscoderParamsCheckFails(&audio));
    audio = t;
    // Flipping one bit in a change list entry must fail the check just as a changed setting does.
    audio.changeList[0].Data1 ^= 1;  // the whole image is guarded
    EXPECT_TRUE(TranscoderParamsCheckFails(&audio));
}

// ---- Staging.

const std::vector<SetterCall> kEncoderStagingOfDefaults = {
    {S::kBitrateMode, 0x100, 2},
    {S::kBitrate, 0x100, 6000000},
    {S::kPeakBitrate, 0x100, 9000000},
    {S::kFrameRate, 0x100, 5},
    {S::kGopM, 0x100, 3},
    {S::kGopN, 0x100, 0},
    {S::kWidth, 0x100, 720},
    {S::kHeight, 0x100, 480},
    {S::kMpeg4Profile, 0x100, 0},
    {S::kAspectRatio, 0x100, 0},
    {S::kNoiseFilter, 0x100, 0},
    {S::kTbc, 0x100, 1},
    {S::kCombFilter3D, 0x100, 0},
    {S::kDisableInverseTelecine, 0x100, 0},
    {S::kTopFieldFirst, 0x100, 1},
    {S::kEncoderOptionA, 0x100, 0},
    {S::kPsFormat, 0x100, 7},
};
// The values are those the setters receive for a default block. The stored auxiliary value is 2,
// yet no call here carries it, and the last call passes 0.
const std::vector<SetterCall> kTranscoderStagingOfDefaults = {
    {S::kAudioFormat, 0x100, 2},    {S::kAudioBitrate, 0x100, 256000}, {S::kAudioSampleRate, 0x100, 1},
    {S::kAudioInputRate, 0x100, 1}, {S::kAudioChannelMode, 0x100, 0},  {S::kTranscodeOption, 0x100, 0},
};

// Runs without a device: the block, the stream key and the setters are all that staging needs
// here. After the full runs, one setter at a time is made to fail, which shows that later setters
// are not called and that the caller sees STATUS_UNSUCCESSFUL.
TEST(Staging, SettersRunInTheChipsOrderAndTheFirstRefusalEndsIt) {
    EncoderParams e{};
    EncoderParamsDefaults(nullptr, 0, &e);
    TranscoderParams t{};
    TranscoderParamsDefaults(nullptr, 0, &t);
    RecordingSetters setters;
    ASSERT_EQ(StageEncoderParams(setters, nullptr, 0x100, e), STATUS_SUCCESS);
    EXPECT_EQ(setters.Calls(), kEncoderStagingOfDefaults);
    setters.Clear();
    ASSERT_EQ(StageTranscoderParams(setters, nullptr, 0x100, t), STATUS_SUCCESS);
    EXPECT_EQ(setters.Calls(), kTranscoderStagingOfDefaults);
    for (std::size_t step = 0; step < kEncoderStagingOfDefaults.size(); ++step) {
        RecordingSetters failing;
        failing.failAt = step;
        EXPECT_EQ(StageEncoderParams(failing, nullptr, 0x100, e), STATUS_UNSUCCESSFUL) << step;
        // The refused call is itself recorded, hence step + 1. With step 2 the record holds
        // bitrate mode, bitrate and the refused peak bitrate.
        EXPECT_EQ(failing.Calls(), std::vector<SetterCall>(kEncoderStagingOfDefaults.begin(),
                                                           kEncoderStagingOfDefaults.begin() + step + 1));
    }
    for (std::size_t step = 0; step < kTranscoderStagingOfDefaults.size(); ++step) {
        RecordingSetters failing;
        failing.failAt = step;
        EXPECT_EQ(StageTranscoderParams(failing, nullptr, 0x100, t), STATUS_UNSUCCESSFUL) << step;
        EXPECT_EQ(failing.Calls().size(), step + 1);
    }
}

// The stored mode is translated on its way to the setter, so stored and sent values need not
// match: a default block stores 1 and sends 2.
TEST(Staging, EveryStoredBitrateModeKeepsItsChipCode) {
    // 0 constant gives 4, 1 and 2 variable give 2, and the stream types' codes 3 to 5 stay.
    const ULONG expected[] = {4, 2, 2, 3, 4, 5};
    for (ULONG stored = 0; stored <= 5; ++stored) {
        EncoderParams e{};
        EncoderParamsDefaults(nullptr, 0, &e);
        e.bitrateMode = stored;
        RecordingSetters setters;
        ASSERT_EQ(StageEncoderParams(setters, nullptr, 7, e), STATUS_SUCCESS);
        // Bitrate mode is the first call of encoder staging, so the front of the record is enough.
        // The key 7 must arrive unchanged.
        EXPECT_EQ(setters.Calls().front(), (SetterCall{S::kBitrateMode, 7, expected[stored]})) << stored;
    }
}

// ---- On a started card.

class StoreOnCard : public testing::CardTest {
  protected:
    void SetUp() override {
        StartCard();
        // Done after the start, so the record begins empty of anything the start itself may have
        // set.
        state->encoderStore->setters = &setters;
    }
    // Fills in the device and the stream key for the stage functions. The low part of the key
    // picks the parameter block: 0x201 uses block 1 and 0x300 block 0.
    std::unique_ptr<PinContext> Pin(ULONG key) {
        auto p = std::make_unique<PinContext>();
        p->device = state;
        p->streamKey = key;
        return p;
    }
    RecordingSetters setters;
};

// Checks every block, not just the first, because each stream index has its own copy of the
// settings.
TEST_F(StoreOnCard, AFreshCardHoldsTheDefaultsAndTheirChangeLists) {
    for (ULONG i = 0; i < kParamBlocks; ++i) {
        // Adds the block index to any failure message in this pass of the loop.
        SCOPED_TRACE(i);
        const EncoderParams& e = state->encoderParams[i];
        EXPECT_EQ(e.bitrate, 6000000u);
        EXPECT_EQ(e.peakBitrate, 9000000u);
        EXPECT_EQ(e.bitrateMode, 1u);
        EXPECT_EQ(e.frameRateCode, 5u);
        EXPECT_EQ(e.width, 720u);
        EXPECT_EQ(e.height, 480u);
        EXPECT_EQ(e.gopN, 0u);
        EXPECT_EQ(e.gopM, 3u);
        EXPECT_EQ(e.tbc, 1u);
        EXPECT_EQ(e.topFieldFirst, 1u);
        EXPECT_EQ(e.psStandard, 7u);
        // The OR is 0 only if each reserved word is 0, so one comparison covers them all.
        EXPECT_EQ(e.reserved4[0] | e.reserved4[1] | e.reserved4[2] | e.reserved20 | e.reserved624[0] |
                      e.reserved624[1],
                  0u);
        EXPECT_EQ(ChangeList(e), Guids(kEncoderDefaultOrder));
        const TranscoderParams& t = state->transcoderParams[i];
        EXPECT_EQ(t.audioStreamType, 2u);
        EXPECT_EQ(t.audioAuxValue, 2u);
        EXPECT_EQ(t.audioBitrate, 256000u);
        EXPECT_EQ(t.audioSampleRate, 1u);
        EXPECT_EQ(t.audioInputSampleRate, 1u);
        EXPECT_EQ(t.audioChannelMode, 0u);
        EXPECT_EQ(ChangeList(t), Guids(kTranscoderDefaultOrder));
        EXPECT_EQ(state->videoStandard[i], 1u);  // NTSC-M
    }
    // The PID tables are sampled at one inner and one high index rather than walked in full.
    EXPECT_EQ(state->pidTables->videoPidIn[3][0], kDefaultVideoPid);
    EXPECT_EQ(state->pidTables->audioPidOut[7][0], kDefaultAudioPid);
}

// Decoder slots a test puts in place of the board's.
ULONG CombTwo(DecoderModule*, ULONG, ULONG* value) {
    *value = 1;
    // Reports success with the value 1, which differs from the explicit 0 and from the no-slot
    // fallback 2, so the test can tell the three sources apart.
    return 1;
}
// Refuses without writing a value, so staging has to supply its own, which the test expects to be
// 0.
ULONG NoiseRefused(DecoderModule*, ULONG, ULONG*) {
    return 0;
}
ULONG Rate44100(DecoderModule*, ULONG, ULONG* hertz) {
    *hertz = 44100;
    return 1;
}
ULONG Rate32000(DecoderModule*, ULONG, ULONG* hertz) {
    *hertz = 32000;
    return 0;  // the success flag is not looked at
}

// Three starts on one block: the first uses the explicit values and clears their flags, the second
// asks the decoder, and the third finds no comb filter slot.
TEST_F(StoreOnCard, AnExplicitCombOrNoiseValueWinsForOneStartOnly) {
    ASSERT_NE(state->decoder, nullptr);
    // The whole slot table is saved and put back at the end, since the test edits the live
    // decoder.
    DecoderSlots saved = state->decoder->slots;
    state->decoder->slots.getCombFilterDefault = CombTwo;
    state->decoder->slots.getNoiseFilterDefault = NoiseRefused;
    // A reference to the live block: staging reads these values and also writes the key and the
    // cleared flags back into it.
    EncoderParams& e = state->encoderParams[1];
    e.combFilter3D = 0;
    e.combFilterExplicit = 1;
    e.noiseFilter = 3;
    e.noiseFilterExplicit = 1;
    auto pin = Pin(0x201);
    ASSERT_EQ(StageEncoderStream(pin.get()), STATUS_SUCCESS);
    EXPECT_EQ(e.streamKey, 0x201u);
    // A copy of the record, so clearing the recorder later does not affect it. Indexes 10 and 12
    // are the noise and comb filter positions in the staging order above.
    auto calls = setters.Calls();
    EXPECT_EQ(calls[12], (SetterCall{S::kCombFilter3D, 0x201, 0}));
    EXPECT_EQ(calls[10], (SetterCall{S::kNoiseFilter, 0x201, 3}));
    EXPECT_EQ(e.combFilterExplicit, 0u);
    EXPECT_EQ(e.noiseFilterExplicit, 0u);
    setters.Clear();
    ASSERT_EQ(StageEncoderStream(pin.get()), STATUS_SUCCESS);
    calls = setters.Calls();
    EXPECT_EQ(calls[12], (SetterCall{S::kCombFilter3D, 0x201, 1}));  // the decoder's value
    EXPECT_EQ(calls[10], (SetterCall{S::kNoiseFilter, 0x201, 0}));   // its fallback
    state->decoder->slots.getCombFilterDefault = nullptr;
    setters.Clear();
    ASSERT_EQ(StageEncoderStream(pin.get()), STATUS_SUCCESS);
    EXPECT_EQ(setters.Calls()[12], (SetterCall{S::kCombFilter3D, 0x201, 2}));  // no slot: the fallback
    state->decoder->slots = saved;
}

// Starting a transcoder stream rewrites the stored input rate code from the decoder: 32000 Hz
// gives 2 and 44100 Hz gives 1, the code also used for 48 kHz.
TEST_F(StoreOnCard, TheAudioInputRateFollowsTheDecoder) {
    ASSERT_NE(state->decoder, nullptr);
    DecoderSlots saved = state->decoder->slots;
    const ULONG savedChannels = state->decoder->channelCount;
    // The rate slot counts only while the decoder has channels, so one is set here whatever the
    // board reports.
    state->decoder->channelCount = 1;
    TranscoderParams& t = state->transcoderParams[0];
    auto pin = Pin(0x300);
    // This rate comes first because its code 2 differs from the default 1, which shows that the
    // stored value was really replaced.
    state->decoder->slots.getAudioSampleRate = Rate32000;
    ASSERT_EQ(StageTranscoderStream(pin.get()), STATUS_SUCCESS);
    EXPECT_EQ(t.audioInputSampleRate, 2u);
    state->decoder->slots.getAudioSampleRate = Rate44100;
    ASSERT_EQ(StageTranscoderStream(pin.get()), STATUS_SUCCESS);
    EXPECT_EQ(t.audioInputSampleRate, 1u);
    EXPECT_EQ(t.streamKey, 0x300u);
    state->decoder->channelCount = 0;  // no channels: 48 kHz
    ASSERT_EQ(StageTranscoderStream(pin.get()), STATUS_SUCCESS);
    EXPECT_EQ(t.audioInputSampleRate, 1u);
    state->decoder->slots = saved;
    state->decoder->channelCount = savedChannels;
    // The low part of this key is 8, past the last parameter block, so both stage functions must
    // refuse it.
    auto beyond = Pin(0x108);
    EXPECT_EQ(StageEncoderStream(beyond.get()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StageTranscoderStream(beyond.get()), STATUS_UNSUCCESSFUL);
}

}  // namespace
}  // namespace zq2avs
