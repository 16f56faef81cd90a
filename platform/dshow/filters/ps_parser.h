#pragma once
// A parser of MPEG program streams fed in pieces of any size. Every pack and PES length is compared with
// the bytes there are before anything is read; a packet whose header does not add up is dropped, and the
// parser looks for the next start code. Bytes skipped while looking are counted, so a caller can give up
// on a stream that never resynchronises.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace dshow::filters {

struct PesPacket {
    uint8_t streamId = 0;
    std::optional<uint64_t> pts;       // 90 kHz, 33 bits
    std::span<const uint8_t> whole;    // from the start code to the end of the packet
    std::span<const uint8_t> payload;  // after the PES header
};

class ProgramStreamParser {
  public:
    using Sink = std::function<void(const PesPacket&)>;
    explicit ProgramStreamParser(Sink sink) : sink_(std::move(sink)) {}

    void Feed(std::span<const uint8_t> bytes);
    // Drops what is held of a packet not yet complete (after a flush).
    void Reset();
    // Bytes passed over since the last packet or pack that parsed.
    uint64_t BytesSkippedSinceSync() const { return skippedSinceSync_; }
    uint64_t PacketsDropped() const { return dropped_; }

  private:
    enum class Step { kNeedMore, kConsumed };
    Step ParseAt(size_t at, size_t* used);
    void Skip(size_t bytes);

    Sink sink_;
    std::vector<uint8_t> held_;
    uint64_t skippedSinceSync_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace dshow::filters
