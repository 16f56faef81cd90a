/*
 * Sets a flag that is not cleared again, so a wait that begins after the signal returns true at
 * once.
 */
#include "platform/devhost/completion.h"

#include "platform/kernel/executive.h"

namespace devhost {

void Completion::Signal() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    signalled_.notify_all();
}

bool Completion::Done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

bool Completion::Wait(base::Duration bound) {
    kernel::Executive& executive = kernel::Executive::Get();
    if (executive.Mode() == kernel::RunMode::Deterministic) {
        return Done() || executive.RunUntil([this] { return Done(); }, bound);
    }
    // The flag is tested under the lock before sleeping, so an earlier signal is not missed.
    std::unique_lock lock(mutex_);
    return signalled_.wait_for(lock, bound, [this] { return done_; });
}

}  // namespace devhost
