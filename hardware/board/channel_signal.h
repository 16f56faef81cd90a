#pragma once
// What one capture channel shows: the station its tuner is on, no signal, or the fixed picture of another
// video input; and what it sounds: the tuner's sound (the station's tone, silence without one) or the line
// input's.

#include <cstdint>
#include <optional>

#include "hardware/board/stations.h"

namespace hardware {

enum class PictureKind : std::uint8_t { Station, NoSignal, Input2, Input3 };
enum class SoundKind : std::uint8_t { Tuner, LineInput };

struct ChannelSignal {
    PictureKind kind = PictureKind::NoSignal;
    std::optional<Station> station;  // kind Station
    SoundKind sound = SoundKind::Tuner;
    bool operator==(const ChannelSignal&) const = default;
};

}  // namespace hardware
