#pragma once
// A whole user-mode system for tests, in one process: a virtual (or real) clock, state in a temporary folder
// (registry databases, drive C, runtime files of named objects), removed again at the end.

#include <filesystem>
#include <memory>

#include "platform/base/clock_threads.h"

namespace win32::testing {

class System {
  public:
    enum class ClockKind { Virtual, Real };
    explicit System(ClockKind clock = ClockKind::Virtual);
    ~System();
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    // Null on the real clock.
    base::VirtualClock* clock() { return virtualClock_.get(); }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path stateRoot() const { return root_ / "state"; }
    std::filesystem::path runtimeDir() const { return root_ / "run"; }

  private:
    std::filesystem::path root_;
    std::unique_ptr<base::VirtualClock> virtualClock_;
    std::unique_ptr<base::ScopedClockOverride> clockOverride_;
};

}  // namespace win32::testing
