#pragma once
// Time stamps on the one clock: a 10 MHz performance counter and the system time (100 ns units since
// 1601-01-01 UTC, from the clock's wall time).

#include "platform/base/types.h"

inline constexpr LONGLONG kPerformanceFrequency = 10'000'000;

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency);
void KeQuerySystemTime(PLARGE_INTEGER currentTime);
