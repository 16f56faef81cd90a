#pragma once
// Registers the bring-up scripts program: clocks, PLL, host interface and the DRAM controller.

#include <array>

#include "platform/base/types.h"

namespace bringup::reg {

inline constexpr ULONG kBlockControl = 0x000;  // bit 4 held during the PLL change
inline constexpr ULONG kClockControl = 0x008;
// Clock domains 0-4: bits 22-23 control bits around a divider change, bits 8-13 the divider.
inline constexpr std::array<ULONG, 5> kClockDomain = {0x010, 0x018, 0x020, 0x028, 0x030};
inline constexpr ULONG kPll = 0x050;
inline constexpr ULONG kPllControl = 0x058;
inline constexpr ULONG kClockGate = 0x05C;
inline constexpr ULONG kClockGate2 = 0x060;
inline constexpr ULONG kClockAux068 = 0x068;  // second generation only
inline constexpr ULONG kClockAux070 = 0x070;  // second generation only
inline constexpr ULONG kClockControl2 = 0x0C0;
inline constexpr ULONG kHostControl = 0x400;
inline constexpr std::array<ULONG, 4> kHostClear = {0x418, 0x420, 0x428, 0x430};
inline constexpr ULONG kHostPage = 0x43C;  // bits 8-14 frame-buffer page, bit 17 host access enable
inline constexpr ULONG kDramControl = 0x800;
inline constexpr ULONG kDramAux808 = 0x808;
inline constexpr ULONG kDramAux80C = 0x80C;
inline constexpr std::array<ULONG, 4> kDramTiming = {0x810, 0x814, 0x818, 0x81C};  // T0..T3
inline constexpr ULONG kSeqCommand = 0x820;
inline constexpr ULONG kSeqValue = 0x824;
inline constexpr ULONG kSeqStatus = 0x828;  // bit 0: last command finished
inline constexpr ULONG kDramArb840 = 0x840;
inline constexpr ULONG kDramArb844 = 0x844;
inline constexpr ULONG kDramArb848 = 0x848;
inline constexpr ULONG kDramArb850 = 0x850;
inline constexpr std::array<ULONG, 4> kLanePad = {0x860, 0x864, 0x868,
                                                  0x86C};  // bit 0 lane off, bit 1 out of reset
inline constexpr ULONG kCommandPad = 0x880;
inline constexpr ULONG kPadControl = 0x890;  // bit 2 pad enable, bits 20-27 drive field

inline constexpr ULONG kDomainControlBits = 0x00C00000;
inline constexpr ULONG kDomainBit22 = 0x00400000;
inline constexpr ULONG kDomainBit23 = 0x00800000;
inline constexpr ULONG kDividerKeep = 0xFFFFC0FF;
inline constexpr ULONG kDividerShift = 8;
inline constexpr ULONG kBlockPllHold = 0x10;
inline constexpr ULONG kPllControlKeep = 0xFFFFFF80;
inline constexpr ULONG kPllControlStart = 0x01000000;
inline constexpr ULONG kPllControlStartBoard = 0x03000000;
inline constexpr ULONG kHostEnable = 0x00020000;
inline constexpr ULONG kSeqReady = 0x1;
inline constexpr ULONG kPadOff = 0x1;
inline constexpr ULONG kPadOutOfReset = 0x2;
inline constexpr ULONG kCommandPadKeep = 0xFFFFFFBE;  // clears bit 0 and bit 6
inline constexpr ULONG kCommandPadBit6 = 0x40;
inline constexpr ULONG kPadEnable = 0x4;
inline constexpr ULONG kPadFieldKeep = 0xF00FFFFF;
inline constexpr ULONG kPadFieldShift = 20;

// DDR initialisation command words, in the order every script issues them.
inline constexpr ULONG kCmdPowerUpWait = 0x000011F1;
inline constexpr ULONG kCmdPrechargeAllFirst = 0x000010A1;
inline constexpr ULONG kCmdLoadExtendedMode = 0x00001081;
inline constexpr ULONG kCmdLoadModeDllReset = 0x00000081;
inline constexpr ULONG kCmdPrechargeAll = 0x000000A1;
inline constexpr ULONG kCmdAutoRefresh = 0x00000091;
inline constexpr ULONG kCmdLoadMode = 0x00000081;
inline constexpr ULONG kCmdFinal = 0x000001F3;
inline constexpr ULONG kFinalStepValue = 0x00C80000;  // 200-cycle wait

}  // namespace bringup::reg
