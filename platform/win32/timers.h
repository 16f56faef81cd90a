#pragma once
// Waitable timers on the clock. Timers armed with resume are what wakes a suspended machine.

#include <optional>

#include "platform/base/clock.h"

namespace win32::detail {

// The earliest pending due time (clock time) of a timer armed with resume, if any.
std::optional<base::Duration> EarliestResumeDeadline();

}  // namespace win32::detail
