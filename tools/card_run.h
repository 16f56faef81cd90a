#pragma once
// One card of the main job: a simulated card of the board is created, booted through the driver's chip layer
// and reported; the encoder stream of its first channel is recorded when asked; then the chip is stopped and
// the card taken down, as the device host's remove does. Runs on whichever kernel mode is started.

#include <cstdio>
#include <string>

#include "hardware/chip/board_kinds.h"

namespace tools {

struct RecordingRequest {
    std::string path;
    int seconds = 5;
};

// True when the card booted, answered and, when asked, recorded everything asked for.
bool RunCard(const hardware::BoardDescription& board, const RecordingRequest* recording, std::FILE* out);

}  // namespace tools
