#pragma once
// What one capture channel shows: the station its tuner is on, no signal, or the fixed picture of another
// video input.

#include <cstdint>
#include <optional>

#include "hardware/board/stations.h"

namespace hardware {

enum class PictureKind : std::uint8_t { Station, NoSignal, Input2, Input3 };

struct ChannelSignal {
    PictureKind kind = PictureKind::NoSignal;
    std::optional<Station> station;  // kind Station
    bool operator==(const ChannelSignal&) const = default;
};

}  // namespace hardware
