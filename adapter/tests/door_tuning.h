#pragma once
// Tuning a card's channel as a capture program does, through any door to the driver: the channel's crossbar
// routes the tuner input and its tuner filter is set to a frequency. The driver holds a tuner in reset until
// its first tune, so the adapter's tuner operations need this first.

#include <cstdint>

#include "platform/devhost/door.h"

namespace nuvra::testing {

// False when a filter was not found or the driver refused the route or the frequency.
bool TuneChannel(devhost::Door& door, devhost::DevInst card, unsigned channel, std::uint32_t hz);

}  // namespace nuvra::testing
