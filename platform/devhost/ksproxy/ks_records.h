#pragma once
// The kernel-streaming records the proxy sends and reads come from the one definition the driver's side
// shares (user_records.h); here are the proxy's own views of them: the statuses it answers and the sizes
// and offsets it reads from byte images.

#include <cstddef>
#include <cstdint>

#include "platform/devhost/setupapi/win32_errors.h"
#include "platform/dshow/dshow.h"
#include "platform/ks/user_records.h"

namespace ksproxy {

using devhost::STATUS_INVALID_BUFFER_SIZE;
using devhost::STATUS_NOT_FOUND;
using devhost::STATUS_PROPSET_NOT_FOUND;

// Extended headers of video and VBI frames: both begin with their size, flags and the frame's number.
inline constexpr std::uint32_t kVideoFrameInfoSize = 64;  // KS_FRAME_INFO
inline constexpr std::uint32_t kVbiFrameInfoSize = sizeof(KS_VBI_FRAME_INFO);
inline constexpr std::size_t kFrameInfoPictureNumberOffset = offsetof(KS_VBI_FRAME_INFO, PictureNumber);

// KSALLOCATOR_FRAMING_EX: its item count, and the first item's largest frame.
inline constexpr std::size_t kFramingExSize = sizeof(KSALLOCATOR_FRAMING_EX);
inline constexpr std::size_t kFramingMaxFrameSizeOffset =
    offsetof(KSALLOCATOR_FRAMING_EX, FramingItem) + offsetof(KS_FRAMING_ITEM, FramingRange) +
    offsetof(KS_FRAMING_RANGE_WEIGHTED, Range) + offsetof(KS_FRAMING_RANGE, MaxFrameSize);
static_assert(kFramingMaxFrameSizeOffset == 96);

// The tuner's mode, standard and input records share one shape: the property, then one value.
struct KSPROPERTY_TUNER_VALUE_S {
    KSPROPERTY Property;
    ULONG Value;
};
static_assert(sizeof(KSPROPERTY_TUNER_VALUE_S) == sizeof(KSPROPERTY_TUNER_MODE_S) &&
              offsetof(KSPROPERTY_TUNER_VALUE_S, Value) == offsetof(KSPROPERTY_TUNER_MODE_S, Mode) &&
              offsetof(KSPROPERTY_TUNER_VALUE_S, Value) == offsetof(KSPROPERTY_TUNER_STANDARD_S, Standard) &&
              offsetof(KSPROPERTY_TUNER_VALUE_S, Value) == offsetof(KSPROPERTY_TUNER_INPUT_S, InputIndex));

// A VBI frame's flags, and that a tuning notice came with it.
inline constexpr std::size_t kVbiFrameFlagsOffset = offsetof(KS_VBI_FRAME_INFO, dwFrameFlags);
inline constexpr std::size_t kVbiTunerChangeOffset = offsetof(KS_VBI_FRAME_INFO, TvTunerChangeInfo);

// Published range images: where the picture header sits, and the analogue range's info.
inline constexpr std::size_t kVideoRangeHeaderOffset = offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader);
static_assert(offsetof(KS_DATARANGE_VIDEO2, VideoInfoHeader) == kVideoRangeHeaderOffset);
inline constexpr std::size_t kVideoRangeSize = sizeof(KS_DATARANGE_VIDEO);
inline constexpr std::size_t kVideoRange2Size = sizeof(KS_DATARANGE_VIDEO2);
inline constexpr std::size_t kAnalogVideoInfoSize = sizeof(KS_ANALOGVIDEOINFO);
inline constexpr std::size_t kVbiRangeHeaderOffset = offsetof(KS_DATARANGE_VIDEO_VBI, VBIInfoHeader);

}  // namespace ksproxy
