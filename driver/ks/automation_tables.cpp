/*
 * Builds the KS automation tables of the capture, encoder, transcoder, tuner, TV-audio and
 * crossbar filters. Member lists come first, then items, sets and tables, with the upper levels
 * holding pointers into the lower ones, so the pieces need static lifetime and this order of
 * definition. The capture table is also copied per card: CaptureAutomationInit fills the copy with
 * its own proc-amp ranges, and ProcAmpSetRange and ProcAmpRetireControl then change that card
 * alone. Proc-amp controls are addressed by a code counted from 1, which is not the property id.
 */
#include "driver/ks/automation_tables.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>

#include "driver/ks/capture_automation.h"
#include "driver/ks/guids.h"
#include "driver/ks/property_handlers.h"
#include "platform/ks/ksmedia.h"

namespace zq2avs {

namespace {

constexpr ULONG kHeaderBytes = sizeof(KSPROPERTY);

// The basic-support members of one item: list 0 the values or a stepped range, list 1 the default. Each
// object points into itself, so it is built in place and never copied.
class Members {
  public:
    Members(const Members&) = delete;
    Members& operator=(const Members&) = delete;
    // Items keep this pointer, so the object has to outlive every table that names it.
    const KSPROPERTY_VALUES* Values() const { return &values_; }

  protected:
    Members() = default;
    // Called by the derived constructor once the members it points at exist.
    void Link(ULONG type, ULONG flags, ULONG memberSize, ULONG count, const void* members, const void* def,
              ULONG defaultSize) {
        // Only the addresses of the members and the default are stored, which is why both must be
        // fields of the derived object and not constructor arguments.
        lists_[0] = {{flags, memberSize, count, 0}, members};
        lists_[1] = {{KSPROPERTY_MEMBER_VALUES, defaultSize, 1, KSPROPERTY_MEMBER_FLAG_DEFAULT}, def};
        // The 2 is the length of lists_; a further list needs both changed together.
        values_ = {{KSPROPTYPESETID_General, type, 0}, 2, lists_};
    }

  private:
    KSPROPERTY_MEMBERSLIST lists_[2]{};
    KSPROPERTY_VALUES values_{};
};

// A list of separate 32-bit values. The three-argument constructor takes them one by one in the
// order to be reported, the four-argument one takes an inclusive range.
class ValueList : public Members {
  public:
    ValueList(ULONG type, std::initializer_list<ULONG> values, ULONG def) : default_(def) {
        // Nothing checks the length here: a list may hold at most the 16 values members_ has room
        // for.
        std::copy(values.begin(), values.end(), members_.begin());
        Link(type, KSPROPERTY_MEMBER_VALUES, sizeof(ULONG), static_cast<ULONG>(values.size()),
             members_.data(), &default_, sizeof(ULONG));
    }
    // Every value from `first` to `last`.
    ValueList(ULONG type, ULONG first, ULONG last, ULONG def) : default_(def) {
        // Needs first <= last and at most 16 values. For 1 to 14, members_[0] is 1, members_[13]
        // is 14 and the count is 14 - 1 + 1 = 14.
        for (ULONG v = first; v <= last; ++v) {
            members_[v - first] = v;
        }
        Link(type, KSPROPERTY_MEMBER_VALUES, sizeof(ULONG), last - first + 1, members_.data(), &default_,
             sizeof(ULONG));
    }

  private:
    // Fixed storage keeps the linked address valid; the longest list below, kFrameRateCode, uses
    // 14 of the 16 places.
    std::array<ULONG, 16> members_{};
    ULONG default_;
};

// One 32-bit range with a step. The bounds are stored through the signed view of the union, so an
// unsigned range has to be passed as the LONG with the same bits, as kPidRange does.
class Stepped : public Members {
  public:
    Stepped(ULONG type, LONG minimum, LONG maximum, ULONG step, LONG def)
        : range_{step, 0, {minimum, maximum}}, default_(def) {
        Link(type, KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, &range_, &default_,
             sizeof(LONG));
    }

  private:
    KSPROPERTY_STEPPING_LONG range_;
    LONG default_;
};

// The 64-bit form, with its type fixed to VT_UI8. Its stepping structure has no reserved field
// after the step, so the initialiser is one value shorter than that of Stepped.
class Stepped64 : public Members {
  public:
    Stepped64(LONGLONG minimum, LONGLONG maximum, ULONGLONG step, LONGLONG def)
        : range_{step, {minimum, maximum}}, default_(def) {
        Link(VT_UI8, KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONGLONG), 1, &range_,
             &default_, sizeof(LONGLONG));
    }

