/*
 * Changes the parameters of a stream, either in the staged create block of a stopped stream or by
 * an update block sent to a running one. Apart from the stream type and data service setters, each
 * public setter calls Apply with an index into kSetters, whose row says how to map, check, send
 * and stage the value. Apply chooses the path by the stream handle, where 0 means stopped. On a
 * running stream the update is sent first and staged only if that succeeds, so later cross-checks
 * compare against values the stream accepted.
 */
#include "driver/chip/stream/stream_setters.h"

#include <array>
#include <optional>
#include <string_view>

#include "driver/chip/stream/stream_object.h"
#include "platform/base/debug_log.h"

namespace chip {

namespace {

using Mapped = std::optional<ULONG>;
using MapFn = Mapped (*)(ULONG value);

constexpr ULONG kWholeWord = 0xFFFFFFFF;

// Cross-checks and extra staging of individual setters.
enum class Special : UCHAR { None, MuxRate, PeakBitrate, VideoBitrate, AudioBitrate, CombFilter };

// One row per setter of the common shape: how the value is mapped, which bits of which staged word it
// replaces, and how it is sent to a running stream (change mask 0: refused while running).
struct SetterRow {
    std::string_view name;
    // Turns the caller's value into the word to store; an empty result refuses the call.
    MapFn map;
    ULONG StreamCreateBlock::*staged;
    // Bits outside this mask survive, which lets several rows share one staged word.
    ULONG stagedBits;
    ULONG changeMask;
    // Used as the update's videoSubMask; it tells apart the rows that share the change bit kGroup.
    ULONG subMask;
    ULONG StreamUpdateBlock::*valueWord;  // null: the mask says it all
    Special special;
};

constexpr Mapped Any(ULONG v) {
    return v;
}

template <ULONG Low, ULONG High>
constexpr Mapped Range(ULONG v) {
    return v >= Low && v <= High ? Mapped(v) : std::nullopt;
}

constexpr Mapped BitrateMode(ULONG v) {
    return v >= 2 && v <= 5 ? Mapped(v) : std::nullopt;
}

// Indexed by the caller's code minus 1: code 1 gives 23, code 9 gives 15 and code 14 gives 2.
// Codes 4 and 5 both give 30.
constexpr std::array<ULONG, 14> kFrameRates{23, 24, 25, 30, 30, 50, 59, 60, 15, 12, 10, 8, 5, 2};
constexpr Mapped FrameRate(ULONG v) {
    return v >= 1 && v <= kFrameRates.size() ? Mapped(kFrameRates[v - 1]) : std::nullopt;
}

// The value comes already shifted into bits 8 to 10, where the row's mask 0xFF00 expects it. 0x300
// passes; 0x301 has a stray low bit and 0x700 is above the limit, so both are refused.
constexpr Mapped GopN(ULONG v) {
    return (v & ~0x700u) == 0 && v <= 0x600 ? Mapped(v) : std::nullopt;
}

// Code 0 maps to 4, while 1 and 2 map to themselves. The three results are the single bits of the
// row's mask 0x7, so staging one clears the others.
constexpr Mapped EncoderOptionA(ULONG v) {
    constexpr std::array<ULONG, 3> kCodes{4, 1, 2};
    return v < kCodes.size() ? Mapped(kCodes[v]) : std::nullopt;
}

// 1 on, 0 and 2 off; on gives the bit.
template <ULONG Bit>
constexpr Mapped OnOff(ULONG v) {
    if (v == 1) {
        return Bit;
    }
    return v == 0 || v == 2 ? Mapped(0) : std::nullopt;
}

// The sense differs from OnOff: here 2 sets the bit, and 0 and 1 clear it.
constexpr Mapped NoInverseTelecine(ULONG v) {
    if (v == 2) {
        return 0x10000000;
    }
    return v <= 1 ? Mapped(0) : std::nullopt;
}

// 0 and 1 share the result 0, 2 to 10 pass unchanged, and 11 is another way to say 5.
constexpr Mapped VideoStandard(ULONG v) {
    if (v <= 1) {
        return 0;
    }
    if (v <= 10) {
        return v;
    }
    return v == 11 ? Mapped(5) : std::nullopt;
}

constexpr Mapped AudioFormat(ULONG v) {
    return v == 2 || v == 4 || v == 5 || v == 8 || v == 9 || v == 10 ? Mapped(v) : std::nullopt;
}

constexpr Mapped SampleRate(ULONG v) {
    constexpr std::array<ULONG, 3> kRates{44100, 48000, 32000};
    return v < kRates.size() ? Mapped(kRates[v]) : std::nullopt;
}

// Yields a channel count: modes 0 to 2 give 2 and mode 3 gives 1.
constexpr Mapped ChannelMode(ULONG v) {
    if (v <= 2) {
        return 2;
    }
    return v == 3 ? Mapped(1) : std::nullopt;
}

// Refuses nothing. Only the low byte counts, so 0x101 gives 1 just as 1 does, and any other low
// byte, 0 included, gives 2.
constexpr Mapped TranscodeOption(ULONG v) {
    return (v & 0xFF) == 1 ? 1 : 2;
}

using C = StreamCreateBlock;
using U = StreamUpdateBlock;

// These values index kSetters, so a new setter needs its enumerator and its row at the same
// position; the compiler does not check that the two orders agree.
enum Setter : ULONG {
    kMuxRate,
    kBitrateMode,
    kBitrate,
    kPeakBitrate,
    kFrameRate,
    kGopWord,
    kGopM,
    kGopN,
    kEncoderOptionA,
    kWidth,
    kHeight,
    kMpeg4Profile,
    kAspectRatio,
    kNoiseFilter,
    kCombFilter3D,
    kTbc,
    kDisableInverseTelecine,
    kVideoStandard,
    kTopFieldFirst,
    kPsFormat,
    kAudioFormat,
    kAudioSampleRate,
    kAudioInputRate,
    kAudioBitrate,
    kAudioChannelMode,
    kTranscodeOption,
    kSetterCount
};

constexpr ULONG kGroup = update_mask::kVideoOptionGroup;

// Rows follow the order of Setter. A row with change mask 0 works only on a stopped stream and
// needs no value word. CombFilter3D has a change mask but no value word, because Apply expresses
// on and off through the sub mask.
constexpr std::array<SetterRow, kSetterCount> kSetters{{
    {"MuxRate", Any, &C::muxRate, kWholeWord, update_mask::kMuxRate, 0, &U::muxRate, Special::MuxRate},
    {"BitrateMode", BitrateMode, &C::bitrateMode, kWholeWord, kGroup, video_sub_mask::kBitrateMode,
     &U::bitrateMode, Special::None},
    {"Bitrate", Any, &C::videoBitrate, kWholeWord, update_mask::kVideoBitrate, 0, &U::videoBitrate,
     Special::VideoBitrate},
    {"PeakBitrate", Any, &C::peakBitrate, kWholeWord, update_mask::kPeakBitrate, 0, &U::peakBitrate,
     Special::PeakBitrate},
    {"FrameRate", FrameRate, &C::frameRate, kWholeWord, update_mask::kFrameRate, 0, &U::frameRate,
     Special::None},
    {"GopWord", Range<1, 4>, &C::gopWord, kWholeWord, 0, 0, nullptr, Special::None},
    {"GopM", Range<0, 4>, &C::gopWord, 0xFF, 0, 0, nullptr, Special::None},
    {"GopN", GopN, &C::gopWord, 0xFF00, 0, 0, nullptr, Special::None},
    {"EncoderOptionA", EncoderOptionA, &C::optionBits, 0x7, update_mask::kOptionsAndUserData, 0,
     &U::optionBits, Special::None},
    {"Width", Any, &C::width, kWholeWord, update_mask::kWidth, 0, &U::width, Special::None},
    {"Height", Any, &C::height, kWholeWord, update_mask::kHeight, 0, &U::height, Special::None},
    {"Mpeg4Profile", Range<0, 2>, &C::mpeg4Profile, kWholeWord, 0, 0, nullptr, Special::None},
    {"AspectRatio", Range<0, 4>, &C::aspectRatio, kWholeWord, kGroup, video_sub_mask::kAspectRatio,
     &U::aspectRatio, Special::None},
    {"NoiseFilter", Range<0, 3>, &C::noiseFilter, kWholeWord, kGroup, video_sub_mask::kNoiseFilter,
     &U::noiseFilter, Special::None},
    {"CombFilter3D", OnOff<0x2>, &C::filterFlags, 0x2, kGroup, 0, nullptr, Special::CombFilter},
    {"Tbc", OnOff<0x1>, &C::filterFlags, 0x1, 0, 0, nullptr, Special::None},
    {"DisableInverseTelecine", NoInverseTelecine, &C::createFlags, 0x10000000, 0, 0, nullptr, Special::None},
    {"VideoStandard", VideoStandard, &C::videoStandard, kWholeWord, 0, 0, nullptr, Special::None},
    {"TopFieldFirst", OnOff<0x1>, &C::miscFlags, 0x1, 0, 0, nullptr, Special::None},
    {"PsFormat", Range<0, 7>, &C::psFormat, kWholeWord, 0, 0, nullptr, Special::None},
    {"AudioFormat", AudioFormat, &C::audioFormat, kWholeWord, 0, 0, nullptr, Special::None},
    {"AudioSampleRate", SampleRate, &C::audioSampleRate, kWholeWord, update_mask::kAudioSampleRate, 0,
     &U::audioSampleRate, Special::None},
    {"AudioInputRate", SampleRate, &C::audioInputRate, kWholeWord, update_mask::kAudioInputRate, 0,
     &U::audioInputRate, Special::None},
    {"AudioBitrate", Any, &C::audioBitrate, kWholeWord, update_mask::kAudioBitrate, 0, &U::audioBitrate,
     Special::AudioBitrate},
    {"AudioChannelMode", ChannelMode, &C::audioChannels, kWholeWord, update_mask::kAudioChannels, 0,
     &U::audioChannels, Special::None},
    {"TranscodeOption", TranscodeOption, &C::audioOptions, 0x3, update_mask::kTranscodeOption, 0,
     &U::transcodeOption, Special::None},
}};

// The cross-checks against the staged bitrates.
bool CrossCheck(const SetterRow& row, const StreamCreateBlock& staged, ULONG value) {
    switch (row.special) {
        case Special::MuxRate:
            // The sum is taken in 64 bits so that two large bitrates cannot wrap, and the mux rate
            // must exceed it strictly. With 6000000 video and 224000 audio staged, 6224000 is
            // refused and 6224001 accepted.
            return value == 0 || ULONGLONG(value) > ULONGLONG(staged.videoBitrate) + staged.audioBitrate;
        case Special::PeakBitrate:
            // Unlike the mux rate, a peak equal to the staged video bitrate is accepted.
            return value == 0 || value >= staged.videoBitrate;
        default:
            return true;
    }
}

// Writes an already mapped and checked value into the create block; Apply calls it with control of
// the object held.
void Stage(StreamObject* o, const SetterRow& row, ULONG mapped, bool stopped) {
    StreamCreateBlock& b = o->create;
    ULONG& word = b.*row.staged;
    // Replaces only the row's bits. With gopWord at 0x300, GopM 2 gives 0x302, since its mask is
    // 0xFF; GopWord 1 would then replace the whole word with 1.
    word = (word & ~row.stagedBits) | (mapped & row.stagedBits);
    if (!stopped) {
        return;
    }
    // On a stopped stream, giving a bitrate also switches that medium on in createFlags. A routed
    // stream does not get the multiplexed bits, and for audio no create flag at all.
    const bool routed = o->routedFlag != 0;
    if (row.special == Special::VideoBitrate) {
        b.createFlags |= create_flags::kVideo | (routed ? 0 : create_flags::kVideoMultiplexed);
    } else if (row.special == Special::AudioBitrate) {
        b.audioOptions |= 0x80000000;  // an audio bitrate was given
        if (!routed) {
            b.createFlags |= create_flags::kAudio | create_flags::kAudioMultiplexed;
        }
    }
}

// Shared body of the table-driven setters. A value the map refuses returns before
// StreamLookupOrCreate, so it cannot bring an object into being.
NTSTATUS Apply(ChipContext* c, ULONG key, ULONG value, Setter which) {
    const SetterRow& row = kSetters[which];
    const Mapped mapped = row.map(value);
    if (!mapped) {
        // The name is a string_view, so its length is passed as the precision instead of relying
        // on a terminator.
        VEMBA_DEBUG("stream", "StrmSet%.*s: value %#x refused", static_cast<int>(row.name.size()),
                    row.name.data(), value);
        return STATUS_UNSUCCESSFUL;
    }
    StreamObjectRef ref = StreamLookupOrCreate(c, key);
    if (!ref) {
        return STATUS_UNSUCCESSFUL;
    }
    StreamObject* o = ref.Get();
    // Taken before closed, the staged bitrates and the handle are read, and held until return, so
    // the checks and the staging form one step.
    StreamControlGuard control(o);
    if (o->closed || !CrossCheck(row, o->create, *mapped)) {
        return STATUS_UNSUCCESSFUL;
    }
    const StreamHandle handle = StreamHandleOf(o);
    if (handle == 0) {
        Stage(o, row, *mapped, true);
        return STATUS_SUCCESS;
    }
    if (row.changeMask == 0) {
        return STATUS_UNSUCCESSFUL;  // cannot change on the fly
    }
    // The change mask names the fields the update carries, so only those this row needs are filled
    // in.
    StreamUpdateBlock& u = StreamUpdateBegin(o, handle);
    u.changeMask = row.changeMask;
    if (row.special == Special::CombFilter) {
        // The mapped value is 0x2 or 0, so any non-zero result means on.
        u.videoSubMask = *mapped ? video_sub_mask::kCombFilterOn : video_sub_mask::kCombFilterOff;
    } else {
        u.videoSubMask = row.subMask;
    }
    if (row.valueWord) {
        u.*row.valueWord = *mapped;
    }
    // Sent before staging: on failure the create block must go on describing the stream as it
    // runs.
    if (!StreamUpdateSend(c, o)) {
        return STATUS_UNSUCCESSFUL;  // the staged value stays as it was
    }
    // Passing false leaves createFlags and the bitrate marker in audioOptions alone and replaces
    // just the row's bits.
    Stage(o, row, *mapped, false);
    return STATUS_SUCCESS;
}

// Flag sets of the stream types 1..8 and the createFlags bits a type replaces.
constexpr ULONG kStreamTypeKept = 0x3FFF7E7E;
// Indexed by type minus 1; types 4, 5 and 8 share their flags and differ only in miscFlags, which
// StrmSetStreamType sets.
constexpr std::array<ULONG, 8> kStreamTypeFlags{0xC0000101, 0x80000100, 0x40000001, 0x8181,
                                                0x8181,     0x1111,     0x8100,     0x8181};

}  // namespace

NTSTATUS StrmSetMuxRate(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kMuxRate);
}
NTSTATUS StrmSetBitrateMode(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kBitrateMode);
}
NTSTATUS StrmSetBitrate(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kBitrate);
}
NTSTATUS StrmSetPeakBitrate(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kPeakBitrate);
}
NTSTATUS StrmSetFrameRate(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kFrameRate);
}
// Replaces the whole word that GopM and GopN share, so set it before those two or their parts are
// lost.
NTSTATUS StrmSetGopWord(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kGopWord);
}
NTSTATUS StrmSetGopM(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kGopM);
}
NTSTATUS StrmSetGopN(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kGopN);
}
NTSTATUS StrmSetEncoderOptionA(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kEncoderOptionA);
}
NTSTATUS StrmSetWidth(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kWidth);
}
NTSTATUS StrmSetHeight(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kHeight);
}
NTSTATUS StrmSetMpeg4Profile(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kMpeg4Profile);
}
NTSTATUS StrmSetAspectRatio(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kAspectRatio);
}
NTSTATUS StrmSetNoiseFilter(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kNoiseFilter);
}
NTSTATUS StrmSetCombFilter3D(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kCombFilter3D);
}
// Shares filterFlags with the comb filter but owns bit 0x1 only, so either can be set without
// disturbing the other. Refused while the stream runs.
NTSTATUS StrmSetTbc(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kTbc);
}
NTSTATUS StrmSetDisableInverseTelecine(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kDisableInverseTelecine);
}
NTSTATUS StrmSetVideoStandard(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kVideoStandard);
}
NTSTATUS StrmSetTopFieldFirst(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kTopFieldFirst);
}
NTSTATUS StrmSetPsFormat(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kPsFormat);
}
NTSTATUS StrmSetAudioFormat(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kAudioFormat);
}
NTSTATUS StrmSetAudioSampleRate(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kAudioSampleRate);
}
// StrmSetStreamType copies this rate into the output sample rate for some types, so for those it
// should be set before the type.
NTSTATUS StrmSetAudioInputRate(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kAudioInputRate);
}
NTSTATUS StrmSetAudioBitrate(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kAudioBitrate);
}
NTSTATUS StrmSetAudioChannelMode(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kAudioChannelMode);
}
// Owns the two low bits of audioOptions; the 0x4 set by the stream type and the top bit set by an
// audio bitrate stay.
NTSTATUS StrmSetTranscodeOption(ChipContext* c, ULONG key, ULONG value) {
    return Apply(c, key, value, kTranscodeOption);
}

