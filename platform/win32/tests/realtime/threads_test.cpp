// The Win32 stand-in on real threads (also run under ThreadSanitizer).

#include <gtest/gtest.h>

#include "platform/win32/testing/system.h"
#include "platform/win32/windows.h"

namespace {

using win32::testing::System;

TEST(SyncRealThreads, ManyThreadsShareACriticalSectionAndASemaphore) {
    System system(System::ClockKind::Real);
    static CRITICAL_SECTION section;
    static int counter = 0;
    static HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 1000, nullptr);
    InitializeCriticalSection(&section);
    counter = 0;
    auto worker = [](LPVOID) -> DWORD {
        for (int i = 0; i < 2000; ++i) {
            EnterCriticalSection(&section);
            ++counter;
            LeaveCriticalSection(&section);
        }
        ReleaseSemaphore(semaphore, 1, nullptr);
        return 0;
    };
    HANDLE threads[8];
    for (HANDLE& t : threads) {
        t = CreateThread(nullptr, 0, worker, nullptr, 0, nullptr);
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(WaitForSingleObject(semaphore, 10000), WAIT_OBJECT_0);
    }
    EXPECT_EQ(WaitForMultipleObjects(8, threads, TRUE, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(counter, 16000);
    for (HANDLE t : threads) {
        CloseHandle(t);
    }
}

}  // namespace
