/*
 * Nothing here executes apart from one comparison operator; the rest is constants and fixed-layout
 * structs whose sizes and key offsets are checked at compile time. A request starts with a
 * property header naming a set and an id, followed by the fields that id needs, and is sent with
 * one of the device control codes. Descriptions, framing and formats are built by nesting: a
 * 64-byte format header opens each data range and data format, and a video, VBI or audio block
 * follows it. Variable-length data trails the fixed part, so readers work from the size and count
 * fields as well as from sizeof.
 */
#pragma once
// The kernel-streaming records and names that travel between the driver and user mode: device controls,
// pin and node requests, property descriptions, data formats and ranges, mediums, pin creation, allocator
// framing, stream header flags and the analogue video property sets. One definition for the kernel's headers
// and the user side's proxy, on the fixed-width base both share; every record keeps its byte image.

#include <cstddef>

#include "platform/base/guid.h"
#include "platform/base/types.h"
#include "platform/ks/graph_records.h"

// ---- Device controls of kernel-streaming objects (FILE_DEVICE_KS, METHOD_NEITHER)
// ------------------------------------------------------------------------------------------------------------

inline constexpr ULONG IOCTL_KS_PROPERTY = 0x2F0003;
// The codes pack the device type from bit 16, the access from bit 14, the function number from bit
// 2 and the transfer method in the low two bits. 0x2F0007 is therefore device 0x2F, any access,
// function 1, method 3 (neither). With that method the I/O manager passes the caller's pointers
// through unbuffered, so the receiver has to probe and capture them itself.
inline constexpr ULONG IOCTL_KS_ENABLE_EVENT = 0x2F0007;
inline constexpr ULONG IOCTL_KS_DISABLE_EVENT = 0x2F000B;
inline constexpr ULONG IOCTL_KS_METHOD = 0x2F000F;
// Function 4 with write access: 0x8000 is access value 2 shifted to bit 14. The read code below
// carries 0x4000 instead, so a handle opened without the matching right is refused before the
// driver sees the request.
inline constexpr ULONG IOCTL_KS_WRITE_STREAM = 0x2F8013;
inline constexpr ULONG IOCTL_KS_READ_STREAM = 0x2F4017;
inline constexpr ULONG IOCTL_KS_RESET_STATE = 0x2F001B;

// ---- Requests and property descriptions
// ------------------------------------------------------------------------------------------------------------

// A pin-addressed property request.
struct KSP_PIN {
    // The header takes 24 bytes, which puts PinId at 24 and the whole request at 32.
    KSPROPERTY Property;
    ULONG PinId;
    ULONG Reserved;
};
using PKSP_PIN = KSP_PIN*;
static_assert(sizeof(KSP_PIN) == 32 && offsetof(KSP_PIN, PinId) == 24);

// The node counterpart of the pin request, with the same 32-byte layout. Only the property set and
// id in the header tell a receiver whether offset 24 holds a node or a pin.
struct KSP_NODE {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
};
static_assert(sizeof(KSP_NODE) == 32);

struct KSMULTIPLE_ITEM {
    // Size counts this 8-byte header as well as the items behind it, so a list with nothing in it
    // has Size 8 and Count 0.
    ULONG Size;
    ULONG Count;
};
using PKSMULTIPLE_ITEM = KSMULTIPLE_ITEM*;
static_assert(sizeof(KSMULTIPLE_ITEM) == 8);

// Basic-support image: the description, then per members list a header and its members.
struct KSPROPERTY_DESCRIPTION {
    ULONG AccessFlags;
    // Covers the whole image, with the member lists included, whereas sizeof gives only the
    // 40-byte head. A caller can read the head first and use this value to size the second
    // request.
    ULONG DescriptionSize;
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    ULONG Reserved;
};
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40 &&
              offsetof(KSPROPERTY_DESCRIPTION, MembersListCount) == 32);

