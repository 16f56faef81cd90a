/*
 * Gives kernel-streaming code the GUIDs, property ids, flags and record layouts with which filters
 * describe themselves and their streams. There is no run-time code, only constants and plain
 * structs checked at compile time. A stream format is named by type, subtype and specifier GUIDs,
 * and the specifier tells which info header follows the 64-byte format header. Range records for
 * video and VBI put a capability block and a default info header behind a range header of the same
 * size. Property records start with KSPROPERTY and carry their values after it. Members must keep
 * their order and width, because sender and receiver find them by offset.
 */
#pragma once
// Media names of kernel streaming: filter categories, pin names, format types and the published video,
// audio and VBI range and format records. Every record here travels to or from user mode, so each keeps its
// byte image (sizes and used offsets pinned).

#include "platform/ks/ks.h"

// ---- Filter categories
// -------------------------------------------------------------------------------------

inline constexpr GUID KSCATEGORY_CAPTURE{
    0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID KSCATEGORY_AUDIO{
    0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID KSCATEGORY_VIDEO{
    0x6994AD05, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID KSCATEGORY_DATATRANSFORM{
    0x2EB07EA0, 0x7E70, 0x11D0, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSCATEGORY_ENCODER{
    0x19689BF6, 0xC384, 0x48FD, {0xAD, 0x51, 0x90, 0xE5, 0x8C, 0x79, 0xF7, 0x0B}};
inline constexpr GUID KSCATEGORY_MULTIPLEXER{
    0x7A5DE1D3, 0x01A1, 0x452C, {0xB4, 0x81, 0x4F, 0xA2, 0xB9, 0x62, 0x71, 0xE8}};
// The tuner, crossbar and TV audio categories differ only in the last digit of the first field,
// 0xA799A800 to 0xA799A802, so a slip in one digit silently names another category.
inline constexpr GUID KSCATEGORY_TVTUNER{
    0xA799A800, 0xA46D, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0x24, 0x01, 0xDC, 0xD4}};
inline constexpr GUID KSCATEGORY_CROSSBAR{
    0xA799A801, 0xA46D, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0x24, 0x01, 0xDC, 0xD4}};
inline constexpr GUID KSCATEGORY_TVAUDIO{
    0xA799A802, 0xA46D, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0x24, 0x01, 0xDC, 0xD4}};

// ---- Pin names (also pin categories)
// -----------------------------------------------------------------------

inline constexpr GUID PINNAME_VIDEO_CAPTURE{
    0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID PINNAME_VIDEO_PREVIEW{
    0xFB6C4282, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID PINNAME_VIDEO_ANALOGVIDEOIN{
    0xFB6C4283, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID PINNAME_VIDEO_VBI{
    0xFB6C4284, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID PINNAME_VIDEO_VIDEOPORT{
    0xFB6C4285, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
// The first field jumps from 0xFB6C4285 to 0xFB6C4289 here. These are fixed identities, so the gap
// must stay.
inline constexpr GUID PINNAME_VIDEO_CC{
    0xFB6C4289, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};

// ---- Format types
// ------------------------------------------------------------------------------------------

inline constexpr GUID KSDATAFORMAT_TYPE_VIDEO{
    0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// The first field is a four-character code stored low byte first: 0x73647561 lies in memory as 61
// 75 64 73, which reads "auds". The video type spells "vids" the same way.
inline constexpr GUID KSDATAFORMAT_TYPE_AUDIO{
    0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID KSDATAFORMAT_TYPE_STREAM{
    0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID KSDATAFORMAT_TYPE_ANALOGVIDEO{
    0x0482DDE1, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};
// One digit apart from the analogue video type: DEE1 here, DDE1 there.
inline constexpr GUID KSDATAFORMAT_TYPE_ANALOGAUDIO{
    0x0482DEE1, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};
inline constexpr GUID KSDATAFORMAT_TYPE_VBI{
    0xF72A76E1, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};

inline constexpr GUID KSDATAFORMAT_SUBTYPE_NONE{
    0xE436EB8E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// The first field carries the wave format tag, so the 1 here is the same number as WAVE_FORMAT_PCM
// below.
inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM{
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_RAW8{
    0xCA20D9A0, 0x3E3E, 0x11D1, {0x9B, 0xF9, 0x00, 0xC0, 0x4F, 0xBB, 0xDE, 0xBF}};
// A pixel format GUID built from its four-character code: the bytes 55 59 56 59 read "UYVY". YUY2
// and YVU9 follow the same pattern with the same tail.
inline constexpr GUID MEDIASUBTYPE_UYVY{
    0x59565955, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIASUBTYPE_YUY2{
    0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIASUBTYPE_YVU9{
    0x39555659, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIASUBTYPE_MPEG2_PROGRAM{
    0xE06D8022, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline constexpr GUID MEDIASUBTYPE_MPEG2_TRANSPORT{
    0xE06D8023, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline constexpr GUID MEDIASUBTYPE_MPEG2_VIDEO{
    0xE06D8026, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline constexpr GUID MEDIASUBTYPE_MPEG2_AUDIO{
    0xE06D802B, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

// No info header goes with this specifier, so the 64-byte format header can be a complete format
// by itself.
inline constexpr GUID KSDATAFORMAT_SPECIFIER_NONE{
    0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID KSDATAFORMAT_SPECIFIER_VIDEOINFO{
    0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
// Selects KS_VIDEOINFOHEADER2, whose bitmap header lies 24 bytes further in than in the first
// version. Code must compare the specifier before it casts the bytes behind the format header.
inline constexpr GUID KSDATAFORMAT_SPECIFIER_VIDEOINFO2{
    0xF72A76A0, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID KSDATAFORMAT_SPECIFIER_WAVEFORMATEX{
    0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
// Ends in DDE0 where the analogue video type ends in DDE1. The VBI specifier and type are likewise
// one apart, so check which of the two a range field wants.
inline constexpr GUID KSDATAFORMAT_SPECIFIER_ANALOGVIDEO{
    0x0482DDE0, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};
inline constexpr GUID KSDATAFORMAT_SPECIFIER_VBI{
    0xF72A76E0, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
// The same GUID value under a second name, so a comparison with either name gives the same answer.
inline constexpr GUID FORMAT_VideoInfo = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
inline constexpr GUID FORMAT_WaveFormatEx = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
inline constexpr GUID FORMAT_MPEG2Video{
    0xE06D80E3, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

// ---- Property sets the framework answers itself
// -------------------------------------------------------------

inline constexpr GUID KSPROPSETID_Pin{
    0x8C134960, 0x51AD, 0x11CF, {0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00}};
// These numbers travel in the Id field of a request and mean something only together with the set
// GUID: 0 is CINSTANCES in this set, but STATE in the connection set and ALLOCATOR in the stream
// set.
enum KSPROPERTY_PIN {
    KSPROPERTY_PIN_CINSTANCES = 0,
    KSPROPERTY_PIN_CTYPES = 1,
    KSPROPERTY_PIN_DATAFLOW = 2,
    KSPROPERTY_PIN_DATARANGES = 3,
    KSPROPERTY_PIN_DATAINTERSECTION = 4,
    KSPROPERTY_PIN_INTERFACES = 5,
    KSPROPERTY_PIN_MEDIUMS = 6,
    KSPROPERTY_PIN_COMMUNICATION = 7,
    KSPROPERTY_PIN_GLOBALCINSTANCES = 8,
    KSPROPERTY_PIN_NECESSARYINSTANCES = 9,
    KSPROPERTY_PIN_PHYSICALCONNECTION = 10,
    KSPROPERTY_PIN_CATEGORY = 11,
    KSPROPERTY_PIN_NAME = 12,
    KSPROPERTY_PIN_CONSTRAINEDDATARANGES = 13,
    KSPROPERTY_PIN_PROPOSEDATAFORMAT = 14
};

inline constexpr GUID KSPROPSETID_Connection{
    0x1D58C920, 0xAC9B, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
enum KSPROPERTY_CONNECTION {
    KSPROPERTY_CONNECTION_STATE = 0,
    KSPROPERTY_CONNECTION_PRIORITY = 1,
    KSPROPERTY_CONNECTION_DATAFORMAT = 2,
    KSPROPERTY_CONNECTION_ALLOCATORFRAMING = 3,
    KSPROPERTY_CONNECTION_PROPOSEDATAFORMAT = 4,
    KSPROPERTY_CONNECTION_ACQUIREORDERING = 5,
    KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX = 6,
    KSPROPERTY_CONNECTION_STARTAT = 7
};

inline constexpr GUID KSPROPSETID_Stream{
    0x65AABA60, 0x98AE, 0x11CF, {0xA1, 0x0D, 0x00, 0x20, 0xAF, 0xD1, 0x56, 0xE4}};
enum KSPROPERTY_STREAM {
    KSPROPERTY_STREAM_ALLOCATOR = 0,
    KSPROPERTY_STREAM_QUALITY = 1,
    KSPROPERTY_STREAM_DEGRADATION = 2,
    KSPROPERTY_STREAM_MASTERCLOCK = 3,
    KSPROPERTY_STREAM_TIMEFORMAT = 4,
    KSPROPERTY_STREAM_PRESENTATIONTIME = 5,
    KSPROPERTY_STREAM_PRESENTATIONEXTENT = 6,
    KSPROPERTY_STREAM_FRAMETIME = 7,
    KSPROPERTY_STREAM_RATECAPABILITY = 8,
    KSPROPERTY_STREAM_RATE = 9,
    KSPROPERTY_STREAM_PIPE_ID = 10
};

// ---- Analogue video property sets the driver serves -------------------------------------------------------

inline constexpr GUID PROPSETID_TUNER{
    0x6A2E0605, 0x28E4, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr GUID PROPSETID_VIDCAP_CROSSBAR{
    0x6A2E0640, 0x28E4, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr GUID PROPSETID_VIDCAP_TVAUDIO{
    0x6A2E0650, 0x28E4, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr GUID PROPSETID_VIDCAP_VIDEODECODER{
    0xC6E13350, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr GUID PROPSETID_VIDCAP_VIDEOPROCAMP{
    0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};

// Property ids of the analogue sets.
enum : ULONG {
    // Numbering restarts at 0 in each analogue set, so an id must be dispatched on the set GUID
    // first. Id 1 alone could be tuner mode capabilities, TV audio mode, crossbar pin information,
    // decoder standard or contrast.
    KSPROPERTY_TUNER_CAPS = 0,
    KSPROPERTY_TUNER_MODE_CAPS = 1,
    KSPROPERTY_TUNER_MODE = 2,
    KSPROPERTY_TUNER_STANDARD = 3,
    KSPROPERTY_TUNER_FREQUENCY = 4,
    KSPROPERTY_TUNER_INPUT = 5,
    KSPROPERTY_TUNER_STATUS = 6,
};
enum : ULONG {
    KSPROPERTY_TVAUDIO_CAPS = 0,
    KSPROPERTY_TVAUDIO_MODE = 1,
    KSPROPERTY_TVAUDIO_CURRENTLY_AVAILABLE_MODES = 2
};
enum : ULONG {
    KSPROPERTY_CROSSBAR_CAPS = 0,
    KSPROPERTY_CROSSBAR_PININFO = 1,
    // The question and the actual switch use the same record, KSPROPERTY_CROSSBAR_ROUTE_S, so only
    // the id tells them apart.
    KSPROPERTY_CROSSBAR_CAN_ROUTE = 2,
    KSPROPERTY_CROSSBAR_ROUTE = 3,
};
enum : ULONG {
    KSPROPERTY_VIDEODECODER_CAPS = 0,
    KSPROPERTY_VIDEODECODER_STANDARD = 1,
    KSPROPERTY_VIDEODECODER_STATUS = 2
};
enum : ULONG {
    // All the picture controls share KSPROPERTY_VIDEOPROCAMP_S; the id alone says which control
    // the value belongs to.
    KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS = 0,
    KSPROPERTY_VIDEOPROCAMP_CONTRAST = 1,
    KSPROPERTY_VIDEOPROCAMP_HUE = 2,
    KSPROPERTY_VIDEOPROCAMP_SATURATION = 3,
    KSPROPERTY_VIDEOPROCAMP_SHARPNESS = 4,
};

inline constexpr ULONG KS_TUNER_TUNING_EXACT = 1;
// Modes are single bits, so a set of them fits in one ULONG: stereo with language A is 0x0002 |
// 0x0010 = 0x0012. Test with a mask, not for equality.
inline constexpr ULONG KS_TVAUDIO_MODE_MONO = 0x0001;
inline constexpr ULONG KS_TVAUDIO_MODE_STEREO = 0x0002;
inline constexpr ULONG KS_TVAUDIO_MODE_LANG_A = 0x0010;
inline constexpr ULONG KS_TVAUDIO_MODE_LANG_B = 0x0020;
inline constexpr ULONG KS_TVAUDIO_MODE_LANG_C = 0x0040;
// A bit for the Capabilities field of KSPROPERTY_VIDEODECODER_CAPS_S; it says that SignalLocked in
// the status record carries meaning.
inline constexpr ULONG KS_VIDEODECODER_FLAGS_CAN_INDICATE_LOCKED = 0x0004;
// Used both in Flags, for the mode in force, and in Capabilities, for the modes on offer. A
// control that offers both reports 0x0003.
inline constexpr ULONG KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO = 0x0001;
inline constexpr ULONG KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL = 0x0002;

// Physical connector types of crossbar pins.
enum : ULONG {
    // Video connectors are numbered from 1 and audio connectors from 0x1000, so the value alone
    // tells the two kinds apart. The gaps belong to the published numbering and must not be closed
    // up.
    KS_PhysConn_Video_Tuner = 1,
    KS_PhysConn_Video_Composite = 2,
    KS_PhysConn_Video_SVideo = 3,
    KS_PhysConn_Video_VideoDecoder = 12,
    KS_PhysConn_Audio_Tuner = 0x1000,
    KS_PhysConn_Audio_Line = 0x1001,
    KS_PhysConn_Audio_AudioDecoder = 0x1009,
};

// The published records of the analogue sets: each begins with its property header, and a medium inside
// one sits on an 8-byte boundary.
struct KSPROPERTY_TUNER_CAPS_S {
    // The header takes 24 bytes, so the values of each property record here start at offset 24.
    KSPROPERTY Property;
    ULONG ModesSupported;
    // ModesSupported ends at byte 28, and the alignment moves this medium to 32. The 24-byte
    // mediums then lie at 32, 56 and 80, which gives 104 bytes. The explicit alignas holds the gap
    // whatever alignment the medium type has by itself.
    alignas(8) KSPIN_MEDIUM VideoMedium;
    alignas(8) KSPIN_MEDIUM TVAudioMedium;
    alignas(8) KSPIN_MEDIUM RadioAudioMedium;
};
static_assert(sizeof(KSPROPERTY_TUNER_CAPS_S) == 104 &&
              offsetof(KSPROPERTY_TUNER_CAPS_S, VideoMedium) == 32 &&
              offsetof(KSPROPERTY_TUNER_CAPS_S, RadioAudioMedium) == 80);

struct KSPROPERTY_TUNER_MODE_CAPS_S {
    KSPROPERTY Property;
    // Selects the mode asked about; the fields after it describe that mode only.
    ULONG Mode;
    ULONG StandardsSupported;
    ULONG MinFrequency;
    ULONG MaxFrequency;
    ULONG TuningGranularity;
    ULONG NumberOfInputs;
    ULONG SettlingTime;
    ULONG Strategy;
};
static_assert(sizeof(KSPROPERTY_TUNER_MODE_CAPS_S) == 56);

// The one value ends at byte 28, and the 8-byte alignment of the header rounds the size up to 32.
// The last four bytes are padding, which a length check against sizeof also demands. The other
// records with a single ULONG behave alike.
struct KSPROPERTY_TUNER_MODE_S {
    KSPROPERTY Property;
    ULONG Mode;
};
static_assert(sizeof(KSPROPERTY_TUNER_MODE_S) == 32);

struct KSPROPERTY_TUNER_STANDARD_S {
    KSPROPERTY Property;
    ULONG Standard;
};
static_assert(sizeof(KSPROPERTY_TUNER_STANDARD_S) == 32);

struct KSPROPERTY_TUNER_INPUT_S {
    KSPROPERTY Property;
    ULONG InputIndex;
};
static_assert(sizeof(KSPROPERTY_TUNER_INPUT_S) == 32);

struct KSPROPERTY_TUNER_FREQUENCY_S {
    KSPROPERTY Property;
    ULONG Frequency;
    ULONG LastFrequency;
    // Takes KS_TUNER_TUNING_EXACT and its kin. It sits at 32, after the two frequencies at 24 and
    // 28.
    ULONG TuningFlags;
    ULONG VideoSubChannel;
    ULONG AudioSubChannel;
    ULONG Channel;
    // Seven values end at byte 52, so four bytes of padding bring the record to 56.
    ULONG Country;
};
static_assert(sizeof(KSPROPERTY_TUNER_FREQUENCY_S) == 56 &&
              offsetof(KSPROPERTY_TUNER_FREQUENCY_S, TuningFlags) == 32 &&
              offsetof(KSPROPERTY_TUNER_FREQUENCY_S, Country) == 48);

struct KSPROPERTY_TUNER_STATUS_S {
    KSPROPERTY Property;
    ULONG CurrentFrequency;
    ULONG PLLOffset;
    ULONG SignalStrength;
    ULONG Busy;
};
static_assert(sizeof(KSPROPERTY_TUNER_STATUS_S) == 40);

struct KSPROPERTY_TVAUDIO_CAPS_S {
    KSPROPERTY Property;
    ULONG Capabilities;
    // As in the tuner capabilities, four bytes of padding before this member put it at 32 instead
    // of 28.
    alignas(8) KSPIN_MEDIUM InputMedium;
    alignas(8) KSPIN_MEDIUM OutputMedium;
};
static_assert(sizeof(KSPROPERTY_TVAUDIO_CAPS_S) == 80 &&
              offsetof(KSPROPERTY_TVAUDIO_CAPS_S, InputMedium) == 32);

struct KSPROPERTY_TVAUDIO_S {
    KSPROPERTY Property;
    ULONG Mode;
};
static_assert(sizeof(KSPROPERTY_TVAUDIO_S) == 32);

struct KSPROPERTY_CROSSBAR_CAPS_S {
    KSPROPERTY Property;
    ULONG NumberOfInputs;
    ULONG NumberOfOutputs;
};
static_assert(sizeof(KSPROPERTY_CROSSBAR_CAPS_S) == 32);

struct KSPROPERTY_CROSSBAR_PININFO_S {
    KSPROPERTY Property;
    KSPIN_DATAFLOW Direction;
    ULONG Index;
    ULONG PinType;
    ULONG RelatedPinIndex;
    // Four 4-byte fields fill bytes 24 to 40, so this medium is already on an 8-byte boundary and
    // no gap arises. A further ULONG before it would move it to 48.
    alignas(8) KSPIN_MEDIUM Medium;
};
static_assert(sizeof(KSPROPERTY_CROSSBAR_PININFO_S) == 64 &&
              offsetof(KSPROPERTY_CROSSBAR_PININFO_S, Medium) == 40);

struct KSPROPERTY_CROSSBAR_ROUTE_S {
    KSPROPERTY Property;
    ULONG IndexInputPin;
    ULONG IndexOutputPin;
    // Three values end at byte 36; the record is padded to 40.
    ULONG CanRoute;
};
static_assert(sizeof(KSPROPERTY_CROSSBAR_ROUTE_S) == 40);

struct KSPROPERTY_VIDEODECODER_CAPS_S {
    KSPROPERTY Property;
    ULONG StandardsSupported;
    ULONG Capabilities;
    ULONG SettlingTime;
    ULONG HSyncPerVSync;
};
static_assert(sizeof(KSPROPERTY_VIDEODECODER_CAPS_S) == 40);

struct KSPROPERTY_VIDEODECODER_S {
    KSPROPERTY Property;
    ULONG Value;
};
static_assert(sizeof(KSPROPERTY_VIDEODECODER_S) == 32);

struct KSPROPERTY_VIDEODECODER_STATUS_S {
    KSPROPERTY Property;
    ULONG NumberOfLines;
    ULONG SignalLocked;
};
static_assert(sizeof(KSPROPERTY_VIDEODECODER_STATUS_S) == 32);

struct KSPROPERTY_VIDEOPROCAMP_S {
    KSPROPERTY Property;
    // Signed, unlike the decoder value, because a picture control may range below zero. Reading it
    // as ULONG would turn -1 into 4294967295.
    LONG Value;
    ULONG Flags;
    ULONG Capabilities;
};
static_assert(sizeof(KSPROPERTY_VIDEOPROCAMP_S) == 40);

// ---- Video records
// -----------------------------------------------------------------------------------------

using REFERENCE_TIME = LONGLONG;

// Four LONGs, 16 bytes. It has no check of its own, but the sizes and offsets pinned for the video
// headers below would fail if it changed.
struct KS_RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
struct KS_SIZE {
    LONG cx;
    LONG cy;
};

struct KS_BITMAPINFOHEADER {
    // Holds the size of this header in bytes, 40 for the plain form.
    ULONG biSize;
    LONG biWidth;
    // Signed: for RGB images a negative height marks rows stored top down, so size arithmetic
    // needs the absolute value.
    LONG biHeight;
    USHORT biPlanes;
    USHORT biBitCount;
    ULONG biCompression;
    ULONG biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    ULONG biClrUsed;
    ULONG biClrImportant;
};
static_assert(sizeof(KS_BITMAPINFOHEADER) == 40 && offsetof(KS_BITMAPINFOHEADER, biSizeImage) == 20);

struct KS_VIDEOINFOHEADER {
    KS_RECT rcSource;
    KS_RECT rcTarget;
    ULONG dwBitRate;
    ULONG dwBitErrorRate;
    // Counted in units of 100 nanoseconds: 25 frames a second is 10000000 / 25 = 400000. The two
    // rectangles and two rates before it fill exactly 40 bytes, so it is aligned without padding.
    REFERENCE_TIME AvgTimePerFrame;
    KS_BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(KS_VIDEOINFOHEADER) == 88 && offsetof(KS_VIDEOINFOHEADER, AvgTimePerFrame) == 40 &&
              offsetof(KS_VIDEOINFOHEADER, bmiHeader) == 48);

// Matches the first version up to byte 48. Six ULONGs then come before the bitmap header, which
// moves it from 48 to 72 and the size from 88 to 112.
struct KS_VIDEOINFOHEADER2 {
    KS_RECT rcSource;
    KS_RECT rcTarget;
    ULONG dwBitRate;
    ULONG dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    ULONG dwInterlaceFlags;
    ULONG dwCopyProtectFlags;
    ULONG dwPictAspectRatioX;
    ULONG dwPictAspectRatioY;
    ULONG dwControlFlags;
    ULONG dwReserved2;
    KS_BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(KS_VIDEOINFOHEADER2) == 112 && offsetof(KS_VIDEOINFOHEADER2, bmiHeader) == 72);

struct KS_VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG VideoStandard;
    KS_SIZE InputSize;
    KS_SIZE MinCroppingSize;
    KS_SIZE MaxCroppingSize;
    LONG CropGranularityX;
    LONG CropGranularityY;
    LONG CropAlignX;
    LONG CropAlignY;
    KS_SIZE MinOutputSize;
    KS_SIZE MaxOutputSize;
    // Output widths step up from the minimum by this amount: with a minimum of 160 and a step of
    // 16 the choices are 160, 176, 192 and so on up to the maximum.
    LONG OutputGranularityX;
    LONG OutputGranularityY;
    LONG StretchTapsX;
    LONG StretchTapsY;
    LONG ShrinkTapsX;
    LONG ShrinkTapsY;
    // The six LONGs before this end at byte 100, so four bytes of padding put it at 104. An
    // interval is the inverse of a rate, so the minimum here stands for the fastest frame rate.
    LONGLONG MinFrameInterval;
    LONGLONG MaxFrameInterval;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
};
static_assert(sizeof(KS_VIDEO_STREAM_CONFIG_CAPS) == 128 &&
              offsetof(KS_VIDEO_STREAM_CONFIG_CAPS, MinFrameInterval) == 104);

// The 64-byte range header and four 4-byte fields reach 80, and the 128-byte capability block
// reaches 208. The video, video 2, MPEG-2 and VBI ranges share that prefix and differ only in the
// header from 208 on.
struct KS_DATARANGE_VIDEO {
    KSDATARANGE DataRange;
    LONG bFixedSizeSamples;
    LONG bTemporalCompression;
    ULONG StreamDescriptionFlags;
    ULONG MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    KS_VIDEOINFOHEADER VideoInfoHeader;
};
static_assert(sizeof(KS_DATARANGE_VIDEO) == 296 && offsetof(KS_DATARANGE_VIDEO, ConfigCaps) == 80 &&
              offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader) == 208);

struct KS_DATARANGE_VIDEO2 {
    KSDATARANGE DataRange;
    LONG bFixedSizeSamples;
    LONG bTemporalCompression;
    ULONG StreamDescriptionFlags;
    ULONG MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    KS_VIDEOINFOHEADER2 VideoInfoHeader;
};
static_assert(sizeof(KS_DATARANGE_VIDEO2) == 320 && offsetof(KS_DATARANGE_VIDEO2, VideoInfoHeader) == 208);

struct KS_MPEGVIDEOINFO2 {
    KS_VIDEOINFOHEADER2 hdr;
    ULONG dwStartTimeCode;
    ULONG cbSequenceHeader;
    ULONG dwProfile;
    ULONG dwLevel;
    ULONG dwFlags;
    // The first element of a run whose length in bytes is cbSequenceHeader, not a fixed array of
    // one. It starts at 132, so sizeof, 136, already counts four bytes of it.
    ULONG bSequenceHeader[1];
};
static_assert(sizeof(KS_MPEGVIDEOINFO2) == 136);

struct KS_DATARANGE_MPEG2_VIDEO {
    KSDATARANGE DataRange;
    LONG bFixedSizeSamples;
    LONG bTemporalCompression;
    ULONG StreamDescriptionFlags;
    ULONG MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    KS_MPEGVIDEOINFO2 VideoInfoHeader;
};
static_assert(sizeof(KS_DATARANGE_MPEG2_VIDEO) == 344);

// A chosen format needs no capability block, so the info header follows the 64-byte format header
// at once: 64 + 88 = 152. In the matching range record the same header starts at 208.
struct KS_DATAFORMAT_VIDEOINFOHEADER {
    KSDATAFORMAT DataFormat;
    KS_VIDEOINFOHEADER VideoInfoHeader;
};
static_assert(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) == 152);

struct KS_DATAFORMAT_VIDEOINFOHEADER2 {
    KSDATAFORMAT DataFormat;
    KS_VIDEOINFOHEADER2 VideoInfoHeader2;
};
static_assert(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER2) == 176);

// Its 48 bytes are pinned through the range record below, 64 + 48 = 112. Width and height take the
// place of the two rates, which leaves the frame time at offset 40 as in the other video headers.
struct KS_ANALOGVIDEOINFO {
    KS_RECT rcSource;
    KS_RECT rcTarget;
    ULONG dwActiveWidth;
    ULONG dwActiveHeight;
    REFERENCE_TIME AvgTimePerFrame;
};
// Has neither the four description fields nor the capability block, so its info starts at 64. It
// must not be read through KS_DATARANGE_VIDEO.
struct KS_DATARANGE_ANALOGVIDEO {
    KSDATARANGE DataRange;
    KS_ANALOGVIDEOINFO AnalogVideoInfo;
};
static_assert(sizeof(KS_DATARANGE_ANALOGVIDEO) == 112);

// ---- VBI records
// -------------------------------------------------------------------------------------------

struct KS_VBIINFOHEADER {
    // Eleven ULONGs and no 8-byte member, so the record needs only 4-byte alignment. That lets it
    // sit at offset 44 in the frame information without a gap.
    ULONG StartLine;
    ULONG EndLine;
    ULONG SamplingFrequency;
    ULONG MinLineStartTime;
    ULONG MaxLineStartTime;
    ULONG ActualLineStartTime;
    ULONG ActualLineEndTime;
    ULONG VideoStandard;
    ULONG SamplesPerLine;
    ULONG StrideInBytes;
    ULONG BufferSize;
};
static_assert(sizeof(KS_VBIINFOHEADER) == 44);

struct KS_DATARANGE_VIDEO_VBI {
    KSDATARANGE DataRange;
    LONG bFixedSizeSamples;
    LONG bTemporalCompression;
    ULONG StreamDescriptionFlags;
    ULONG MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    // Ends at 208 + 44 = 252; the alignment of the range header pads the record to 256.
    KS_VBIINFOHEADER VBIInfoHeader;
};
static_assert(sizeof(KS_DATARANGE_VIDEO_VBI) == 256 &&
              offsetof(KS_DATARANGE_VIDEO_VBI, VBIInfoHeader) == 208);

// The contents end at 64 + 44 = 108, but sizeof is 112 because of tail padding.
struct KS_DATAFORMAT_VBIINFOHEADER {
    KSDATAFORMAT DataFormat;
    KS_VBIINFOHEADER VBIInfoHeader;
};
static_assert(sizeof(KS_DATAFORMAT_VBIINFOHEADER) == 112);

// A tuning notice: begin or end of a tune, the country, the standard and the channel.
struct KS_TVTUNER_CHANGE_INFO {
    // Holds the begin and end bits defined below.
    ULONG dwFlags;
    ULONG dwCountryCode;
    ULONG dwAnalogVideoStandard;
    ULONG dwChannel;
};
static_assert(sizeof(KS_TVTUNER_CHANGE_INFO) == 16);
inline constexpr ULONG KS_TVTUNER_CHANGE_BEGIN_TUNE = 0x0001;
inline constexpr ULONG KS_TVTUNER_CHANGE_END_TUNE = 0x0002;

// The extended header of a VBI frame.
struct KS_VBI_FRAME_INFO {
    // Lets a reader check how much of the record is present before it touches the later fields;
    // the full record is 88 bytes.
    ULONG ExtendedHeaderSize;
    ULONG dwFrameFlags;
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    ULONG dwSamplingFrequency;
    // Keeps its place at 28 whether or not a tune took place; the tuner change flag in
    // dwFrameFlags says when to read it.
    KS_TVTUNER_CHANGE_INFO TvTunerChangeInfo;
    KS_VBIINFOHEADER VBIInfoHeader;
};
static_assert(sizeof(KS_VBI_FRAME_INFO) == 88 && offsetof(KS_VBI_FRAME_INFO, TvTunerChangeInfo) == 28 &&
              offsetof(KS_VBI_FRAME_INFO, VBIInfoHeader) == 44);
inline constexpr ULONG KS_VBI_FLAG_FIELD1 = 0x0001;
inline constexpr ULONG KS_VBI_FLAG_FIELD2 = 0x0002;
// The two change bits go with the two nested records and can be combined with a field bit: field 1
// with a tuner change is 0x0011.
inline constexpr ULONG KS_VBI_FLAG_TVTUNER_CHANGE = 0x0010;
inline constexpr ULONG KS_VBI_FLAG_VBIINFOHEADER_CHANGE = 0x0020;

// ---- Audio records
// -----------------------------------------------------------------------------------------

struct KSDATARANGE_AUDIO {
    KSDATARANGE DataRange;
    // Five limits follow the 64-byte header and end at 84; the record is padded to 88.
    ULONG MaximumChannels;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
};
static_assert(sizeof(KSDATARANGE_AUDIO) == 88 && offsetof(KSDATARANGE_AUDIO, MaximumChannels) == 64);

#pragma pack(push, 1)
// Packing to one byte keeps the size at 18. With natural alignment the two ULONGs would pad it to
// 20, and data placed straight after it would be looked for two bytes too late.
struct WAVEFORMATEX {
    USHORT wFormatTag;
    USHORT nChannels;
    ULONG nSamplesPerSec;
    ULONG nAvgBytesPerSec;
    USHORT nBlockAlign;
    USHORT wBitsPerSample;
    // Counts extra format bytes that follow this record, not the record itself; plain PCM has
    // none.
    USHORT cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
inline constexpr USHORT WAVE_FORMAT_PCM = 1;

// Use this struct for field access only. Its sizeof is 88, since the header's 8-byte alignment
// pads the 82 bytes of content, so a length check against sizeof would refuse a correct 82-byte
// format.
struct KSDATAFORMAT_WAVEFORMATEX_IMAGE {
    KSDATAFORMAT DataFormat;
    WAVEFORMATEX WaveFormatEx;
};
// The wave format follows the 64-byte header directly: 82 bytes on the wire.
inline constexpr ULONG kWaveFormatExImageSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
static_assert(kWaveFormatExImageSize == 82 && offsetof(KSDATAFORMAT_WAVEFORMATEX_IMAGE, WaveFormatEx) == 64);
