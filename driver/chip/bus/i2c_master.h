#pragma once
// The chip's two I2C masters: segment pool and queue per bus, the start-and-poll transfer, completion, and
// the handler of command code 50.
//
// A segment runs synchronously: I2cMasterStart programs the bus and polls the peripheral status under the
// masters' lock until the segment is done, not acknowledged, or its time limit passes; I2cMasterComplete
// then finishes it and runs the segments queued behind it, one after the other in a loop. Callbacks run
// after the lock is released.

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"

namespace chip::reg::i2c {

// Per-bus registers.
inline constexpr ULONG kClock[2] = {0x1000, 0x1010};  // bits 16-31 high clock word, 0-15 clock word
inline constexpr ULONG kWriteData[2] = {0x1004, 0x1014};
inline constexpr ULONG kReadData[2] = {0x1008, 0x1018};  // writing 0 clears the receive FIFO
inline constexpr ULONG kCommand[2] = {0x100C, 0x101C};   // read back: bit 31 set = not acknowledged

// Bits of the peripheral status 0x1094 per bus (bus 0: done and the two bus-error bits).
inline constexpr ULONG kBusInterruptBits[2] = {0x300040, 0x80};
inline constexpr ULONG kBusErrorBits = 0x300000;
inline constexpr ULONG kAllBits = 0x3000C0;

// Shared set-up registers.
inline constexpr ULONG kBlockControl = 0x000;
inline constexpr ULONG kClockControl = 0x008;
inline constexpr ULONG kMasterClockBit = 1u << 9;  // 0x000: held in reset; 0x008: clock on
inline constexpr ULONG kPinControl = 0x1084;       // bits 5-8 cleared at init
inline constexpr ULONG kPinControlBits = 0x1E0;
inline constexpr ULONG kPeripheralStatus = 0x1094;
inline constexpr ULONG kPeripheralEnable = 0x1098;
inline constexpr ULONG kPrescale = 0x10A0;
inline constexpr ULONG kReset = 0x10A4;
inline constexpr ULONG kFilter = 0x10A8;
inline constexpr ULONG kTimeBase = 0x0F8;  // free-running counter of the transfer time-out
inline constexpr ULONG kInterruptEnable = 0x418;
inline constexpr ULONG kPeripheralGroup = 1u << 7;

// Command word.
inline constexpr ULONG kCommandWrite = 1u << 12;
inline constexpr ULONG kCommandStop = 1u << 9;
inline constexpr ULONG kCommandStart = 1u << 8;
inline constexpr ULONG kCommandNack = 1u << 31;
inline constexpr ULONG kBareStop = kCommandWrite | kCommandStop;  // 0x1200

}  // namespace chip::reg::i2c

namespace chip {

// A segment's time limit: 0x8000 counts of the chip's time base, and never longer than this on the clock
// (the counter may stop).
inline constexpr ULONG kI2cTimeBaseLimit = 0x8000;
inline constexpr ULONG kI2cPollLimitMs = 100;

// The command word of a segment.
ULONG I2cCommandWord(const I2cSegment& segment);

// Starts the segment on its bus, or queues it when the bus is busy. 0: started and finished, or queued;
// -1: refused (status 6 bad bus or direction, 7 queue full, or -1 left when the chip is not ready).
LONG I2cMasterStart(ChipContext* context, I2cSegment* segment);
// Issues a bare STOP on a bus and waits, bounded, for it to finish.
void I2cMasterSendStop(ChipContext* context, ULONG bus);
// Sets or clears the chip-level enable of the peripheral interrupt group (0x418 bit 7).
void I2cIrqEnable(ChipContext* context, bool on);

// Pool and queue. Alloc answers the lowest free segment of the bus, or null; both take the lock.
I2cSegment* I2cSegmentAlloc(ChipContext* context, ULONG bus);
void I2cSegmentFree(ChipContext* context, I2cSegment* segment);
// The caller holds the masters' lock. 0, or -1 when the queue is full.
LONG I2cQueuePush(ChipContext* context, I2cSegment* segment);

// Segments waiting in a bus's queue.
ULONG I2cQueueDepth(const ChipContext* context, ULONG bus);

}  // namespace chip
