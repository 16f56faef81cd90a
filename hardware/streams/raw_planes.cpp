/*
 * Rebuilds planar 4:2:2 frames from chunks in which the two fields lie apart and samples are
 * padded. Take splits the input at frame ends and Unpack places each part; line_ carries the
 * position in the frame from one call to the next.
 */
#include "hardware/streams/raw_planes.h"

#include <algorithm>

namespace hardware {

// An odd height loses its last line, so 481 becomes 480. frame_ is sized from height_, which must
// therefore be initialized first.
RawPlaneAssembler::RawPlaneAssembler(bool secondGeneration, std::uint32_t height)
    : second_(secondGeneration), height_(height & ~1u), frame_(std::size_t{kWidth} * 2 * height_) {}

// Six samples fill 8 bytes, or twelve fill 16: sample 7 lies at byte 9 on the second generation
// and at byte 7 otherwise.
std::uint32_t RawPlaneAssembler::SampleOffset(bool secondGeneration, std::uint32_t k) {
    return secondGeneration ? k / 6 * 8 + k % 6 : k / 12 * 16 + k % 12;
}

void RawPlaneAssembler::Take(std::span<const std::uint8_t> chunks,
                             const std::function<void(std::span<const std::uint8_t>)>& onFrame) {
    const std::uint32_t pairsPerFrame = height_ / 2;
    // With no lines n would stay 0 and the loop below would never end.
    if (pairsPerFrame == 0) {
        return;
    }
    std::uint32_t pairs = static_cast<std::uint32_t>(chunks.size() / kChunkBytesPerPair);
    const std::uint8_t* at = chunks.data();
    while (pairs > 0) {
        // The host starts a new chunk where a frame ends, as the firmware counts lines too.
        const std::uint32_t n = std::min(pairs, pairsPerFrame - line_);
        Unpack(at, n);
        line_ += n;
        at += std::size_t{n} * kChunkBytesPerPair;
        pairs -= n;
        if (line_ == pairsPerFrame) {
            line_ = 0;
            // The span views frame_, which the next pairs overwrite, so a receiver that keeps the
            // picture must copy it.
            onFrame(frame_);
        }
    }
}

void RawPlaneAssembler::Unpack(const std::uint8_t* chunk, std::uint32_t n) {
    const std::size_t lumaPlane = std::size_t{kWidth} * height_;
    const std::size_t chromaPlane = std::size_t{kWidth / 2} * height_;
    std::uint8_t* y = frame_.data();
    std::uint8_t* u = y + lumaPlane;
    std::uint8_t* v = u + chromaPlane;
    for (std::uint32_t field = 0; field < 2; ++field) {
        // Offsets scale with n: for 16 pairs the first field has luma at 0, U at 16384 and V at
        // 24576, and the second field starts at 32768.
        const std::uint8_t* lumaRegion = chunk + (field ? n * 2048 : 0);
        const std::uint8_t* uRegion = chunk + (field ? n * 3072 : n * 1024);
        const std::uint8_t* vRegion = chunk + (field ? n * 3584 : n * 1536);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::size_t row = 2 * std::size_t{line_ + i} + field;
            for (std::uint32_t k = 0; k < kWidth; ++k) {
                y[row * kWidth + k] = lumaRegion[i * 1024 + SampleOffset(second_, k)];
            }
            for (std::uint32_t k = 0; k < kWidth / 2; ++k) {
                u[row * (kWidth / 2) + k] = uRegion[i * 512 + SampleOffset(second_, k)];
                v[row * (kWidth / 2) + k] = vRegion[i * 512 + SampleOffset(second_, k)];
            }
        }
    }
}

}  // namespace hardware