struct KSPROPERTY_MEMBERSHEADER {
    // Holds the form of the members (one of the RANGES, STEPPEDRANGES and VALUES codes), while
    // Flags below holds modifiers such as the default mark. Both code groups contain the value 1,
    // so swapping the two fields still compiles and gives a plausible record.
    ULONG MembersFlags;
    ULONG MembersSize;
    ULONG MembersCount;
    ULONG Flags;
};
static_assert(sizeof(KSPROPERTY_MEMBERSHEADER) == 16);

inline constexpr ULONG KSPROPERTY_MEMBER_RANGES = 0x00000001;
inline constexpr ULONG KSPROPERTY_MEMBER_STEPPEDRANGES = 0x00000002;
// The three forms are plain codes, not bits: 3 means values, not ranges combined with stepped
// ranges. Compare for equality.
inline constexpr ULONG KSPROPERTY_MEMBER_VALUES = 0x00000003;
inline constexpr ULONG KSPROPERTY_MEMBER_FLAG_DEFAULT = 0x00000001;

struct KSPROPERTY_BOUNDS_LONG {
    LONG SignedMinimum;
    LONG SignedMaximum;
};
struct KSPROPERTY_BOUNDS_LONGLONG {
    LONGLONG SignedMinimum;
    LONGLONG SignedMaximum;
};
struct KSPROPERTY_STEPPING_LONG {
    ULONG SteppingDelta;
    // Fills the gap after the 32-bit delta so that Bounds starts at 8. The 64-bit form below needs
    // no filler because its delta already takes eight bytes.
    ULONG Reserved;
    KSPROPERTY_BOUNDS_LONG Bounds;
};
static_assert(sizeof(KSPROPERTY_STEPPING_LONG) == 16 && offsetof(KSPROPERTY_STEPPING_LONG, Bounds) == 8);
struct KSPROPERTY_STEPPING_LONGLONG {
    ULONGLONG SteppingDelta;
    KSPROPERTY_BOUNDS_LONGLONG Bounds;
};
static_assert(sizeof(KSPROPERTY_STEPPING_LONGLONG) == 24);

// ---- Data formats, mediums, pin creation
// ------------------------------------------------------------------------------------------------------------

struct alignas(8) KSDATAFORMAT {
    // Counts the header plus the block behind it, for example 152 for a video info header format
    // (64 + 88). In a list of ranges the next entry starts at this size rounded up to a multiple
    // of 8.
    ULONG FormatSize;
    ULONG Flags;
    ULONG SampleSize;
    ULONG Reserved;
    // Major type, subtype and specifier together identify a format. The specifier decides which
    // structure follows the 64 bytes, so check it, and FormatSize, before casting to one of the
    // larger records.
    GUID MajorFormat;
    GUID SubFormat;
    GUID Specifier;
};
using KSDATARANGE = KSDATAFORMAT;
using PKSDATAFORMAT = KSDATAFORMAT*;
using PKSDATARANGE = KSDATARANGE*;
// The forced 8-byte alignment also shapes the records that embed this one: their total size is
// rounded up to a multiple of 8 even when their own fields are all 32-bit.
static_assert(sizeof(KSDATAFORMAT) == 64 && offsetof(KSDATAFORMAT, MajorFormat) == 16 &&
              offsetof(KSDATAFORMAT, Specifier) == 48);

