#pragma once
// Per-card state of the two on-chip I2C masters, kept inside the ChipContext. Pools and queues are fixed
// arrays, so nothing allocates while a segment runs.

#include <array>
#include <atomic>
#include <cstddef>

#include "driver/chip/core/hal_command_block.h"
#include "platform/kernel/sync.h"

namespace chip {

inline constexpr ULONG kI2cBusCount = 2;
inline constexpr ULONG kI2cPoolEntries = 100;
inline constexpr ULONG kI2cQueueSlots = 100;
inline constexpr ULONG kI2cDataBytes = 64;

// Segment direction word.
inline constexpr ULONG kI2cRead = 0;
inline constexpr ULONG kI2cWrite = 1;

struct I2cSegment;
// Called once the segment has finished, after the masters' lock is released: (context, segment, 0, 0).
using I2cSegmentCallback = void (*)(struct ChipContext* context, I2cSegment* segment, ULONG reserved1,
                                    ULONG reserved2);

// One bus transaction: optional START, address byte, up to 64 data bytes in one direction, optional STOP.
struct I2cSegment {
    std::array<UCHAR, kI2cDataBytes> data{};  // bytes to write, or the bytes read
    ULONG length = 0;                         // 0..64, taken once from the caller
    ULONG direction = kI2cRead;
    ULONG address = 0;  // 8-bit form; bit 0 ignored
    ULONG clockWord = 0;
    ULONG spare = 0;  // carried from the block, not used
    ULONG highClockWord = 0;
    LONG status = 0;  // HalStatus: -1 busy, 1 done, 2, 6, 7, 13, 14
    ULONG bus = 0;
    HalCommandBlock* owner = nullptr;
    I2cSegmentCallback callback = nullptr;
    ULONG poolIndex = 0;
    ULONG startWord = 0;  // bit 0: generate START
    ULONG stopWord = 0;   // bit 0: generate STOP
};

struct I2cPoolEntry {
    ULONG inUse = 0;
    I2cSegment segment;
};

struct I2cBus {
    ULONG queueTail = 0;
    ULONG queueHead = 0;
    ULONG queueFull = 0;
    // Written by the poll and by the interrupt routine without the lock.
    std::atomic<LONG> status{0};
    std::atomic<I2cSegment*> current{nullptr};
    ULONG clockRegister = 0;
    ULONG writeDataRegister = 0;
    ULONG readDataRegister = 0;
    ULONG commandRegister = 0;
    ULONG interruptBits = 0;  // this bus's bits of the peripheral status 0x1094
    std::array<I2cPoolEntry, kI2cPoolEntries> pool{};
    std::array<I2cSegment*, kI2cQueueSlots> queue{};
};

// Code 50: a 220-byte block, the same image from kernel callers and from user mode.
struct I2cCommandBlock {
    HalCommandBlock header;
    UCHAR data[kI2cDataBytes];  // 120
    ULONG length;               // 184: 0..64
    ULONG direction;            // 188: 1 write, 0 read
    ULONG address;              // 192: 8-bit form
    ULONG clockWord;            // 196
    ULONG spare;                // 200: carried into the segment, not used
    ULONG highClockWord;        // 204
    ULONG bus;                  // 208
    ULONG start;                // 212: bit 0 START
    ULONG stop;                 // 216: bit 0 STOP
};
static_assert(sizeof(I2cCommandBlock) == 220);
static_assert(offsetof(I2cCommandBlock, data) == 120);
static_assert(offsetof(I2cCommandBlock, length) == 184);
static_assert(offsetof(I2cCommandBlock, direction) == 188);
static_assert(offsetof(I2cCommandBlock, address) == 192);
static_assert(offsetof(I2cCommandBlock, clockWord) == 196);
static_assert(offsetof(I2cCommandBlock, spare) == 200);
static_assert(offsetof(I2cCommandBlock, highClockWord) == 204);
static_assert(offsetof(I2cCommandBlock, bus) == 208);
static_assert(offsetof(I2cCommandBlock, start) == 212);
static_assert(offsetof(I2cCommandBlock, stop) == 216);

// Handler-area word of a code-50 block: 1 once the handler gave the segment to the masters (its completion
// will come), 0 when it refused it at once.
inline constexpr ULONG kI2cAreaAccepted = 0;

// A block of the transfer builder. After a wait that gave up, the masters may still hold the block (its
// segment queued behind a slow one): until their completion lets go of it, it is neither reused nor freed.
struct I2cTransferBlock {
    I2cCommandBlock block{};
    // kI2cHeldByWaiter, kI2cHeldByEngine; whoever clears the last bit of a pooled block frees it.
    std::atomic<ULONG> holders{0};
    bool pooled = false;
};
inline constexpr ULONG kI2cHeldByWaiter = 1;
inline constexpr ULONG kI2cHeldByEngine = 2;

struct I2cState {
    std::array<I2cBus, kI2cBusCount> buses{};
    // The masters' own spin lock (one for both buses): pools, queues, the start with its whole poll, and each
    // bus's completion step. Distinct from the board modules' bus lock (ChipContext::i2cBusLock), which is
    // taken outside it.
    KSPIN_LOCK lock;
    // The blocks HalI2cTransfer reuses below DISPATCH_LEVEL, one per bus; the transfer mutex guards them.
    std::array<I2cTransferBlock, kI2cBusCount> transferBlocks{};
};

}  // namespace chip
