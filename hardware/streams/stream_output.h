#pragma once
// One output of a firmware stream: the host buffers the create announced for it, which of them the firmware
// holds, the bytes produced and not yet delivered, and the output-done events that hand filled buffers over.
// Byte-stream outputs (program and elementary streams, PCM) fill each buffer; unit outputs (raw frames, VBI
// records) put one unit into a buffer of its own.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "hardware/media/byte_queue.h"

namespace hardware {

struct BufferSetView {
    std::uint32_t count = 0;
    std::uint32_t size = 0;
    std::array<std::uint32_t, 16> bus{};
    bool Empty() const { return count == 0 || size == 0; }
};

enum class OutputShape : std::uint8_t { Bytes, Units };

struct OutputEvent {
    std::vector<std::uint32_t> payload;  // an output-done payload
};

class StreamOutput {
  public:
    // Outputs keep a copy of what they delivered for checks, up to this many bytes.
    static constexpr std::size_t kRecordLimit = 64u << 20;

    StreamOutput(std::uint32_t channel, std::uint32_t code, OutputShape shape, const BufferSetView& set);

    std::uint32_t Channel() const { return channel_; }
    std::uint32_t Code() const { return code_; }
    const BufferSetView& Set() const { return set_; }

    void Append(std::span<const std::uint8_t> bytes);  // Bytes outputs
    // Units outputs; `resultFlags` go into the result-flags word of the unit's output-done event, and the
    // unit's own time stamp (its picture's, in 90 kHz from the stream's start) into its time-stamp words; a
    // unit without one carries the delivery's.
    void AppendUnit(std::vector<std::uint8_t> unit, std::uint32_t resultFlags = 0,
                    std::optional<std::uint64_t> pts90k = std::nullopt);
    void MarkEnd() { ending_ = true; }
    bool Ending() const { return ending_; }

    // Fills the buffers the firmware holds and returns the events that announce them. A Bytes output sends
    // a partial buffer only with `flush` or at the end. The last event after MarkEnd carries the end of the
    // stream (a buffer of data, or no data when nothing was left).
    std::vector<OutputEvent> Deliver(std::uint32_t hostHandle, std::uint64_t pts90k, std::uint64_t pictures,
                                     bool flush);

    // The host gave a buffer back. False when it was not the host's to give.
    bool Return(std::uint32_t index);

    bool EndDelivered() const { return endSent_; }
    std::size_t Queued() const { return bytes_.Size() + unitBytes_; }
    std::uint32_t BuffersWithHost() const;
    std::uint64_t DeliveredBytes() const { return delivered_; }
    std::uint64_t Events() const { return events_; }
    std::uint64_t Dropped() const { return dropped_; }
    std::uint64_t WriteFaults() const { return writeFaults_; }
    const std::vector<std::uint8_t>& Record() const { return record_; }

  private:
    OutputEvent MakeEvent(std::uint32_t hostHandle, std::uint32_t index, std::uint32_t length, bool end,
                          std::uint64_t pts90k, std::uint64_t pictures) const;

    std::uint32_t channel_;
    std::uint32_t code_;
    OutputShape shape_;
    BufferSetView set_;
    std::deque<std::uint32_t> free_;   // buffers the firmware may fill, in order
    std::array<bool, 16> withHost_{};  // handed over and not given back
    ByteQueue bytes_;
    struct Unit {
        std::vector<std::uint8_t> bytes;
        std::uint32_t resultFlags = 0;
        std::optional<std::uint64_t> pts90k;
    };
    std::deque<Unit> units_;
    std::size_t unitBytes_ = 0;
    bool ending_ = false;
    bool endSent_ = false;
    std::uint64_t delivered_ = 0;
    std::uint64_t events_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t writeFaults_ = 0;
    std::vector<std::uint8_t> record_;
};

}  // namespace hardware
