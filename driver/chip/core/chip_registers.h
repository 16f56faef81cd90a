#pragma once
// Register offsets of the chip's register window used by the core of the chip layer.

#include "platform/base/types.h"

namespace chip::reg {

inline constexpr ULONG kBlockControl = 0x000;
inline constexpr ULONG kClockGating0 = 0x05C;
inline constexpr ULONG kClockGating1 = 0x060;
inline constexpr ULONG kInterruptStatus = 0x414;
inline constexpr ULONG kInterruptEnable = 0x418;
inline constexpr ULONG kFbPageSelect = 0x43C;
inline constexpr ULONG kFbPageMask = 0x7F00;  // bits 8-14
inline constexpr ULONG kChipId = 0x478;
inline constexpr ULONG kPeripheralCause = 0x1094;
inline constexpr ULONG kMailboxIrqControl = 0x30E0;
inline constexpr ULONG kMailboxIrqEnable = 0x30E4;
inline constexpr ULONG kChipClock = 0x6130;

// Cause registers read and dropped by the interrupt routine (bits 0x01..0x08 of the status).
inline constexpr ULONG kCause01 = 0x6160;
inline constexpr ULONG kCause02 = 0x67B0;
inline constexpr ULONG kCause04 = 0x67BC;
inline constexpr ULONG kCause08 = 0x67C8;
inline constexpr ULONG kIndexRingCause = 0x67D4;
inline constexpr ULONG kChannelCauseA = 0x67E0;
inline constexpr ULONG kChannelCauseB = 0x67EC;

// Interrupt status bits.
inline constexpr ULONG kIrqIndexRing = 0x10;
inline constexpr ULONG kIrqChannelA = 0x20;
inline constexpr ULONG kIrqChannelB = 0x40;
inline constexpr ULONG kIrqPeripheral = 0x80;
inline constexpr ULONG kIrqDma = 0x100;
inline constexpr ULONG kIrqMips = 0x200;

// Peripheral cause groups in 0x1094.
inline constexpr ULONG kPeripheralI2c = 0xC0;
inline constexpr ULONG kPeripheralCard = 0xFFF00;
inline constexpr ULONG kPeripheralGpio = 0x1F;

}  // namespace chip::reg
