#pragma once
// Per-card state of the GPIO block, kept inside the ChipContext.

#include <array>
#include <cstddef>

#include "driver/chip/core/hal_command_block.h"
#include "platform/kernel/sync.h"

namespace chip {

// Pending operation-5 blocks at most: a bounded list, so waiters can never fill the request table.
inline constexpr ULONG kGpioMaxWaiters = 32;

// Code 61: a 136-byte block.
struct GpioCommandBlock {
    HalCommandBlock header;
    ULONG operation;  // 120: 1-6 or 48
    ULONG mask;       // 124
    ULONG result;     // 128: bits read, or the event bits that ended a wait
    ULONG value;      // 132: value to write
};
static_assert(sizeof(GpioCommandBlock) == 136);
static_assert(offsetof(GpioCommandBlock, operation) == 120);
static_assert(offsetof(GpioCommandBlock, mask) == 124);
static_assert(offsetof(GpioCommandBlock, result) == 128);
static_assert(offsetof(GpioCommandBlock, value) == 132);

// A pending operation 5: the block and the event bits it waits for.
struct GpioWaiter {
    HalCommandBlock* block = nullptr;
    ULONG mask = 0;
};

struct GpioState {
    // Covers the pin registers' read-modify-write, the waiter list and the sweep's registration.
    KSPIN_LOCK lock;
    // Waiters in arrival order (entries [0, waiterCount)).
    std::array<GpioWaiter, kGpioMaxWaiters> waiters{};
    ULONG waiterCount = 0;
    // Event bits collected by the interrupt routine for the DPC (interlocked: the routine takes no lock).
    volatile LONG events = 0;
    // Set once the sweep of timed-out and cancelled waiters is on the card's periodic list.
    volatile LONG sweepListed = 0;
};

}  // namespace chip