  private:
    KSPROPERTY_STEPPING_LONGLONG range_;
    LONGLONG default_;
};

// Puts the arguments in the field order of KSPROPERTY_ITEM, with no relations and no support
// handler. A null get or set means the item does not offer that direction.
KSPROPERTY_ITEM Item(ULONG id, PFNKSHANDLER get, ULONG minProperty, ULONG minData, PFNKSHANDLER set,
                     const KSPROPERTY_VALUES* values = nullptr, ULONG serialized = 0) {
    return {id, get, minProperty, minData, set, values, 0, nullptr, nullptr, serialized};
}

// A vendor value set: one item under id 0 with a 32-bit value.
KSPROPERTY_ITEM Value(PFNKSHANDLER get, PFNKSHANDLER set, const Members& members, ULONG minData = 4) {
    // The request needs only the bare header. A value wider than 32 bits must pass its own
    // minData, as the 8-byte initial timestamp does; with the default of 4, a shorter buffer would
    // reach the handler.
    return Item(0, get, kHeaderBytes, minData, set, members.Values());
}

// Taking the array by reference lets N supply the item count, so a set cannot disagree with its
// list. The set keeps the addresses of the GUID and the items, and both must have static lifetime.
template <std::size_t N>
KSPROPERTY_SET Set(const GUID& guid, const KSPROPERTY_ITEM (&items)[N]) {
    return {&guid, static_cast<ULONG>(N), items, 0, nullptr};
}
// The GUID is listed with no items, so the set is present in the table but a get or set within it
// finds no property.
KSPROPERTY_SET DeclaredOnly(const GUID& guid) {
    return {&guid, 0, nullptr, 0, nullptr};
}

// The parameter must stay an array reference: DEFINE_KSAUTOMATION_PROPERTIES counts the sets from
// the array's size, which a plain pointer would lose.
template <std::size_t N>
KSAUTOMATION_TABLE Table(const KSPROPERTY_SET (&sets)[N]) {
    return {DEFINE_KSAUTOMATION_PROPERTIES(sets), DEFINE_KSAUTOMATION_METHODS_NULL,
            DEFINE_KSAUTOMATION_EVENTS_NULL};
}

// ---- Member lists shared by the tables.

const ValueList kZeroOneTwoDefault1(VT_UI4, {0, 1, 2}, 1);
const ValueList kZeroOneTwoDefault0(VT_UI4, {0, 1, 2}, 0);
// The encoder-API limits are narrower than those of kZq2Bitrate below: 2,000,000 to 9,000,000
// against 1,400,000 to 15,000,000. The transcoder reports this one under the vendor GUID as well.
const Stepped kEncApiBitrate(VT_UI4, 2000000, 9000000, 100000, 6000000);
const Stepped kEncApiPeakBitrate(VT_UI4, 2000000, 15000000, 100000, 9000000);
const ValueList kEncApiBitrateMode(VT_I4, {0, 1}, 1);
const Stepped kZq2Bitrate(VT_UI4, 1400000, 15000000, 100000, 6000000);
const Stepped kZq2PeakBitrate(VT_UI4, 0, 15000000, 100000, 9000000);
// Has a mode 2 that the encoder-API list above does not offer.
const ValueList kZq2BitrateMode(VT_I4, {0, 1, 2}, 1);
const ValueList kFrameRateCode(VT_UI4, 1, 14, 5);
// Both ends and the default lie on the 16-step grid from 80: 80 + 40 * 16 = 720 and 80 + 115 * 16
// = 1920.
const Stepped kVideoWidth(VT_UI4, 80, 1920, 16, 720);
const Stepped kVideoHeight(VT_UI4, 60, 1080, 1, 480);
// Multiples of 256 from 0 to 6 * 256, given as separate values.
const ValueList kGopN(VT_UI4, {0, 256, 512, 768, 1024, 1280, 1536}, 0);
const ValueList kGopM(VT_UI4, 0, 4, 3);
const ValueList kAspectRatio(VT_UI4, 0, 4, 0);
const ValueList kNoiseFilter(VT_UI4, 0, 3, 0);
// The same codes that ChipToVideoStandard accepts; 1 and 4 are absent from both.
const ValueList kVideoStandard(VT_UI4, {0, 2, 3, 5, 6, 7, 8, 9}, 0);
const ValueList kPsStandard(VT_UI4, 0, 7, 7);
const ValueList kClosedGop(VT_UI4, {0, 1}, 0);
// Reported in the order written here, which is not numeric.
const ValueList kVideoStreamType(VT_UI4, {1, 4, 2, 5, 3}, 2);
const ValueList kAudioStreamType(VT_I4, {2, 4, 5, 8, 9, 10}, 2);
const ValueList kAudioBitrate(VT_I4, {224000, 256000, 320000}, 256000);
const ValueList kAudioRate(VT_I4, {0, 1, 2}, 1);
// The channel-mode setter takes 0 to 3 (3 is one channel); the no-CRC Get always answers 2.
const ValueList kAudioChannelMode(VT_I4, {0, 1, 2, 3}, 0);
const ValueList kAudioNoCrc(VT_I4, {2}, 2);
const ValueList kAudioAuxValue(VT_I4, {2, 4, 5, 8}, 2);
// Two separate values, not the ends of a range: nothing between them is offered, unlike kPidRange.
const ValueList kPidPair(VT_UI4, {0, 0xFFFFFFFF}, 0);
// The upper bound becomes -1 as a LONG, but VT_UI4 marks the range as unsigned, so the same bits
// read as 0xFFFFFFFF.
const Stepped kPidRange(VT_UI4, 0, static_cast<LONG>(0xFFFFFFFF), 1, 0);
// As with kPidRange, the all-ones bound is to be read as unsigned, here through VT_UI8.
const Stepped64 kInitialTimestamp(0, static_cast<LONGLONG>(0xFFFFFFFFFFFFFFFFull), 1, 0);

// ---- Capture table.

constexpr ProcAmpLoadValues kProcAmpLoad[kProcAmpControls] = {
    {0, -10000, 10000, 50, 1067},  // code 1 brightness
    {1, 0, 200, 5, 98},            // code 2 contrast
    {2, -180, 180, 1, 0},          // code 3 hue
    {3, 0, 200, 5, 102},           // code 4 saturation
    {4, 0, 7, 1, 3},               // code 5 sharpness
};
// Item order: brightness, contrast, saturation, hue, sharpness.
constexpr ULONG kProcAmpItemCodes[kProcAmpControls] = {1, 2, 4, 3, 5};

// In code order with the numbers of kProcAmpLoad, so a changed range or default must be changed in
// both. These serve the shared capture table; a card's copy takes its values from kProcAmpLoad.
const Stepped kProcAmpMembers[kProcAmpControls] = {
    {VT_I4, -10000, 10000, 50, 1067}, {VT_I4, 0, 200, 5, 98}, {VT_I4, -180, 180, 1, 0},
    {VT_I4, 0, 200, 5, 102},          {VT_I4, 0, 7, 1, 3},
};

KSPROPERTY_ITEM ProcAmpItem(ULONG code) {
    // The code is 1-based and differs from the property id: code 3, hue, picks row 2 with id 2,
    // and code 4, saturation, picks row 3 with id 3.
    return Item(kProcAmpLoad[code - 1].propertyId, ProcAmpGet, kHeaderBytes, 40, ProcAmpSet,
                kProcAmpMembers[code - 1].Values());
}

// MinProperty is only the header for these items, so a handler can count on the full record in the
// data buffer but not behind the request.
const KSPROPERTY_ITEM kVideoDecoderItems[] = {
    Item(0, VideoDecoderCapsGet, kHeaderBytes, 40, nullptr),
    Item(1, VideoDecoderStandardGet, kHeaderBytes, 32, DecoderSetStandardProperty),
    Item(2, VideoDecoderStatusGet, kHeaderBytes, 32, nullptr),
};
// The codes must follow kProcAmpItemCodes, since CaptureAutomationInit pairs the two by position.
// If they differed, a card would report one control's range under another control's id.
const KSPROPERTY_ITEM kProcAmpItems[] = {ProcAmpItem(1), ProcAmpItem(2), ProcAmpItem(4), ProcAmpItem(3),
                                         ProcAmpItem(5)};
// 20 is the 16-byte DebugAccess record plus 4 data bytes, and 44 is the same 20 behind the 24-byte
// property header.
const KSPROPERTY_ITEM kDebugItems[] = {
    Item(KSPROPERTY_ZQ2DEBUG_MEMORY, DebugMemoryGet, 44, 20, DebugMemorySet),
    Item(KSPROPERTY_ZQ2DEBUG_REGISTER, DebugRegisterGet, 44, 20, DebugRegisterSet),
};
// This list and the two after it are also used by the encoder table, and this one by the
// transcoder table too, so a change here shows up on those filters.
const KSPROPERTY_ITEM kTopFieldFirstItems[] = {
    Value(Zq2TopFieldFirstGet, Zq2TopFieldFirstSet, kZeroOneTwoDefault1)};
const KSPROPERTY_ITEM kNoInverseTelecineItems[] = {
    Value(Zq2NoInverseTelecineGet, Zq2NoInverseTelecineSet, kZeroOneTwoDefault0)};
const KSPROPERTY_ITEM kTbcItems[] = {Value(Zq2TbcGet, Zq2TbcSet, kZeroOneTwoDefault1)};

// The proc-amp set sits second: the per-card copy replaces its items.
constexpr ULONG kProcAmpSetIndex = 1;
// The initialiser has to supply kCaptureSetCount sets: an array longer than its list would end in
// sets with a null GUID pointer. The proc-amp set must keep the position kProcAmpSetIndex names.
const KSPROPERTY_SET kCaptureSets[kCaptureSetCount] = {
    Set(PROPSETID_VIDCAP_VIDEODECODER, kVideoDecoderItems),
    Set(PROPSETID_VIDCAP_VIDEOPROCAMP, kProcAmpItems),
    Set(KSPROPSETID_Zq2Debug, kDebugItems),
    Set(KSPROPSETID_Zq2TopFieldFirst, kTopFieldFirstItems),
    Set(KSPROPSETID_Zq2NoInverseTelecine, kNoInverseTelecineItems),
    Set(KSPROPSETID_Zq2Tbc, kTbcItems),
    DeclaredOnly(KSPROPSETID_Zq2CapturePage),
};

// ---- Encoder table.

const KSPROPERTY_ITEM kEncApiBitrateItems[] = {Value(EncApiBitrateGet, EncApiBitrateSet, kEncApiBitrate)};
const KSPROPERTY_ITEM kEncApiPeakItems[] = {
    Value(EncApiPeakBitrateGet, EncApiPeakBitrateSet, kEncApiPeakBitrate)};
const KSPROPERTY_ITEM kEncApiModeItems[] = {
    Value(EncApiBitrateModeGet, EncApiBitrateModeSet, kEncApiBitrateMode)};
const KSPROPERTY_ITEM kVideoEncoderItems[] = {Item(0, CodecApiVideoEncoderGet, kHeaderBytes, 4, nullptr)};
const KSPROPERTY_ITEM kAudioEncoderItems[] = {Item(0, CodecApiAudioEncoderGet, kHeaderBytes, 4, nullptr)};
// Write-only with no minimum data: the Set itself is the command.
const KSPROPERTY_ITEM kSetAllDefaultsItems[] = {Item(0, nullptr, kHeaderBytes, 0, CodecApiSetAllDefaultsSet)};
// The minimum data length is 0, so the framework lets a buffer of any size through and the
// handlers have to check the length themselves.
const KSPROPERTY_ITEM kAllSettingsItems[] = {
    Item(0, CodecApiAllSettingsGet, kHeaderBytes, 0, CodecApiAllSettingsSet)};
const KSPROPERTY_ITEM kChangeListItems[] = {
    Item(0, CodecApiChangeListGet, kHeaderBytes, 0, CodecApiChangeListSet)};

// The name ties four things together: GopN, for example, defines kGopNItems with Zq2GopNGet and
// Zq2GopNSet. A new value therefore needs handlers that follow this naming.
#define ZQ2_VALUE_ITEMS(name, members) \
    const KSPROPERTY_ITEM k##name##Items[] = {Value(Zq2##name##Get, Zq2##name##Set, members)};
ZQ2_VALUE_ITEMS(Bitrate, kZq2Bitrate)
ZQ2_VALUE_ITEMS(PeakBitrate, kZq2PeakBitrate)
ZQ2_VALUE_ITEMS(BitrateMode, kZq2BitrateMode)
ZQ2_VALUE_ITEMS(FrameRateCode, kFrameRateCode)
ZQ2_VALUE_ITEMS(VideoWidth, kVideoWidth)
ZQ2_VALUE_ITEMS(VideoHeight, kVideoHeight)
ZQ2_VALUE_ITEMS(GopN, kGopN)
ZQ2_VALUE_ITEMS(GopM, kGopM)
ZQ2_VALUE_ITEMS(Mpeg4Profile, kZeroOneTwoDefault0)
ZQ2_VALUE_ITEMS(AspectRatio, kAspectRatio)
ZQ2_VALUE_ITEMS(NoiseFilter, kNoiseFilter)
ZQ2_VALUE_ITEMS(CombFilter3D, kZeroOneTwoDefault0)
ZQ2_VALUE_ITEMS(VideoStandard, kVideoStandard)
ZQ2_VALUE_ITEMS(EncoderOptionA, kZeroOneTwoDefault0)
ZQ2_VALUE_ITEMS(EncoderOptionB, kZeroOneTwoDefault0)
ZQ2_VALUE_ITEMS(PsStandard, kPsStandard)
ZQ2_VALUE_ITEMS(ClosedGop, kClosedGop)
ZQ2_VALUE_ITEMS(VideoStreamType, kVideoStreamType)
ZQ2_VALUE_ITEMS(AudioStreamType, kAudioStreamType)
ZQ2_VALUE_ITEMS(AudioBitrate, kAudioBitrate)
ZQ2_VALUE_ITEMS(AudioSampleRate, kAudioRate)
ZQ2_VALUE_ITEMS(AudioInputSampleRate, kAudioRate)
ZQ2_VALUE_ITEMS(AudioChannelMode, kAudioChannelMode)
ZQ2_VALUE_ITEMS(AudioNoCrc, kAudioNoCrc)
ZQ2_VALUE_ITEMS(AudioAuxValue, kAudioAuxValue)
ZQ2_VALUE_ITEMS(Pid0, kPidPair)
ZQ2_VALUE_ITEMS(Pid1, kPidPair)
ZQ2_VALUE_ITEMS(Pid2, kPidPair)
ZQ2_VALUE_ITEMS(Pid3, kPidRange)
ZQ2_VALUE_ITEMS(TimestampMode, kZeroOneTwoDefault0)
#undef ZQ2_VALUE_ITEMS
const KSPROPERTY_ITEM kInitialTimestampItems[] = {
    Value(Zq2InitialTimestampGet, Zq2InitialTimestampSet, kInitialTimestamp, 8)};

// Bit rate, peak and mode each appear twice, under an encoder-API GUID and a vendor GUID. Here the
// two have separate handlers and limits, so a rate of 12,000,000 is inside the vendor range but
// outside the encoder-API one.
const KSPROPERTY_SET kEncoderSets[] = {
    Set(ENCAPIPARAM_BITRATE, kEncApiBitrateItems),
    Set(ENCAPIPARAM_PEAK_BITRATE, kEncApiPeakItems),
    Set(ENCAPIPARAM_BITRATE_MODE, kEncApiModeItems),
    Set(CODECAPI_VIDEO_ENCODER, kVideoEncoderItems),
    Set(CODECAPI_AUDIO_ENCODER, kAudioEncoderItems),
    Set(CODECAPI_SETALLDEFAULTS, kSetAllDefaultsItems),
    Set(CODECAPI_ALLSETTINGS, kAllSettingsItems),
    Set(CODECAPI_CURRENTCHANGELIST, kChangeListItems),
    Set(KSPROPSETID_Zq2Bitrate, kBitrateItems),
    Set(KSPROPSETID_Zq2PeakBitrate, kPeakBitrateItems),
    Set(KSPROPSETID_Zq2BitrateMode, kBitrateModeItems),
    Set(KSPROPSETID_Zq2FrameRateCode, kFrameRateCodeItems),
    Set(KSPROPSETID_Zq2VideoWidth, kVideoWidthItems),
    Set(KSPROPSETID_Zq2VideoHeight, kVideoHeightItems),
    Set(KSPROPSETID_Zq2GopN, kGopNItems),
    Set(KSPROPSETID_Zq2GopM, kGopMItems),
    Set(KSPROPSETID_Zq2Mpeg4Profile, kMpeg4ProfileItems),
    Set(KSPROPSETID_Zq2AspectRatio, kAspectRatioItems),
    Set(KSPROPSETID_Zq2NoiseFilter, kNoiseFilterItems),
    Set(KSPROPSETID_Zq2Tbc, kTbcItems),
    Set(KSPROPSETID_Zq2CombFilter3D, kCombFilter3DItems),
    Set(KSPROPSETID_Zq2NoInverseTelecine, kNoInverseTelecineItems),
    Set(KSPROPSETID_Zq2VideoStandard, kVideoStandardItems),
    Set(KSPROPSETID_Zq2TopFieldFirst, kTopFieldFirstItems),
    Set(KSPROPSETID_Zq2EncoderOptionA, kEncoderOptionAItems),
    Set(KSPROPSETID_Zq2EncoderOptionB, kEncoderOptionBItems),
    Set(KSPROPSETID_Zq2PsStandard, kPsStandardItems),
    Set(KSPROPSETID_Zq2ClosedGop, kClosedGopItems),
    Set(KSPROPSETID_Zq2VideoStreamType, kVideoStreamTypeItems),
    Set(KSPROPSETID_Zq2AudioStreamType, kAudioStreamTypeItems),
    Set(KSPROPSETID_Zq2AudioBitrate, kAudioBitrateItems),
    Set(KSPROPSETID_Zq2AudioSampleRate, kAudioSampleRateItems),
    Set(KSPROPSETID_Zq2AudioInputSampleRate, kAudioInputSampleRateItems),
    Set(KSPROPSETID_Zq2AudioChannelMode, kAudioChannelModeItems),
    Set(KSPROPSETID_Zq2AudioNoCrc, kAudioNoCrcItems),
    DeclaredOnly(KSPROPSETID_Zq2VideoPage),
    DeclaredOnly(KSPROPSETID_Zq2AudioPage),
    DeclaredOnly(KSPROPSETID_Zq2MuxPage),
};

// ---- Transcoder table: the codec-API list sets have routines of their own; the vendor bit-rate sets use
// the encoder-API routines and values.

const KSPROPERTY_ITEM kTcSetAllDefaultsItems[] = {Item(0, nullptr, kHeaderBytes, 0, TcSetAllDefaultsSet)};
// As in the encoder's list sets, no minimum data length is enforced before the handlers run.
const KSPROPERTY_ITEM kTcAllSettingsItems[] = {Item(0, TcAllSettingsGet, kHeaderBytes, 0, TcAllSettingsSet)};
const KSPROPERTY_ITEM kTcChangeListItems[] = {Item(0, TcChangeListGet, kHeaderBytes, 0, TcChangeListSet)};

// The vendor bit-rate GUIDs point at the kEncApi items, so a client sees the same limits through
// either GUID, unlike on the encoder. The auxiliary audio value, PID and timestamp sets appear in
// this table only.
const KSPROPERTY_SET kTranscoderSets[] = {
    Set(KSPROPSETID_Zq2Debug, kDebugItems),
    Set(ENCAPIPARAM_BITRATE, kEncApiBitrateItems),
    Set(ENCAPIPARAM_BITRATE_MODE, kEncApiModeItems),
    Set(ENCAPIPARAM_PEAK_BITRATE, kEncApiPeakItems),
    Set(CODECAPI_VIDEO_ENCODER, kVideoEncoderItems),
    Set(CODECAPI_SETALLDEFAULTS, kTcSetAllDefaultsItems),
    Set(CODECAPI_ALLSETTINGS, kTcAllSettingsItems),
    Set(CODECAPI_CURRENTCHANGELIST, kTcChangeListItems),
    Set(KSPROPSETID_Zq2FrameRateCode, kFrameRateCodeItems),
    Set(KSPROPSETID_Zq2VideoWidth, kVideoWidthItems),
    Set(KSPROPSETID_Zq2VideoHeight, kVideoHeightItems),
    Set(KSPROPSETID_Zq2PsStandard, kPsStandardItems),
    Set(KSPROPSETID_Zq2AudioStreamType, kAudioStreamTypeItems),
    Set(KSPROPSETID_Zq2AudioBitrate, kAudioBitrateItems),
    Set(KSPROPSETID_Zq2AudioSampleRate, kAudioSampleRateItems),
    Set(KSPROPSETID_Zq2AudioInputSampleRate, kAudioInputSampleRateItems),
    Set(KSPROPSETID_Zq2TopFieldFirst, kTopFieldFirstItems),
    Set(KSPROPSETID_Zq2ClosedGop, kClosedGopItems),
    Set(KSPROPSETID_Zq2AudioAuxValue, kAudioAuxValueItems),
    Set(KSPROPSETID_Zq2Bitrate, kEncApiBitrateItems),
    Set(KSPROPSETID_Zq2BitrateMode, kEncApiModeItems),
    Set(KSPROPSETID_Zq2PeakBitrate, kEncApiPeakItems),
    Set(KSPROPSETID_Zq2Pid0, kPid0Items),
    Set(KSPROPSETID_Zq2Pid1, kPid1Items),
    Set(KSPROPSETID_Zq2Pid2, kPid2Items),
    Set(KSPROPSETID_Zq2Pid3, kPid3Items),
    Set(KSPROPSETID_Zq2TimestampMode, kTimestampModeItems),
    Set(KSPROPSETID_Zq2InitialTimestamp, kInitialTimestampItems),
    DeclaredOnly(KSPROPSETID_Zq2VideoPage),
    DeclaredOnly(KSPROPSETID_Zq2MuxPage),
};

// ---- Tuner, TV-audio and crossbar tables: the request carries the whole published structure, so
// MinProperty equals MinData.

KSPROPERTY_ITEM Whole(ULONG id, PFNKSHANDLER get, ULONG size, PFNKSHANDLER set = nullptr,
                      ULONG serialized = 0) {
    // The size is passed twice, once for the request and once for the data, because the handlers
    // may read input fields from the request and write the record to the data. No member lists are
    // attached.
    return Item(id, get, size, size, set, nullptr, serialized);
}

// KS finds an item by its id and not by its position, so the list need not be in id order.
const KSPROPERTY_ITEM kTunerItems[] = {
    Whole(0, TunerCapsGet, 104),
    Whole(4, TunerFrequencyGet, 56, TunerSetFrequencyProperty),
    Whole(5, TunerInputGet, 32, TunerInputSet),
    Whole(2, TunerModeGet, 32, TunerSetModeProperty),
    Whole(1, TunerModeCapsGet, 56),
    Whole(3, TunerStandardGet, 32, TunerSetStandardProperty),
    Whole(6, TunerStatusGet, 40),
};
const KSPROPERTY_SET kTunerSets[] = {Set(PROPSETID_TUNER, kTunerItems)};

const KSPROPERTY_ITEM kTvAudioItems[] = {
    Whole(0, TvAudioCapsGet, 80),
    Whole(2, TvAudioModesGet, 32),
    Whole(1, TvAudioModeGet, 32, TvAudioSetModeProperty),
};
const KSPROPERTY_SET kTvAudioSets[] = {Set(PROPSETID_VIDCAP_TVAUDIO, kTvAudioItems)};

// The trailing 4 is the item's serialized size, which the other tables leave at 0. Only the route,
// id 3, can be set.
const KSPROPERTY_ITEM kCrossbarItems[] = {
    Whole(0, CrossbarCapsGet, 32, nullptr, 4),
    Whole(1, CrossbarPinInfoGet, 64, nullptr, 4),
    Whole(2, CrossbarCanRouteGet, 40, nullptr, 4),
    Whole(3, CrossbarRouteGet, 40, CrossbarRouteProperty, 4),
};
const KSPROPERTY_SET kCrossbarSets[] = {Set(PROPSETID_VIDCAP_CROSSBAR, kCrossbarItems)};

}  // namespace

