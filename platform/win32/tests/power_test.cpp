/*
 * Exercises suspend, resume, power policy and shutdown on a virtual clock, so hours of sleep pass
 * without real waiting. Listeners note the broadcasts they receive as text lines, which lets tests
 * compare the exact order of questions and notices. What ends a sleep, a resume timer or a
 * simulated user, has to be arranged before SetSuspendState is called, because that call returns
 * after the machine has woken. The records kept by Power then tell how each suspend ended.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/ext.h"
#include "platform/win32/powrprof.h"
#include "platform/win32/testing/seams.h"
#include "platform/win32/testing/system.h"

namespace {

using win32::testing::Power;
using win32::testing::System;
using namespace std::chrono_literals;

class PowerTest : public ::testing::Test {
  protected:
    System system_;
    base::VirtualClock& clock() { return *system_.clock(); }

    // Every broadcast as "event" lines; `deny` makes that listener refuse suspend queries.
    win32ext::Subscription Listen(std::vector<std::string>* log, const std::string& name, bool deny = false) {
        // The log is captured by pointer and must outlive the subscription; tests declare it
        // first, so it is destroyed last.
        return win32ext::ListenForPower([log, name, deny](WPARAM event, LPARAM) -> LRESULT {
            log->push_back(name + ":" + std::to_string(event));
            // Refusal applies to the query alone. Other events get TRUE even from a denying
            // listener.
            return deny && event == PBT_APMQUERYSUSPEND ? BROADCAST_QUERY_DENY : TRUE;
        });
    }

    HANDLE ArmResumeTimer(const char* name, base::Duration after, BOOL resume) {
        // Manual reset keeps the timer signalled once due, so a test can look at it after the
        // resume.
        HANDLE timer = CreateWaitableTimerA(nullptr, TRUE, name);
        LARGE_INTEGER due{};
        // A negative due time is relative and counts steps of 100 ns. One hour is
        // 3,600,000,000,000 ns and becomes -36,000,000,000.
        due.QuadPart = -static_cast<LONGLONG>(after.count() / 100);
        EXPECT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, resume));
        return timer;
    }
};

TEST_F(PowerTest, PowerProfileLibraryHasItsSevenCallsAndKeepsThePolicyRecordInTheMachineRoot) {
    char path[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(path, sizeof path), 0u);
    HMODULE library = LoadLibraryA((std::string(path) + "\\powrprof.dll").c_str());
    ASSERT_NE(library, nullptr);
    for (const char* name :
         {"SetSuspendState", "IsPwrSuspendAllowed", "IsPwrHibernateAllowed", "GetActivePwrScheme",
          "SetActivePwrScheme", "ReadGlobalPwrPolicy", "WriteGlobalPwrPolicy"}) {
        EXPECT_NE(GetProcAddress(library, name), nullptr) << name;
    }
    auto read =
        win32ext::ProcAs<BOOLEAN(PGLOBAL_POWER_POLICY)>(GetProcAddress(library, "ReadGlobalPwrPolicy"));
    GLOBAL_POWER_POLICY policy{};
    ASSERT_TRUE(read(&policy));
    EXPECT_TRUE(policy.user.GlobalFlags & EnablePasswordLogon);

    // The password switch as the programs turn it off around a suspend.
    UINT scheme = 99;
    ASSERT_TRUE(GetActivePwrScheme(&scheme));
    EXPECT_EQ(scheme, 0u);
    policy.user.GlobalFlags &= ~EnablePasswordLogon;
    // Clearing the flag changed only the local record; passing it along with the scheme is what
    // stores it, as the fresh read into another record confirms.
    ASSERT_TRUE(SetActivePwrScheme(scheme, &policy, nullptr));
    GLOBAL_POWER_POLICY again{};
    ASSERT_TRUE(ReadGlobalPwrPolicy(&again));
    EXPECT_FALSE(again.user.GlobalFlags & EnablePasswordLogon);

    const char* key =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Controls Folder\\PowerCfg\\GlobalPowerPolicy";
    HKEY stored = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &stored), ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    // With no data buffer the query reports just type and size.
    ASSERT_EQ(RegQueryValueExA(stored, "Policies", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, sizeof(GLOBAL_POWER_POLICY));

    // A record another program stored with the wrong size is refused, not half read.
    BYTE shortRecord[100] = {};
    // Replaces the stored record with 100 bytes, which is why the key was opened with write
    // access.
    RegSetValueExA(stored, "Policies", 0, REG_BINARY, shortRecord, sizeof shortRecord);
    EXPECT_FALSE(ReadGlobalPwrPolicy(&again));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    RegCloseKey(stored);
    // A record with an unexpected revision is refused on writing, and so is a scheme index that
    // does not exist.
    policy.user.Revision = 7;
    EXPECT_FALSE(WriteGlobalPwrPolicy(&policy));
    EXPECT_FALSE(SetActivePwrScheme(9, nullptr, nullptr));
    EXPECT_TRUE(FreeLibrary(library));
}

TEST_F(PowerTest, OneRefusalFailsTheSuspendAndEveryListenerHearsIt) {
    std::vector<std::string> log;
    auto first = Listen(&log, "viewer");
    auto second = Listen(&log, "schedule", /*deny=*/true);
    auto third = Listen(&log, "tool");
    base::Duration before = clock().Now();
    // Clears the last error so that the code checked next must come from the suspend call.
    SetLastError(0);
    EXPECT_FALSE(SetSuspendState(FALSE, FALSE, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
    // The query (0) goes round in order of registration and stops at the refusal, so "tool" is
    // never asked. The failure notice (2) still goes to all three, including the one that heard no
    // query.
    EXPECT_EQ(log, (std::vector<std::string>{"viewer:0", "schedule:0", "viewer:2", "schedule:2", "tool:2"}));
    EXPECT_TRUE(Power::Suspends().empty());
    EXPECT_EQ(clock().Now(), before);

    // A forced suspend asks nobody.
    log.clear();
    Power::ResumeAfter(1min);
    EXPECT_TRUE(SetSuspendState(FALSE, TRUE, FALSE));
    // The first entry is the suspend notice (4) rather than a query (0).
    EXPECT_EQ(log.front(), "viewer:4");
}

TEST_F(PowerTest, SuspendSleepsUntilTheEarliestResumeTimerAndTheClockJumps) {
    std::vector<std::string> log;
    auto listener = Listen(&log, "app");
    HANDLE plain = ArmResumeTimer(nullptr, 1h, FALSE);  // no resume flag: does not wake the machine
    HANDLE wake = ArmResumeTimer("WakeTimer", 2h, TRUE);
    HANDLE later = ArmResumeTimer(nullptr, 3h, TRUE);
    base::Duration start = clock().Now();
    ASSERT_TRUE(SetSuspendState(FALSE, FALSE, FALSE));
    // The timer at one hour lacks the resume flag and the one at three hours is later, so the
    // sleep ends at two hours.
    EXPECT_EQ(clock().Now() - start, 2h);
    EXPECT_EQ(WaitForSingleObject(wake, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(plain, 0), WAIT_OBJECT_0);  // came due while asleep
    EXPECT_EQ(WaitForSingleObject(later, 0), WAIT_TIMEOUT);
    // A wake by timer ends with the automatic resume (18) and has no user resume (7) after it.
    EXPECT_EQ(log, (std::vector<std::string>{"app:0", "app:4", "app:18"}));
    auto suspends = Power::Suspends();
    ASSERT_EQ(suspends.size(), 1u);
    EXPECT_EQ(suspends[0].wokenBy, Power::WokenBy::Timer);

    // The user's button before the timer: the resume is reported as the user's too.
    log.clear();
    // The remaining resume timer is due at three hours and the clock stands at two, so the user at
    // ten minutes comes first.
    Power::ResumeAfter(10min);
    ASSERT_TRUE(SetSuspendState(TRUE, FALSE, FALSE));
    EXPECT_EQ(clock().Now() - start, 2h + 10min);
    EXPECT_EQ(log, (std::vector<std::string>{"app:0", "app:4", "app:18", "app:7"}));

    // Wake events disabled: the armed timer is passed by.
    Power::ResumeAfter(2h);
    // The clock stands at 2h10min and the timer is due at 3h, but the last argument turns wake
    // events off. The user's resume two hours on therefore ends the sleep.
    ASSERT_TRUE(SetSuspendState(FALSE, FALSE, TRUE));
    EXPECT_EQ(Power::Suspends().back().wokenBy, Power::WokenBy::User);
    for (HANDLE h : {plain, wake, later}) {
        CloseHandle(h);
    }
}

// The programs suspend from their own threads: the jump happens there, and a thread that slept through it
// runs again once the machine is awake, late.
TEST_F(PowerTest, SuspendFromAProgramThreadJumpsWhileOthersWait) {
    HANDLE wake = ArmResumeTimer("WakeTimer", 5h, TRUE);
    // Static storage lets the lambda write it without a capture; only a lambda that captures
    // nothing converts to a thread function.
    static base::Duration sleeperWoke{};
    auto sleeper = [](LPVOID) -> DWORD {
        Sleep(60 * 60 * 1000);
        sleeperWoke = base::SystemClock().Now();
        return 0;
    };
    auto suspender = [](LPVOID) -> DWORD {
        // Gives the sleeper time to enter its wait before the machine goes down.
        Sleep(10);
        return SetSuspendState(FALSE, FALSE, FALSE) ? 1 : 0;
    };
    HANDLE threads[] = {CreateThread(nullptr, 0, sleeper, nullptr, 0, nullptr),
                        CreateThread(nullptr, 0, suspender, nullptr, 0, nullptr)};
    EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    DWORD suspended = 0;
    GetExitCodeThread(threads[1], &suspended);
    EXPECT_EQ(suspended, 1u);
    // This is an absolute reading, so it also relies on the virtual clock starting at zero.
    EXPECT_EQ(sleeperWoke, 5h);  // due at one hour, run when the machine woke
    for (HANDLE h : {threads[0], threads[1], wake}) {
        CloseHandle(h);
    }
}

TEST_F(PowerTest, CapabilitiesRefuseWithoutAskingAnyone) {
    std::vector<std::string> log;
    auto listener = Listen(&log, "app");
    Power::SetCapabilities({.suspend = true, .hibernate = false});
    EXPECT_FALSE(IsPwrHibernateAllowed());
    // The first argument asks for hibernation, which is switched off here. The refusal comes
    // before any query, so the log stays empty.
    EXPECT_FALSE(SetSuspendState(TRUE, FALSE, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(log.empty());
}

TEST_F(PowerTest, ShutdownNeedsThePrivilegeAndOnlyNotifies) {
    std::vector<UINT> heard;
    auto listener = win32ext::ListenForSessionEnd([&](UINT flags) { heard.push_back(flags); });
    EXPECT_FALSE(ExitWindowsEx(EWX_POWEROFF, 0));
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES privileges{};
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid));
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
    // AdjustTokenPrivileges can return TRUE without granting everything, so the last error has to
    // be checked too.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_TRUE(ExitWindowsEx(EWX_POWEROFF, 0));
    // One entry only: the earlier call, refused for lack of the privilege, must not have notified
    // anyone.
    EXPECT_EQ(heard, std::vector<UINT>{EWX_POWEROFF});
    EXPECT_EQ(Power::SessionEnds(), std::vector<UINT>{EWX_POWEROFF});
    EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilege", &privileges.Privileges[0].Luid));
    CloseHandle(token);

    // The return value is the previous state, so the first call reports plain ES_CONTINUOUS.
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED),
              ES_CONTINUOUS);
    EXPECT_TRUE(Power::KeepAwake());
    // ES_CONTINUOUS alone drops the requirements set before.
    SetThreadExecutionState(ES_CONTINUOUS);
    EXPECT_FALSE(Power::KeepAwake());
}

}  // namespace
