#pragma once
// Registers and chip-memory words of the MIPS cores, their mailbox and the boot block.

#include "platform/base/types.h"

namespace chip::mips_reg {

inline constexpr ULONG kBlockControl = 0x000;  // bits 5-7 used at firmware start
inline constexpr ULONG kBlockMipsBits = 0xE0;
inline constexpr ULONG kBlockMipsRelease = 0x20;
inline constexpr ULONG kMipsReset = 0x080;  // bit 7 pulsed at firmware start
inline constexpr ULONG kMipsResetBit = 0x80;
inline constexpr ULONG kInterruptEnable = 0x418;
inline constexpr ULONG kInterruptMips = 0x200;

inline constexpr ULONG kStartWord = 0x3000;
inline constexpr ULONG kAnswer = 0x3008;
inline constexpr ULONG kBootVector = 0x3010;
inline constexpr ULONG kDoorbell = 0x3020;
inline constexpr ULONG kEventAck = 0x3024;
inline constexpr ULONG kEventIndex = 0x3028;
inline constexpr ULONG kDoneKind = 0x302C;
inline constexpr ULONG kPostedUnit = 0x3030;
inline constexpr ULONG kEventAckAddress = 0x3038;
inline constexpr ULONG kEventRecord = 0x3040;  // during boot: offset of the free region
inline constexpr ULONG kRegionSize = 0x3044;   // during boot: its size
inline constexpr ULONG kDoneUnit = 0x3048;
inline constexpr ULONG kStartClear = 0x3088;
inline constexpr ULONG kIrqStatus =
    0x30E0;  // bit 0 event, bit 1 message done, bit 31 fault; write 1 to clear
inline constexpr ULONG kIrqEnable = 0x30E4;
inline constexpr ULONG kRunControl = 0x30F8;
inline constexpr ULONG kRunControl2 = 0x34F8;
inline constexpr ULONG kRunControl3 = 0x38F8;

inline constexpr ULONG kIrqEvent = 0x1;
inline constexpr ULONG kIrqMessageDone = 0x2;
inline constexpr ULONG kIrqFault = 0x80000000;
inline constexpr ULONG kIrqClearAll = 0x80000007;
inline constexpr ULONG kRunCores = 0x3;
inline constexpr ULONG kRunControlKeep = 0x7FFFFFF8;  // bits 0-2 and 31 cleared at every download

// Values written at the start pulse.
inline constexpr ULONG kStartWordNormal = 0xFFFFFFF;
inline constexpr ULONG kStartWordSecondGenFile = 0x3FFFFFF;
inline constexpr ULONG kAnswerInitial = 0x1FFF1004;
inline constexpr ULONG kBootVectorInitial = 0x110;
inline constexpr ULONG kBootEventAck = 4;

}  // namespace chip::mips_reg

namespace chip::boot_block {

// Chip-memory offset of the boot block and its words (relative to it).
inline constexpr ULONG kBase = 0x20;
inline constexpr ULONG kAnswer = 0x00;
inline constexpr ULONG kRegisterBus = 0x08;
inline constexpr ULONG kClockMode = 0x20;
inline constexpr ULONG kCoreKhz = 0x24;
inline constexpr ULONG kDramSize = 0x28;
inline constexpr ULONG kGroupAFlag = 0x2C;
inline constexpr ULONG kGroupA = 0x30;  // six words
inline constexpr ULONG kGroupBFlag = 0x48;
inline constexpr ULONG kGroupB = 0x4C;  // six words
inline constexpr ULONG kEnd = 0x64;

}  // namespace chip::boot_block
