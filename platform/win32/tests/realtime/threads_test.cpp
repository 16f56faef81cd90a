// The Win32 stand-in on real threads (also run under ThreadSanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win32/ext.h"
#include "platform/win32/mmsystem.h"
#include "platform/win32/powrprof.h"
#include "platform/win32/testing/mixers.h"
#include "platform/win32/testing/seams.h"
#include "platform/win32/testing/system.h"
#include "platform/win32/windows.h"

namespace {

using win32::testing::System;

TEST(SyncRealThreads, ManyThreadsShareACriticalSectionAndASemaphore) {
    System system(System::ClockKind::Real);
    // Statics are reachable from a lambda without captures, the form CreateThread needs.
    static CRITICAL_SECTION section;
    static int counter = 0;
    static HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 1000, nullptr);
    InitializeCriticalSection(&section);
    // A static initializer runs once per process, so the counter is set again for each run of the
    // test.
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
    // The semaphore starts at zero and every worker releases it once, so eight waits succeed only
    // if all eight finished their loops.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(WaitForSingleObject(semaphore, 10000), WAIT_OBJECT_0);
    }
    EXPECT_EQ(WaitForMultipleObjects(8, threads, TRUE, 10000), WAIT_OBJECT_0);
    // Eight threads times 2000 steps. An increment lost outside the lock would leave a smaller
    // total.
    EXPECT_EQ(counter, 16000);
    for (HANDLE t : threads) {
        CloseHandle(t);
    }
}

