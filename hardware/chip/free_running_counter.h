#pragma once
// A 32-bit counter that runs at a fixed rate on the system clock (the virtual clock in tests) and wraps.
// Its value is computed when read, so an idle chip costs nothing. A stopped counter (a fault) keeps its
// value until resumed, then runs on from there.

#include <cstdint>

#include "platform/base/clock.h"

namespace hardware {

class FreeRunningCounter {
  public:
    // Starts at `initial` now.
    FreeRunningCounter(std::uint64_t ratePerSecond, std::uint32_t initial = 0);

    std::uint32_t Value() const;
    std::uint64_t Rate() const { return rate_; }
    bool Stopped() const { return stopped_; }
    void SetStopped(bool stopped);

  private:
    std::uint64_t TicksSince(base::Duration start, base::Duration now) const;

    std::uint64_t rate_;
    std::uint32_t base_;
    base::Duration start_;
    bool stopped_ = false;
};

}  // namespace hardware
