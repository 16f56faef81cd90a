#pragma once
// The one request record of the chip layer: a little-endian block with a fixed 120-byte header and a
// parameter area whose layout belongs to the command. The same image arrives from kernel callers and from
// user mode, so its layout is fixed.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"

namespace chip {

struct ChipContext;
struct HalCommandBlock;

// Called when a pending block finishes: (context, block, 0, 0).
using HalCommandCallback = void (*)(ChipContext* context, HalCommandBlock* block, ULONG reserved1,
                                    ULONG reserved2);

// Status word values: one value space for every command.
enum HalStatus : LONG {
    HAL_STATUS_PENDING = -1,
    HAL_STATUS_DONE = 1,
    HAL_STATUS_FAILED = 2,
    HAL_STATUS_UNSUPPORTED = 3,
    HAL_STATUS_BAD_PARAM = 4,
    HAL_STATUS_BAD_STREAM = 5,
    HAL_STATUS_TIMED_OUT = 6,
    HAL_STATUS_QUEUE_FULL = 7,
    HAL_STATUS_BUSY = 8,
    HAL_STATUS_WAIT_RELEASED = 9,
    HAL_STATUS_BAD_LENGTH = 10,
    HAL_STATUS_BAD_PAGE_LIST = 11,
    HAL_STATUS_DMA_FAULT = 12,
    HAL_STATUS_NO_ACK = 13,
    HAL_STATUS_I2C_TIMEOUT = 14,
    HAL_STATUS_NONE_FREE = 16,
    HAL_STATUS_NO_EXTRA_SLOT = 18,
    HAL_STATUS_CHANNEL_CLOSED = 19,
    HAL_STATUS_NOT_ALLOCATED = 20,
    HAL_STATUS_BAD_BUFFER = 21,
    HAL_STATUS_PORT_DISABLED = 25,
    HAL_STATUS_NO_MEMORY = 26,
    HAL_STATUS_NO_HANDLE = 27,
    HAL_STATUS_STREAM_IN_USE = 28,
    HAL_STATUS_NOT_READY = 30,
    HAL_STATUS_STREAM_ABORTED = 33,
    HAL_STATUS_OUT_OF_RANGE = 34,
    HAL_STATUS_INPUT_ENDED = 35,
    HAL_STATUS_END_OF_STREAM = 36,
    HAL_STATUS_BUFFER_TOO_SMALL = 37,
    HAL_STATUS_SHORT_DATA = 38,
    HAL_STATUS_SERIAL_FAILED = 39,
};

// Abort reasons kept in the header.
inline constexpr LONG kAbortNone = -1;
inline constexpr LONG kAbortTimedOut = 6;
inline constexpr LONG kAbortCancelled = 9;

// Slot values of the tracking fields.
inline constexpr ULONG kRequestTableSlots = 1000;
inline constexpr ULONG kSlotUntracked = 1001;

// Handler and dispatch results.
inline constexpr LONG kHalFinished = 1;
inline constexpr LONG kHalPending = 2;
inline constexpr LONG kHalFailed = -1;

struct HalCommandBlock {
    ULONG size;            // 0: total length in bytes; not read by the dispatcher
    ULONG command;         // 4: HAL_CMD_ code
    ULONG reserved8;       // 8
    LONG status;           // 12: HalStatus
    ULONG reserved16[2];   // 16
    ULONG completion;      // 24: handle of a HalCommandCallback (kernel callers only); 0 none
    ULONG startTick;       // 28
    ULONG lastTick;        // 32
    LONG remainingMs;      // 36: -1 untracked
    LONG abortReason;      // 40: -1, 6 or 9
    ULONG slot;            // 44: 0..999, 1001 untracked, 0 after removal
    ULONG owner;           // 48: handle of the owner's HalMappingTable, or 0
    ULONG dispatchArg;     // 52
    ULONG reserved56[2];   // 56
    ULONG hostBuffer;      // 64: handle of a caller host-buffer descriptor (DMA commands)
    ULONG handlerArea[9];  // 68..103: used by individual handlers
    ULONG timeoutMs;       // 104: requested time-out; rewritten by tracking
    ULONG subOperation;    // 108
    ULONG reserved112[2];  // 112
    // 120: parameters; their length belongs to the command.
};

static_assert(sizeof(HalCommandBlock) == 120);
static_assert(offsetof(HalCommandBlock, command) == 4);
static_assert(offsetof(HalCommandBlock, status) == 12);
static_assert(offsetof(HalCommandBlock, completion) == 24);
static_assert(offsetof(HalCommandBlock, startTick) == 28);
static_assert(offsetof(HalCommandBlock, remainingMs) == 36);
static_assert(offsetof(HalCommandBlock, abortReason) == 40);
static_assert(offsetof(HalCommandBlock, slot) == 44);
static_assert(offsetof(HalCommandBlock, owner) == 48);
static_assert(offsetof(HalCommandBlock, dispatchArg) == 52);
static_assert(offsetof(HalCommandBlock, hostBuffer) == 64);
static_assert(offsetof(HalCommandBlock, handlerArea) == 68);
static_assert(offsetof(HalCommandBlock, timeoutMs) == 104);
static_assert(offsetof(HalCommandBlock, subOperation) == 108);

inline constexpr std::size_t kHalHeaderBytes = sizeof(HalCommandBlock);

// The status word is where an engine finishing a pending block (in a DPC or the interrupt routine) hands it
// back to the thread that waits on it. The final status is published with release ordering and read with
// acquire, so whatever the engine wrote into the block before it is the waiter's once it sees the status.
static_assert(std::atomic_ref<LONG>::required_alignment <= alignof(HalCommandBlock));
inline LONG HalStatusLoad(const HalCommandBlock* block) {
    return std::atomic_ref<LONG>(const_cast<LONG&>(block->status)).load(std::memory_order_acquire);
}
inline void HalStatusStore(HalCommandBlock* block, LONG status) {
    std::atomic_ref<LONG>(block->status).store(status, std::memory_order_release);
}
// Replaces `expected` with `status` in one step; false, and nothing changed, when the word held another
// value.
inline bool HalStatusExchange(HalCommandBlock* block, LONG expected, LONG status) {
    return std::atomic_ref<LONG>(block->status)
        .compare_exchange_strong(expected, status, std::memory_order_acq_rel, std::memory_order_acquire);
}

// Parameter word n (byte 120 + 4n) of a block that is at least that long; the caller checks the length.
inline ULONG* HalParams(HalCommandBlock* block) {
    return reinterpret_cast<ULONG*>(reinterpret_cast<std::uint8_t*>(block) + kHalHeaderBytes);
}
inline std::uint8_t* HalParamBytes(HalCommandBlock* block) {
    return reinterpret_cast<std::uint8_t*>(block) + kHalHeaderBytes;
}

}  // namespace chip
