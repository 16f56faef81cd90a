#pragma once
// The firmware's view of raw video that the host wrote to a routed stream: chunks of line pairs in the chip's
// plane layout (per field a luma plane of 1024-byte lines and two chroma planes of 512-byte lines, with the
// generation's gaps inside each line) assembled back into whole 4:2:2 planar frames of 720 pixels.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace hardware {

class RawPlaneAssembler {
  public:
    static constexpr std::uint32_t kWidth = 720;
    static constexpr std::uint32_t kChunkBytesPerPair = 4096;

    RawPlaneAssembler(bool secondGeneration, std::uint32_t height);

    // Takes the chunks of one input buffer (whole line pairs; a trailing part pair is ignored) and calls
    // `onFrame` with each frame completed (Y, then U, then V planes, 720 x height, chroma at half width).
    void Take(std::span<const std::uint8_t> chunks,
              const std::function<void(std::span<const std::uint8_t> frame)>& onFrame);

    std::uint32_t LineIndex() const { return line_; }
    std::uint32_t Height() const { return height_; }

    // Offset of sample k inside a chip line (luma or chroma) for the generation.
    static std::uint32_t SampleOffset(bool secondGeneration, std::uint32_t k);

  private:
    void Unpack(const std::uint8_t* chunk, std::uint32_t pairs);

    bool second_;
    std::uint32_t height_;
    std::uint32_t line_ = 0;  // line pair of the frame at which the next chunk continues
    std::vector<std::uint8_t> frame_;
};

}  // namespace hardware
