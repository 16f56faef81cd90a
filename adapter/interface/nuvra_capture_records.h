#pragma once
// The encoder parameter records of the software capture channels (command 1001 with channels 64 to 67):
// arrays of 32-bit signed integers that cross the module boundary as laid out. Fields the adapter passes on
// to an outside component without reading them are named by where they go.

#include <cstddef>
#include <cstdint>

// Channel 64: a Windows Media file.
struct NuvraAsfParams {
    std::int32_t videoOn;
    std::int32_t audioOn;
    std::int32_t captureSizeId;  // display-mode id
    std::int32_t videoCodec;
    std::int32_t videoBufferWindowMs;
    std::int32_t videoBitRate;  // bit/s
    std::int32_t videoQuality;
    std::int32_t width;
    std::int32_t height;
    std::int32_t framesPerSecond;
    std::int32_t keyFrameSeconds;
    std::int32_t videoVbr;
    std::int32_t videoVbrMode;  // 0..3
    std::int32_t vbrQuality;
    std::int32_t vbrPeakBitRate;
    std::int32_t vbrPeakBuffer;
    std::int32_t audioPasses;
    std::int32_t audioCodec;
    std::int32_t audioFormat;
    std::int32_t unused19;
    std::int32_t audioVbr;
};
static_assert(sizeof(NuvraAsfParams) == 21 * 4);
static_assert(offsetof(NuvraAsfParams, videoVbr) == 11 * 4 && offsetof(NuvraAsfParams, audioVbr) == 20 * 4);

// Channel 65: an AVI file.
struct NuvraAviParams {
    std::int32_t videoOn;
    std::int32_t audioOn;
    std::int32_t captureSizeId;
    std::int32_t interleaving;  // 0 none, 1 capture, 2 full, 3 none buffered
};
static_assert(sizeof(NuvraAviParams) == 4 * 4);

// Channel 66: an MPEG file from the outside software encoder. `blockN` goes to the encoder's settings block
// at byte offset N; `flagN` goes there as 1 or 0.
struct NuvraSwMpegParams {
    std::int32_t videoOn;
    std::int32_t audioOn;
    std::int32_t preset;
    std::int32_t captureSizeId;
    std::int32_t audioRateCode;  // 0 32000 Hz, 1 44100 Hz, other 48000 Hz
    std::int32_t presetKind;
    std::int32_t videoStandard;  // 1 the 25-frame family, 2 the 29.97-frame family
    std::int32_t block32;
    std::int32_t block36;
    std::int32_t block48;
    std::int32_t frameRateCode;
    std::int32_t rateControl;  // 1: the rate at block 64 rules
    std::int32_t block64;      // these four as doubles
    std::int32_t block72;
    std::int32_t block821;
    std::int32_t block829;
    std::int32_t block92;
    std::int32_t block108;
    std::int32_t unread18;
    std::int32_t unread19;
    std::int32_t block16;
    std::int32_t block12;
    std::int32_t block28;
    std::int32_t flag96;
    std::int32_t flag100;
    std::int32_t flag416;
    std::int32_t audioA;
    std::int32_t audioMode;  // 1 or 2 take the audio values below; others the two alternatives
    std::int32_t audioC;
    std::int32_t audioD;
    std::int32_t audioF;
    std::int32_t audioG;
    std::int32_t audioH;
    std::int32_t audioAltA;
    std::int32_t audioAltB;
};
static_assert(sizeof(NuvraSwMpegParams) == 35 * 4);
static_assert(offsetof(NuvraSwMpegParams, frameRateCode) == 10 * 4 &&
              offsetof(NuvraSwMpegParams, block16) == 20 * 4 &&
              offsetof(NuvraSwMpegParams, audioMode) == 27 * 4 &&
              offsetof(NuvraSwMpegParams, audioAltB) == 34 * 4);

// Channel 67: network streaming through the outside A/V-to-ASF filter, whose four settings blocks take
// these values.
struct NuvraStreamerParams {
    std::int32_t blockA[2];
    std::int32_t videoOn;
    std::int32_t audioOn;
    std::int32_t blockB1;
    std::int32_t captureSizeId;
    std::int32_t blockC[5];
    std::int32_t blockD2[8];    // block D's values 2 to 9
    std::int32_t blockDChoice;  // 0 none, else the 1-based choice
    std::int32_t blockD12[3];   // block D's values 12 to 14
    std::int32_t blockD0[2];    // block D's values 0 and 1
};
static_assert(sizeof(NuvraStreamerParams) == 25 * 4);
static_assert(offsetof(NuvraStreamerParams, blockC) == 6 * 4 &&
              offsetof(NuvraStreamerParams, blockDChoice) == 19 * 4 &&
              offsetof(NuvraStreamerParams, blockD0) == 23 * 4);