// Holds the load-time proc-amp ranges. Later changes go to a card's CaptureAutomation and do not
// appear here.
const KSAUTOMATION_TABLE CaptureAutomationTable = Table(kCaptureSets);
const KSAUTOMATION_TABLE EncoderAutomationTable = Table(kEncoderSets);
const KSAUTOMATION_TABLE TranscoderAutomationTable = Table(kTranscoderSets);
const KSAUTOMATION_TABLE TunerAutomationTable = Table(kTunerSets);
const KSAUTOMATION_TABLE TvAudioAutomationTable = Table(kTvAudioSets);
const KSAUTOMATION_TABLE CrossbarAutomationTable = Table(kCrossbarSets);

const ProcAmpLoadValues& ProcAmpAtLoad(ULONG code) {
    // The code must be 1 to kProcAmpControls; unlike ProcAmpGetRange, this does no check, and 0
    // would index before the array.
    return kProcAmpLoad[code - 1];
}

// ---- One card's copy of the capture table.

void CaptureAutomationInit(CaptureAutomation* a) {
    // Fills the controls in code order. Their lists point into the same object, so the
    // CaptureAutomation must stay at its address from here on. Running this again brings back the
    // load-time ranges and any retired control.
    for (ULONG code = 1; code <= kProcAmpControls; ++code) {
        const ProcAmpLoadValues& load = kProcAmpLoad[code - 1];
        ProcAmpControl& c = a->controls[code - 1];
        c.range = {static_cast<ULONG>(load.step), 0, {load.minimum, load.maximum}};
        c.defaultValue = load.defaultValue;
        // The list refers to c.range instead of holding a copy, so a range written later by
        // ProcAmpSetRange is reported without relinking.
        c.lists[0] = {{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0}, &c.range};
        c.lists[1] = {{KSPROPERTY_MEMBER_VALUES, sizeof(LONG), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT},
                      &c.defaultValue};
        c.values = {{KSPROPTYPESETID_General, VT_I4, 0}, 2, c.lists};
    }
    // Items are in item order and controls in code order, so the code translates between them:
    // item 2 has code 4 and takes controls[3], saturation.
    for (ULONG i = 0; i < kProcAmpControls; ++i) {
        const ULONG code = kProcAmpItemCodes[i];
        // The copy keeps the id, handlers and sizes; only Values is then turned from the shared
        // range to the card's own.
        a->procAmpItems[i] = kProcAmpItems[i];
        a->procAmpItems[i].Values = &a->controls[code - 1].values;
    }
    // Just the set records are copied, so apart from proc-amp they still point at the shared item
    // arrays. The sets are writable here, which lets ProcAmpRetireControl lower a count for one
    // card.
    std::copy(std::begin(kCaptureSets), std::end(kCaptureSets), a->sets);
    a->sets[kProcAmpSetIndex].PropertyItem = a->procAmpItems;
    a->table = {kCaptureSetCount, sizeof(KSPROPERTY_ITEM), a->sets, DEFINE_KSAUTOMATION_METHODS_NULL,
                DEFINE_KSAUTOMATION_EVENTS_NULL};
}

