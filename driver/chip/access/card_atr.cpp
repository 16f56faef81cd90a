/*
 * Turns the bytes a card sends after reset into the settings its slot is programmed with, or
 * refuses them. AtrParse first brings the bytes to direct form in the caller's buffer, then walks
 * them once through AtrCursor, and only after length and check byte agree looks up the rate
 * factors and guard time. Nothing is kept between calls, and a refusal can leave the buffer
 * already converted.
 */
#include "driver/chip/access/card_atr.h"

#include <algorithm>
#include <array>

namespace chip {
namespace {

// Indexed by the upper half of TA1; a zero entry, such as index 7, makes AtrParse refuse the
// answer.
constexpr std::array<ULONG, 16> kFi{0, 372, 558, 744,  1116, 1488, 1860, 0,
                                    0, 512, 768, 1024, 1536, 2048, 0,    0};
// DI 10-15 are reserved by the standard; the reader refuses them.
constexpr std::array<ULONG, 16> kDi{0, 1, 2, 4, 8, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

constexpr UCHAR kTaPresent = 0x10;
constexpr UCHAR kTbPresent = 0x20;
constexpr UCHAR kTcPresent = 0x40;
constexpr UCHAR kTdPresent = 0x80;

// Reads of the answer that fail past its end.
class AtrCursor {
  public:
    explicit AtrCursor(std::span<const UCHAR> bytes) : bytes_(bytes) {}
    std::optional<UCHAR> Next() {
        if (pos_ >= bytes_.size()) {
            return std::nullopt;
        }
        return bytes_[pos_++];
    }
    bool Skip(std::size_t n) {
        // pos_ never passes the size, so the subtraction cannot wrap, whereas pos_ + n could for a
        // huge n.
        if (n > bytes_.size() - pos_) {
            return false;
        }
        pos_ += n;
        return true;
    }
    std::size_t Position() const { return pos_; }

  private:
    std::span<const UCHAR> bytes_;
    std::size_t pos_ = 0;
};

UCHAR GuardTime(std::optional<UCHAR> tc1, UCHAR protocol) {
    const ULONG n = tc1.value_or(0);
    if (n == 255) {
        if (protocol == 1) {
            return 12;
        }
        return protocol == 0 ? 11 : 255;
    }
    // The sum is capped to fit the byte: 250 + 12 = 262 becomes 255. An absent TC1 counts as 0 and
    // gives 12.
    return static_cast<UCHAR>(std::min<ULONG>(n + 12, 255));
}

}  // namespace

ULONG AtrFi(ULONG fi) {
    return fi < kFi.size() ? kFi[fi] : 0;
}

ULONG AtrDi(ULONG di) {
    return di < kDi.size() ? kDi[di] : 0;
}

std::optional<AtrSettings> AtrParse(std::span<UCHAR> atr) {
    if (atr.size() < 2) {
        return std::nullopt;
    }
    AtrSettings out;
    switch (atr[0]) {
        case kAtrTsInverse:
            // TS stays as received; the check below leaves it out as well.
            std::transform(atr.begin() + 1, atr.end(), atr.begin() + 1, AtrInvertByte);
            out.convention = 0;
            break;
        case kAtrTsDirect:
            out.convention = 1;
            break;
        default:
            return std::nullopt;
    }

    AtrCursor cursor(atr);
    cursor.Skip(1);                    // TS
    UCHAR indicator = *cursor.Next();  // T0: at least two bytes were checked above
    const ULONG historical = indicator & 0x0F;
    std::optional<UCHAR> ta1;
    std::optional<UCHAR> tc1;
    std::optional<UCHAR> protocol;
    // T0 0x95 announces TA1 and TD1 and five historical bytes. Every further level consumes a TD
    // byte, so the loop ends at the latest when the answer runs out.
    for (ULONG level = 1;; ++level) {
        std::optional<UCHAR> ta, tb, tc, td;
        if ((indicator & kTaPresent) && !(ta = cursor.Next())) {
            return std::nullopt;
        }
        if ((indicator & kTbPresent) && !(tb = cursor.Next())) {
            return std::nullopt;
        }
        if ((indicator & kTcPresent) && !(tc = cursor.Next())) {
            return std::nullopt;
        }
        if ((indicator & kTdPresent) && !(td = cursor.Next())) {
            return std::nullopt;
        }
        if (level == 1) {
            ta1 = ta;
            tc1 = tc;
        }
        if (!td) {
            break;
        }
        const UCHAR named = *td & 0x0F;
        if (protocol && *protocol != named) {
            return std::nullopt;
        }
        protocol = named;
        indicator = *td;
    }
    // Without TD1 only T=0 is indicated.
    out.protocol = protocol.value_or(0);

    if (!cursor.Skip(historical)) {
        return std::nullopt;
    }
    // The check byte is absent when only T=0 is indicated, present otherwise.
    const bool hasCheck = out.protocol != 0;
    if (hasCheck && !cursor.Next()) {
        return std::nullopt;
    }
    if (cursor.Position() != atr.size()) {
        return std::nullopt;
    }
    if (hasCheck) {
        UCHAR x = 0;
        // The check byte is the XOR of the bytes from T0 up to it, so including it must give 0.
        for (std::size_t k = 1; k < atr.size(); ++k) {
            x ^= atr[k];
        }
        if (x != 0) {
            return std::nullopt;
        }
    }

    out.ta1 = ta1.value_or(kAtrDefaultTa1);
    const ULONG fi = AtrFi(out.ta1 >> 4);
    const ULONG di = AtrDi(out.ta1 & 0x0F);
    // This also keeps the division below from dividing by zero.
    if (fi == 0 || di == 0) {
        return std::nullopt;
    }
    // TA1 0x95 gives 4 * 512 / 16 = 128. Fractions are dropped: 0x25 gives 139, not 139.5.
    out.etu = 4 * fi / di;
    out.guard = GuardTime(tc1, out.protocol);
    return out;
}

}  // namespace chip
