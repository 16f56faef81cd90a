/*
 * Tests handles, waits, threads and shared memory, mostly on a virtual clock, so that a timeout
 * can be checked to the exact millisecond. The fixture owns the system and hands out its clock; a
 * test makes a blocking call and then compares the clock with the time at which the wait had to
 * end. Objects are checked through return codes and the last error, which tells a wrong kind, a
 * missing name and an existing object apart. The final test uses a real clock and a child process
 * that is killed while it holds a mutex.
 */
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/testing/system.h"
#include "platform/win32/tests/child_process.h"
#include "platform/win32/windows.h"

namespace {

using win32::testing::System;
using namespace std::chrono_literals;

class Sync : public ::testing::Test {
  protected:
    // Built with the default clock, which is the virtual one that clock() returns by reference.
    System system_;
    base::VirtualClock& clock() { return *system_.clock(); }
};

TEST_F(Sync, StaleAndWrongKindHandlesAreRefused) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_TRUE(event && mutex);
    // Clears the error first, so that the code checked next must come from the refused call.
    SetLastError(0);
    EXPECT_FALSE(ReleaseSemaphore(event, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(mutex));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    ASSERT_TRUE(CloseHandle(event));
    HANDLE reused = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // takes the freed slot
    // The new event may share the slot but not the handle value. Otherwise the old handle would
    // silently act on the new object.
    EXPECT_NE(reused, event);
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(event));
    // Handle values must fit in 32 bits, even where a pointer is wider.
    EXPECT_LE(reinterpret_cast<std::uintptr_t>(reused), 0xFFFFFFFFu);
    CloseHandle(reused);
    CloseHandle(mutex);
}

TEST_F(Sync, NamedObjectsShareOneNamespaceAcrossKinds) {
    HANDLE first = CreateMutexA(nullptr, FALSE, "Global\\KT_Instance_Checker_Mutex");
    ASSERT_NE(first, nullptr);
    // A successful create also sets the last error, and that is how a caller learns whether the
    // object is new.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateMutexA(nullptr, FALSE, "KT_Instance_Checker_Mutex");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The name exists but belongs to a mutex, so the error is an invalid handle. A name that is
    // not there at all gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "Local\\KT_Instance_Checker_Mutex"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "KT_Instance_Checker_Mutex"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "NoSuchName"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    CloseHandle(first);
    CloseHandle(second);
    // Gone with its last handle: the name is free for another kind.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "KT_Instance_Checker_Mutex");
    EXPECT_NE(event, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(event);
}

TEST_F(Sync, WaitsEndAtExactVirtualDeadlines) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 1500), WAIT_TIMEOUT);
    EXPECT_EQ(clock().Now(), 1500ms);
    HANDLE both[] = {event, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    // Fires at 1500 + 250 = 1750 ms. The wait has to end then, with the index of the second
    // handle, and not run on to its own limit at 2500 ms.
    clock().ScheduleAfter(250ms, [&] { SetEvent(both[1]); });
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 1000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(clock().Now(), 1750ms);
    // Waiting for both fails although the manual-reset event is still set, because the auto-reset
    // one is not. The full 100 ms pass.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 100), WAIT_TIMEOUT);
    EXPECT_EQ(clock().Now(), 1850ms);
    SetEvent(event);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    // Auto-reset taken by the wait-all, manual-reset kept.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(both[1], 0), WAIT_OBJECT_0);
    CloseHandle(both[0]);
    CloseHandle(both[1]);
}

// Enters twice and leaves twice, since the section is free for others only after as many leaves as
// enters. The read and the write lie on either side of a sleep, so only the lock keeps the count
// right. The return value becomes the thread's exit code.
DWORD Increment(LPVOID p) {
    auto* section = static_cast<std::pair<CRITICAL_SECTION*, int*>*>(p);
    for (int i = 0; i < 50; ++i) {
        EnterCriticalSection(section->first);
        EnterCriticalSection(section->first);  // recursive
        int seen = *section->second;
        Sleep(1);  // hands on while holding the lock
        *section->second = seen + 1;
        LeaveCriticalSection(section->first);
        LeaveCriticalSection(section->first);
    }
    return 7;
}