// One layout serves mediums and interfaces, and the aliases below are the same type to the
// compiler. Passing an interface where a medium is expected raises no error, and the two cannot be
// told apart by overloading.
struct KSIDENTIFIER_MEDIUM {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
using KSPIN_MEDIUM = KSIDENTIFIER_MEDIUM;
using KSPIN_INTERFACE = KSIDENTIFIER_MEDIUM;
using PKSPIN_MEDIUM = KSPIN_MEDIUM*;
static_assert(sizeof(KSPIN_MEDIUM) == 24);

// Exact match on all three fields, with no wildcard: two mediums that differ only in Flags are
// unequal. Because of the shared type it compares interfaces as well.
constexpr bool operator==(const KSPIN_MEDIUM& a, const KSPIN_MEDIUM& b) {
    return a.Set == b.Set && a.Id == b.Id && a.Flags == b.Flags;
}

struct KSPRIORITY {
    ULONG PriorityClass;
    ULONG PrioritySubClass;
};

// The create request of a pin; the data format follows it. The peer pin is named by a 32-bit handle (0: a
// connection to user mode), never by a host pointer.
struct KSPIN_CONNECT {
    // Interface and medium take 24 bytes each, the two ids 8 and the priority 8, which gives 64.
    // The data format behind the record therefore starts at offset 64, already on the 8-byte
    // boundary it needs.
    KSPIN_INTERFACE Interface;
    KSPIN_MEDIUM Medium;
    ULONG PinId;
    ULONG PinToHandle;
    KSPRIORITY Priority;
};
using PKSPIN_CONNECT = KSPIN_CONNECT*;
static_assert(sizeof(KSPIN_CONNECT) == 64 && offsetof(KSPIN_CONNECT, Medium) == 24 &&
              offsetof(KSPIN_CONNECT, PinId) == 48 && offsetof(KSPIN_CONNECT, PinToHandle) == 52);

inline constexpr GUID KSMEDIUMSETID_Standard{
    0x4747B320, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
// The standard medium and the standard streaming interface both use id 0, so only the set GUID
// separates them, and those two GUIDs differ only in their first word.
inline constexpr ULONG KSMEDIUM_TYPE_ANYINSTANCE = 0;
inline constexpr GUID KSINTERFACESETID_Standard{
    0x1A8766A0, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr ULONG KSINTERFACE_STANDARD_STREAMING = 0;
inline constexpr ULONG KSPRIORITY_NORMAL = 0x40000000;

// Zero is not a valid direction, so a zeroed record names neither one.
enum KSPIN_DATAFLOW : ULONG { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT = 2 };
enum KSPIN_COMMUNICATION : ULONG {
    KSPIN_COMMUNICATION_NONE = 0,
    KSPIN_COMMUNICATION_SINK = 1,
    KSPIN_COMMUNICATION_SOURCE = 2,
    // Equals SINK | SOURCE, so the low two bits can be tested as capabilities. BRIDGE is a
    // separate value outside that pair.
    KSPIN_COMMUNICATION_BOTH = 3,
    KSPIN_COMMUNICATION_BRIDGE = 4
};
// Numbered in the order a pin goes through when it starts; stopping runs the same steps backwards.
enum KSSTATE : ULONG { KSSTATE_STOP = 0, KSSTATE_ACQUIRE = 1, KSSTATE_PAUSE = 2, KSSTATE_RUN = 3 };
using PKSSTATE = KSSTATE*;
// The argument of IOCTL_KS_RESET_STATE. BEGIN and END come as a pair: a pin stays in reset until
// END arrives.
enum KSRESET : ULONG { KSRESET_BEGIN = 0, KSRESET_END = 1 };

struct KSPIN_CINSTANCES {
    ULONG PossibleCount;
    ULONG CurrentCount;
};
static_assert(sizeof(KSPIN_CINSTANCES) == 8);

// ---- Allocator framing
// ------------------------------------------------------------------------------------------------------------

struct KS_FRAMING_RANGE {
    ULONG MinFrameSize;
    ULONG MaxFrameSize;
    ULONG Stepping;
};
struct KS_FRAMING_RANGE_WEIGHTED {
    KS_FRAMING_RANGE Range;
    ULONG InPlaceWeight;
    ULONG NotInPlaceWeight;
};
struct KS_COMPRESSION {
    ULONG RatioNumerator;
    ULONG RatioDenominator;
    ULONG RatioConstantMargin;
};
// Two GUIDs (32 bytes) and six ULONGs (24) put PhysicalRange at 56 and FramingRange at 68. All
// members are 32-bit aligned, so items follow each other in an array every 88 bytes without
// padding.
struct KS_FRAMING_ITEM {
    GUID MemoryType;
    GUID BusType;
    ULONG MemoryFlags;
    ULONG BusFlags;
    ULONG Flags;
    ULONG Frames;
    ULONG FileAlignment;
    ULONG MemoryTypeWeight;
    KS_FRAMING_RANGE PhysicalRange;
    KS_FRAMING_RANGE_WEIGHTED FramingRange;
};
static_assert(sizeof(KS_FRAMING_ITEM) == 88 && offsetof(KS_FRAMING_ITEM, FramingRange) == 68);
struct KSALLOCATOR_FRAMING_EX {
    ULONG CountItems;
    ULONG PinFlags;
    KS_COMPRESSION OutputCompression;
    ULONG PinWeight;
    // Declared with one element but holding CountItems of them. The size is 24 + 88 x CountItems,
    // so three items take 288 bytes; sizeof already includes the first, and adding all items to it
    // would count one too many.
    KS_FRAMING_ITEM FramingItem[1];
};
using PKSALLOCATOR_FRAMING_EX = KSALLOCATOR_FRAMING_EX*;
static_assert(sizeof(KSALLOCATOR_FRAMING_EX) == 112 && offsetof(KSALLOCATOR_FRAMING_EX, FramingItem) == 24);

// ---- Stream headers
// ------------------------------------------------------------------------------------------------------------

struct KSTIME {
    // Time x Numerator / Denominator gives units of 100 ns. With Time 3, Numerator 333667 and
    // Denominator 1 the result is 1,001,001, about 0.1 s. A zeroed record has Denominator 0 and
    // must not be put through that division.
    LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
};
static_assert(sizeof(KSTIME) == 16);

inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT = 0x00000001;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_PREROLL = 0x00000002;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY = 0x00000004;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TYPECHANGED = 0x00000008;
// The time in a stream header has meaning only with this bit set, and the duration only with
// DURATIONVALID. The values skip 0x20, so they cannot be produced by shifting a running index.
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEVALID = 0x00000010;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY = 0x00000040;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_FLUSHONPAUSE = 0x00000080;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DURATIONVALID = 0x00000100;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM = 0x00000200;

// ---- Property sets the framework answers itself
// ------------------------------------------------------------------------------------------------------------

inline constexpr GUID KSPROPSETID_Pin{
    0x8C134960, 0x51AD, 0x11CF, {0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00}};
// An id has meaning only together with its set: 2 is DATAFLOW here but DATAFORMAT in the
// connection set. The numbers travel in requests, so they must not be renumbered.
enum KSPROPERTY_PIN : ULONG {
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
enum KSPROPERTY_CONNECTION : ULONG {
    KSPROPERTY_CONNECTION_STATE = 0,
    KSPROPERTY_CONNECTION_PRIORITY = 1,
    KSPROPERTY_CONNECTION_DATAFORMAT = 2,
    KSPROPERTY_CONNECTION_ALLOCATORFRAMING = 3,
    KSPROPERTY_CONNECTION_PROPOSEDATAFORMAT = 4,
    KSPROPERTY_CONNECTION_ACQUIREORDERING = 5,
    // Answered with the variable-length KSALLOCATOR_FRAMING_EX, unlike id 3, which uses the older
    // fixed framing record.
    KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX = 6,
    KSPROPERTY_CONNECTION_STARTAT = 7
};

// ---- Analogue video property sets
// ------------------------------------------------------------------------------------------------------------

inline constexpr GUID PROPSETID_TUNER{
    0x6A2E0605, 0x28E4, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
// The tuner, crossbar and TV audio sets differ only in the first word of the GUID, so a comparison
// has to include it.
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
    // These enums are unnamed and convert to ULONG silently. TUNER_CAPS, TVAUDIO_CAPS and
    // CROSSBAR_CAPS are all 0, so an id paired with the wrong set GUID compiles and asks for
    // something else.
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
    KSPROPERTY_CROSSBAR_CAN_ROUTE = 2,
    KSPROPERTY_CROSSBAR_ROUTE = 3,
};
enum : ULONG {
    KSPROPERTY_VIDEODECODER_CAPS = 0,
    KSPROPERTY_VIDEODECODER_STANDARD = 1,
    KSPROPERTY_VIDEODECODER_STATUS = 2,
    KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE = 3,
    KSPROPERTY_VIDEODECODER_VCR_TIMING = 4
};
enum : ULONG {
    KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS = 0,
    KSPROPERTY_VIDEOPROCAMP_CONTRAST = 1,
    KSPROPERTY_VIDEOPROCAMP_HUE = 2,
    KSPROPERTY_VIDEOPROCAMP_SATURATION = 3,
    KSPROPERTY_VIDEOPROCAMP_SHARPNESS = 4,
};

inline constexpr ULONG KS_TUNER_TUNING_EXACT = 1;

// The published records of the analogue sets: each begins with its property header, and a medium inside
// one sits on an 8-byte boundary.
struct KSPROPERTY_TUNER_CAPS_S {
    // The header and ModesSupported end at 28. A medium needs only 4-byte alignment by itself, so
    // alignas moves the first to 32; the others follow at 56 and 80. Without it every medium would
    // sit four bytes too early. The _S suffix keeps the struct name apart from the property id of
    // the same spelling.
    KSPROPERTY Property;
    ULONG ModesSupported;
    alignas(8) KSPIN_MEDIUM VideoMedium;
    alignas(8) KSPIN_MEDIUM TVAudioMedium;
    alignas(8) KSPIN_MEDIUM RadioAudioMedium;
};
static_assert(sizeof(KSPROPERTY_TUNER_CAPS_S) == 104 &&
              offsetof(KSPROPERTY_TUNER_CAPS_S, VideoMedium) == 32 &&
              offsetof(KSPROPERTY_TUNER_CAPS_S, RadioAudioMedium) == 80);

struct KSPROPERTY_TUNER_MODE_CAPS_S {
    KSPROPERTY Property;
    // Set by the caller to choose the mode being asked about; the driver fills in the fields after
    // it.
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
    // Takes KS_TUNER_TUNING_EXACT.
    ULONG TuningFlags;
    ULONG VideoSubChannel;
    ULONG AudioSubChannel;
    ULONG Channel;
    ULONG Country;
};
// The fields end at 52 and the header's 8-byte alignment rounds the record to 56. A length test
// against sizeof therefore asks for four bytes more than the last field needs.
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
    // Direction and Index are both inputs, since input and output pins are numbered separately.
    // The four ULONG-sized fields end at 40, so the medium needs no padding here.
    KSPIN_DATAFLOW Direction;
    ULONG Index;
    ULONG PinType;
    ULONG RelatedPinIndex;
    alignas(8) KSPIN_MEDIUM Medium;
};
static_assert(sizeof(KSPROPERTY_CROSSBAR_PININFO_S) == 64 &&
              offsetof(KSPROPERTY_CROSSBAR_PININFO_S, Medium) == 40);

struct KSPROPERTY_CROSSBAR_ROUTE_S {
    KSPROPERTY Property;
    ULONG IndexInputPin;
    ULONG IndexOutputPin;
    // The driver's answer when the id is CAN_ROUTE, for the input and output pair given above it.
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

// Shared by the decoder properties that carry a single number; the id in the header decides what
// Value means.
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
    // Signed, unlike the value fields of the other analogue records, because a control's range may
    // extend below zero.
    LONG Value;
    ULONG Flags;
    ULONG Capabilities;
};
static_assert(sizeof(KSPROPERTY_VIDEOPROCAMP_S) == 40);

// ---- Format types of the analogue ranges
// ------------------------------------------------------------------------------------------------------------

inline constexpr GUID KSDATAFORMAT_TYPE_ANALOGVIDEO{
    0x0482DDE1, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};
inline constexpr GUID KSDATAFORMAT_TYPE_ANALOGAUDIO{
    0x0482DEE1, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};
inline constexpr GUID KSDATAFORMAT_SPECIFIER_ANALOGVIDEO{
    0x0482DDE0, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};

// ---- Video records
// ------------------------------------------------------------------------------------------------------------

using REFERENCE_TIME = LONGLONG;

// Right and bottom lie just outside the area, so the width is right - left: 0 to 720 is 720
// pixels.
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
    ULONG biSize;
    LONG biWidth;
    // For uncompressed RGB a positive height means bottom-up rows and a negative one top-down, so
    // take the absolute value before computing sizes.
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
    // Time per frame in 100 ns units: 25 frames a second is 10,000,000 / 25 = 400,000.
    REFERENCE_TIME AvgTimePerFrame;
    KS_BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(KS_VIDEOINFOHEADER) == 88 && offsetof(KS_VIDEOINFOHEADER, AvgTimePerFrame) == 40 &&
              offsetof(KS_VIDEOINFOHEADER, bmiHeader) == 48);

// Matches KS_VIDEOINFOHEADER for the first 48 bytes, then inserts six ULONGs, which moves
// bmiHeader from 48 to 72. Reading one as the other gives sound rectangles and timing but a wrong
// bitmap header, so the specifier has to be checked first.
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
    // Step between the allowed output widths: with a minimum of 160 and a step of 16 they are 160,
    // 176, 192 and so on up to the maximum.
    LONG OutputGranularityX;
    LONG OutputGranularityY;
    LONG StretchTapsX;
    LONG StretchTapsY;
    LONG ShrinkTapsX;
    LONG ShrinkTapsY;
    // The shortest interval, so it corresponds to the highest frame rate. The fields before it end
    // at 100, and the compiler inserts four bytes to align this one at 104.
    LONGLONG MinFrameInterval;
    LONGLONG MaxFrameInterval;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
};
static_assert(sizeof(KS_VIDEO_STREAM_CONFIG_CAPS) == 128 &&
              offsetof(KS_VIDEO_STREAM_CONFIG_CAPS, MinFrameInterval) == 104);

struct KS_DATARANGE_VIDEO {
    KSDATARANGE DataRange;
    // Four-byte truth values held in LONG, since a one-byte bool would shift every later field.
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
    // Same offset, 208, as in KS_DATARANGE_VIDEO, but the longer header brings the total to 320
    // instead of 296.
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
    // Start of the sequence header, whose length in bytes is cbSequenceHeader even though the
    // element type is ULONG. It begins at offset 132, so a 150-byte header needs 282 bytes in all,
    // and sizeof covers just its first four.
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

struct KS_DATAFORMAT_VIDEOINFOHEADER {
    KSDATAFORMAT DataFormat;
    // Starts at 64, right behind the format header, so FormatSize - 64 is the length of the format
    // block alone.
    KS_VIDEOINFOHEADER VideoInfoHeader;
};
static_assert(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) == 152);

struct KS_DATAFORMAT_VIDEOINFOHEADER2 {
    KSDATAFORMAT DataFormat;
    KS_VIDEOINFOHEADER2 VideoInfoHeader2;
};
static_assert(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER2) == 176);

