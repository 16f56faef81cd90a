/*
 * Computes the counter from elapsed clock time instead of ticking: its value is a base plus the
 * ticks since a start time, cut to 32 bits. Stopping or resuming folds the ticks so far into the
 * base and restarts the time.
 */
#include "hardware/chip/free_running_counter.h"

#include <stdexcept>

namespace hardware {

FreeRunningCounter::FreeRunningCounter(std::uint64_t ratePerSecond, std::uint32_t initial)
    : rate_(ratePerSecond), base_(initial), start_(base::SystemClock().Now()) {
    if (ratePerSecond == 0 || ratePerSecond > 4'000'000'000ull) {
        throw std::invalid_argument("counter rate must be 1 Hz .. 4 GHz");
    }
}

std::uint64_t FreeRunningCounter::TicksSince(base::Duration start, base::Duration now) const {
    if (now <= start) {
        return 0;
    }
    // Split at whole seconds so that the product cannot overflow (rate <= 4 GHz).
    const auto ns = static_cast<std::uint64_t>((now - start).count());
    constexpr std::uint64_t kNsPerSecond = 1'000'000'000u;
    // At 27 MHz, 1.5 s gives 27,000,000 + 500,000,000 x 27,000,000 / 1,000,000,000 = 40,500,000
    // ticks.
    return ns / kNsPerSecond * rate_ + ns % kNsPerSecond * rate_ / kNsPerSecond;
}

std::uint32_t FreeRunningCounter::Value() const {
    if (stopped_) {
        return base_;
    }
    return static_cast<std::uint32_t>(base_ + TicksSince(start_, base::SystemClock().Now()));
}

void FreeRunningCounter::SetStopped(bool stopped) {
    if (stopped == stopped_) {
        return;
    }
    // Value() must run before stopped_ changes: it still counts elapsed ticks when stopping, and
    // returns the frozen base when resuming.
    base_ = Value();
    start_ = base::SystemClock().Now();
    stopped_ = stopped;
}

}  // namespace hardware
