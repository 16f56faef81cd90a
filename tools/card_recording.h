#pragma once
// Records the encoder stream of a booted card's first channel into a file, through the chip layer's stream
// objects, as the capture pins will.

#include <string>

#include "driver/chip/core/chip_context.h"

namespace tools {

struct RecordingResult {
    // Bytes written, or -1 when the stream could not be started or the file not opened.
    long long bytes = -1;
    // Seconds of picture the file holds, from the stream's own time stamps.
    double seconds = 0;
    // A buffer came back failed or the file could not be written: the recording broke off.
    bool broken = false;
};

// Records until the stream's time stamps cover `seconds` (or the stream breaks, or the time allowed for it
// passes), then stops the stream, takes what it still delivers and closes it.
RecordingResult RecordProgramStream(chip::ChipContext* context, const std::string& path, int seconds);

// True when the recording holds everything that was asked for.
bool RecordingComplete(const RecordingResult& result, int askedSeconds);

}  // namespace tools
