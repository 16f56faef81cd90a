#pragma once
// Synchronisation objects behind the handles. Their state is guarded by ObjectsMutex(); every change that
// can end a wait is followed by base::ClockNotify().

#include <memory>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/named.h"

namespace win32::detail {

class EventObject final : public Object {
  public:
    EventObject(bool manualReset, bool signaled)
        : Object(Kind::Event), manual_(manualReset), signaled_(signaled) {}
    bool Waitable() const override { return true; }
    bool Signaled(DWORD) override { return signaled_; }
    bool Acquire(DWORD) override;
    void Set(bool signaled) { signaled_ = signaled; }

    std::unique_ptr<RuntimeFile> file;

  private:
    bool manual_;
    bool signaled_;
};

class MutexObject final : public Object, public std::enable_shared_from_this<MutexObject> {
  public:
    explicit MutexObject(std::unique_ptr<RuntimeFile> runtimeFile)
        : Object(Kind::Mutex), file_(std::move(runtimeFile)) {}
    bool Waitable() const override { return true; }
    bool Signaled(DWORD threadId) override;
    bool Acquire(DWORD threadId) override;
    base::Duration PollInterval() const override;
    // False when the thread does not own it.
    bool Release(DWORD threadId);
    // The owner ended without releasing it.
    void Abandon(DWORD threadId);
    DWORD owner() const { return owner_; }

  private:
    std::unique_ptr<RuntimeFile> file_;
    DWORD owner_ = 0;
    int count_ = 0;
    bool abandoned_ = false;
    bool fileLocked_ = false;
};

class SemaphoreObject final : public Object {
  public:
    SemaphoreObject(LONG count, LONG maximum) : Object(Kind::Semaphore), count_(count), maximum_(maximum) {}
    bool Waitable() const override { return true; }
    bool Signaled(DWORD) override { return count_ > 0; }
    bool Acquire(DWORD) override {
        --count_;
        return false;
    }
    // False when the count would pass the maximum.
    bool Release(LONG n, LONG* previous);

    std::unique_ptr<RuntimeFile> file;

  private:
    LONG count_;
    LONG maximum_;
};

// Releases, as abandoned, the mutexes a thread still owns when it ends.
void AbandonMutexesOfCurrentThread();

// Shared by the typed Create/Open calls: null name, or the named path with ERROR_ALREADY_EXISTS.
HANDLE CreateNamedOrLocal(
    const char* name, Kind kind,
    const std::function<std::shared_ptr<Object>(std::unique_ptr<RuntimeFile>, bool)>& make);
HANDLE OpenNamed(const char* name, Kind kind,
                 const std::function<std::shared_ptr<Object>(std::unique_ptr<RuntimeFile>, bool)>& make);

}  // namespace win32::detail
