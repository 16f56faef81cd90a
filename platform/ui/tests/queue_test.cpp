/*
 * Checks how message queues order, deliver, refuse and drop messages, and how timers and sends
 * behave across threads and programs. A test starts programs on a simulated desktop, then lets
 * them proceed with Pump, RunFor or RunUntil; the test body itself counts as one more program.
 * Both sides share captured locals such as window handles and counters, so a test must let a
 * program run before it uses a handle that program fills in. Where a program has to stay busy, it
 * blocks on an event that the test sets later.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/testing/desktop.h"
#include "platform/ui/tests/test_window.h"
#include "platform/win32/mmsystem.h"
#include "platform/win32/testing/mixers.h"

namespace {

using namespace std::chrono_literals;
using ui::test::Handler;
using ui::test::MakeWindow;
using ui::test::RunMessageLoop;

// GoogleTest builds a new fixture for each test, so each has its own desktop. Now() reads the
// clock the desktop drives, and tests compare it with exact values such as 90 ms.
class Queues : public ::testing::Test {
  protected:
    ui::testing::Desktop desktop_;
    base::Duration Now() { return base::SystemClock().Now(); }
};

TEST_F(Queues, RetrievalOrderIsSentPostedInputQuitPaintTimer) {
    std::vector<UINT> order;
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HWND hwnd = nullptr;
    // Only the sent message is recorded here. A sent message goes straight to the handler and
    // never comes out of PeekMessageA, while the others are recorded by the loop and would be
    // counted twice.
    Handler record = [&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_USER + 2) {
            order.push_back(msg);
        }
        return std::nullopt;
    };
    auto& program = desktop_.StartProgram("app", [&] {
        hwnd = MakeWindow(&record, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        SetTimer(hwnd, 7, 10, nullptr);
        // Nothing is retrieved until the test has queued its messages and the timer has come due,
        // so all six kinds compete in the same loop.
        WaitForSingleObject(go, INFINITE);
        PostQuitMessage(3);
        MSG msg;
        // PeekMessageA delivers waiting sent messages before it returns a posted one, which puts
        // WM_USER + 2 first. Unlike a GetMessageA loop, this one goes on after WM_QUIT and so
        // still sees the paint and the timer.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            order.push_back(msg.message);
            if (msg.message == WM_TIMER) {
                KillTimer(hwnd, 7);
            }
            // The dispatch also lets the window validate itself; WM_PAINT would keep coming back
            // while part of the window is invalid.
            DispatchMessageA(&msg);
        }
        return 0;
    });
    // 20 ms is past the timer's 10 ms, so WM_TIMER is already due when the loop starts.
    ASSERT_TRUE(desktop_.RunFor(20ms));
    ASSERT_TRUE(hwnd);
    // Input, post and send are made in the reverse of the expected order, so the result can't come
    // from order of arrival.
    ASSERT_TRUE(ui::testing::QueueInput(hwnd, WM_KEYDOWN, 'A', 0));
    ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 1, 0, 0));
    // SendMessageA would wait here for a program that is itself waiting for `go`; the notify form
    // returns at once.
    ASSERT_TRUE(SendNotifyMessageA(hwnd, WM_USER + 2, 0, 0));
    SetEvent(go);
    ASSERT_TRUE(desktop_.RunUntil([&] { return program.ended.load(); }, 1s));
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 2, WM_USER + 1, WM_KEYDOWN, WM_QUIT, WM_PAINT, WM_TIMER}));
    CloseHandle(go);
    ASSERT_TRUE(desktop_.QuitAll());
}

// A mixer value changed by another program reaches the window given at open as a posted message.
TEST_F(Queues, MixerControlChangeIsPostedToTheWindowGivenAtOpen) {
    std::vector<std::pair<WPARAM, LPARAM>> heard;
    HWND hwnd = nullptr;
    HMIXER mixer = nullptr;
    Handler record = [&](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg == MM_MIXM_CONTROL_CHANGE) {
            heard.emplace_back(wParam, lParam);
            // The first change ends the program's loop, and with it the wait for program.ended
            // below.
            PostQuitMessage(0);
            return 0;
        }
        return std::nullopt;
    };
    auto& program = desktop_.StartProgram("app", [&] {
        hwnd = MakeWindow(&record);
        if (mixerOpen(&mixer, 0, reinterpret_cast<DWORD_PTR>(hwnd), 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR) {
            return 1;
        }
        const int code = RunMessageLoop();
        mixerClose(mixer);
        return code;
    });
    // The change must come after the open, or there would be no window to tell.
    ASSERT_TRUE(desktop_.RunUntil([&] { return mixer != nullptr; }, 1s));
    using win32::testing::Mixers;
    ASSERT_TRUE(Mixers::SetValues(0, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, std::nullopt,
                                  MIXERCONTROL_CONTROLTYPE_MUTE, {1}));
    ASSERT_TRUE(desktop_.RunUntil([&] { return program.ended.load(); }, 1s));
    ASSERT_EQ(heard.size(), 1u);
    // wParam carries the mixer handle and lParam the control id. The mixer is closed by now, but
    // its handle is only compared as a number.
    EXPECT_EQ(heard[0].first, reinterpret_cast<WPARAM>(mixer));
    ASSERT_EQ(Mixers::Notices().size(), 1u);
    EXPECT_TRUE(Mixers::Notices()[0].posted);
    EXPECT_EQ(static_cast<DWORD>(heard[0].second), Mixers::Notices()[0].controlId);
    ASSERT_TRUE(desktop_.QuitAll());
}

TEST_F(Queues, TimersRestartCoalesceAndStop) {
    std::vector<long> ticks;  // ms of each WM_TIMER of timer 1
    int second = 0;
    HWND hwnd = nullptr;
    Handler onTimer = [&](HWND h, UINT msg, WPARAM id, LPARAM) -> std::optional<LRESULT> {
        if (msg != WM_TIMER) {
            return std::nullopt;
        }
        if (id == 1) {
            ticks.push_back(
                static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Now()).count()));
            if (ticks.size() == 1) {
                Sleep(500);  // a slow handler: the missed ticks become one
            }
        } else if (id == 2 && ++second == 1) {
            KillTimer(h, 2);
        }
        return 0;
    };
    auto& program = desktop_.StartProgram("app", [&] {
        hwnd = MakeWindow(&onTimer);
        SetTimer(hwnd, 1, 100, nullptr);
        SetTimer(hwnd, 2, 1, nullptr);  // at least 10 ms
        return RunMessageLoop();
    });
    // By 50 ms timer 2 has fired and been killed, while timer 1, due at 100 ms, has not fired yet.
    ASSERT_TRUE(desktop_.RunFor(50ms));
    // Setting it again restarts it from now.
    desktop_.StartThread(program, "helper", [&] { EXPECT_EQ(SetTimer(hwnd, 1, 100, nullptr), 1u); });
    ASSERT_TRUE(desktop_.RunFor(950ms));
    // Restarted at 50 ms, timer 1 first fires at 150. Its handler sleeps until 650, and the ticks
    // missed meanwhile arrive as the single one at 650. Then it keeps its 100 ms step: 750, 850,
    // 950. The run stops at 1000, before the next.
    EXPECT_EQ(ticks, (std::vector<long>{150, 650, 750, 850, 950}));
    EXPECT_EQ(second, 1) << "no WM_TIMER after KillTimer";
    // Another program may not set this program's window timers.
    SetLastError(0);
    EXPECT_EQ(SetTimer(hwnd, 3, 100, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(KillTimer(hwnd, 1));
    ASSERT_TRUE(desktop_.QuitAll());
}

TEST_F(Queues, ThreadTimersRunWhileTheirThreadPumps) {
    // The timer callback is a plain function pointer, so its lambda can't capture; a static is
    // reachable without that. It outlives the test and is therefore reset on each run.
    static int fired;
    fired = 0;
    auto& program = desktop_.StartProgram("app", [&] {
        // Without a window the system picks the timer's id, and that returned id is the one to
        // kill.
        UINT_PTR id = SetTimer(nullptr, 0, 30, [](HWND, UINT, UINT_PTR, DWORD) { ++fired; });
        EXPECT_NE(id, 0u);
        MSG msg;
        // `fired` is tested before GetMessageA, so the loop ends right after the third callback
        // instead of waiting for a fourth tick. DispatchMessageA is what calls the callback.
        while (fired < 3 && GetMessageA(&msg, nullptr, 0, 0)) {
            DispatchMessageA(&msg);
        }
        KillTimer(nullptr, id);
        return 0;
    });
    ASSERT_TRUE(desktop_.RunUntil([&] { return program.ended.load(); }, 1s));
    EXPECT_EQ(fired, 3);
    // Three ticks of 30 ms, with no other time spent.
    EXPECT_EQ(Now(), 90ms);
    ASSERT_TRUE(desktop_.QuitAll());
}

TEST_F(Queues, ASenderServesSendsToItsOwnThreadWhileWaiting) {
    // Two programs sending to each other never deadlock: each serves the other's send while it waits.
    HWND a = nullptr;
    HWND b = nullptr;
    LRESULT answer = 0;
    Handler handlerA = [&](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_USER + 10) {
            return static_cast<LRESULT>(wParam * 2);
        }
        return std::nullopt;
    };
    Handler handlerB = [&](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_USER + 20) {
            EXPECT_EQ(uiext::GetMessageSource().kind, uiext::SourceKind::OtherProgram);
            // This send goes back to a thread that is blocked in its own SendMessageA and runs no
            // message loop; it is answered only because that wait serves incoming sends.
            return SendMessageA(a, WM_USER + 10, wParam + 1, 0) + 1;
        }
        return std::nullopt;
    };
    auto& pa = desktop_.StartProgram("a", [&] {
        a = MakeWindow(&handlerA);
        // Program b starts second, so its window doesn't exist yet; sleeping gives it the chance
        // to run.
        while (!b) {
            Sleep(1);
        }
        answer = SendMessageA(b, WM_USER + 20, 20, 0);
        return 0;
    });
    desktop_.StartProgram("b", [&] {
        b = MakeWindow(&handlerB);
        return RunMessageLoop();
    });
    ASSERT_TRUE(desktop_.RunUntil([&] { return pa.ended.load(); }, 1s));
    // b receives 20 and sends 21 to a, a answers 42, and b adds 1.
    EXPECT_EQ(answer, 43);
    ASSERT_TRUE(desktop_.QuitAll());
}

TEST_F(Queues, ASendEndsWithZeroWhenItsTargetGoes) {
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HWND target = nullptr;
    int served = 0;
    Handler count = [&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_USER) {
            ++served;
            // A value that can't be mistaken for the 0 of a send whose target has gone.
            return 99;
        }
        return std::nullopt;
    };
    auto& program = desktop_.StartProgram("busy", [&] {
        target = MakeWindow(&count);
        WaitForSingleObject(release, INFINITE);  // busy: the send waits in its queue
        DestroyWindow(target);
        return 0;
    });
    // Lets the busy program make its window and reach its wait before the sender reads `target`.
    ASSERT_TRUE(desktop_.Pump());
    // Starts at -1 so that a 0 can only have come from SendMessageA.
    LRESULT result = -1;
    auto& sender = desktop_.StartProgram("sender", [&] {
        result = SendMessageA(target, WM_USER, 0, 0);
        return 0;
    });
    ASSERT_TRUE(desktop_.RunFor(10ms));
    EXPECT_FALSE(sender.ended);
    SetEvent(release);
    // The sender must be released by the window's end alone: `served` stays 0, so the waiting
    // message is discarded, not handled late.
    ASSERT_TRUE(desktop_.RunUntil([&] { return sender.ended && program.ended; }, 1s));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(served, 0);
    CloseHandle(release);
    ASSERT_TRUE(desktop_.QuitAll());
}

TEST_F(Queues, ASendEndsWithZeroWhenTheTargetThreadEnds) {
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HWND target = nullptr;
    desktop_.StartProgram("ends", [&] {
        target = MakeWindow(nullptr);
        WaitForSingleObject(release, INFINITE);
        return 0;  // its window is destroyed as the thread ends
    });
    ASSERT_TRUE(desktop_.Pump());
    LRESULT result = -1;
    auto& sender = desktop_.StartProgram("sender", [&] {
        result = SendMessageA(target, WM_USER, 0, 0);
        return 0;
    });
    ASSERT_TRUE(desktop_.RunFor(10ms));
    SetEvent(release);
    ASSERT_TRUE(desktop_.RunUntil([&] { return sender.ended.load(); }, 1s));
    EXPECT_EQ(result, 0);
    CloseHandle(release);
    ASSERT_TRUE(desktop_.QuitAll());
}

TEST_F(Queues, BroadcastReachesEveryTopLevelWindowHiddenOnesTooNeverChildren) {
    std::vector<std::string> reached;
    auto recorder = [&](const std::string& name) {
        // `name` is copied because the parameter is gone once recorder returns; `reached` is
        // shared by all three handlers.
        return Handler([&reached, name](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
            // Registered messages start at 0xC000, which keeps creation and paint messages out of
            // the list.
            if (msg >= 0xC000) {
                reached.push_back(name);
            }
            return std::nullopt;
        });
    };
    Handler visible = recorder("visible"), hidden = recorder("hidden"), child = recorder("child");
    UINT mine = 0;
    UINT theirs = 0;
    desktop_.StartProgram("one", [&] {
        theirs = RegisterWindowMessageA("Morvik IR");
        HWND top = MakeWindow(&visible, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        MakeWindow(&child, WS_CHILD | WS_VISIBLE, top);
        return RunMessageLoop();
    });
    desktop_.StartProgram("two", [&] {
        MakeWindow(&hidden, WS_POPUP);
        return RunMessageLoop();
    });
    ASSERT_TRUE(desktop_.Pump());
    // Differs from the other program's name only in case, yet must give the same number.
    mine = RegisterWindowMessageA("morvik ir");
    EXPECT_EQ(mine, theirs);
    EXPECT_GE(mine, 0xC000u);
    ASSERT_TRUE(PostMessageA(HWND_BROADCAST, mine, 0, 16));
    ASSERT_TRUE(desktop_.Pump());
    // Which window is reached first is not part of the check.
    std::sort(reached.begin(), reached.end());
    EXPECT_EQ(reached, (std::vector<std::string>{"hidden", "visible"}));
    reached.clear();
    // No Pump is needed after this: a broadcast send returns only when its targets have answered.
    SendMessageA(HWND_BROADCAST, mine, 0, 0);
    std::sort(reached.begin(), reached.end());
    EXPECT_EQ(reached, (std::vector<std::string>{"hidden", "visible"}));
    ASSERT_TRUE(desktop_.QuitAll());
}

// Two programs that never pump hold a broadcast send 5 s each, no longer; the one that pumps is still
// reached.
TEST_F(Queues, ABroadcastSendWaitsAtMostFiveSecondsForEachTarget) {
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const UINT number = RegisterWindowMessageA("Vemba broadcast bound");
    int reached = 0;
    Handler count = [&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == number) {
            ++reached;
        }
        return std::nullopt;
    };
    for (const char* name : {"stuck one", "stuck two"}) {
        desktop_.StartProgram(name, [&] {
            MakeWindow(nullptr, WS_POPUP);
            WaitForSingleObject(release, INFINITE);
            return 0;
        });
    }
    desktop_.StartProgram("pumping", [&] {
        MakeWindow(&count, WS_POPUP);
        return RunMessageLoop();
    });
    ASSERT_TRUE(desktop_.Pump());
    const base::Duration before = Now();
    SendMessageA(HWND_BROADCAST, number, 0, 0);
    const base::Duration waited = Now() - before;
    // The two stuck programs cost 5 s each, 10 s together, and the pumping one adds next to
    // nothing.
    EXPECT_GE(waited, 10s);
    EXPECT_LT(waited, 11s);
    EXPECT_EQ(reached, 1);
    // The stuck programs must be let go before QuitAll, and the event closed only after it, when
    // none can still be waiting on it.
    SetEvent(release);
    ASSERT_TRUE(desktop_.QuitAll());
    CloseHandle(release);
}

TEST_F(Queues, PostsBeyondTheQuotaFail) {
    // The window belongs to the test's own thread, which retrieves nothing during the loop, so the
    // posts pile up to the limit of 10000.
    HWND hwnd = MakeWindow(nullptr);
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(PostMessageA(hwnd, WM_USER, i, 0)) << i;
    }
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    MSG msg;
    // Takes the oldest post, the one with wParam 0. That frees one place, so the next post
    // succeeds again.
    ASSERT_TRUE(PeekMessageA(&msg, hwnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_TRUE(PostMessageA(hwnd, WM_USER, 0, 0));
    DestroyWindow(hwnd);
}

// One message posted from another program, and whether it must arrive.
struct CrossCase {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    bool crosses;
};

TEST_F(Queues, OnlyIntegerMessagesCrossBetweenPrograms) {
    // The parameters count as well as the message number: WM_SETTINGCHANGE passes with lParam 0
    // but not with a value there, which would be a pointer into the sender's memory, and
    // WM_SYSCOMMAND passes for SC_CLOSE but not for SC_MOVE.
    const CrossCase cases[] = {
        {WM_CLOSE, 0, 0, true},
        {WM_NULL, 0, 0, true},
        {WM_QUERYENDSESSION, 0, 0, true},
        {WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0, true},
        {WM_SETTINGCHANGE, 0, 0, true},
        {WM_SETTINGCHANGE, 0, 0x1234, false},
        {WM_SYSCOMMAND, SC_CLOSE, 0, true},
        {WM_SYSCOMMAND, SC_RESTORE, 0, true},
        {WM_SYSCOMMAND, SC_MOVE, 0, false},
        {WM_SETTEXT, 0, 0x1234, false},
        {WM_COPYDATA, 0, 0x1234, false},
        {WM_USER + 201, 3, 0, true},
        {0xC123, 1, 2, true},
    };
    std::vector<UINT> got;
    HWND target = nullptr;
    Handler record = [&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // Default handling of a close would destroy the window and leave the later cases without a
        // target.
        if (msg == WM_CLOSE || msg == WM_SYSCOMMAND) {
            got.push_back(msg);
            return 0;  // handled: stays open
        }
        got.push_back(msg);
        return std::nullopt;
    };
    desktop_.StartProgram("target", [&] {
        target = MakeWindow(&record);
        return RunMessageLoop();
    });
    ASSERT_TRUE(desktop_.Pump());
    for (const CrossCase& c : cases) {
        got.clear();
        // Emptying the log and `got` first ties both to this case alone. A refused post must leave
        // exactly one log entry, a delivered one none.
        ui::testing::TakeLog();
        bool posted = PostMessageA(target, c.msg, c.wParam, c.lParam);
        ASSERT_TRUE(desktop_.Pump());
        EXPECT_EQ(posted, c.crosses) << std::hex << c.msg;
        EXPECT_EQ(!got.empty(), c.crosses) << std::hex << c.msg;
        EXPECT_EQ(ui::testing::TakeLog().size(), c.crosses ? 0u : 1u) << std::hex << c.msg;
    }
    ASSERT_TRUE(desktop_.QuitAll());
}

TEST_F(Queues, MessagesLeftForADestroyedWindowReachTheDropHook) {
    std::vector<std::unique_ptr<int>> owned;
    std::vector<MSG> dropped;
    uiext::SetDroppedMessageHook([&](const MSG& m) {
        dropped.push_back(m);
        delete reinterpret_cast<int*>(m.lParam);  // the poster handed over ownership
    });
    HWND hwnd = MakeWindow(nullptr);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(PostMessageA(hwnd, WM_APP + 1, 0, reinterpret_cast<LPARAM>(new int(i))));
    }
    // Has no window, so destroying one must not touch it.
    PostMessageA(nullptr, WM_APP + 2, 0, 0);  // a thread message stays
    DestroyWindow(hwnd);
    // There is no pump in between: the hook has run for each message by the time DestroyWindow
    // returns.
    ASSERT_EQ(dropped.size(), 3u);
    EXPECT_EQ(dropped[0].message, WM_APP + 1u);
    MSG msg;
    // Asks for any message of the thread; getting WM_APP + 2 first shows that the three window
    // messages have left the queue.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_APP + 2u);
    // The hook refers to the local `dropped`, so it must not outlive this test.
    uiext::SetDroppedMessageHook(nullptr);
}

TEST_F(Queues, HandlersKnowWhoSentTheMessage) {
    std::vector<uiext::SourceKind> kinds;
    HWND hwnd = nullptr;
    Handler record = [&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_USER || msg == WM_POWERBROADCAST) {
            kinds.push_back(uiext::GetMessageSource().kind);
            return TRUE;
        }
        return std::nullopt;
    };
    auto& program = desktop_.StartProgram("app", [&] {
        hwnd = MakeWindow(&record);
        // A send to a window of the same thread calls its handler directly, so this works before
        // the loop starts.
        SendMessageA(hwnd, WM_USER, 0, 0);
        return RunMessageLoop();
    });
    ASSERT_TRUE(desktop_.Pump());
    desktop_.StartThread(program, "worker", [&] { SendMessageA(hwnd, WM_USER, 0, 0); });
    ASSERT_TRUE(desktop_.Pump());
    SendMessageA(hwnd, WM_USER, 0, 0);
    uiext::NotifyPower(PBT_APMRESUMEAUTOMATIC);
    using K = uiext::SourceKind;
    // In order: the program's own thread, its worker thread, the test body as another program, and
    // the power notice. The last is already handled when NotifyPower returns.
    EXPECT_EQ(kinds, (std::vector<K>{K::ThisThread, K::ThisProcess, K::OtherProgram, K::System}));
    ASSERT_TRUE(desktop_.QuitAll());
}

}  // namespace
