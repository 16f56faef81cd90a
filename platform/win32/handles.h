#pragma once
// Handle table of the process: 32-bit ids with a generation, so a stale handle is refused instead of
// reaching a newer object in the same slot.

#include <memory>
#include <mutex>
#include <string>

#include "platform/base/clock_threads.h"
#include "platform/win32/windows.h"

namespace win32::detail {

enum class Kind {
    Event,
    Mutex,
    Semaphore,
    Thread,
    Process,
    Timer,
    Mapping,
    Key,
    File,
    Pipe,
    Find,
    Device,
    Token
};

const char* KindName(Kind kind);

class Object {
  public:
    explicit Object(Kind kind) : kind_(kind) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    Kind kind() const { return kind_; }

    // Waitable objects answer these under ObjectsMutex().
    virtual bool Waitable() const { return false; }
    virtual bool Signaled(DWORD /*threadId*/) { return false; }
    // Takes the object for the thread; true when it was abandoned by its previous owner.
    virtual bool Acquire(DWORD /*threadId*/) { return false; }
    // Some states change without a notification (another process): how soon to look again.
    virtual base::Duration PollInterval() const { return base::kForever; }
    virtual std::string Describe() const { return KindName(kind_); }

  private:
    Kind kind_;
};

// Guards the state of every synchronisation object; waits release it while blocked.
std::mutex& ObjectsMutex();

HANDLE InsertHandle(std::shared_ptr<Object> object);
// The object behind a handle, or null with ERROR_INVALID_HANDLE (stale, closed or another kind).
std::shared_ptr<Object> LookupHandle(HANDLE handle);
template <typename T>
std::shared_ptr<T> LookupAs(HANDLE handle, Kind kind) {
    auto object = LookupHandle(handle);
    if (!object || object->kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(object);
}
// Removes the handle; the object goes with its last reference.
bool CloseHandleEntry(HANDLE handle);

DWORD CurrentThreadId();
// Ids for threads made by CreateThread: given out by the creator, taken on by the new thread.
DWORD NewThreadId();
void AdoptThreadId(DWORD id);

}  // namespace win32::detail
