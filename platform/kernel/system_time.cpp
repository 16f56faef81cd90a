/*
 * Reads the shared clock in nanoseconds and gives the two kernel time stamps in 100 ns units.
 */
#include "platform/kernel/system_time.h"

#include "platform/base/clock.h"

namespace {
// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr LONGLONG kEpochDifference = 116'444'736'000'000'000;
}  // namespace

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency) {
    if (performanceFrequency) {
        performanceFrequency->QuadPart = kPerformanceFrequency;
    }
    LARGE_INTEGER now;
    // Whole ticks: 1,000,000 ns become 10,000, and a remainder below 100 ns is dropped.
    now.QuadPart = base::SystemClock().Now().count() / 100;
    return now;
}

void KeQuerySystemTime(PLARGE_INTEGER currentTime) {
    currentTime->QuadPart = base::SystemClock().WallNanoseconds() / 100 + kEpochDifference;
}
