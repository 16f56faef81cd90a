#pragma once
// Writing a message payload: words at byte offsets, records, buffer sets and byte strings, all through the
// ring's bounded payload writer.

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <span>

#include "driver/chip/boot/mips_ring.h"
#include "driver/chip/core/slot_state.h"

namespace chip {

class PayloadWriter {
  public:
    explicit PayloadWriter(MipsMessage* message) : message_(message) {}

    void Word(ULONG offset, ULONG value) { ok_ = MipsPayloadWrite(message_, offset, value) && ok_; }
    void Words(ULONG offset, std::span<const ULONG> words) {
        for (ULONG i = 0; i < words.size(); ++i) {
            Word(offset + 4 * i, words[i]);
        }
    }
    // Bytes packed little-endian into words; the tail of the last word is 0.
    void Bytes(ULONG offset, std::span<const UCHAR> bytes) {
        for (ULONG i = 0; i < bytes.size(); i += 4) {
            UCHAR w[4] = {};
            std::memcpy(w, bytes.data() + i, std::min<std::size_t>(4, bytes.size() - i));
            Word(offset + i, ULONG(w[0]) | ULONG(w[1]) << 8 | ULONG(w[2]) << 16 | ULONG(w[3]) << 24);
        }
    }
    // Count, size, then the bus address of each buffer.
    void Set(ULONG offset, const BufferSet& set, ULONG sizeOverride = 0) {
        Word(offset, set.count);
        Word(offset + 4, sizeOverride != 0 ? sizeOverride : set.size);
        for (ULONG i = 0; i < set.count && i < kBufferSetMax; ++i) {
            Word(offset + 8 + 4 * i, set.bus[i]);
        }
    }
    // False when any word fell outside the payload.
    bool Ok() const { return ok_; }

  private:
    MipsMessage* message_;
    bool ok_ = true;
};

// Rate-control code of the create and update messages.
inline ULONG RateControlCode(ULONG mode) {
    switch (mode) {
        case 3:
            return 0x80000003;
        case 4:
            return 2;
        case 5:
            return 3;
        default:
            return 0x80000002;
    }
}

// The first bit of `order` that is set in `bits`, or 0.
inline ULONG FirstOf(ULONG bits, std::initializer_list<ULONG> order) {
    for (ULONG b : order) {
        if (bits & b) {
            return b;
        }
    }
    return 0;
}

// Option word of the create and update messages: the first of option bits 2, 0, 1, plus the first of
// bits 14, 12, 13.
inline ULONG OptionChoice(ULONG bits) {
    return FirstOf(bits, {1u << 2, 1u << 0, 1u << 1}) | FirstOf(bits, {1u << 14, 1u << 12, 1u << 13});
}

}  // namespace chip
