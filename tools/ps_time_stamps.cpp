/*
 * Counts the pictures in an MPEG-2 program stream and turns the count into seconds. Feed gathers
 * bytes and cuts them into units by the lengths UnitLength reads, TakePacket passes on the payload
 * of video packets, and ScanVideo looks for start codes one byte at a time. The scanner's state
 * lives in the object, so a code split between packets is still found.
 */
#include "tools/ps_time_stamps.h"

#include <iterator>

namespace tools {

namespace {

constexpr std::uint8_t kPackHeader = 0xBA;
constexpr std::uint8_t kEndCode = 0xB9;
constexpr std::uint8_t kFirstPacketId = 0xBB;  // system header; every id from here on has a length word
constexpr std::uint8_t kFirstVideoId = 0xE0;
constexpr std::uint8_t kLastVideoId = 0xEF;
constexpr std::size_t kMpeg2PackBytes = 14;
constexpr std::size_t kMpeg1PackBytes = 12;
constexpr std::size_t kPacketHeadBytes = 6;
constexpr std::uint8_t kPictureStart = 0x00;
constexpr std::uint8_t kSequenceHeader = 0xB3;

struct Rate {
    std::uint32_t num;
    std::uint32_t den;
};
// The frame rates of the sequence header's frame rate code.
constexpr Rate kFrameRates[] = {{0, 1},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};

bool StartCodeAt(std::span<const std::uint8_t> b, std::size_t at) {
    return at + 3 <= b.size() && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 1;
}

}  // namespace

std::optional<std::size_t> ProgramStreamTimes::UnitLength(std::span<const std::uint8_t> b) {
    if (b.size() < 4) {
        return 0;
    }
    if (!StartCodeAt(b, 0)) {
        return std::nullopt;
    }
    const std::uint8_t id = b[3];
    if (id == kEndCode) {
        return 4;
    }
    if (id == kPackHeader) {
        if (b.size() < 5) {
            return 0;
        }
        if ((b[4] & 0xC0) == 0x40) {
            if (b.size() < kMpeg2PackBytes) {
                return 0;
            }
            // The low three bits of byte 13 give the number of stuffing bytes, so the header is 14
            // to 21 bytes long.
            return kMpeg2PackBytes + (b[13] & 0x07);
        }
        return kMpeg1PackBytes;
    }
    if (id < kFirstPacketId) {
        return std::nullopt;
    }
    if (b.size() < kPacketHeadBytes) {
        return 0;
    }
    // The length word is high byte first and counts what follows it: 0x07 0xEC is 2028, so the
    // unit has 2034 bytes.
    const std::size_t length = kPacketHeadBytes + ((std::size_t{b[4]} << 8) | b[5]);
    return b.size() < length ? 0 : length;
}

void ProgramStreamTimes::TakePacket(std::span<const std::uint8_t> p) {
    if (p[3] < kFirstVideoId || p[3] > kLastVideoId) {
        return;
    }
    // MPEG-2 PES header: its own length at byte 8, the payload after it.
    if (p.size() < 9 || (p[6] & 0xC0) != 0x80 || std::size_t{9} + p[8] > p.size()) {
        return;
    }
    ScanVideo(p.subspan(std::size_t{9} + p[8]));
}

void ProgramStreamTimes::ScanVideo(std::span<const std::uint8_t> payload) {
    for (const std::uint8_t x : payload) {
        // Counted down before the code check below, so the sequence code's own byte, which sets
        // the counter to 4, is not counted itself.
        if (sequenceBytesWanted_ > 0 && --sequenceBytesWanted_ == 0) {
            // The fourth byte after the sequence start code: aspect ratio, then the frame rate code.
            const std::uint32_t code = x & 0x0F;
            // A code outside the table, or code 0, leaves the earlier rate in place.
            if (code < std::size(kFrameRates) && kFrameRates[code].num != 0) {
                rateNum_ = kFrameRates[code].num;
                rateDen_ = kFrameRates[code].den;
            }
        }
        if (codeNext_) {
            codeNext_ = false;
            if (x == kPictureStart) {
                ++pictures_;
            } else if (x == kSequenceHeader) {
                sequenceBytesWanted_ = 4;
            }
        }
        if (x == 0) {
            ++zeros_;
        } else {
            // More than two zeros before the 1 are accepted too, since zero bytes may pad the
            // space before a start code.
            codeNext_ = x == 1 && zeros_ >= 2;
            zeros_ = 0;
        }
    }
}

void ProgramStreamTimes::Feed(std::span<const std::uint8_t> bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::size_t at = 0;
    while (at < pending_.size()) {
        const std::span<const std::uint8_t> rest(pending_.data() + at, pending_.size() - at);
        const std::optional<std::size_t> length = UnitLength(rest);
        if (!length) {
            ++skipped_;
            ++at;
            continue;
        }
        if (*length == 0) {
            break;  // the unit goes on in the next bytes
        }
        TakePacket(rest.first(*length));
        at += *length;
    }
    // Drops what was used in one go and keeps an unfinished unit for the next call.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

double ProgramStreamTimes::VideoSeconds() const {
    if (rateNum_ == 0) {
        return 0;
    }
    // The latest rate is applied to the whole count: 30 pictures at 30000/1001 give 1.001 seconds.
    return static_cast<double>(pictures_) * rateDen_ / rateNum_;
}

}  // namespace tools
