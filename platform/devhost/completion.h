#pragma once
// Waits for one completion. In deterministic mode the waiting thread runs the kernel's loop until the
// completion arrives or a bound of virtual time passes (a request that never completes fails the wait
// instead of hanging); in threaded mode it sleeps until signalled or the bound passes on the real clock.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/base/clock.h"

namespace devhost {

class Completion {
  public:
    static constexpr base::Duration kBound = std::chrono::seconds(60);

    void Signal();
    bool Done() const;
    // False when the bound passed first.
    bool Wait(base::Duration bound = kBound);

  private:
    mutable std::mutex mutex_;
    std::condition_variable signalled_;
    bool done_ = false;
};

}  // namespace devhost
