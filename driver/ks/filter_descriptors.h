#pragma once
// The fourteen filter descriptors: seven registered with the device descriptor, seven created per card when
// the device is added. Constant data the framework reads; the behaviour behind each callback lives with
// its filter.

#include "platform/ks/ks.h"

namespace zq2avs {

extern const KSFILTER_DESCRIPTOR CaptureFilter1;
extern const KSFILTER_DESCRIPTOR CaptureFilter2;
extern const KSFILTER_DESCRIPTOR CaptureOnlyFilter1;
extern const KSFILTER_DESCRIPTOR CaptureOnlyFilter2;
extern const KSFILTER_DESCRIPTOR EncoderFilter1;
extern const KSFILTER_DESCRIPTOR EncoderFilter2;
extern const KSFILTER_DESCRIPTOR TranscoderFilter;
extern const KSFILTER_DESCRIPTOR TunerFilter1;
extern const KSFILTER_DESCRIPTOR TunerFilter2;
extern const KSFILTER_DESCRIPTOR TvAudioFilter1;
extern const KSFILTER_DESCRIPTOR TvAudioFilter2;
extern const KSFILTER_DESCRIPTOR CrossbarFilter1SevenPin;
extern const KSFILTER_DESCRIPTOR CrossbarFilter1TenPin;
extern const KSFILTER_DESCRIPTOR CrossbarFilter2;

// The filters registered with the device descriptor, in order.
inline constexpr ULONG kStaticFilterCount = 7;
extern const KSFILTER_DESCRIPTOR* const kStaticFilters[kStaticFilterCount];

// Pin indexes the code uses.
enum CapturePin : ULONG {
    kAnalogVideoInPin = 0,
    kAnalogAudioInPin = 1,
    kVideoBridgeOutPin = 2,
    kAudioBridgeOutPin = 3,
    kPreviewOutPin = 4,
    kPcmAudioOutPin = 5,
    kVbiOutPin = 6,
};

// Frame sizes of the pins with framing.
inline constexpr ULONG kPreviewFrameBytes = 1179648;
inline constexpr ULONG kStreamFrameBytes = 65536;
inline constexpr ULONG kRawVideoFrameBytes = 691200;
inline constexpr ULONG kPcmInFrameBytes = 16384;

}  // namespace zq2avs
