/*
 * Provides Win32 threads on top of the clock threads of the base library. CreateThread puts a
 * shared object behind a handle and starts a detached runner that holds the same object;
 * ResumeThread and GetExitCodeThread reach it through the handle. Its changing state is guarded by
 * ObjectsMutex, and each change is followed by a clock notification so that waiting threads look
 * again.
 */
#include <unistd.h>

#include "platform/win32/process.h"
#include "platform/win32/sync_objects.h"

namespace win32::detail {
namespace {

class ThreadObject final : public Object {
  public:
    explicit ThreadObject(DWORD id, bool suspended) : Object(Kind::Thread), id_(id), suspended_(suspended) {}
    bool Waitable() const override { return true; }
    // Once set, ended_ is never cleared, so a finished thread satisfies every later wait.
    bool Signaled(DWORD) override { return ended_; }
    std::string Describe() const override { return "thread " + std::to_string(id_); }

    DWORD id_;
    bool suspended_;
    bool ended_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
};

}  // namespace
}  // namespace win32::detail

using namespace win32::detail;

extern "C" {

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD id = NewThreadId();
    auto thread = std::make_shared<ThreadObject>(id, (flags & CREATE_SUSPENDED) != 0);
    // The handle comes before the runner, so when none can be had no thread has been started.
    HANDLE handle = InsertHandle(thread);
    if (!handle) {
        return nullptr;
    }
    // A thread belongs to the program that made it (a simulated program's threads carry its context).
    auto context = CurrentProcessContext();
    // The runner keeps its own reference to the object, which therefore outlives a handle closed
    // early.
    base::ClockThread runner("thread " + std::to_string(id), [thread, start, parameter, context] {
        AdoptThreadId(thread->id_);
        SetProcessContext(context);
        {
            std::unique_lock lock(ObjectsMutex());
            // The flag is checked again after each wake-up, since a notification may concern some
            // other object.
            while (thread->suspended_) {
                base::ClockWait(lock, base::kForever, "ResumeThread");
            }
        }
        DWORD code = start(parameter);
        // Done before the thread is marked as ended, so whoever sees it ended finds its mutexes
        // already given up.
        AbandonMutexesOfCurrentThread();
        {
            // Both fields change under one lock, so no reader sees an ended thread with the old
            // exit code.
            std::lock_guard lock(ObjectsMutex());
            thread->exitCode_ = code;
            thread->ended_ = true;
        }
        base::ClockNotify();
    });
    runner.Detach();
    if (threadId) {
        *threadId = id;
    }
    return handle;
}

DWORD ResumeThread(HANDLE handle) {
    auto thread = LookupAs<ThreadObject>(handle, Kind::Thread);
    if (!thread) {
        return static_cast<DWORD>(-1);
    }
    DWORD previous;
    {
        std::lock_guard lock(ObjectsMutex());
        // Suspension is a flag and not a count, so the previous value is 0 or 1.
        previous = thread->suspended_ ? 1 : 0;
        thread->suspended_ = false;
    }
    base::ClockNotify();
    return previous;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
    auto thread = LookupAs<ThreadObject>(handle, Kind::Thread);
    if (!thread || !exitCode) {
        return FALSE;
    }
    std::lock_guard lock(ObjectsMutex());
    *exitCode = thread->exitCode_;
    return TRUE;
}

HANDLE GetCurrentThread() {
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}

DWORD GetCurrentThreadId() {
    return CurrentThreadId();
}

HANDLE GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

DWORD GetCurrentProcessId() {
    // A thread of a simulated program reports that program's id; other threads report the id of
    // the real process.
    if (auto context = CurrentProcessContext()) {
        return context->pid;
    }
    return static_cast<DWORD>(::getpid());
}

BOOL SetThreadPriority(HANDLE, int) {
    return TRUE;
}

int GetThreadPriority(HANDLE) {
    return 0;
}

}  // extern "C"
