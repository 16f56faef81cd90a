#pragma once
// Test fixture helper: the kernel stand-in in deterministic mode on a virtual clock, with a fresh system
// root folder. Everything queued is dropped when it ends. A run may not pass kDefaultRunTimeBound of virtual
// time unless the test raises the bound (BoundRunTime), so a hang fails instead of spinning.

#include <filesystem>

#include "platform/base/clock.h"
#include "platform/kernel/executive.h"

namespace kernel::testing {

class DeterministicKernel {
  public:
    DeterministicKernel();
    ~DeterministicKernel();
    DeterministicKernel(const DeterministicKernel&) = delete;
    DeterministicKernel& operator=(const DeterministicKernel&) = delete;

    base::VirtualClock& Clock() { return clock_; }
    Executive& Exec() { return Executive::Get(); }
    const std::filesystem::path& Root() const { return root_; }

    void RunFor(base::Duration d) { Exec().RunFor(d); }
    bool RunUntil(const std::function<bool()>& done, base::Duration bound) {
        return Exec().RunUntil(done, bound);
    }
    // Any busy wait or run past now + d throws HangDetected.
    void BoundRunTime(base::Duration d) { Exec().SetHangBound(clock_.Now() + d); }

    static constexpr base::Duration kDefaultRunTimeBound = std::chrono::seconds(60);

  private:
    base::VirtualClock clock_;
    std::filesystem::path root_;
};

}  // namespace kernel::testing
