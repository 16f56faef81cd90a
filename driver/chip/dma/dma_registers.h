#pragma once
// Registers and descriptor bits of the DMA descriptor engines, the capture channels and the index rings.

#include "platform/base/types.h"

namespace chip::dmareg {

// Block control: both bits set hold the engine in reset.
inline constexpr ULONG kBlockControl = 0x000;
inline constexpr ULONG kEngineReset = (1u << 1) | (1u << 10);

inline constexpr ULONG kKick = 0x0C00;
inline constexpr ULONG kImmediateToChip = 0x0C10;    // words 0 (source), 1 (destination), 2 (control)
inline constexpr ULONG kImmediateFromChip = 0x0C20;  // the same, chip to host
inline constexpr ULONG kBusy = 0x0C30;               // bits 0-15: engine not idle
inline constexpr ULONG kBusyMask = 0xFFFF;
inline constexpr ULONG kError = 0x0C34;  // bit 2: engine error
inline constexpr ULONG kErrorBit = 1u << 2;
inline constexpr ULONG kIrqStatus = 0x0C50;  // write 1 to clear
inline constexpr ULONG kIrqEnable = 0x0C54;
inline constexpr ULONG kChipIrqEnable = 0x418;
inline constexpr ULONG kChipIrqStatus = 0x414;
inline constexpr ULONG kChipIrqDma = 0x100;
inline constexpr ULONG kChipIrqIndexRing = 0x10;
inline constexpr ULONG kChipIrqLowDone = 0x20;   // done of channels 0-15
inline constexpr ULONG kChipIrqHighDone = 0x40;  // done of channels 16-48

// Interrupt bits of 0x0C50: bit 0 a list or descriptor finished, bit 2 the engine met a fault, bit 3 an
// immediate descriptor finished.
inline constexpr ULONG kIrqDone = 1u << 0;
inline constexpr ULONG kIrqFault = 1u << 2;
inline constexpr ULONG kIrqImmediate = 1u << 3;
inline constexpr ULONG kEngine1IrqBits = kIrqDone | kIrqFault | kIrqImmediate;  // 0xD
inline constexpr ULONG kEngine2IrqBits = kIrqDone;

// Key table.
inline constexpr ULONG kKeyData0 = 0x1A24;
inline constexpr ULONG kKeyData1 = 0x1A28;
inline constexpr ULONG kKeyIndex = 0x1A2C;  // writing starts the load; bit 7 reads set once written
inline constexpr ULONG kKeyWritten = 1u << 7;
inline constexpr ULONG kKeyTableEntries = 128;
inline constexpr ULONG kKeyIndexFieldLimit = 64;  // the six-bit index fields of descriptor word 3

// Descriptor control word (word 2).
inline constexpr ULONG kLengthMask = 0x1FFF;      // bits 0-12: 1..4096
inline constexpr ULONG kLast = 0x90000000;        // last descriptor, raise the interrupt
inline constexpr ULONG kImmediate = 0x50000000;   // an immediate descriptor, raise the interrupt
inline constexpr ULONG kSelfTestGo = 0x80000000;  // an immediate descriptor that starts at once
inline constexpr ULONG kDestinationChip = 1u << 25;
inline constexpr ULONG kSourceChip = 1u << 24;
inline constexpr ULONG kSourceFixed = 1u << 23;
inline constexpr ULONG kCipherFirst = 1u << 22;
inline constexpr ULONG kDirectionSelected = 1u << 20;
inline constexpr ULONG kDirectionOther = 1u << 21;
inline constexpr ULONG kControlHighShift = 16;
inline constexpr ULONG kControlHighLimit = 0x10;  // bits 16-19 are the only ones free for it

// Capture channels.
constexpr ULONG ChannelControl(ULONG c) {
    return 0x2140 + 4 * c;
}
constexpr ULONG ChannelHalf(ULONG c) {
    return 0x3500 + 16 * c;
}
constexpr ULONG ChannelConfig(ULONG c) {
    return 0x3504 + 16 * c;
}
constexpr ULONG ChannelConfig2(ULONG c) {
    return 0x350C + 16 * c;
}
constexpr ULONG ExtraSlot(ULONG s) {
    return 0x3C00 + 4 * s;
}
inline constexpr ULONG kChannelRun = 1u << 31;
inline constexpr ULONG kChannelOption = 1u << 30;
inline constexpr ULONG kChannelSplit = 1u << 29;
inline constexpr ULONG kRingAndLowDone = 0x3F24;  // bits 0-15 index-ring events, 16-31 done of channels 0-15
inline constexpr ULONG kLowDoneEnable = 0x3F28;
inline constexpr ULONG kHighDone = 0x3F30;  // bit (c - 16) mod 32: done of channel c >= 16
inline constexpr ULONG kHighDoneEnable = 0x3F34;

// Index-ring sources of ring (source) s.
constexpr ULONG RingPosition(ULONG s) {
    return 0x3004 + 16 * s;
}
constexpr ULONG RingSize(ULONG s) {
    return 0x3E90 + 4 * s;
}
constexpr ULONG RingValue0(ULONG s) {
    return 0x3E00 + 4 * s;
}
constexpr ULONG RingValue1(ULONG s) {
    return 0x3E40 + 4 * s;
}
inline constexpr ULONG kRingHighBits = 0x3E80;  // bit 16 + s: bit 32 of value 0; bit s: of value 1
constexpr ULONG RingAck(ULONG g) {
    return 0x3008 + 16 * g;
}

}  // namespace chip::dmareg
