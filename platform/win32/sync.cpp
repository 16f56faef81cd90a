/*
 * Implements waits, events, mutexes, semaphores and critical sections over one shared lock,
 * ObjectsMutex. A wait tests its objects under that lock, takes what it needs in the same hold,
 * and otherwise sleeps in ClockWait. Calls that make something available change the state under
 * the lock and then call ClockNotify, so that sleepers test again. Named mutexes also lean on a
 * file lock, whose release by another process sends no such notice, so waits on them poll.
 * Signaled must return true before Acquire is called, with the lock held throughout.
 */
#include <algorithm>
#include <string>

#include "platform/win32/sync_objects.h"

namespace win32::detail {

namespace {

// The mutexes this thread has taken, some perhaps released since. When the thread ends, the
// destructor abandons those it still owns. Weak pointers keep the list from holding a closed mutex
// alive.
struct OwnedMutexes {
    std::vector<std::weak_ptr<MutexObject>> list;
    ~OwnedMutexes() { AbandonMutexesOfCurrentThread(); }
};
thread_local OwnedMutexes tOwned;

// How often a wait looks again at a file lock that another process may hold.
constexpr base::Duration kOtherProcessPoll = std::chrono::milliseconds(2);

}  // namespace

// An auto-reset event is cleared by the wait that takes it, so one SetEvent lets one waiter
// through; a manual one stays set. False because an event is never abandoned.
bool EventObject::Acquire(DWORD) {
    if (!manual_) {
        signaled_ = false;
    }
    return false;
}

// More than a test: for a free mutex with a file it tries to take the file lock and keeps it on
// success. Acquire relies on that lock, and fileLocked_ stops a second attempt. An owner_ of 0
// means free, so thread ids must not be 0.
bool MutexObject::Signaled(DWORD threadId) {
    if (owner_ == threadId) {
        return true;
    }
    if (owner_ != 0) {
        return false;
    }
    if (file_ && !fileLocked_) {
        fileLocked_ = file_->TryLockOwner();
        return fileLocked_;
    }
    return true;
}

// Must run on the thread named by threadId, because it updates that thread's list. Returns true
// when the previous owner ended without releasing.
bool MutexObject::Acquire(DWORD threadId) {
    // The owner enters again without waiting and must release once for each entry.
    if (owner_ == threadId) {
        ++count_;
        return false;
    }
    // Release leaves its entry in the list, so old ones are dropped here. This has to come before
    // owner_ is set: a stale entry of this very mutex would otherwise stay and be listed twice.
    std::erase_if(tOwned.list, [&](const std::weak_ptr<MutexObject>& weak) {
        auto mutex = weak.lock();
        return !mutex || mutex->owner_ != threadId;
    });
    owner_ = threadId;
    count_ = 1;
    bool abandoned = abandoned_;
    abandoned_ = false;
    if (file_) {
        // Release clears the flag before it unlocks. Finding it set with the file lock in hand
        // therefore means that the last holder went away without a release.
        abandoned = abandoned || file_->HeldFlag();
        file_->SetHeldFlag(true);
    }
    tOwned.list.push_back(weak_from_this());
    return abandoned;
}

// With an owner in this process, its release notifies the waiters and no polling is needed. With
// none, the file lock may be held elsewhere, so the wait has to look again.
base::Duration MutexObject::PollInterval() const {
    return file_ && owner_ == 0 ? kOtherProcessPoll : base::kForever;
}

bool MutexObject::Release(DWORD threadId) {
    if (owner_ != threadId || count_ == 0) {
        return false;
    }
    if (--count_ == 0) {
        owner_ = 0;
        if (file_) {
            // The flag is cleared while the lock is still held. After the unlock another process
            // could take the file and read the old flag as an abandoned mutex.
            file_->SetHeldFlag(false);
            file_->UnlockOwner();
            fileLocked_ = false;
        }
    }
    return true;
}

// Gives up all levels of ownership at once. The ownership test matters because the thread's list
// can name mutexes it has already released.
void MutexObject::Abandon(DWORD threadId) {
    if (owner_ != threadId) {
        return;
    }
    owner_ = 0;
    count_ = 0;
    abandoned_ = true;
    if (file_) {
        file_->UnlockOwner();  // the held flag stays: other processes see it abandoned too
        fileLocked_ = false;
    }
}

// Runs at thread end through the destructor of tOwned. A thread that took no mutex returns without
// touching the lock.
void AbandonMutexesOfCurrentThread() {
    if (tOwned.list.empty()) {
        return;
    }
    DWORD me = CurrentThreadId();
    {
        std::lock_guard lock(ObjectsMutex());
        for (auto& weak : tOwned.list) {
            if (auto mutex = weak.lock()) {
                mutex->Abandon(me);
            }
        }
        tOwned.list.clear();
    }
    base::ClockNotify();
}

bool SemaphoreObject::Release(LONG n, LONG* previous) {
    // Compared this way because count_ + n could overflow: with a maximum of 0x7FFFFFFF, a count
    // of 1 and n = 0x7FFFFFFF, the test is 1 > 0 and the release is refused. A refusal leaves
    // previous unwritten.
    if (n <= 0 || count_ > maximum_ - n) {
        return false;
    }
    if (previous) {
        *previous = count_;
    }
    count_ += n;
    return true;
}

HANDLE CreateNamedOrLocal(
    const char* name, Kind kind,
    const std::function<std::shared_ptr<Object>(std::unique_ptr<RuntimeFile>, bool)>& make) {
    // Without a name the object gets no file. The last error is set to success so that callers can
    // tell a new object from one that existed.
    if (!name || !*name) {
        auto object = make(nullptr, false);
        HANDLE handle = InsertHandle(std::move(object));
        if (handle) {
            SetLastError(ERROR_SUCCESS);
        }
        return handle;
    }
    NamedResult named = OpenOrCreateNamed(name, kind, true, make);
    if (!named.object) {
        SetLastError(named.error);
        return nullptr;
    }
    HANDLE handle = InsertHandle(std::move(named.object));
    if (handle) {
        // Set after InsertHandle, and only if it gave a handle, so its own failure is not covered
        // up.
        SetLastError(named.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    }
    return handle;
}

// Unlike a create, this needs a name, asks for no new one to be made, and does not report
// ERROR_ALREADY_EXISTS.
HANDLE OpenNamed(const char* name, Kind kind,
                 const std::function<std::shared_ptr<Object>(std::unique_ptr<RuntimeFile>, bool)>& make) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    NamedResult named = OpenOrCreateNamed(name, kind, false, make);
    if (!named.object) {
        SetLastError(named.error);
        return nullptr;
    }
    return InsertHandle(std::move(named.object));
}

namespace {

DWORD WaitObjects(const std::vector<std::shared_ptr<Object>>& objects, bool waitAll, DWORD milliseconds) {
    base::Clock& clock = base::SystemClock();
    // A fixed point in time, so wake-ups that find nothing do not lengthen the wait. With 0
    // milliseconds the objects are tested once before the timeout is returned.
    base::Duration deadline =
        milliseconds == INFINITE ? base::kForever : clock.Now() + std::chrono::milliseconds(milliseconds);
    std::string what;
    for (const auto& object : objects) {
        what += (what.empty() ? "" : waitAll ? " and " : " or ") + object->Describe();
    }
    DWORD me = CurrentThreadId();
    std::unique_lock lock(ObjectsMutex());
    for (;;) {
        if (waitAll) {
            // Nothing is acquired until all are signaled, so a wait that times out has not used up
            // an event or a semaphore count.
            bool all = std::all_of(objects.begin(), objects.end(), [&](auto& o) { return o->Signaled(me); });
            if (all) {
                bool abandoned = false;
                for (auto& object : objects) {
                    // Acquire stands first so that it runs for each object even after one was
                    // abandoned.
                    abandoned = object->Acquire(me) || abandoned;
                }
                return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
            }
        } else {
            // The lowest signaled index wins, and only that object is acquired. An abandoned mutex
            // at index 2 gives WAIT_ABANDONED_0 + 2.
            for (size_t i = 0; i < objects.size(); ++i) {
                if (objects[i]->Signaled(me)) {
                    bool abandoned = objects[i]->Acquire(me);
                    return static_cast<DWORD>((abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i);
                }
            }
        }
        base::Duration now = clock.Now();
        if (now >= deadline) {
            return WAIT_TIMEOUT;
        }
        // Sleeps to the deadline, or for one poll interval if an object asks for it. The lock is
        // held from the tests up to ClockWait, so no change made under it can fall in between.
        base::Duration until = deadline;
        for (const auto& object : objects) {
            base::Duration poll = object->PollInterval();
            if (poll != base::kForever) {
                until = std::min(until, now + poll);
            }
        }
        base::ClockWait(lock, until, what);
    }
}

}  // namespace

}  // namespace win32::detail

using namespace win32::detail;

namespace {

std::shared_ptr<Object> WaitableFromHandle(HANDLE handle) {
    auto object = LookupHandle(handle);
    if (object && !object->Waitable()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

std::string NarrowName(LPCWSTR name) {
    return Narrow(name);
}

}  // namespace

extern "C" {

BOOL CloseHandle(HANDLE object) {
    // These two handles are accepted without a look into the handle table.
    if (object == GetCurrentProcess() || object == GetCurrentThread()) {
        return TRUE;
    }
    return CloseHandleEntry(object) ? TRUE : FALSE;
}

// The new handle refers to the same object, so both share one state. The process arguments are
// ignored. The source is closed last, and object keeps its target alive meanwhile.
BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, LPHANDLE target, DWORD, BOOL, DWORD options) {
    auto object = LookupHandle(source);
    if (!object || !target) {
        if (object) {
            SetLastError(ERROR_INVALID_PARAMETER);
        }
        return FALSE;
    }
    *target = InsertHandle(object);
    if (options & DUPLICATE_CLOSE_SOURCE) {
        CloseHandleEntry(source);
    }
    return *target ? TRUE : FALSE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto object = WaitableFromHandle(handle);
    if (!object) {
        return WAIT_FAILED;
    }
    return WaitObjects({object}, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Holding the objects themselves keeps them alive if a handle is closed during the wait.
    std::vector<std::shared_ptr<Object>> objects;
    for (DWORD i = 0; i < count; ++i) {
        auto object = WaitableFromHandle(handles[i]);
        if (!object) {
            return WAIT_FAILED;
        }
        // Compares objects, not handles, so duplicates of one handle are found as well. Waiting
        // for all would acquire such an object twice on a single signal.
        if (waitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    return WaitObjects(objects, waitAll != FALSE, milliseconds);
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        // Returns at once, without giving up the processor.
        return;
    }
    if (milliseconds == INFINITE) {
        std::mutex never;
        std::unique_lock lock(never);
        // The loop goes back to waiting if something wakes it, so this never returns.
        for (;;) {
            base::ClockWait(lock, base::kForever, "Sleep(INFINITE)");
        }
    }
    base::ClockSleepFor(std::chrono::milliseconds(milliseconds), "Sleep");
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    return CreateNamedOrLocal(name, Kind::Event, [&](std::unique_ptr<RuntimeFile> file, bool) {
        auto event = std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
        event->file = std::move(file);
        return event;
    });
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    std::string narrow = NarrowName(name);
    return CreateEventA(attributes, manualReset, initialState, name ? narrow.c_str() : nullptr);
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
    // Another process's event: its state is not shared, only its name.
    return OpenNamed(name, Kind::Event, [](std::unique_ptr<RuntimeFile> file, bool) {
        auto event = std::make_shared<EventObject>(true, false);
        event->file = std::move(file);
        return event;
    });
}

namespace {
BOOL SetEventState(HANDLE handle, bool signaled) {
    auto event = LookupAs<EventObject>(handle, Kind::Event);
    if (!event) {
        return FALSE;
    }
    {
        std::lock_guard lock(ObjectsMutex());
        event->Set(signaled);
    }
    // Only setting can let a waiter go on; a reset has nobody to wake. The lock is released first,
    // so a woken thread does not run straight into it.
    if (signaled) {
        base::ClockNotify();
    }
    return TRUE;
}
}  // namespace

BOOL SetEvent(HANDLE event) {
    return SetEventState(event, true);
}

BOOL ResetEvent(HANDLE event) {
    return SetEventState(event, false);
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    std::shared_ptr<MutexObject> created;
    HANDLE handle = CreateNamedOrLocal(name, Kind::Mutex, [&](std::unique_ptr<RuntimeFile> file, bool) {
        created = std::make_shared<MutexObject>(std::move(file));
        return created;
    });
    // Kept because the calls below may change the last error, through which callers learn whether
    // the mutex existed.
    DWORD error = GetLastError();
    if (handle && initialOwner) {
        // An existing mutex is not taken by a create that found it.
        auto mutex = LookupAs<MutexObject>(handle, Kind::Mutex);
        if (mutex && (created || error != ERROR_ALREADY_EXISTS)) {
            std::lock_guard lock(ObjectsMutex());
            DWORD me = CurrentThreadId();
            // Signaled comes first because it takes the file lock that Acquire counts on. It does
            // not wait.
            if (mutex->Signaled(me)) {
                mutex->Acquire(me);
            }
        }
    }
    SetLastError(error);
    return handle;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name) {
    std::string narrow = NarrowName(name);
    return CreateMutexA(attributes, initialOwner, name ? narrow.c_str() : nullptr);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
    return OpenNamed(name, Kind::Mutex, [](std::unique_ptr<RuntimeFile> file, bool) {
        return std::make_shared<MutexObject>(std::move(file));
    });
}

BOOL ReleaseMutex(HANDLE handle) {
    auto mutex = LookupAs<MutexObject>(handle, Kind::Mutex);
    if (!mutex) {
        return FALSE;
    }
    {
        std::lock_guard lock(ObjectsMutex());
        // Fails for a thread that is not the owner, including when the mutex is free.
        if (!mutex->Release(CurrentThreadId())) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
    }
    base::ClockNotify();
    return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
    // Checked before the name is touched, so bad counts make no object.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateNamedOrLocal(name, Kind::Semaphore, [&](std::unique_ptr<RuntimeFile> file, bool) {
        auto semaphore = std::make_shared<SemaphoreObject>(initialCount, maximumCount);
        semaphore->file = std::move(file);
        return semaphore;
    });
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                        LPCWSTR name) {
    std::string narrow = NarrowName(name);
    return CreateSemaphoreA(attributes, initialCount, maximumCount, name ? narrow.c_str() : nullptr);
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name) {
    return OpenNamed(name, Kind::Semaphore, [](std::unique_ptr<RuntimeFile> file, bool) {
        // The object starts empty with the largest LONG as maximum, as no counts are given to an
        // open.
        auto semaphore = std::make_shared<SemaphoreObject>(0, 0x7FFFFFFF);
        semaphore->file = std::move(file);
        return semaphore;
    });
}

BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LPLONG previousCount) {
    auto semaphore = LookupAs<SemaphoreObject>(handle, Kind::Semaphore);
    if (!semaphore) {
        return FALSE;
    }
    {
        std::lock_guard lock(ObjectsMutex());
        if (!semaphore->Release(releaseCount, previousCount)) {
            // With a positive count the only reason for a refusal is going over the maximum.
            SetLastError(releaseCount <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
    }
    base::ClockNotify();
    return TRUE;
}

// Critical sections keep owner and depth in the caller's record, guarded by the objects lock.
void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    *section = CRITICAL_SECTION{};
    // -1 means nobody is waiting. Only blocked threads move this count, so two of them bring it to
    // 1, while an owner alone leaves it at -1.
    section->LockCount = -1;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
    InitializeCriticalSection(section);
    // Stored after the initialization, which clears the whole record. EnterCriticalSection does
    // not read it.
    section->SpinCount = spinCount;
    return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    *section = CRITICAL_SECTION{};
}

namespace {
// The thread id in the form of a handle, only for comparing; null is left to mean that the section
// is free.
HANDLE OwnerTag(DWORD threadId) {
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(threadId));
}
}  // namespace

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    HANDLE me = OwnerTag(CurrentThreadId());
    std::unique_lock lock(ObjectsMutex());
    // Tested again after each wake-up, since the notice is not tied to this section and another
    // thread may have entered first. The owner passes at once and only deepens the recursion.
    while (section->OwningThread && section->OwningThread != me) {
        ++section->LockCount;
        base::ClockWait(lock, base::kForever, "critical section");
        --section->LockCount;
    }
    section->OwningThread = me;
    ++section->RecursionCount;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    HANDLE me = OwnerTag(CurrentThreadId());
    std::lock_guard lock(ObjectsMutex());
    if (section->OwningThread && section->OwningThread != me) {
        return FALSE;
    }
    section->OwningThread = me;
    ++section->RecursionCount;
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    bool released = false;
    {
        std::lock_guard lock(ObjectsMutex());
        // A call by a thread that does not own the section changes nothing and reports nothing.
        if (section->OwningThread != OwnerTag(CurrentThreadId()) || section->RecursionCount <= 0) {
            return;
        }
        // The section becomes free, and waiters are notified, only when the outermost entry is
        // left.
        if (--section->RecursionCount == 0) {
            section->OwningThread = nullptr;
            released = true;
        }
    }
    if (released) {
        base::ClockNotify();
    }
}

// Returns the new value, as does the decrement; the exchange functions below return the old one.
LONG InterlockedIncrement(LONG volatile* addend) {
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(LONG volatile* addend) {
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchange(LONG volatile* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value) {
    return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand) {
    LONG expected = comparand;
    // On a mismatch the builtin writes the value it found into expected; on a match expected
    // already equals it. The old value is returned either way: with comparand 5, a 5 is replaced
    // and gives 5, and a 7 stays and gives 7.
    __atomic_compare_exchange_n(destination, &expected, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return expected;
}

}  // extern "C"