TEST_F(Sync, ThreadsCriticalSectionsAndExitCodes) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    int counter = 0;
    std::pair<CRITICAL_SECTION*, int*> shared{&section, &counter};
    DWORD id = 0;
    // The second thread starts suspended, so the first one runs its 50 rounds of 1 ms alone and
    // ends at exactly 50 ms.
    HANDLE threads[] = {CreateThread(nullptr, 0, Increment, &shared, 0, &id),
                        CreateThread(nullptr, 0, Increment, &shared, CREATE_SUSPENDED, nullptr)};
    EXPECT_NE(id, 0u);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(threads[0], &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(threads[0], INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(clock().Now(), 50ms);
    // Returns the suspend count from before the call; going from 1 to 0 lets the thread run.
    EXPECT_EQ(ResumeThread(threads[1]), 1u);
    // The first thread has already ended, and its handle stays signalled, so it does not hold up a
    // wait for both.
    EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(counter, 100);
    ASSERT_TRUE(GetExitCodeThread(threads[1], &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
    DeleteCriticalSection(&section);
}

// Ends while it still owns the mutex, which is what makes the mutex abandoned.
DWORD TakeAndQuit(LPVOID mutex) {
    return WaitForSingleObject(static_cast<HANDLE>(mutex), INFINITE);
}

// The last error belongs to the thread that made the call, so it is passed out as the exit code.
DWORD ReleaseOthers(LPVOID mutex) {
    if (ReleaseMutex(static_cast<HANDLE>(mutex))) {
        return 0;
    }
    return GetLastError();
}

TEST_F(Sync, MutexIsRecursiveRefusesOthersReleaseAndIsAbandonedByAnEndedOwner) {
    // Created as owned, and the wait below takes it a second time. Two releases therefore succeed
    // and the third is refused.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    HANDLE other = CreateThread(nullptr, 0, ReleaseOthers, mutex, 0, nullptr);
    WaitForSingleObject(other, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(other, &code);
    EXPECT_EQ(code, ERROR_NOT_OWNER);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

    HANDLE owner = CreateThread(nullptr, 0, TakeAndQuit, mutex, 0, nullptr);
    WaitForSingleObject(owner, INFINITE);
    // An abandoned result still gives ownership to the waiter, so the mutex has to be released as
    // usual.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // abandonment is reported once
    ReleaseMutex(mutex);
    for (HANDLE h : {mutex, other, owner}) {
        CloseHandle(h);
    }
}

TEST_F(Sync, SemaphoreCountsAndRefusesPastItsMaximum) {
    // Starts at 1 with a maximum of 2. The first wait takes the count to 0 and the second times
    // out; releasing two fills it up, and one more would make 3.
    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 2, nullptr);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 10), WAIT_TIMEOUT);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    CloseHandle(semaphore);
}

TEST_F(Sync, WaitableTimerRelativeAbsoluteAndPeriodic) {
    HANDLE timer = CreateWaitableTimerA(nullptr, FALSE, "WakeTimer");
    LARGE_INTEGER due;
    // A negative due time is relative and counts units of 100 ns, so 10000 of them make one
    // millisecond.
    due.QuadPart = -20 * 10000LL;  // 20 ms from now
    // First due after 20 ms and then every 30 ms, so the two waits end at 20 and 50. It is an
    // auto-reset timer, so each wait uses up one signal.
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 30, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(clock().Now(), 20ms);
    EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(clock().Now(), 50ms);
    // Without the cancel the timer would fire again at 80 ms, within the 100 ms wait that follows.
    ASSERT_TRUE(CancelWaitableTimer(timer));
    EXPECT_EQ(WaitForSingleObject(timer, 100), WAIT_TIMEOUT);

    // Absolute: a UTC FILETIME one second after the clock's wall time now.
    std::int64_t unix100ns = clock().WallNanoseconds() / 100 + 10'000'000;
    // Moves the count from the Unix epoch of 1970 to the FILETIME epoch of 1601. A positive value
    // makes the due time absolute.
    due.QuadPart = unix100ns + 116444736000000000LL;
    base::Duration start = clock().Now();
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, TRUE));
    EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(clock().Now() - start, 1s);
    CloseHandle(timer);
}

