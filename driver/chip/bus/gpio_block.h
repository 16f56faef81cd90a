#pragma once
// The chip's GPIO block: pin registers read and written by command code 61, and waiters (operation 5) that
// stay pending until a GPIO event, a release (operation 6), or the watchdog's time-out or a cancel ends them.
//
// The interrupt routine only acknowledges the event bits, collects them and queues the GPIO DPC; the DPC
// ends the waiters the events meet. Waiters leave the list before their block completes, and completions
// run after the GPIO lock is released.

#include "driver/chip/core/chip_context.h"
#include "driver/chip/core/chip_engines.h"

namespace chip::reg::gpio {

inline constexpr ULONG kLevels = 0x1088;  // written by operation 2, read by operation 48
inline constexpr ULONG kPins = 0x108C;    // written by operations 1 and 4
inline constexpr ULONG kInputs = 0x1090;  // read by operation 3
inline constexpr ULONG kPeripheralStatus = 0x1094;
inline constexpr ULONG kPeripheralEnable = 0x1098;
inline constexpr ULONG kEventBits = 0x1F;  // bits 0-4 of the peripheral status

}  // namespace chip::reg::gpio

namespace chip {

enum GpioOperation : ULONG {
    kGpioWritePins = 1,          // 0x108C: value under mask
    kGpioWriteLevels = 2,        // 0x1088: value under mask
    kGpioReadInputs = 3,         // 0x1090 under mask
    kGpioWritePinsInverted = 4,  // 0x108C: inverted value under mask
    kGpioWait = 5,               // pending until one of the mask's events
    kGpioRelease = 6,            // ends the waiters sharing a bit with the mask, status 9
    kGpioReadLevels = 48,        // 0x1088 under mask
};

// Ends, with status 6, every waiter the watchdog timed out or a cancel marked. On the card's periodic list
// from the first wait on; runs at DISPATCH_LEVEL.
void GpioSweepWaiters(ChipContext* context, ChipPeriodicCallback* node);

// Waiters pending now.
ULONG GpioWaiterCount(ChipContext* context);

}  // namespace chip
