#pragma once
// The hardware encoder's record for an MPEG-2 program stream with stereo MPEG audio at 224 kbit/s, in the
// shape a recording test asks of the card.

#include "adapter/interface/nuvra_adapter_records.h"

namespace nuvra::testing {

struct Mpeg2Shape {
    int width = 352;
    int height = 240;
    int bitsPerSecond = 2'000'000;
    int frameRateCode = 9;  // 29.97 Hz
    int gopM = 0;
    int gopN = 0;
    int sampleRateCode = 2;  // 48000 Hz
};

inline NuvraEncParams Mpeg2Record(const Mpeg2Shape& shape) {
    NuvraEncParams record{};
    record.dwVid_Width = shape.width;
    record.dwVid_Height = shape.height;
    record.dwVid_Bitrate = shape.bitsPerSecond;
    record.iVid_FrameRateCode = shape.frameRateCode;
    record.dwVid_GOP_M = shape.gopM;
    record.dwVid_GOP_N = shape.gopN;
    record.iAud_StreamType = 1;
    record.dwAud_Bitrate = 224000;
    record.iAud_SamplingRate = shape.sampleRateCode;
    record.iAud_Channels = 2;
    return record;
}

}  // namespace nuvra::testing