void ProcAmpGetRange(CaptureAutomation* a, ULONG code, LONG* minimum, LONG* maximum, LONG* step,
                     LONG* defaultValue) {
    // An unknown code answers four zeros, so the caller's variables are set in either case. A
    // retired control still answers with its range, since retiring removes only the item.
    if (code < 1 || code > kProcAmpControls) {
        *minimum = *maximum = *step = *defaultValue = 0;
        return;
    }
    const ProcAmpControl& c = a->controls[code - 1];
    *minimum = c.range.Bounds.SignedMinimum;
    *maximum = c.range.Bounds.SignedMaximum;
    *step = static_cast<LONG>(c.range.SteppingDelta);
    *defaultValue = c.defaultValue;
}

// A return to D0 runs decoder start again while the filters answer: unchanged values are not written again.
void ProcAmpSetRange(CaptureAutomation* a, ULONG code, LONG minimum, LONG maximum, LONG step,
                     LONG defaultValue) {
    if (code < 1 || code > kProcAmpControls) {
        return;
    }
    ProcAmpControl& c = a->controls[code - 1];
    // The step is compared as a ULONG because SteppingDelta is unsigned. A difference in one of
    // the three rewrites the whole range, while the default is handled separately below.
    if (c.range.SteppingDelta != static_cast<ULONG>(step) || c.range.Bounds.SignedMinimum != minimum ||
        c.range.Bounds.SignedMaximum != maximum) {
        c.range.SteppingDelta = static_cast<ULONG>(step);
        c.range.Bounds = {minimum, maximum};
    }
    if (c.defaultValue != defaultValue) {
        c.defaultValue = defaultValue;
    }
}

// The control's item leaves the card's proc-amp set, so requests for it find no item; the other items keep
// their order. Retiring a control already gone changes nothing.
void ProcAmpRetireControl(CaptureAutomation* a, ULONG code) {
    if (code < 1 || code > kProcAmpControls) {
        return;
    }
    // A reference, so that lowering the count changes the card's set and not a local copy.
    KSPROPERTY_SET& set = a->sets[kProcAmpSetIndex];
    const ULONG id = kProcAmpLoad[code - 1].propertyId;
    for (ULONG i = 0; i < set.PropertiesCount; ++i) {
        // The search goes by id because positions move: once hue is retired, sharpness sits at
        // index 3 instead of 4.
        if (a->procAmpItems[i].PropertyId == id) {
            // Closes the gap by moving the later items down one place, which std::copy allows
            // since the destination starts before the source. The old count must still be in place
            // as the end: retiring hue at index 3 of 5 moves index 4 to 3, then the count becomes
            // 4. For the last item the range is empty and only the count changes.
            std::copy(a->procAmpItems + i + 1, a->procAmpItems + set.PropertiesCount, a->procAmpItems + i);
            --set.PropertiesCount;
            return;
        }
    }
}

}  // namespace zq2avs