TEST(PowerRealThreads, SuspendEndsAtAnExplicitResumeOrAtTheResumeTimer) {
    System system(System::ClockKind::Real);
    // Resets itself after one wait, so a single suspend notice releases a single press of the
    // button.
    HANDLE asleep = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    auto listener = win32ext::ListenForPower([asleep](WPARAM event, LPARAM) -> LRESULT {
        if (event == PBT_APMSUSPEND) {
            // SetSuspendState blocks the calling thread, so the notice is what tells the other
            // thread that it may resume the machine.
            SetEvent(asleep);
        }
        return TRUE;
    });
    auto presser = [](LPVOID event) -> DWORD {
        if (WaitForSingleObject(static_cast<HANDLE>(event), 10000) != WAIT_OBJECT_0) {
            return 1;
        }
        // The exit code tells the outcomes apart: 0 for a resume, 1 for a suspend that never came,
        // 2 for a resume that was refused.
        return win32ext::ResumeFromSuspend() ? 0 : 2;
    };
    HANDLE button = CreateThread(nullptr, 0, presser, asleep, 0, nullptr);
    ASSERT_TRUE(SetSuspendState(FALSE, FALSE, FALSE));
    EXPECT_EQ(WaitForSingleObject(button, 10000), WAIT_OBJECT_0);
    DWORD code = 5;
    GetExitCodeThread(button, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(win32::testing::Power::Suspends().back().wokenBy, win32::testing::Power::WokenBy::User);

    HANDLE timer = CreateWaitableTimerA(nullptr, TRUE, nullptr);
    LARGE_INTEGER due{};
    // Due times count steps of 100 ns, so 50 ms is 500,000 of them, negative for a time relative
    // to now.
    due.QuadPart = -50 * 10'000;  // 50 ms
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, TRUE));
    // No thread presses the button this time, so only the timer can end the sleep.
    ASSERT_TRUE(SetSuspendState(FALSE, TRUE, FALSE));
    EXPECT_EQ(WaitForSingleObject(timer, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(win32::testing::Power::Suspends().back().wokenBy, win32::testing::Power::WokenBy::Timer);
    for (HANDLE h : {asleep, button, timer}) {
        CloseHandle(h);
    }
}

TEST(ProcessRealThreads, SimulatedProgramsRunBesideEachOther) {
    System system(System::ClockKind::Real);
    static LONG started = 0;
    started = 0;
    system.AddProgram("C:\\Programs\\worker.exe", [](const std::string& line) -> DWORD {
        InterlockedIncrement(&started);
        // Creating an event under an existing name opens that same event, so all programs and the
        // test share one gate.
        HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, "WorkerGate");
        DWORD result = WaitForSingleObject(gate, 10000);
        CloseHandle(gate);
        // On success the exit code is the length of the command line; 1000 stands for a gate that
        // never opened and cannot be mistaken for one of the short lines used here.
        return result == WAIT_OBJECT_0 ? static_cast<DWORD>(line.size()) : 1000;
    });
    // Manual reset matters: one SetEvent has to let four waiters through, where an event that
    // resets itself would release just one.
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, "WorkerGate");
    PROCESS_INFORMATION info[4]{};
    HANDLE processes[4];
    for (int i = 0; i < 4; ++i) {
        // Adds 0 to 3 letters, so the lines are 23, 24, 25 and 26 characters long and each process
        // has its own expected exit code.
        std::string line = "C:\\Programs\\worker.exe " + std::string(static_cast<std::size_t>(i), 'x');
        ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   nullptr, &info[i]));
        processes[i] = info[i].hProcess;
    }
    // Waits for any one of the four; running out of time shows that none got past the closed gate.
    EXPECT_EQ(WaitForMultipleObjects(4, processes, FALSE, 50), WAIT_TIMEOUT);
    SetEvent(gate);
    EXPECT_EQ(WaitForMultipleObjects(4, processes, TRUE, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(started, 4);
    for (int i = 0; i < 4; ++i) {
        DWORD code = 0;
        GetExitCodeProcess(info[i].hProcess, &code);
        EXPECT_EQ(code, std::string("C:\\Programs\\worker.exe ").size() + static_cast<DWORD>(i));
        CloseHandle(info[i].hThread);
        CloseHandle(info[i].hProcess);
    }
    CloseHandle(gate);
}

// Programs move the sound card's controls from several threads while others open and close handles: every
// call succeeds, each change is told once per window handle open at the time, and no notice is lost.
TEST(MixerRealThreads, ChangesFromManyThreadsAreAllToldAndNoneLost) {
    System system(System::ClockKind::Real);
    // Atomic because notices can arise on several threads at once.
    std::atomic<int> heard{0};
    auto listener = win32ext::ListenForMixerNotices([&heard](HWND, UINT message, WPARAM, LPARAM) {
        heard += message == MM_MIXM_CONTROL_CHANGE ? 1 : 0;
        return true;
    });
    HMIXER watcher = nullptr;
    // The one handle opened with a window callback. The others use CALLBACK_NULL, so every notice
    // must belong to this one.
    ASSERT_EQ(mixerOpen(&watcher, 0, 0x1234, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    MIXERCONTROLA volume{};
    MIXERLINECONTROLSA request{};
    request.cbStruct = sizeof request;
    request.dwLineID = 0xFFFF0000;
    // Asking for one control by type fills in the volume record, whose control ID the threads use
    // below.
    request.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    request.cControls = 1;
    request.cbmxctrl = sizeof volume;
    request.pamxctrl = &volume;
    ASSERT_EQ(mixerGetLineControlsA(reinterpret_cast<HMIXEROBJ>(watcher), &request,
                                    MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
              MMSYSERR_NOERROR);

    std::atomic<int> failures{0};
    std::atomic<bool> setting{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            HMIXER h = nullptr;
            // A failed call adds 1 and a good one 0, so a single total covers all threads and is
            // checked once they are done.
            failures += mixerOpen(&h, 0, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR;
            for (DWORD i = 0; i < 400; ++i) {
                // Each thread's values are its own, so every set is a change.
                DWORD values[2] = {(i * 4 + static_cast<DWORD>(t)) % 60000 + 1, i % 5000};
                // Thread 0 sets 1, 5, 9 and so on, thread 1 sets 2, 6, 10. The highest value is
                // 399 * 4 + 3 + 1 = 1600, so the remainder never wraps and no value comes twice.
                MIXERCONTROLDETAILS d{};
                d.cbStruct = sizeof d;
                d.dwControlID = volume.dwControlID;
                d.cChannels = 2;
                // Size of one channel's entry, a DWORD; with two channels the call covers both
                // elements of the array.
                d.cbDetails = 4;
                d.paDetails = values;
                failures += mixerSetControlDetails(reinterpret_cast<HMIXEROBJ>(h), &d,
                                                   MIXER_OBJECTF_HMIXER) != MMSYSERR_NOERROR;
                // Reads into the same array, possibly another thread's values. That does no harm,
                // as the array is built anew on each pass.
                failures += mixerGetControlDetailsA(reinterpret_cast<HMIXEROBJ>(h), &d,
                                                    MIXER_OBJECTF_HMIXER) != MMSYSERR_NOERROR;
            }
            failures += mixerClose(h) != MMSYSERR_NOERROR;
        });
    }
    // Keeps the set of open handles changing while notices are being sent.
    std::thread churn([&] {
        while (setting) {
            HMIXER h = nullptr;
            failures += mixerOpen(&h, 0, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR;
            failures += mixerClose(h) != MMSYSERR_NOERROR;
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    // Cleared only after the setters have finished, so handles come and go during their whole run.
    // The join that follows makes the failure total final.
    setting = false;
    churn.join();
    EXPECT_EQ(failures.load(), 0);
    const auto notices = win32::testing::Mixers::Notices();
    // Compares what the listener heard with what the system recorded, so a notice lost between the
    // two shows up as a difference.
    EXPECT_EQ(heard.load(), static_cast<int>(notices.size()));
    EXPECT_GT(notices.size(), 0u);
    for (const auto& n : notices) {
        EXPECT_TRUE(n.posted);
        EXPECT_EQ(n.mixer, watcher);
    }
    EXPECT_EQ(mixerClose(watcher), MMSYSERR_NOERROR);
    // Reaches zero only if each successful open, in the setters, the churn thread and here, was
    // matched by a close.
    EXPECT_EQ(win32::testing::Mixers::OpenHandles(), 0);
}

}  // namespace
