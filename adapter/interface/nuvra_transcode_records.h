#pragma once
// The hardware transcode job as commands 2002 and 2003 pass it, and the progress event 8 carries while a
// transcode graph exists.

#include <cstddef>
#include <cstdint>

struct NuvraTranscodeParams {
    char sourceFile[260];
    char outputFile[260];
    std::int32_t decodeFlag;  // with mode 0 or 1: the PC decodes and feeds raw video and PCM audio
    std::int32_t mode;        // 0 and 2 constant rate, else variable; 0 and 1 allow the decode path
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bitRate;      // bits per second
    std::uint32_t peakBitRate;  // bits per second, variable rate
    std::uint32_t reserved544;
    std::uint32_t psStandard;
    std::uint8_t reserved552[12];
};
static_assert(sizeof(NuvraTranscodeParams) == 564);
static_assert(offsetof(NuvraTranscodeParams, decodeFlag) == 520 &&
              offsetof(NuvraTranscodeParams, mode) == 524 && offsetof(NuvraTranscodeParams, width) == 528 &&
              offsetof(NuvraTranscodeParams, bitRate) == 536 &&
              offsetof(NuvraTranscodeParams, psStandard) == 548);

struct NuvraTranscodeProgress {
    std::int32_t built;  // 1 while the transcode branch is built; else the rest is 0
    std::int32_t reserved;
    std::int64_t elapsedMs;  // the transcode graph's media time
    std::int64_t progress;   // the source's position 0..10000 (program-stream path), else the elapsed time
};
static_assert(sizeof(NuvraTranscodeProgress) == 24);
static_assert(offsetof(NuvraTranscodeProgress, elapsedMs) == 8 &&
              offsetof(NuvraTranscodeProgress, progress) == 16);