// Sets the type of a stopped stream, and for some types presets the audio fields too. It bypasses
// Apply because one value changes several staged words.
NTSTATUS StrmSetStreamType(ChipContext* c, ULONG key, ULONG value) {
    if (value < 1 || value > kStreamTypeFlags.size()) {
        return STATUS_UNSUCCESSFUL;
    }
    StreamObjectRef ref = StreamLookupOrCreate(c, key);
    if (!ref) {
        return STATUS_UNSUCCESSFUL;
    }
    StreamObject* o = ref.Get();
    StreamControlGuard control(o);
    if (o->closed || StreamHandleOf(o) != 0) {
        return STATUS_UNSUCCESSFUL;
    }
    StreamCreateBlock& b = o->create;
    // Clears the bits outside kStreamTypeKept, then adds those of the type. With 0x10000001
    // staged, type 2 keeps 0x10000000 and adds 0x80000100, giving 0x90000100.
    b.createFlags = (b.createFlags & kStreamTypeKept) | kStreamTypeFlags[value - 1];
    // These types overwrite the staged audio format, filter flags and sample rate, so setters for
    // those fields take effect only when called after this one.
    if (value == 4 || value == 5 || value == 7 || value == 8) {
        b.audioFormat = 5;
        b.filterFlags = 0;
        b.audioSampleRate = b.audioInputRate;
        b.audioOptions |= 0x4;
        // Clears both type bits first, so changing from 8 to 5 leaves 0x2 alone and types 4 and 7
        // leave neither.
        b.miscFlags &= ~0xAu;
        if (value == 8) {
            b.miscFlags |= 0x8;
        } else if (value == 5) {
            b.miscFlags |= 0x2;
        }
    }
    return STATUS_SUCCESS;
}

