/*
 * Queues produced bytes or units and copies them over DMA into host buffers, with one output-done
 * event for each buffer filled. Append and AppendUnit only queue; Deliver drains the queue while
 * free buffer indices last, and Return puts an index back at the tail of the free list. An index
 * is therefore either in free_ or marked in withHost_, so the host and the firmware do not hold a
 * buffer at the same time. After MarkEnd the event that empties the queue carries the end flag,
 * and later Deliver calls return nothing.
 */
#include "hardware/streams/stream_output.h"

#include <algorithm>

#include "hardware/streams/stream_wire.h"
#include "platform/kernel/dma.h"

namespace hardware {
namespace {

namespace od = stream_wire::output_done;

// Produced data the host does not fetch is dropped beyond this, as the chip's own buffers would overflow.
constexpr std::size_t kQueueLimit = 32u << 20;

}  // namespace

// All buffers start with the firmware and are filled in index order. set.count must not exceed 16,
// the length of the bus and withHost_ arrays.
StreamOutput::StreamOutput(std::uint32_t channel, std::uint32_t code, OutputShape shape,
                           const BufferSetView& set)
    : channel_(channel), code_(code), shape_(shape), set_(set) {
    for (std::uint32_t i = 0; i < set_.count; ++i) {
        free_.push_back(i);
    }
}

void StreamOutput::Append(std::span<const std::uint8_t> bytes) {
    // A span is queued whole or dropped whole. With 100 bytes of room left, 200 bytes are dropped
    // and counted, while a later span of 100 still fits.
    if (bytes_.Size() + bytes.size() > kQueueLimit) {
        dropped_ += bytes.size();
        return;
    }
    bytes_.Append(bytes);
}

void StreamOutput::AppendUnit(std::vector<std::uint8_t> unit, std::uint32_t resultFlags,
                              std::optional<std::uint64_t> pts90k) {
    if (unitBytes_ + unit.size() > kQueueLimit) {
        dropped_ += unit.size();
        return;
    }
    // The size is added first because the move on the next line empties the vector.
    unitBytes_ += unit.size();
    units_.push_back({std::move(unit), resultFlags, pts90k});
}

std::uint32_t StreamOutput::BuffersWithHost() const {
    return static_cast<std::uint32_t>(std::count(withHost_.begin(), withHost_.end(), true));
}

bool StreamOutput::Return(std::uint32_t index) {
    // The range test must come first, as it guards the array access. A second return of the same
    // index fails here, which keeps duplicates out of free_.
    if (index >= set_.count || !withHost_[index]) {
        return false;
    }
    withHost_[index] = false;
    free_.push_back(index);
    return true;
}

OutputEvent StreamOutput::MakeEvent(std::uint32_t hostHandle, std::uint32_t index, std::uint32_t length,
                                    bool end, std::uint64_t pts90k, std::uint64_t pictures) const {
    OutputEvent e;
    e.payload.assign(od::kWords, 0);
    // Wire offsets count bytes and the payload counts words: offset 0x30 is payload[12].
    auto w = [&e](std::uint32_t offset) -> std::uint32_t& { return e.payload[offset / 4]; };
    w(od::kHandle) = hostHandle;
    w(od::kCode) = code_;
    w(od::kLength) = length;
    w(od::kWord24) = length;
    w(od::kPtsLow) = static_cast<std::uint32_t>(pts90k);
    w(od::kPtsHigh) = static_cast<std::uint32_t>(pts90k >> 32);
    w(od::kSecondLow) = 0xFFFFFFFF;  // no second time stamp
    w(od::kSecondHigh) = 0xFFFFFFFF;
    w(od::kEndOfStream) = end ? 1 : 0;
    w(od::kBufferIndex) = index;
    w(od::kUnitFlags) = length != 0 ? 1 : 0;  // every buffer is a unit of its own
    w(od::kByteBalance) = length;
    w(od::kByteCount) = length;
    w(od::kPictureLow) = static_cast<std::uint32_t>(pictures);
    w(od::kPictureHigh) = static_cast<std::uint32_t>(pictures >> 32);
    return e;
}

std::vector<OutputEvent> StreamOutput::Deliver(std::uint32_t hostHandle, std::uint64_t pts90k,
                                               std::uint64_t pictures, bool flush) {
    std::vector<OutputEvent> events;
    if (endSent_ || set_.Empty()) {
        return events;
    }
    std::vector<std::uint8_t> chunk;
    std::uint32_t flags = 0;
    std::uint64_t stamp = pts90k;
    while (!free_.empty()) {
        if (shape_ == OutputShape::Bytes) {
            const std::size_t queued = bytes_.Size();
            // With 0x10000-byte buffers and 70000 bytes queued, the first pass sends 65536; the
            // other 4464 wait for more data, a flush or the end.
            if (queued == 0 || (queued < set_.size && !flush && !ending_)) {
                break;
            }
            chunk.resize(std::min<std::size_t>(queued, set_.size));
            bytes_.Read(chunk);
        } else {
            if (units_.empty()) {
                break;
            }
            chunk = std::move(units_.front().bytes);
            flags = units_.front().resultFlags;
            stamp = units_.front().pts90k.value_or(pts90k);
            units_.pop_front();
            // Subtract before the cut below, because unitBytes_ was raised by the full size of the
            // unit.
            unitBytes_ -= chunk.size();
            if (chunk.size() > set_.size) {
                dropped_ += chunk.size() - set_.size;
                chunk.resize(set_.size);
            }
        }
        const std::uint32_t index = free_.front();
        // The index leaves free_ only after a successful write. On failure this chunk is lost, but
        // the buffer stays at the front for the next one.
        if (!kernel::DmaBus::Write(set_.bus[index], chunk.data(), chunk.size())) {
            ++writeFaults_;
            dropped_ += chunk.size();
            continue;
        }
        free_.pop_front();
        withHost_[index] = true;
        delivered_ += chunk.size();
        if (record_.size() + chunk.size() <= kRecordLimit) {
            record_.insert(record_.end(), chunk.begin(), chunk.end());
        }
        // The chunk has already left the queue here, so zero queued bytes means it was the last.
        const bool last = ending_ && Queued() == 0;
        events.push_back(
            MakeEvent(hostHandle, index, static_cast<std::uint32_t>(chunk.size()), last, stamp, pictures));
        events.back().payload[od::kResultFlags / 4] |= flags;
        ++events_;
        if (last) {
            endSent_ = true;
            return events;
        }
    }
    if (ending_ && Queued() == 0 && !endSent_) {
        // Nothing left to carry the end: an empty announcement does, and needs no buffer.
        events.push_back(MakeEvent(hostHandle, 0, 0, true, pts90k, pictures));
        ++events_;
        endSent_ = true;
    }
    return events;
}

}  // namespace hardware
