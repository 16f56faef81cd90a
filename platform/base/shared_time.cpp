#include "platform/base/shared_time.h"

#include <chrono>
#include <mutex>

#include "platform/base/clock.h"

namespace base {
namespace {

// The shared time, in 100 ns, at which the system clock read zero. A real clock started on the machine's
// monotonic clock; its start is taken once per clock so that both directions use the same value.
std::int64_t Origin() {
    const Clock& clock = SystemClock();
    if (dynamic_cast<const RealClock*>(&clock) == nullptr) {
        return 0;
    }
    static std::mutex mutex;
    static const Clock* known = nullptr;
    static std::int64_t origin = 0;
    std::lock_guard lock(mutex);
    if (known != &clock) {
        const auto shared = std::chrono::steady_clock::now().time_since_epoch();
        origin = (std::chrono::duration_cast<Duration>(shared) - clock.Now()).count() / 100;
        known = &clock;
    }
    return origin;
}

}  // namespace

std::int64_t SharedTimeOf(std::int64_t clockTime) {
    return clockTime + Origin();
}

std::int64_t ClockTimeOf(std::int64_t sharedTime) {
    return sharedTime - Origin();
}

}  // namespace base