struct KS_ANALOGVIDEOINFO {
    KS_RECT rcSource;
    KS_RECT rcTarget;
    ULONG dwActiveWidth;
    ULONG dwActiveHeight;
    REFERENCE_TIME AvgTimePerFrame;
};
static_assert(sizeof(KS_ANALOGVIDEOINFO) == 48);
struct KS_DATARANGE_ANALOGVIDEO {
    KSDATARANGE DataRange;
    KS_ANALOGVIDEOINFO AnalogVideoInfo;
};
static_assert(sizeof(KS_DATARANGE_ANALOGVIDEO) == 112);

// ---- VBI records
// ------------------------------------------------------------------------------------------------------------

struct KS_DATARANGE_VIDEO_VBI {
    KSDATARANGE DataRange;
    LONG bFixedSizeSamples;
    LONG bTemporalCompression;
    ULONG StreamDescriptionFlags;
    ULONG MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    // A 44-byte header: 208 + 44 is 252, rounded up to 256. The data format below rounds the same
    // way, from 108 to 112.
    KS_VBIINFOHEADER VBIInfoHeader;
};
static_assert(sizeof(KS_DATARANGE_VIDEO_VBI) == 256 &&
              offsetof(KS_DATARANGE_VIDEO_VBI, VBIInfoHeader) == 208);

