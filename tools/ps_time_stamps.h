#pragma once
// Reads an MPEG-2 program stream as it is written, so a recording can say how much picture it holds: the
// pictures of its video stream at the frame rate its sequence header gives, the time line the stream's
// own time stamps follow.
//
// The stream is walked by its own structure (pack headers, system headers and PES packets skipped by their
// lengths), so bytes inside a packet's payload are never taken for a unit of the stream; the video payload
// is then read for its picture and sequence start codes, which may be split between packets. Bytes that do
// not begin a unit are skipped up to the next one and counted.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tools {

class ProgramStreamTimes {
  public:
    // Takes the next bytes of the stream, in any pieces.
    void Feed(std::span<const std::uint8_t> bytes);

    // Seconds of video read so far; 0 before a sequence header gave the frame rate.
    double VideoSeconds() const;
    std::size_t Pictures() const { return pictures_; }
    // Bytes skipped because they began no unit of the stream.
    std::size_t SkippedBytes() const { return skipped_; }

  private:
    // Length of the unit that `bytes` begin with, 0 when more bytes are needed, or nullopt when they begin
    // no unit (the caller skips a byte).
    static std::optional<std::size_t> UnitLength(std::span<const std::uint8_t> bytes);
    void TakePacket(std::span<const std::uint8_t> packet);
    void ScanVideo(std::span<const std::uint8_t> payload);

    std::vector<std::uint8_t> pending_;
    std::size_t skipped_ = 0;
    std::size_t pictures_ = 0;
    // Frame rate as a fraction, from the last sequence header.
    std::uint32_t rateNum_ = 0;
    std::uint32_t rateDen_ = 1;
    // Start-code scanner of the video payload, carried from packet to packet.
    std::uint32_t zeros_ = 0;
    bool codeNext_ = false;
    std::uint32_t sequenceBytesWanted_ = 0;
};

}  // namespace tools
