#pragma once
// Records the encoder stream of a booted card's first channel into a file, through the chip layer's stream
// objects, as the capture pins will.

#include <string>

#include "driver/chip/chip_context.h"

namespace tools {

// Answers the bytes written, or -1 when the stream could not be started or the file written.
long long RecordProgramStream(chip::ChipContext* context, const std::string& path, int seconds);

}  // namespace tools