// Selects one data service or none. Out-of-range arguments are not refused: a kind outside 1 to 5
// becomes 0, and a selector outside 1 to 3 turns the service off.
NTSTATUS StrmSetDataService(ChipContext* c, ULONG key, ULONG selector, ULONG kind) {
    if (kind < 1 || kind > 5) {
        kind = 0;
    }
    StreamObjectRef ref = StreamLookupOrCreate(c, key);
    if (!ref) {
        return STATUS_UNSUCCESSFUL;
    }
    StreamObject* o = ref.Get();
    StreamControlGuard control(o);
    if (o->closed) {
        return STATUS_UNSUCCESSFUL;
    }
    const StreamHandle handle = StreamHandleOf(o);
    if (handle == 0) {
        constexpr std::array<ULONG, 3> kServiceBits{0x40, 0x10, 0x20};
        const ULONG bits = selector >= 1 && selector <= 3 ? kServiceBits[selector - 1] : 0;
        // Clearing all of 0x70 first keeps at most one service bit set. Selector 1 gives 0x40, 2
        // gives 0x10 and 3 gives 0x20, while the other flags in the word, such as top field first,
        // stay.
        o->create.miscFlags = (o->create.miscFlags & ~0x70u) | bits;
        return STATUS_SUCCESS;
    }
    constexpr std::array<ULONG, 3> kServiceMasks{update_mask::kDataService1, update_mask::kDataService2,
                                                 update_mask::kDataService3};
    StreamUpdateBlock& u = StreamUpdateBegin(o, handle);
    // On a running stream the selector picks a change bit instead of a value, and switching off
    // has a bit of its own.
    u.changeMask =
        selector >= 1 && selector <= 3 ? kServiceMasks[selector - 1] : update_mask::kDataServiceOff;
    u.dataServiceKind = kind;
    return StreamUpdateSend(c, o) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

}  // namespace chip
