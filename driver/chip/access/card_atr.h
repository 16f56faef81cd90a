#pragma once
// Answer-to-reset parsing of the card reader: convention, interface-byte walk, check byte and the
// transmission settings a slot is programmed with (ISO/IEC 7816-3).

#include <cstdint>
#include <optional>
#include <span>

#include "platform/base/types.h"

namespace chip {

// First byte of an answer to reset as the reader delivers it.
inline constexpr UCHAR kAtrTsDirect = 0x3F;   // bytes arrive as they are
inline constexpr UCHAR kAtrTsInverse = 0x0C;  // bytes arrive complemented and bit-reversed

// Default rate byte when TA1 is absent: FI 1, DI 1.
inline constexpr UCHAR kAtrDefaultTa1 = 0x11;

struct AtrSettings {
    ULONG etu = 0;         // elementary time unit word: 4 x Fi / Di
    UCHAR guard = 0;       // guard time in etu (t24)
    UCHAR convention = 0;  // t22: 1 direct, 0 inverse
    UCHAR protocol = 0;    // T=0 or T=1 (the protocol every TDi names; 0 without TD1)
    UCHAR ta1 = kAtrDefaultTa1;
};

// Clock-rate conversion factor Fi by FI and baud-rate adjustment factor Di by DI; 0 for the values the
// reader refuses (reserved ones, and DI 10-15).
ULONG AtrFi(ULONG fi);
ULONG AtrDi(ULONG di);

// Complements and bit-reverses a byte (the inverse convention); its own inverse.
constexpr UCHAR AtrInvertByte(UCHAR b) {
    UCHAR r = 0;
    for (int k = 0; k < 8; ++k) {
        r = static_cast<UCHAR>((r << 1) | ((b >> k) & 1));
    }
    return static_cast<UCHAR>(~r);
}

// Parses the `atr` bytes (TS first). An inverse-convention answer is converted to direct bytes in place.
// Refuses (nullopt) an unknown TS, a walk or historical bytes running past the answer, an answer longer than
// its bytes, TDi bytes naming different protocols, a wrong check byte (present only when a protocol other
// than T=0 is indicated), and a TA1 whose FI or DI the reader does not support.
std::optional<AtrSettings> AtrParse(std::span<UCHAR> atr);

}  // namespace chip
