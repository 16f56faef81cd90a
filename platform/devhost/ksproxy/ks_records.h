#pragma once
// The kernel-streaming records and names the proxy sends and reads on the user side, with the byte images
// the driver's side keeps (the kernel's header is not for user-mode files). KSIDENTIFIER, KSPROPERTY and
// the basic property verbs come with the media graph's records.

#include <cstddef>
#include <cstdint>

#include "platform/devhost/setupapi/win32_errors.h"
#include "platform/dshow/dshow.h"

namespace ksproxy {

using devhost::STATUS_INVALID_BUFFER_SIZE;
using devhost::STATUS_NOT_FOUND;
using devhost::STATUS_PROPSET_NOT_FOUND;

// Device controls of kernel-streaming objects (FILE_DEVICE_KS, METHOD_NEITHER).
inline constexpr ULONG IOCTL_KS_PROPERTY = 0x2F0003;
inline constexpr ULONG IOCTL_KS_ENABLE_EVENT = 0x2F0007;
inline constexpr ULONG IOCTL_KS_DISABLE_EVENT = 0x2F000B;
inline constexpr ULONG IOCTL_KS_METHOD = 0x2F000F;
inline constexpr ULONG IOCTL_KS_WRITE_STREAM = 0x2F8013;
inline constexpr ULONG IOCTL_KS_READ_STREAM = 0x2F4017;
inline constexpr ULONG IOCTL_KS_RESET_STATE = 0x2F001B;

inline constexpr ULONG KSPROPERTY_TYPE_SETSUPPORT = 0x100;

struct KSP_PIN {
    KSPROPERTY Property;
    ULONG PinId;
    ULONG Reserved;
};
static_assert(sizeof(KSP_PIN) == 32 && offsetof(KSP_PIN, PinId) == 24);

struct KSMULTIPLE_ITEM {
    ULONG Size;
    ULONG Count;
};
static_assert(sizeof(KSMULTIPLE_ITEM) == 8);

struct alignas(8) KSDATAFORMAT {
    ULONG FormatSize;
    ULONG Flags;
    ULONG SampleSize;
    ULONG Reserved;
    GUID MajorFormat;
    GUID SubFormat;
    GUID Specifier;
};
using KSDATARANGE = KSDATAFORMAT;
static_assert(sizeof(KSDATAFORMAT) == 64 && offsetof(KSDATAFORMAT, Specifier) == 48);

struct KSPIN_MEDIUM {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
using KSPIN_INTERFACE = KSPIN_MEDIUM;
static_assert(sizeof(KSPIN_MEDIUM) == 24);

inline bool operator==(const KSPIN_MEDIUM& a, const KSPIN_MEDIUM& b) {
    return a.Set == b.Set && a.Id == b.Id && a.Flags == b.Flags;
}

struct KSPROPERTY_DESCRIPTION {
    ULONG AccessFlags;
    ULONG DescriptionSize;
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    ULONG Reserved;
};
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40);

struct KSPROPERTY_MEMBERSHEADER {
    ULONG MembersFlags;
    ULONG MembersSize;
    ULONG MembersCount;
    ULONG Flags;
};
static_assert(sizeof(KSPROPERTY_MEMBERSHEADER) == 16);
inline constexpr ULONG KSPROPERTY_MEMBER_RANGES = 1;
inline constexpr ULONG KSPROPERTY_MEMBER_STEPPEDRANGES = 2;
inline constexpr ULONG KSPROPERTY_MEMBER_VALUES = 3;

struct KSPROPERTY_STEPPING_LONG {
    ULONG SteppingDelta;
    ULONG Reserved;
    LONG SignedMinimum;
    LONG SignedMaximum;
};
static_assert(sizeof(KSPROPERTY_STEPPING_LONG) == 16);

inline constexpr ULONG KSPIN_DATAFLOW_IN = 1;
inline constexpr ULONG KSPIN_DATAFLOW_OUT = 2;
inline constexpr ULONG KSPIN_COMMUNICATION_NONE = 0;
inline constexpr ULONG KSPIN_COMMUNICATION_BRIDGE = 4;

inline constexpr GUID KSMEDIUMSETID_Standard = com::GuidLiteral("{4747B320-62CE-11CF-A5D6-28DB04C10000}");

struct KSPRIORITY {
    ULONG PriorityClass;
    ULONG PrioritySubClass;
};

// A pin's create request; its data format follows it. PinToHandle 0: the peer is in user mode.
struct KSPIN_CONNECT {
    KSPIN_INTERFACE Interface;
    KSPIN_MEDIUM Medium;
    ULONG PinId;
    ULONG PinToHandle;
    KSPRIORITY Priority;
};
static_assert(sizeof(KSPIN_CONNECT) == 64 && offsetof(KSPIN_CONNECT, PinId) == 48);

inline constexpr GUID KSINTERFACESETID_Standard = com::GuidLiteral("{1A8766A0-62CE-11CF-A5D6-28DB04C10000}");
inline constexpr ULONG KSINTERFACE_STANDARD_STREAMING = 0;
inline constexpr ULONG KSPRIORITY_NORMAL = 0x40000000;

// Stream header options the proxy reads from a finished frame.
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY = 0x4;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEVALID = 0x10;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY = 0x40;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DURATIONVALID = 0x100;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM = 0x200;

// Extended headers of video and VBI frames: both begin with their size, flags and the frame's number.
inline constexpr std::uint32_t kVideoFrameInfoSize = 64;  // KS_FRAME_INFO
inline constexpr std::uint32_t kVbiFrameInfoSize = 88;    // KS_VBI_FRAME_INFO
inline constexpr std::size_t kFrameInfoPictureNumberOffset = 8;

// The connection set of pins.
inline constexpr GUID KSPROPSETID_Connection = com::GuidLiteral("{1D58C920-AC9B-11CF-A5D6-28DB04C10000}");
inline constexpr ULONG KSPROPERTY_CONNECTION_STATE = 0;
inline constexpr ULONG KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX = 6;
// KSALLOCATOR_FRAMING_EX: its item count, and the first item's largest frame.
inline constexpr std::size_t kFramingExSize = 112;
inline constexpr std::size_t kFramingMaxFrameSizeOffset = 96;
enum KSSTATE : ULONG { KSSTATE_STOP = 0, KSSTATE_ACQUIRE = 1, KSSTATE_PAUSE = 2, KSSTATE_RUN = 3 };

// The pin set of filters.
inline constexpr GUID KSPROPSETID_Pin = com::GuidLiteral("{8C134960-51AD-11CF-878A-94F801C10000}");
inline constexpr ULONG KSPROPERTY_PIN_CTYPES = 1;
inline constexpr ULONG KSPROPERTY_PIN_DATAFLOW = 2;
inline constexpr ULONG KSPROPERTY_PIN_DATARANGES = 3;
inline constexpr ULONG KSPROPERTY_PIN_DATAINTERSECTION = 4;
inline constexpr ULONG KSPROPERTY_PIN_MEDIUMS = 6;
inline constexpr ULONG KSPROPERTY_PIN_COMMUNICATION = 7;
inline constexpr ULONG KSPROPERTY_PIN_CATEGORY = 11;
inline constexpr ULONG KSPROPERTY_PIN_NAME = 12;

// The analogue video sets by which the proxy knows a filter's kind.
inline constexpr GUID PROPSETID_TUNER = com::GuidLiteral("{6A2E0605-28E4-11D0-A18C-00A0C9118956}");
inline constexpr GUID PROPSETID_VIDCAP_CROSSBAR = com::GuidLiteral("{6A2E0640-28E4-11D0-A18C-00A0C9118956}");
inline constexpr GUID PROPSETID_VIDCAP_TVAUDIO = com::GuidLiteral("{6A2E0650-28E4-11D0-A18C-00A0C9118956}");

inline constexpr ULONG KSPROPERTY_TUNER_CAPS = 0;
inline constexpr ULONG KSPROPERTY_TUNER_MODE_CAPS = 1;
inline constexpr ULONG KSPROPERTY_TUNER_MODE = 2;
inline constexpr ULONG KSPROPERTY_TUNER_STANDARD = 3;
inline constexpr ULONG KSPROPERTY_TUNER_FREQUENCY = 4;
inline constexpr ULONG KSPROPERTY_TUNER_INPUT = 5;
inline constexpr ULONG KSPROPERTY_TUNER_STATUS = 6;
inline constexpr ULONG KS_TUNER_TUNING_EXACT = 1;

struct KSPROPERTY_TUNER_CAPS_S {
    KSPROPERTY Property;
    ULONG ModesSupported;
    alignas(8) KSPIN_MEDIUM VideoMedium;
    alignas(8) KSPIN_MEDIUM TVAudioMedium;
    alignas(8) KSPIN_MEDIUM RadioAudioMedium;
};
static_assert(sizeof(KSPROPERTY_TUNER_CAPS_S) == 104);

struct KSPROPERTY_TUNER_MODE_CAPS_S {
    KSPROPERTY Property;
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

// The mode, standard and input records share one shape: the property, then one value.
struct KSPROPERTY_TUNER_VALUE_S {
    KSPROPERTY Property;
    ULONG Value;
};
static_assert(sizeof(KSPROPERTY_TUNER_VALUE_S) == 32);

struct KSPROPERTY_TUNER_FREQUENCY_S {
    KSPROPERTY Property;
    ULONG Frequency;
    ULONG LastFrequency;
    ULONG TuningFlags;
    ULONG VideoSubChannel;
    ULONG AudioSubChannel;
    ULONG Channel;
    ULONG Country;
};
static_assert(sizeof(KSPROPERTY_TUNER_FREQUENCY_S) == 56 &&
              offsetof(KSPROPERTY_TUNER_FREQUENCY_S, Country) == 48);

struct KSPROPERTY_TUNER_STATUS_S {
    KSPROPERTY Property;
    ULONG CurrentFrequency;
    ULONG PLLOffset;
    ULONG SignalStrength;
    ULONG Busy;
};
static_assert(sizeof(KSPROPERTY_TUNER_STATUS_S) == 40);

// What a tuner tells the capture input before and after it retunes.
struct KS_TVTUNER_CHANGE_INFO {
    ULONG dwFlags;
    ULONG dwCountryCode;
    ULONG dwAnalogVideoStandard;
    ULONG dwChannel;
};
static_assert(sizeof(KS_TVTUNER_CHANGE_INFO) == 16);
inline constexpr ULONG KS_TVTUNER_CHANGE_BEGIN_TUNE = 1;
inline constexpr ULONG KS_TVTUNER_CHANGE_END_TUNE = 2;
// A VBI frame's flags: its field, and that a tuning notice came with it.
inline constexpr std::size_t kVbiFrameFlagsOffset = 4;
inline constexpr std::size_t kVbiTunerChangeOffset = 28;
inline constexpr ULONG KS_VBI_FLAG_TVTUNER_CHANGE = 0x10;

inline constexpr ULONG KSPROPERTY_CROSSBAR_CAPS = 0;
inline constexpr ULONG KSPROPERTY_CROSSBAR_PININFO = 1;

struct KSPROPERTY_CROSSBAR_CAPS_S {
    KSPROPERTY Property;
    ULONG NumberOfInputs;
    ULONG NumberOfOutputs;
};
static_assert(sizeof(KSPROPERTY_CROSSBAR_CAPS_S) == 32);

struct KSPROPERTY_CROSSBAR_PININFO_S {
    KSPROPERTY Property;
    ULONG Direction;  // KSPIN_DATAFLOW
    ULONG Index;
    ULONG PinType;
    ULONG RelatedPinIndex;
    KSPIN_MEDIUM Medium;
};
static_assert(sizeof(KSPROPERTY_CROSSBAR_PININFO_S) == 64 &&
              offsetof(KSPROPERTY_CROSSBAR_PININFO_S, Medium) == 40);

inline constexpr ULONG KSPROPERTY_CROSSBAR_CAN_ROUTE = 2;
inline constexpr ULONG KSPROPERTY_CROSSBAR_ROUTE = 3;

struct KSPROPERTY_CROSSBAR_ROUTE_S {
    KSPROPERTY Property;
    ULONG IndexInputPin;
    ULONG IndexOutputPin;
    ULONG CanRoute;
};
static_assert(sizeof(KSPROPERTY_CROSSBAR_ROUTE_S) == 40);

inline constexpr ULONG KSPROPERTY_TVAUDIO_CAPS = 0;
inline constexpr ULONG KSPROPERTY_TVAUDIO_MODE = 1;
inline constexpr ULONG KSPROPERTY_TVAUDIO_CURRENTLY_AVAILABLE_MODES = 2;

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

inline constexpr GUID PROPSETID_VIDCAP_VIDEODECODER =
    com::GuidLiteral("{C6E13350-30AC-11D0-A18C-00A0C9118956}");
inline constexpr GUID PROPSETID_VIDCAP_VIDEOPROCAMP =
    com::GuidLiteral("{C6E13360-30AC-11D0-A18C-00A0C9118956}");
inline constexpr ULONG KSPROPERTY_VIDEODECODER_CAPS = 0;
inline constexpr ULONG KSPROPERTY_VIDEODECODER_STANDARD = 1;
inline constexpr ULONG KSPROPERTY_VIDEODECODER_STATUS = 2;
inline constexpr ULONG KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE = 3;
inline constexpr ULONG KSPROPERTY_VIDEODECODER_VCR_TIMING = 4;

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
    LONG Value;
    ULONG Flags;
    ULONG Capabilities;
};
static_assert(sizeof(KSPROPERTY_VIDEOPROCAMP_S) == 40);

inline constexpr ULONG KSPROPERTY_TYPE_DEFAULTVALUES_VERB = 0x10000;

// Format types of the driver's ranges.
inline constexpr GUID KSDATAFORMAT_TYPE_ANALOGVIDEO =
    com::GuidLiteral("{0482DDE1-7817-11CF-8A03-00AA006ECB65}");
inline constexpr GUID KSDATAFORMAT_TYPE_ANALOGAUDIO =
    com::GuidLiteral("{0482DEE1-7817-11CF-8A03-00AA006ECB65}");
inline constexpr GUID KSDATAFORMAT_SPECIFIER_ANALOGVIDEO =
    com::GuidLiteral("{0482DDE0-7817-11CF-8A03-00AA006ECB65}");

// Published range images: where the picture header sits, and the audio range's limits.
inline constexpr std::size_t kVideoRangeHeaderOffset = 208;  // KS_DATARANGE_VIDEO(2)::VideoInfoHeader
inline constexpr std::size_t kVideoRangeSize = 296;          // KS_DATARANGE_VIDEO
inline constexpr std::size_t kVideoRange2Size = 320;         // KS_DATARANGE_VIDEO2
inline constexpr std::size_t kAnalogVideoInfoSize = 48;      // KS_ANALOGVIDEOINFO after the range header
inline constexpr std::size_t kVbiRangeHeaderOffset = 208;    // KS_DATARANGE_VIDEO_VBI::VBIInfoHeader

struct KSDATARANGE_AUDIO {
    KSDATARANGE DataRange;
    ULONG MaximumChannels;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
};
static_assert(sizeof(KSDATARANGE_AUDIO) == 88 && offsetof(KSDATARANGE_AUDIO, MaximumChannels) == 64);

}  // namespace ksproxy
