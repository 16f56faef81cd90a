/*
 * Runs stream setters against a fake slot and checks two things: the word staged in the stream's
 * create block and the update block sent while the stream runs. A table covers the setters that
 * take one value and touch one word, and separate tests cover rules that span several fields or
 * calls. The tests share the context and the fake slot from StreamFixture. The slot's list of
 * recorded updates has to be cleared before a call whose updates are counted, because starting a
 * stream or an earlier setter may have added to it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "driver/chip/stream/stream_setters.h"
#include "driver/chip/stream/tests/stream_fixture.h"

namespace chip::testing {
namespace {

using Answer = FakeStreamSlots::Answer;
using SetterFn = NTSTATUS (*)(ChipContext*, ULONG, ULONG);

// Serves both as an empty change mask and as the offset of a missing value word. Zero works as an
// offset because the comparison loop starts behind changeMask and so never reaches word 0.
constexpr ULONG kNone = 0;

// These two turn a field name into a byte offset, so that one table can point at a word in either
// block. Word() turns the offset back into a reference.
#define CREATE(field) static_cast<ULONG>(offsetof(StreamCreateBlock, field))
#define UPDATE(field) static_cast<ULONG>(offsetof(StreamUpdateBlock, field))

// Rows may stop after staged. The members left out are then zero, so mask equals kNone and the
// test expects that no update was sent. This is how stopped and refused rows are written.
struct SetterCase {
    const char* name;
    SetterFn set;
    ULONG value;
    // True starts the stream before the setter is called, which selects the sending path.
    bool running;
    // Picks the expected result: STATUS_SUCCESS when true, STATUS_UNSUCCESSFUL when false. Refused
    // rows repeat preset in staged to show that the word kept its value.
    bool accepted;
    ULONG stagedOffset;  // word of the create block the setter stages into
    ULONG preset;        // that word before the call
    ULONG staged;        // that word after the call
    ULONG mask;          // change mask sent (running, accepted); kNone: nothing sent
    // Non-zero only in rows whose mask is kGroup, where it tells which parameter of the group
    // changed.
    ULONG subMask;
    ULONG valueOffset;  // value word of the update block; kNone: no value word
    // May differ from staged when the setter merges its value into a word with other bits.
    // EncoderOptionA running sends 1 but turns the staged 0x4004 into 0x4001.
    ULONG sent;
};

// One change mask bit shared by several video parameters, told apart by videoSubMask: 0x1 noise
// filter, 0x2 aspect ratio, 0x4 and 0x8 comb filter on and off, 0x10 bitrate mode.
constexpr ULONG kGroup = 0x200000;

// Stopped cases stage; running cases send one update (the fake slot accepts it) and then stage; a refused
// value or a parameter that cannot change on the fly changes nothing and sends nothing.
const SetterCase kCases[] = {
    {"MuxRate 0", StrmSetMuxRate, 0, false, true, CREATE(muxRate), 5, 0},
    {"MuxRate running", StrmSetMuxRate, 9000, true, true, CREATE(muxRate), 0, 9000, 0x20000, 0,
     UPDATE(muxRate), 9000},
    {"BitrateMode 2", StrmSetBitrateMode, 2, false, true, CREATE(bitrateMode), 0, 2},
    {"BitrateMode 6", StrmSetBitrateMode, 6, false, false, CREATE(bitrateMode), 3, 3},
    {"BitrateMode 1", StrmSetBitrateMode, 1, true, false, CREATE(bitrateMode), 3, 3},
    {"BitrateMode running", StrmSetBitrateMode, 5, true, true, CREATE(bitrateMode), 3, 5, kGroup, 0x10,
     UPDATE(bitrateMode), 5},
    {"Bitrate", StrmSetBitrate, 777, false, true, CREATE(videoBitrate), 0, 777},
    {"Bitrate running", StrmSetBitrate, 888, true, true, CREATE(videoBitrate), 1, 888, 0x1, 0,
     UPDATE(videoBitrate), 888},
    {"PeakBitrate running", StrmSetPeakBitrate, 0, true, true, CREATE(peakBitrate), 7, 0, 0x10000, 0,
     UPDATE(peakBitrate), 0},
    {"FrameRate 4", StrmSetFrameRate, 4, false, true, CREATE(frameRate), 0, 30},
    {"FrameRate 5", StrmSetFrameRate, 5, false, true, CREATE(frameRate), 0, 30},
    {"FrameRate 14", StrmSetFrameRate, 14, false, true, CREATE(frameRate), 0, 2},
    {"FrameRate 9", StrmSetFrameRate, 9, false, true, CREATE(frameRate), 0, 15},
    {"FrameRate 15", StrmSetFrameRate, 15, false, false, CREATE(frameRate), 25, 25},
    {"FrameRate 0", StrmSetFrameRate, 0, false, false, CREATE(frameRate), 25, 25},
    {"FrameRate running", StrmSetFrameRate, 1, true, true, CREATE(frameRate), 30, 23, 0x2, 0,
     UPDATE(frameRate), 23},
    {"GopWord 0", StrmSetGopWord, 0, false, false, CREATE(gopWord), 0x0502, 0x0502},
    {"GopWord 3", StrmSetGopWord, 3, false, true, CREATE(gopWord), 0x0502, 3},
    {"GopWord 5", StrmSetGopWord, 5, false, false, CREATE(gopWord), 0x0502, 0x0502},
    {"GopWord running", StrmSetGopWord, 3, true, false, CREATE(gopWord), 0x0502, 0x0502},
    {"GopM 0", StrmSetGopM, 0, false, true, CREATE(gopWord), 0x0503, 0x0500},
    {"GopM 4", StrmSetGopM, 4, false, true, CREATE(gopWord), 0x0501, 0x0504},
    {"GopM 5", StrmSetGopM, 5, false, false, CREATE(gopWord), 0x0501, 0x0501},
    {"GopM running", StrmSetGopM, 2, true, false, CREATE(gopWord), 0x0501, 0x0501},
    {"GopN 0x300", StrmSetGopN, 0x300, false, true, CREATE(gopWord), 0x0102, 0x0302},
    {"GopN 0", StrmSetGopN, 0, false, true, CREATE(gopWord), 0x0602, 0x0002},
    {"GopN 0x700", StrmSetGopN, 0x700, false, false, CREATE(gopWord), 0x0102, 0x0102},
    {"GopN 0x150", StrmSetGopN, 0x150, false, false, CREATE(gopWord), 0x0102, 0x0102},
    {"GopN 3", StrmSetGopN, 3, false, false, CREATE(gopWord), 0x0102, 0x0102},
    {"GopN running", StrmSetGopN, 0x200, true, false, CREATE(gopWord), 0x0102, 0x0102},
    {"EncoderOptionA 0", StrmSetEncoderOptionA, 0, false, true, CREATE(optionBits), 0x4003, 0x4004},
    {"EncoderOptionA 2", StrmSetEncoderOptionA, 2, false, true, CREATE(optionBits), 0x4004, 0x4002},
    {"EncoderOptionA 3", StrmSetEncoderOptionA, 3, false, false, CREATE(optionBits), 0x4004, 0x4004},
    {"EncoderOptionA running", StrmSetEncoderOptionA, 1, true, true, CREATE(optionBits), 0x4004, 0x4001,
     0x40000, 0, UPDATE(optionBits), 1},
    {"Width", StrmSetWidth, 720, false, true, CREATE(width), 0, 720},
    {"Width running", StrmSetWidth, 352, true, true, CREATE(width), 720, 352, 0x4, 0, UPDATE(width), 352},
    {"Height running", StrmSetHeight, 240, true, true, CREATE(height), 480, 240, 0x8, 0, UPDATE(height), 240},
    {"Mpeg4Profile 2", StrmSetMpeg4Profile, 2, false, true, CREATE(mpeg4Profile), 0, 2},
    {"Mpeg4Profile 3", StrmSetMpeg4Profile, 3, false, false, CREATE(mpeg4Profile), 1, 1},
    {"Mpeg4Profile running", StrmSetMpeg4Profile, 0, true, false, CREATE(mpeg4Profile), 1, 1},
    {"AspectRatio 4", StrmSetAspectRatio, 4, false, true, CREATE(aspectRatio), 0, 4},
    {"AspectRatio 5", StrmSetAspectRatio, 5, false, false, CREATE(aspectRatio), 1, 1},
    {"AspectRatio running", StrmSetAspectRatio, 3, true, true, CREATE(aspectRatio), 1, 3, kGroup, 0x2,
     UPDATE(aspectRatio), 3},
    {"NoiseFilter 3", StrmSetNoiseFilter, 3, false, true, CREATE(noiseFilter), 0, 3},
    {"NoiseFilter 4", StrmSetNoiseFilter, 4, false, false, CREATE(noiseFilter), 2, 2},
    {"NoiseFilter running", StrmSetNoiseFilter, 1, true, true, CREATE(noiseFilter), 2, 1, kGroup, 0x1,
     UPDATE(noiseFilter), 1},
    {"CombFilter3D 1", StrmSetCombFilter3D, 1, false, true, CREATE(filterFlags), 0x5, 0x7},
    {"CombFilter3D 2", StrmSetCombFilter3D, 2, false, true, CREATE(filterFlags), 0x7, 0x5},
    {"CombFilter3D 0", StrmSetCombFilter3D, 0, false, true, CREATE(filterFlags), 0x2, 0x0},
    {"CombFilter3D 3", StrmSetCombFilter3D, 3, false, false, CREATE(filterFlags), 0x2, 0x2},
    {"CombFilter3D on running", StrmSetCombFilter3D, 1, true, true, CREATE(filterFlags), 0x1, 0x3, kGroup,
     0x4, kNone, 0},
    {"CombFilter3D off running", StrmSetCombFilter3D, 2, true, true, CREATE(filterFlags), 0x3, 0x1, kGroup,
     0x8, kNone, 0},
    {"Tbc 1", StrmSetTbc, 1, false, true, CREATE(filterFlags), 0x2, 0x3},
    {"Tbc 0", StrmSetTbc, 0, false, true, CREATE(filterFlags), 0x3, 0x2},
    {"Tbc 3", StrmSetTbc, 3, false, false, CREATE(filterFlags), 0x3, 0x3},
    {"Tbc running", StrmSetTbc, 1, true, false, CREATE(filterFlags), 0x2, 0x2},
    {"DisableInverseTelecine 2", StrmSetDisableInverseTelecine, 2, false, true, CREATE(createFlags), 0x1,
     0x10000001},
    {"DisableInverseTelecine 1", StrmSetDisableInverseTelecine, 1, false, true, CREATE(createFlags),
     0x10000001, 0x1},
    {"DisableInverseTelecine 3", StrmSetDisableInverseTelecine, 3, false, false, CREATE(createFlags), 0x1,
     0x1},
    {"DisableInverseTelecine running", StrmSetDisableInverseTelecine, 2, true, false, CREATE(createFlags),
     0x200001, 0x200001},
    {"VideoStandard 11", StrmSetVideoStandard, 11, false, true, CREATE(videoStandard), 0, 5},
    {"VideoStandard 1", StrmSetVideoStandard, 1, false, true, CREATE(videoStandard), 3, 0},
    {"VideoStandard 10", StrmSetVideoStandard, 10, false, true, CREATE(videoStandard), 3, 10},
    {"VideoStandard 12", StrmSetVideoStandard, 12, false, false, CREATE(videoStandard), 3, 3},
    {"VideoStandard running", StrmSetVideoStandard, 2, true, false, CREATE(videoStandard), 3, 3},
    {"TopFieldFirst 1", StrmSetTopFieldFirst, 1, false, true, CREATE(miscFlags), 0x10, 0x11},
    {"TopFieldFirst 2", StrmSetTopFieldFirst, 2, false, true, CREATE(miscFlags), 0x11, 0x10},
    {"TopFieldFirst running", StrmSetTopFieldFirst, 1, true, false, CREATE(miscFlags), 0x10, 0x10},
    {"PsFormat 7", StrmSetPsFormat, 7, false, true, CREATE(psFormat), 0, 7},
    {"PsFormat 8", StrmSetPsFormat, 8, false, false, CREATE(psFormat), 2, 2},
    {"PsFormat running", StrmSetPsFormat, 1, true, false, CREATE(psFormat), 2, 2},
    {"AudioFormat 9", StrmSetAudioFormat, 9, false, true, CREATE(audioFormat), 0, 9},
    {"AudioFormat 3", StrmSetAudioFormat, 3, false, false, CREATE(audioFormat), 2, 2},
    {"AudioFormat running", StrmSetAudioFormat, 4, true, false, CREATE(audioFormat), 2, 2},
    {"AudioSampleRate 2", StrmSetAudioSampleRate, 2, false, true, CREATE(audioSampleRate), 0, 32000},
    {"AudioSampleRate 3", StrmSetAudioSampleRate, 3, false, false, CREATE(audioSampleRate), 44100, 44100},
    {"AudioSampleRate running", StrmSetAudioSampleRate, 1, true, true, CREATE(audioSampleRate), 44100, 48000,
     0x40, 0, UPDATE(audioSampleRate), 48000},
    {"AudioInputRate 0", StrmSetAudioInputRate, 0, false, true, CREATE(audioInputRate), 0, 44100},
    {"AudioInputRate running", StrmSetAudioInputRate, 2, true, true, CREATE(audioInputRate), 48000, 32000,
     0x40000000, 0, UPDATE(audioInputRate), 32000},
    {"AudioBitrate", StrmSetAudioBitrate, 224000, false, true, CREATE(audioBitrate), 0, 224000},
    {"AudioBitrate running", StrmSetAudioBitrate, 128000, true, true, CREATE(audioBitrate), 224000, 128000,
     0x20, 0, UPDATE(audioBitrate), 128000},
    {"AudioChannelMode 3", StrmSetAudioChannelMode, 3, false, true, CREATE(audioChannels), 0, 1},
    {"AudioChannelMode 1", StrmSetAudioChannelMode, 1, false, true, CREATE(audioChannels), 0, 2},
    {"AudioChannelMode 4", StrmSetAudioChannelMode, 4, false, false, CREATE(audioChannels), 2, 2},
    {"AudioChannelMode running", StrmSetAudioChannelMode, 0, true, true, CREATE(audioChannels), 1, 2, 0x80, 0,
     UPDATE(audioChannels), 2},
    {"TranscodeOption 0x101", StrmSetTranscodeOption, 0x101, false, true, CREATE(audioOptions), 0x80000006,
     0x80000005},
    {"TranscodeOption 5", StrmSetTranscodeOption, 5, false, true, CREATE(audioOptions), 0x80000005,
     0x80000006},
    {"TranscodeOption running", StrmSetTranscodeOption, 0x201, true, true, CREATE(audioOptions), 0x6, 0x5,
     0x80000, 0, UPDATE(transcodeOption), 1},
};

// The offset counts bytes, must be a multiple of 4 and must lie inside the block. Returning a
// reference lets the same helper preset a word and read it back.
ULONG& Word(void* block, ULONG offset) {
    return *reinterpret_cast<ULONG*>(static_cast<std::uint8_t*>(block) + offset);
}

class StreamSetterTest : public StreamFixture {
  protected:
    // A running stream on `key`, with no update sent yet.
    void StartRunning(ULONG key) {
        Start(key);
        // Drops what the start itself recorded, so that later counts cover only the setter.
        fake->updates.clear();
    }
};

// Each row uses its own key, from 101 up, so values staged or a stream started by one row cannot
// influence the next.
TEST_F(StreamSetterTest, EachSetterStagesOrSendsOneUpdate) {
    ULONG key = 100;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ++key;
        if (c.running) {
            StartRunning(key);
        }
        StreamObject* o = StreamLookupOrCreate(ctx, key).Get();
        // A fatal check, because the lines below write through the pointer.
        ASSERT_NE(o, nullptr);
        // Written after the start, so the setter works from exactly this word. That exposes
        // setters that must keep neighbouring bits: GopM 4 on 0x0501 has to give 0x0504, with the
        // upper byte intact.
        Word(&o->create, c.stagedOffset) = c.preset;
        fake->updates.clear();

        EXPECT_EQ(c.set(ctx, key, c.value), c.accepted ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
        // Checked for refused rows too, where the word must still hold its preset.
        EXPECT_EQ(Word(&o->create, c.stagedOffset), c.staged);
        // Stopped and refused rows end here, since there is no update block to inspect.
        if (c.mask == kNone) {
            EXPECT_TRUE(fake->updates.empty());
            continue;
        }
        // Fatal on a mismatch, because the next line takes the first element.
        ASSERT_EQ(fake->updates.size(), 1u);
        StreamUpdateBlock& u = fake->updates[0];
        EXPECT_EQ(u.header.command, HAL_CMD_STREAM_UPDATE);
        // The size field has to announce the whole block, not only the words that changed.
        EXPECT_EQ(u.header.size, 980u);
        EXPECT_EQ(u.header.completion, 0u);
        // The update must name the slot that belongs to this stream object.
        EXPECT_EQ(u.handle, StreamHandleOf(o));
        EXPECT_EQ(u.changeMask, c.mask);
        EXPECT_EQ(u.videoSubMask, c.subMask);
        // The value word carries the value; every other parameter word is 0.
        for (ULONG off = UPDATE(changeMask) + 4; off < sizeof(StreamUpdateBlock); off += 4) {
            // The value offset is tested first, then the sub mask. For the comb filter rows
            // valueOffset is kNone, which matches no offset in the loop, so the sub mask alone
            // carries the change and every other word must be 0.
            const ULONG expected = off == c.valueOffset          ? c.sent
                                   : off == UPDATE(videoSubMask) ? c.subMask
                                                                 : 0;
            EXPECT_EQ(Word(&u, off), expected) << "update word " << off;
        }
    }
}

// The mux rate must be strictly above the sum of the staged video and audio bitrates: 6000000 +
// 224000 = 6224000 is refused and 6224001 is accepted. The peak bitrate only has to reach the
// video bitrate, so 6000000 passes and 5999999 fails. Zero is accepted for both, whatever the
// bitrates are.
TEST_F(StreamSetterTest, CrossChecksUseTheStagedBitrates) {
    ASSERT_EQ(StrmSetBitrate(ctx, kKey, 6000000), STATUS_SUCCESS);
    ASSERT_EQ(StrmSetAudioBitrate(ctx, kKey, 224000), STATUS_SUCCESS);
    EXPECT_EQ(StrmSetMuxRate(ctx, kKey, 6224000), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StrmSetMuxRate(ctx, kKey, 6224001), STATUS_SUCCESS);
    EXPECT_EQ(StrmSetMuxRate(ctx, kKey, 0), STATUS_SUCCESS);
    EXPECT_EQ(StrmSetPeakBitrate(ctx, kKey, 5999999), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StrmSetPeakBitrate(ctx, kKey, 6000000), STATUS_SUCCESS);
    EXPECT_EQ(StrmSetPeakBitrate(ctx, kKey, 0), STATUS_SUCCESS);
    // Bitrates that add up past 32 bits leave no mux rate above them.
    ASSERT_EQ(StrmSetBitrate(ctx, kKey, 0xFFFFFFF0), STATUS_SUCCESS);
    // The audio bitrate is still 224000. A sum cut to 32 bits would wrap to 223984, and this mux
    // rate would wrongly pass, so the comparison has to be made in a wider type or guarded against
    // the carry.
    EXPECT_EQ(StrmSetMuxRate(ctx, kKey, 0xFFFFFFFF), STATUS_UNSUCCESSFUL);
    // The same peak rule is now tried on a running stream. The refusal has to come before anything
    // is sent, which the empty update list proves.
    Start();
    fake->updates.clear();
    EXPECT_EQ(StrmSetPeakBitrate(ctx, kKey, 100), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(fake->updates.empty());
}

// While stopped, setting a bitrate also marks that kind of stream as present in createFlags. Once
// the stream runs, only the bitrate may change.
TEST_F(StreamSetterTest, BitrateSettersMarkThePresentStreamsOnlyWhileStopped) {
    StreamObject* o = StreamLookupOrCreate(ctx, kKey).Get();
    ASSERT_EQ(StrmSetBitrate(ctx, kKey, 1), STATUS_SUCCESS);
    EXPECT_EQ(o->create.createFlags, create_flags::kVideo | create_flags::kVideoMultiplexed);
    ASSERT_EQ(StrmSetAudioBitrate(ctx, kKey, 1), STATUS_SUCCESS);
    // Both markings add up: the audio setter keeps the video bits set before it. The result equals
    // the flags that stream type 1 stages.
    EXPECT_EQ(o->create.createFlags, 0xC0000101u);
    // The audio setter also sets the top bit of audioOptions.
    EXPECT_EQ(o->create.audioOptions, 0x80000000u);
    Start();
    // Cleared after the start, so that any bit a running setter marks would show up below.
    o->create.createFlags = 0;
    o->create.audioOptions = 0;
    ASSERT_EQ(StrmSetBitrate(ctx, kKey, 2), STATUS_SUCCESS);
    ASSERT_EQ(StrmSetAudioBitrate(ctx, kKey, 2), STATUS_SUCCESS);
    EXPECT_EQ(o->create.createFlags, 0u);
    EXPECT_EQ(o->create.audioOptions, 0u);
    // The bitrate itself is still staged after the update was accepted; only the presence bits
    // stay untouched.
    EXPECT_EQ(o->create.videoBitrate, 2u);
}

// A running setter sends first and stages only if the slot does not refuse. Otherwise the create
// block would describe a width the stream never took on.
TEST_F(StreamSetterTest, ARefusedUpdateKeepsTheStagedValue) {
    Start();
    StreamObject* o = Object();
    o->create.width = 720;
    fake->update = Answer::Refuse;
    EXPECT_EQ(StrmSetWidth(ctx, kKey, 352), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(o->create.width, 720u);
    // The refused value must not linger in the object's own update block either, where a later
    // update could carry it along.
    EXPECT_EQ(o->update.width, 0u);
    // With this answer the setter still reports success and stages 352; only a refusal holds the
    // staging back.
    fake->update = Answer::Later;
    EXPECT_EQ(StrmSetWidth(ctx, kKey, 352), STATUS_SUCCESS);
    EXPECT_EQ(o->create.width, 352u);
}

// A stream type replaces a fixed set of createFlags bits and leaves the others alone. Some types
// also force audio settings and change miscFlags.
TEST_F(StreamSetterTest, StreamTypesReplaceTheirFlagsAndKeepTheElementaryBits) {
    struct Case {
        ULONG type;
        ULONG flags;
        // True for types 4, 5, 7 and 8. They set audio format 5, clear the filter flags, copy the
        // audio input rate into the sample rate and set audioOptions to 0x4.
        bool forcesAudio;
        // Expected value after starting from 0x8. Types 4 and 7 clear that bit, type 5 leaves 0x2
        // in its place, and the others end with 0x8.
        ULONG miscFlags;
    };
    const Case cases[] = {
        {1, 0xC0000101, false, 0x8}, {2, 0x80000100, false, 0x8}, {3, 0x40000001, false, 0x8},
        {4, 0x8181, true, 0x0},      {5, 0x8181, true, 0x2},      {6, 0x1111, false, 0x8},
        {7, 0x8100, true, 0x0},      {8, 0x8181, true, 0x8},
    };
    ULONG key = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        StreamObject* o = StreamLookupOrCreate(ctx, ++key).Get();
        // The expression yields 0xC0008181. With bit 0x4 added the word is 0xC0008185, and type 2
        // must turn it into 0x80000104: old type bits gone, 0x4 kept.
        o->create.createFlags = 0xFFFFFFFF & ~0x3FFF7E7Eu;  // every replaced bit set
        o->create.createFlags |= 0x4;                       // a kept bit
        // Differs from the sample rate expected for the types that force no audio, so the copy is
        // visible.
        o->create.audioInputRate = 32000;
        o->create.audioFormat = 2;
        o->create.filterFlags = 3;
        o->create.miscFlags = 0x8;
        ASSERT_EQ(StrmSetStreamType(ctx, key, c.type), STATUS_SUCCESS);
        EXPECT_EQ(o->create.createFlags, c.flags | 0x4);
        EXPECT_EQ(o->create.miscFlags, c.miscFlags);
        EXPECT_EQ(o->create.audioFormat, c.forcesAudio ? 5u : 2u);
        EXPECT_EQ(o->create.filterFlags, c.forcesAudio ? 0u : 3u);
        EXPECT_EQ(o->create.audioSampleRate, c.forcesAudio ? 32000u : 0u);
        EXPECT_EQ(o->create.audioOptions, c.forcesAudio ? 0x4u : 0u);
    }
    // Type 6 stages 0x1111. Its bits 0x10 and 0x1000 are not in the replaced set 0xC0008181, so
    // they survive the change to type 1, while 0x1 and 0x100 are replaced.
    ASSERT_EQ(StrmSetStreamType(ctx, kKey, 6), STATUS_SUCCESS);
    ASSERT_EQ(StrmSetStreamType(ctx, kKey, 1), STATUS_SUCCESS);
    EXPECT_EQ(Object()->create.createFlags, 0xC0000101u | 0x10 | 0x1000);
    // Valid types run from 1 to 8; these two calls probe both neighbours.
    EXPECT_EQ(StrmSetStreamType(ctx, kKey, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StrmSetStreamType(ctx, kKey, 9), STATUS_UNSUCCESSFUL);
    Start();
    // The type is fixed once the stream runs, so even a valid one is refused.
    EXPECT_EQ(StrmSetStreamType(ctx, kKey, 1), STATUS_UNSUCCESSFUL);
}

// A stopped stream records the selector as one bit of miscFlags, or none. A running stream sends a
// change mask together with the kind and stages nothing.
TEST_F(StreamSetterTest, DataServiceStagesItsBitsOrSendsItsMask) {
    struct Case {
        ULONG selector;
        ULONG kind;
        // Expected part of miscFlags within 0x70. Selectors 4 and 0 leave all three bits clear.
        ULONG bits;
        ULONG mask;
        // Selector 0 sends kind 0 even though the caller passes 6. Selector 4 shares its mask but
        // passes the kind through.
        ULONG sentKind;
    };
    const Case cases[] = {
        {1, 3, 0x40, 0x400000, 3}, {2, 5, 0x10, 0x10000000, 5}, {3, 1, 0x20, 0x20000000, 1},
        {4, 2, 0x00, 0x800000, 2}, {0, 6, 0x00, 0x800000, 0},
    };
    StreamObject* o = StreamLookupOrCreate(ctx, kKey).Get();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        // Starts with all three selector bits set plus an unrelated bit. Selector 2 must turn 0x71
        // into 0x11, which shows that the old bits are cleared and bit 0x1 is kept.
        o->create.miscFlags = 0x70 | 0x1;
        ASSERT_EQ(StrmSetDataService(ctx, kKey, c.selector, c.kind), STATUS_SUCCESS);
        EXPECT_EQ(o->create.miscFlags, c.bits | 0x1);
    }
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        fake->updates.clear();
        // Staging would be visible here for most selectors: selector 2, for example, would turn
        // 0x41 into 0x11.
        o->create.miscFlags = 0x41;
        ASSERT_EQ(StrmSetDataService(ctx, kKey, c.selector, c.kind), STATUS_SUCCESS);
        ASSERT_EQ(fake->updates.size(), 1u);
        EXPECT_EQ(fake->updates[0].changeMask, c.mask);
        EXPECT_EQ(fake->updates[0].dataServiceKind, c.sentKind);
        EXPECT_EQ(o->create.miscFlags, 0x41u) << "a running change is not staged";
    }
}

}  // namespace
}  // namespace chip::testing
