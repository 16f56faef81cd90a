#pragma once
// The serial byte port of second-generation chips (code 62): up to 64 bytes per command, moved one to four
// bytes per transfer, most significant byte first.

#include <cstddef>

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"

namespace chip {

namespace serial_reg {
inline constexpr ULONG kControl = 0x10AC;   // bit 0 more, bits 1-2 byte count - 1
inline constexpr ULONG kTransmit = 0x10B0;  // writing it starts the transfer
inline constexpr ULONG kReceive = 0x10B4;
inline constexpr ULONG kStatus = 0x10B8;  // bit 0: the transfer has not finished properly
inline constexpr ULONG kStatusUnfinished = 0x1;
}  // namespace serial_reg

inline constexpr ULONG kSerialMaxBytes = 64;

enum SerialOperation : ULONG { kSerialWrite = 1, kSerialRead = 2 };

// Parameter area of code 62.
struct SerialParams {
    ULONG operation;
    ULONG length;  // 0..64
    ULONG hold;    // nonzero: the last transfer keeps the transaction open
    UCHAR data[kSerialMaxBytes];
};
static_assert(offsetof(SerialParams, length) == 4);
static_assert(offsetof(SerialParams, hold) == 8);
static_assert(offsetof(SerialParams, data) == 12);
static_assert(sizeof(SerialParams) == 76);
inline constexpr ULONG kSerialBlockBytes = kHalHeaderBytes + sizeof(SerialParams);

// One transfer: control := (count - 1) << 1 | more, then the transmit word.
void SerialTransfer(ChipContext* context, ULONG value, ULONG countMinusOne, ULONG more);
// One tick, then -1 when the transfer has not finished properly, else 0.
LONG SerialWait(ChipContext* context);

}  // namespace chip
