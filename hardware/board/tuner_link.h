#pragma once
// What a capture channel's video decoder sees of its tuner: the station on the tuner's output, whether the
// tuner is in FM, and when its tuning last changed (the decoder locks some time after).

#include <optional>

#include "hardware/board/stations.h"
#include "platform/base/clock.h"

namespace hardware {

struct TunerReception {
    std::optional<Station> station;  // the station the tuner is locked on
    bool fm = false;
    base::Duration changed{};  // clock time of the last tuning change
};

class TunerLink {
  public:
    virtual ~TunerLink() = default;
    virtual TunerReception Reception() const = 0;
};

// A decoder's selected video input.
enum class DecoderInput : std::uint8_t { None, Tuner, Input2, Input3 };

}  // namespace hardware
