#pragma once
// Presentation times of captured frames: the chip stamps each buffer in 90 kHz ticks of a 33-bit counter;
// a pin turns them into 100 ns times counted from the reference clock's time at its first completion.

#include "driver/ks/pin_context.h"

namespace zq2avs {

inline constexpr ULONGLONG kStampRange = 1ull << 33;
inline constexpr ULONGLONG kStampHalf = 1ull << 32;

enum class StampStep { First, Forward, Wrapped, Discontinuity };

// Reads the reference clock into the time base at the pin's first completion after acquisition.
void TakeTimeBase(PinContext* pin);
// Counts one stamp and sets the pin's presentation time. A stamp that falls from the top half of the
// counter's range into the bottom half wrapped; any other backward step is a discontinuity that leaves the
// time where it was.
StampStep AdvanceStamp(PinContext* pin, ULONGLONG stamp);

}  // namespace zq2avs
