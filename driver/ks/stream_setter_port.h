#pragma once
// The door from the parameter stores to the chip layer's stream setters. Property handlers and staging call
// the setters only through a StreamSetterPort, so a test can put a recording port in place of the chip's.
//
// Each card's EncoderStore holds the port its handlers and staging use (EncoderStore::setters), the chip's
// own unless a test replaced it.

#include "platform/base/types.h"
#include "platform/kernel/wdm.h"

namespace chip {
struct ChipContext;
}

namespace zq2avs {

// One value per chip setter the stores call, named after the chip layer's StrmSet<Name>.
enum class StreamSetter : UCHAR {
    kBitrateMode,
    kBitrate,
    kPeakBitrate,
    kFrameRate,
    kGopM,
    kGopN,
    kWidth,
    kHeight,
    kMpeg4Profile,
    kAspectRatio,
    kNoiseFilter,
    kTbc,
    kCombFilter3D,
    kDisableInverseTelecine,
    kVideoStandard,
    kTopFieldFirst,
    kEncoderOptionA,
    kPsFormat,
    kAudioFormat,
    kAudioBitrate,
    kAudioSampleRate,
    kAudioInputRate,
    kAudioChannelMode,
    kTranscodeOption,
    kNone,  // the value has no chip setter
};

// "StrmSetBitrate" and so on; "none" for kNone.
const char* StreamSetterName(StreamSetter setter);

class StreamSetterPort {
  public:
    virtual ~StreamSetterPort() = default;
    // Answers the setter's status: STATUS_SUCCESS or STATUS_UNSUCCESSFUL.
    virtual NTSTATUS Set(chip::ChipContext* chip, StreamSetter setter, ULONG key, ULONG value) = 0;
};

// The chip layer's setters.
StreamSetterPort& ChipStreamSetters();

}  // namespace zq2avs
