#pragma once
// Register offsets and bits the chip core models. Engine models keep their own register blocks in their own
// headers; what is here is what the core itself gives behaviour to.

#include <cstdint>

namespace hardware::reg {

inline constexpr std::uint32_t kWindowBytes = 0x10000;  // register window: 64 KB, 16384 words
inline constexpr std::uint32_t kWindowWords = kWindowBytes / 4;

// Block control. A set bit holds its block in reset; the bring-up writes all ones first.
inline constexpr std::uint32_t kBlockControl = 0x000;
inline constexpr std::uint32_t kBlockDmaReset = (1u << 1) | (1u << 10);  // both set: DMA engine held in reset
inline constexpr std::uint32_t kBlockClockReset = 1u << 4;
inline constexpr std::uint32_t kBlockMipsControl = 0xE0;  // bits 5-7, set then bit 5 cleared at download
inline constexpr std::uint32_t kBlockI2cReset = 1u << 9;

inline constexpr std::uint32_t kClockControl = 0x008;
inline constexpr std::uint32_t kClockGateA = 0x05C;
// Clock gates; bits 0 and 1 stop the clocks of MIPS cores 0 and 1 (the halt sets them, low power does not).
inline constexpr std::uint32_t kClockGateB = 0x060;
inline constexpr std::uint32_t kClockGateMipsCores = 0x3;
// Bit 7 held set keeps the MIPS cores in reset; the download pulses it.
inline constexpr std::uint32_t kMipsReset = 0x080;
inline constexpr std::uint32_t kMipsResetBit = 1u << 7;

// Free-running counters.
inline constexpr std::uint32_t kI2cTimeBase = 0x0F8;
inline constexpr std::uint32_t kChipClock = 0x6130;

// Chip interrupt: pending causes and their enable.
inline constexpr std::uint32_t kInterruptPending = 0x414;
inline constexpr std::uint32_t kInterruptEnable = 0x418;

// Host interface: bits 8-14 select the 1 MB page of chip memory that second-generation chips show in the
// frame-buffer window; the other bits are storage.
inline constexpr std::uint32_t kHostInterface = 0x43C;
inline constexpr std::uint32_t kPageShift = 8;
inline constexpr std::uint32_t kPageMask = 0x7F;  // after the shift: pages 0..127
inline constexpr std::uint32_t kPageBytes = 0x100000;

inline constexpr std::uint32_t kChipId = 0x478;
inline constexpr std::uint32_t kChipRevision = 0x47C;
inline constexpr std::uint32_t kFirstSecondGenerationId = 64;

// Cause sources of the chip interrupt (bit of 0x414 -> the register it summarises).
inline constexpr std::uint32_t kCause0Status = 0x6160;  // low 8 bits
inline constexpr std::uint32_t kCause1Status = 0x67B0;  // low 24 bits
inline constexpr std::uint32_t kCause2Status = 0x67BC;
inline constexpr std::uint32_t kCause3Status = 0x67C8;    // low 16 bits
inline constexpr std::uint32_t kIndexRingCause = 0x67D4;  // low 24 bits
inline constexpr std::uint32_t kChannelDoneCauseLow = 0x67E0;
inline constexpr std::uint32_t kChannelDoneCauseHigh = 0x67EC;  // low 16 bits
inline constexpr std::uint32_t kPeripheralStatus = 0x1094;      // GPIO, I2C, card reader; write 1 to clear
inline constexpr std::uint32_t kPeripheralEnable = 0x1098;
inline constexpr std::uint32_t kDmaStatus = 0x0C50;  // write 1 to clear
inline constexpr std::uint32_t kDmaEnable = 0x0C54;

inline constexpr std::uint32_t kCauseIndexRing = 1u << 4;
inline constexpr std::uint32_t kCauseChannelDoneLow = 1u << 5;
inline constexpr std::uint32_t kCauseChannelDoneHigh = 1u << 6;
inline constexpr std::uint32_t kCausePeripheral = 1u << 7;
inline constexpr std::uint32_t kCauseDma = 1u << 8;
inline constexpr std::uint32_t kCauseMailbox = 1u << 9;

// MIPS mailbox block 0x3000-0x30FF. Every word is storage unless named below.
namespace mailbox {
inline constexpr std::uint32_t kFirst = 0x3000;
inline constexpr std::uint32_t kLast = 0x30FC;
inline constexpr std::uint32_t kStartWord = 0x3000;
inline constexpr std::uint32_t kAnswer = 0x3008;
inline constexpr std::uint32_t kDoorbell = 0x3020;    // host: kind of the posted message
inline constexpr std::uint32_t kEventAck = 0x3024;    // host: index of the event it handled
inline constexpr std::uint32_t kEventIndex = 0x3028;  // firmware: event raised
inline constexpr std::uint32_t kDoneKind = 0x302C;
inline constexpr std::uint32_t kPostedUnit = 0x3030;
inline constexpr std::uint32_t kEventAckAddress = 0x3038;
inline constexpr std::uint32_t kEventRecord = 0x3040;
inline constexpr std::uint32_t kRegionSize = 0x3044;
inline constexpr std::uint32_t kDoneUnit = 0x3048;
inline constexpr std::uint32_t kStatus =
    0x30E0;  // bit 0 event, bit 1 message done, bit 31 fault; write 1 to clear
inline constexpr std::uint32_t kEnable = 0x30E4;      // bits 0 and 1
inline constexpr std::uint32_t kRunControl = 0x30F8;  // bits 0 and 1 release cores 0 and 1
inline constexpr std::uint32_t kStatusEvent = 1u << 0;
inline constexpr std::uint32_t kStatusMessageDone = 1u << 1;
inline constexpr std::uint32_t kStatusFault = 1u << 31;
inline constexpr std::uint32_t kStatusClearable = 0x80000007;
inline constexpr std::uint32_t kCoreBits = 0x3;
// Index ring g acknowledges at 0x3008 + 16 g; these land on mailbox words (ring 15 on run control).
constexpr std::uint32_t IndexRingAck(std::uint32_t ring) {
    return 0x3008 + 16 * ring;
}
}  // namespace mailbox

}  // namespace hardware::reg
