#pragma once
// Tuning a card's channel through a device host program's socket door.

#include <cstdint>
#include <string>

#include "platform/devhost/door.h"

namespace nuvra::testing {

bool TuneOverSocket(const std::string& socket, devhost::DevInst card, unsigned channel, std::uint32_t hz);

}  // namespace nuvra::testing
