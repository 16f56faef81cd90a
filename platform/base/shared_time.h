#pragma once
// Times that cross processes. Each process's system clock counts from its own zero; times sent to another
// process travel in 100 ns units of the machine's monotonic clock, which every process reads alike. A
// virtual clock is its own machine: its zero is the shared zero.

#include <cstdint>

namespace base {

// `clockTime` in 100 ns units of SystemClock() to the shared monotonic time, and back.
std::int64_t SharedTimeOf(std::int64_t clockTime);
std::int64_t ClockTimeOf(std::int64_t sharedTime);

}  // namespace base