struct KS_DATAFORMAT_VBIINFOHEADER {
    KSDATAFORMAT DataFormat;
    KS_VBIINFOHEADER VBIInfoHeader;
};
static_assert(sizeof(KS_DATAFORMAT_VBIINFOHEADER) == 112);

// A tuning notice: begin or end of a tune, the country, the standard and the channel.
struct KS_TVTUNER_CHANGE_INFO {
    ULONG dwFlags;
    ULONG dwCountryCode;
    ULONG dwAnalogVideoStandard;
    ULONG dwChannel;
};
static_assert(sizeof(KS_TVTUNER_CHANGE_INFO) == 16);
// These bits belong in dwFlags of the tuning notice. In dwFrameFlags of the frame record the same
// values 1 and 2 mean field 1 and field 2.
inline constexpr ULONG KS_TVTUNER_CHANGE_BEGIN_TUNE = 0x0001;
inline constexpr ULONG KS_TVTUNER_CHANGE_END_TUNE = 0x0002;

// The extended header of a VBI frame.
struct KS_VBI_FRAME_INFO {
    ULONG ExtendedHeaderSize;
    ULONG dwFrameFlags;
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    ULONG dwSamplingFrequency;
    // Meaningful when dwFrameFlags has KS_VBI_FLAG_TVTUNER_CHANGE; the header after it has its own
    // change bit. It starts at 28 because it holds only 32-bit fields.
    KS_TVTUNER_CHANGE_INFO TvTunerChangeInfo;
    KS_VBIINFOHEADER VBIInfoHeader;
};
static_assert(sizeof(KS_VBI_FRAME_INFO) == 88 && offsetof(KS_VBI_FRAME_INFO, dwFrameFlags) == 4 &&
              offsetof(KS_VBI_FRAME_INFO, PictureNumber) == 8 &&
              offsetof(KS_VBI_FRAME_INFO, TvTunerChangeInfo) == 28 &&
              offsetof(KS_VBI_FRAME_INFO, VBIInfoHeader) == 44);
inline constexpr ULONG KS_VBI_FLAG_FIELD1 = 0x0001;
inline constexpr ULONG KS_VBI_FLAG_FIELD2 = 0x0002;
inline constexpr ULONG KS_VBI_FLAG_TVTUNER_CHANGE = 0x0010;
inline constexpr ULONG KS_VBI_FLAG_VBIINFOHEADER_CHANGE = 0x0020;

// ---- Audio records
// ------------------------------------------------------------------------------------------------------------

struct KSDATARANGE_AUDIO {
    KSDATARANGE DataRange;
    ULONG MaximumChannels;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
};
// The five limits end at 84, and the alignment taken over from the format header makes the record
// 88 bytes.
static_assert(sizeof(KSDATARANGE_AUDIO) == 88 && offsetof(KSDATARANGE_AUDIO, MaximumChannels) == 64);
