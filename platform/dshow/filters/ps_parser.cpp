/*
 * Cuts a program stream that arrives in pieces of arbitrary size into packets and passes those
 * with a PES header to sink_. Feed appends to held_, looks for start codes and calls ParseAt at
 * each; what is incomplete stays in held_ for the next call. Bytes that fit nothing are skipped
 * one at a time and counted until a valid structure sets the count back to zero.
 */
#include "platform/dshow/filters/ps_parser.h"

namespace dshow::filters {
namespace {

constexpr uint8_t kPackStart = 0xBA;
constexpr uint8_t kEndCode = 0xB9;
constexpr uint8_t kPrivateStream1 = 0xBD;

// Codes below 0xB9 belong to the video data inside packets, so they do not count as a place to
// synchronise.
bool IsStartCode(std::span<const uint8_t> b, size_t at) {
    return at + 3 < b.size() && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 1 && b[at + 3] >= kEndCode;
}

bool CarriesPesHeader(uint8_t id) {
    return id == kPrivateStream1 || (id >= 0xC0 && id <= 0xEF);
}

// The 33-bit time of the five bytes at b[at] with their marker bits checked.
std::optional<uint64_t> ReadTimestamp(std::span<const uint8_t> b, size_t at) {
    // Callers make sure that five bytes are there. A cleared marker bit gives no time, but the
    // packet's payload is still delivered.
    if ((b[at] & 1) == 0 || (b[at + 2] & 1) == 0 || (b[at + 4] & 1) == 0) {
        return std::nullopt;
    }
    // The bits are spread as 3, 8, 7, 8 and 7 between the markers, 33 in all, and land at bits 30,
    // 22, 15, 7 and 0.
    return (static_cast<uint64_t>(b[at] & 0x0E) << 29) | (static_cast<uint64_t>(b[at + 1]) << 22) |
           (static_cast<uint64_t>(b[at + 2] & 0xFE) << 14) | (static_cast<uint64_t>(b[at + 3]) << 7) |
           (static_cast<uint64_t>(b[at + 4]) >> 1);
}

}  // namespace

void ProgramStreamParser::Reset() {
    held_.clear();
}

void ProgramStreamParser::Skip(size_t bytes) {
    skippedSinceSync_ += bytes;
}

void ProgramStreamParser::Feed(std::span<const uint8_t> bytes) {
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    size_t at = 0;
    while (at < held_.size()) {
        const std::span<const uint8_t> b(held_);
        if (!IsStartCode(b, at)) {
            // Up to three bytes are kept, so a start code split between two calls is still found.
            if (held_.size() - at < 4) {
                break;  // maybe the start of a start code
            }
            ++at;
            Skip(1);
            continue;
        }
        size_t used = 0;
        if (ParseAt(at, &used) == Step::kNeedMore) {
            break;
        }
        at += used;
    }
    // Done once after the loop, since erasing for each packet would move the remaining bytes every
    // time.
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(at));
}

ProgramStreamParser::Step ProgramStreamParser::ParseAt(size_t at, size_t* used) {
    const std::span<const uint8_t> b(held_);
    const size_t left = b.size() - at;
    const uint8_t code = b[at + 3];
    if (code == kEndCode) {
        *used = 4;
        skippedSinceSync_ = 0;
        return Step::kConsumed;
    }
    if (code == kPackStart) {
        if (left < 5) {
            return Step::kNeedMore;
        }
        size_t length = 0;
        if ((b[at + 4] & 0xC0) == 0x40) {  // MPEG-2 pack: 14 bytes and its stuffing
            if (left < 14) {
                return Step::kNeedMore;
            }
            // The low three bits of the last byte give 0 to 7 stuffing bytes, so the pack takes 14
            // to 21 bytes.
            length = 14 + (b[at + 13] & 0x07);
        } else if ((b[at + 4] & 0xF0) == 0x20) {  // MPEG-1 pack
            length = 12;
        } else {
            *used = 1;  // not a pack after all
            Skip(1);
            return Step::kConsumed;
        }
        if (left < length) {
            return Step::kNeedMore;
        }
        *used = length;
        skippedSinceSync_ = 0;
        return Step::kConsumed;
    }
    if (left < 6) {
        return Step::kNeedMore;
    }
    const size_t pesLength = (static_cast<size_t>(b[at + 4]) << 8) | b[at + 5];
    // The length field counts only what follows it: bytes 07 EC mean 2028, so 2034 with the start
    // code and the field itself.
    const size_t total = 6 + pesLength;
    if (pesLength == 0) {
        ++dropped_;  // a program stream always states its packet lengths
        *used = 1;
        Skip(1);
        return Step::kConsumed;
    }
    if (left < total) {
        return Step::kNeedMore;
    }
    *used = total;
    skippedSinceSync_ = 0;
    if (!CarriesPesHeader(code)) {
        return Step::kConsumed;  // system header, stream map, padding, private stream 2
    }
    PesPacket packet;
    packet.streamId = code;
    // A view into held_, valid only until sink_ returns, because Feed erases the bytes afterwards.
    packet.whole = b.subspan(at, total);
    const auto pes = packet.whole;
    size_t payloadAt = 0;
    if ((pes[6] & 0xC0) == 0x80) {  // MPEG-2 PES header
        if (total < 9) {
            ++dropped_;
            return Step::kConsumed;
        }
        const size_t headerLength = pes[8];
        payloadAt = 9 + headerLength;
        if (payloadAt > total) {
            ++dropped_;
            return Step::kConsumed;
        }
        // The flag alone is not enough: the header must also have room for the five bytes, or the
        // payload would be read as a time.
        if ((pes[7] & 0x80) && headerLength >= 5) {
            packet.pts = ReadTimestamp(pes, 9);
        }
    } else {  // MPEG-1 packet header: stuffing, buffer size, times
        size_t i = 6;
        // At most 16 stuffing bytes are passed over; a further 0xFF matches no case below and the
        // packet is dropped.
        while (i < total && pes[i] == 0xFF && i < 6 + 16) {
            ++i;
        }
        if (i < total && (pes[i] & 0xC0) == 0x40) {
            i += 2;
        }
        if (i < total && (pes[i] & 0xF0) == 0x20) {
            if (i + 5 > total) {
                ++dropped_;
                return Step::kConsumed;
            }
            packet.pts = ReadTimestamp(pes, i);
            i += 5;
        } else if (i < total && (pes[i] & 0xF0) == 0x30) {
            // The PTS is followed by a second time of five bytes, which is stepped over but not
            // read.
            if (i + 10 > total) {
                ++dropped_;
                return Step::kConsumed;
            }
            packet.pts = ReadTimestamp(pes, i);
            i += 10;
        } else if (i < total && pes[i] == 0x0F) {
            ++i;
        } else {
            ++dropped_;
            return Step::kConsumed;
        }
        payloadAt = i;
        if (payloadAt > total) {
            ++dropped_;
            return Step::kConsumed;
        }
    }
    // May be empty when the header fills the packet; the sink is called all the same.
    packet.payload = pes.subspan(payloadAt);
    sink_(packet);
    return Step::kConsumed;
}

}  // namespace dshow::filters