TEST_F(Sync, NamedMappingIsSharedZeroedAndGoneAfterItsLastHandle) {
    // An invalid file handle asks for plain shared memory with no file behind it.
    HANDLE first = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4,
                                      "CInstanceChecker_MMF_Oremund_LumiDax");
    ASSERT_NE(first, nullptr);
    auto* view = static_cast<std::uint32_t*>(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 4));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(*view, 0u);
    *view = 0x1234;
    HANDLE second = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "CInstanceChecker_MMF_Oremund_LumiDax");
    ASSERT_NE(second, nullptr);
    // Length 0 maps the whole object. The second view must see the number written through the
    // first, since both show the same memory.
    auto* other = static_cast<std::uint32_t*>(MapViewOfFile(second, FILE_MAP_READ, 0, 0, 0));
    EXPECT_EQ(*other, 0x1234u);
    UnmapViewOfFile(view);
    UnmapViewOfFile(other);
    CloseHandle(first);
    CloseHandle(second);
    // Both views and both handles are gone by now; one left over could keep the object and its
    // name alive.
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "CInstanceChecker_MMF_Oremund_LumiDax"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE again = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4,
                                      "CInstanceChecker_MMF_Oremund_LumiDax");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    view = static_cast<std::uint32_t*>(MapViewOfFile(again, FILE_MAP_ALL_ACCESS, 0, 0, 4));
    // Zero again, so this is new memory and not the old object with 0x1234 still in it.
    EXPECT_EQ(*view, 0u);
    UnmapViewOfFile(view);
    CloseHandle(again);
}

// Child roles for the tests across processes.
win32::test_support::ChildRole holdMutexRole("hold-mutex", [] {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, "VembaTestHeldMutex");
    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, "VembaTestInstance");
    if (!mutex || !mapping) {
        return 1;
    }
    // Reported only once both objects exist, because the parent opens them by name as soon as it
    // reads this line.
    win32::test_support::Report("held");
    // Never returns, so the mutex can become free only through the death of the process.
    for (;;) {
        Sleep(1000);
    }
});

TEST(SyncAcrossProcesses, KilledChildAbandonsItsMutexAndLeavesNoInstanceBehind) {
    System system(System::ClockKind::Real);
    auto child = win32::test_support::SpawnRole("hold-mutex", system);
    ASSERT_GT(child.pid, 0);
    std::string line;
    ASSERT_TRUE(win32::test_support::ReadLine(child, &line));
    ASSERT_EQ(line, "held");

    HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "VembaTestHeldMutex");
    ASSERT_NE(mutex, nullptr);
    // The timeout shows that the child really owns the mutex, so the abandoned result later has to
    // come from the kill.
    EXPECT_EQ(WaitForSingleObject(mutex, 20), WAIT_TIMEOUT);
    HANDLE instance = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "VembaTestInstance");
    EXPECT_NE(instance, nullptr);
    // The parent must give up its own handle; otherwise the mapping would outlive the child and
    // the last lookup would find it.
    CloseHandle(instance);

    ::kill(child.pid, SIGKILL);
    int status = win32::test_support::Reap(child);
    EXPECT_TRUE(WIFSIGNALED(status));
    // Runs on the real clock, so it allows up to five seconds for the abandonment to be noticed.
    EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "VembaTestInstance"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    CloseHandle(mutex);
}

}  // namespace
