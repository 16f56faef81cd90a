// Input as a user gives it: double clicks for CS_DBLCLKS classes within the time and rectangle, thread
// hooks seeing (and eating) injected keys and clicks, hooks around sent messages, and accelerators.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ui/testing/desktop.h"
#include "platform/ui/testing/input.h"
#include "platform/ui/tests/test_window.h"

namespace {

using namespace std::chrono_literals;
using ui::test::Handler;
using ui::test::HandlerProc;
using ui::testing::Input;

// The handler travels as the creation parameter, the last argument, and CS_DBLCLKS in the class
// style is what makes the system turn a second quick press into a double-click message. The caller
// checks the difference against a window made by ui::test::MakeWindow.
HWND MakeDoubleClickWindow(Handler* handler) {
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = HandlerProc;
    wc.lpszClassName = "VembaDoubleClicks";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "VembaDoubleClicks", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 150,
                           nullptr, nullptr, nullptr, handler);
}

// An empty result means the message is not of interest: Recorder drops it. Hooks::Mouse uses the
// same names, so a hook line such as "mouse down" and a window line "down" stand for the same
// message.
std::string Name(UINT msg) {
    switch (msg) {
        case WM_LBUTTONDOWN:
            return "down";
        case WM_LBUTTONUP:
            return "up";
        case WM_LBUTTONDBLCLK:
            return "double";
        case WM_RBUTTONDOWN:
            return "rdown";
        case WM_RBUTTONUP:
            return "rup";
        case WM_RBUTTONDBLCLK:
            return "rdouble";
        case WM_KEYDOWN:
            return "keydown";
        case WM_KEYUP:
            return "keyup";
        case WM_CHAR:
            return "char";
        case WM_COMMAND:
            return "command";
        default:
            return "";
    }
}

// The handler lambda captures this, so a Recorder has to stay where it was built: a copy's handler
// would still write to the seen list of the original. The tests pass the address of handler to
// their windows and keep the Recorder as a local until after QuitAll.
struct Recorder {
    std::vector<std::string> seen;
    Handler handler = [this](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        std::string name = Name(msg);
        if (!name.empty()) {
            // These three carry their argument: a virtual key, a character code or a command id,
            // so pressing A gives "keydown 65" and then "char 97". A release stays a bare "keyup",
            // so expected lists don't tell which key went up.
            if (msg == WM_KEYDOWN || msg == WM_CHAR || msg == WM_COMMAND) {
                name += " " + std::to_string(LOWORD(wParam));
                if (msg == WM_COMMAND) {
                    // The high word tells where a command came from; 1 means an accelerator, so an
                    // accelerator for id 301 is recorded as "command 301/1".
                    name += "/" + std::to_string(HIWORD(wParam));
                }
            }
            seen.push_back(name);
        }
        // Without a value the message counts as unanswered, so recording does not replace its
        // normal handling.
        return std::nullopt;
    };
};

TEST(Input, DoubleClicksOnlyForTheirClassWithinTimeAndRectangle) {
    ui::testing::Desktop desktop;
    Recorder withClass;
    Recorder without;
    HWND doubles = nullptr;
    HWND plain = nullptr;
    desktop.StartProgram("viewer", [&] {
        doubles = MakeDoubleClickWindow(&withClass.handler);
        plain = ui::test::MakeWindow(&without.handler, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        return ui::test::RunMessageLoop();
    });
    // Both handles stay null until the program has run and created its windows, and the click loop
    // below reads them.
    ASSERT_TRUE(desktop.RunFor(10ms));
    struct Step {
        int x;
        int y;
        std::chrono::milliseconds wait;  // before the click
    };
    // The second press uses up the first, so the third counts as a first press although it is as
    // near and as quick. The fifth lies 4 pixels to the right of the fourth and so starts anew;
    // the sixth is 1 pixel from the fifth and completes a double click. A window with CS_DBLCLKS
    // thus gets down, double, down, down, down, double.
    const Step steps[] = {
        {20, 20, 0ms},    // first press
        {21, 21, 100ms},  // second, inside the time and rectangle: a double click
        {21, 21, 100ms},  // a third starts again
        {21, 21, 600ms},  // too late for a double click
        {25, 21, 100ms},  // too far
        {25, 22, 100ms},  // close enough to the one before
    };
    // One window at a time: a press on another window starts a new click.
    for (HWND hwnd : {doubles, plain}) {
        for (const Step& s : steps) {
            // The added millisecond makes the gaps 101 and 601 ms; the first has to lie within the
            // double-click time and the second beyond it.
            ASSERT_TRUE(desktop.RunFor(s.wait + 1ms));
            ASSERT_TRUE(Input::Click(hwnd, s.x, s.y));
        }
    }
    ASSERT_TRUE(Input::Click(doubles, 25, 22, WM_RBUTTONDOWN));  // another button is another click
    ASSERT_TRUE(desktop.RunFor(10ms));
    EXPECT_EQ(withClass.seen, (std::vector<std::string>{"down", "up", "double", "up", "down", "up", "down",
                                                        "up", "down", "up", "double", "up", "rdown", "rup"}));
    std::vector<std::string> plainClicks;
    // The count has to match the number of entries in steps, as each of them yields one press and
    // one release here.
    for (int i = 0; i < 6; ++i) {
        plainClicks.insert(plainClicks.end(), {"down", "up"});
    }
    EXPECT_EQ(without.seen, plainClicks) << "without CS_DBLCLKS every press is a press";
    ASSERT_TRUE(desktop.QuitAll());
}

// Hook procedures are plain function pointers without a context argument, so the log and the
// handles they need are static. The log outlives a test, which is why the test that uses it clears
// it first.
struct Hooks {
    static inline std::vector<std::string> log;
    static inline HHOOK keyboard = nullptr;
    static inline HHOOK mouse = nullptr;
    static inline HHOOK getMessage = nullptr;
    static inline HHOOK callRet = nullptr;
    static LRESULT Keyboard(int code, WPARAM wParam, LPARAM lParam) {
        // Bit 31 of lParam is the transition state: 0 for a key going down, 1 for a release.
        const bool up = (static_cast<DWORD>(lParam) & 0x80000000u) != 0;
        log.push_back("key " + std::to_string(wParam) + (up ? " up" : " down"));
        // Returning nonzero without calling the next hook drops the message. The line was logged
        // before this, so both halves of the X key (88) show up in the log although the window
        // gets neither.
        if (code == HC_ACTION && wParam == 'X') {
            return 1;  // eaten
        }
        return CallNextHookEx(keyboard, code, wParam, lParam);
    }
    // For a mouse hook wParam is the message itself and lParam points to its details. A record
    // without a window would end in "nowhere", which the expected log does not contain.
    static LRESULT Mouse(int code, WPARAM wParam, LPARAM lParam) {
        const auto* info = reinterpret_cast<const MOUSEHOOKSTRUCT*>(lParam);
        log.push_back("mouse " + Name(static_cast<UINT>(wParam)) + (info->hwnd ? "" : " nowhere"));
        return CallNextHookEx(mouse, code, wParam, lParam);
    }
    // Runs when the loop takes a message from the queue, before it is dispatched, and the MSG may
    // be written to. The WM_APP posted with 1 therefore reaches the window with 42.
    static LRESULT GetMessage(int code, WPARAM wParam, LPARAM lParam) {
        auto* msg = reinterpret_cast<MSG*>(lParam);
        if (msg->message == WM_APP) {
            msg->wParam = 42;  // hooks may change what the loop gets
        }
        return CallNextHookEx(getMessage, code, wParam, lParam);
    }
    // Runs after a window procedure has returned from a sent message, so the result is known.
    // Posted messages don't pass through it, and the test on WM_APP + 1 keeps other sent messages
    // out of the log.
    static LRESULT CallRet(int code, WPARAM wParam, LPARAM lParam) {
        const auto* ret = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
        if (ret->message == WM_APP + 1) {
            log.push_back("returned " + std::to_string(ret->lResult));
        }
        return CallNextHookEx(callRet, code, wParam, lParam);
    }
};

TEST(Input, ThreadHooksSeeInjectedInputAndSentMessages) {
    Hooks::log.clear();
    ui::testing::Desktop desktop;
    Recorder r;
    WPARAM appValue = 0;
    // The WM_APP messages are commands from the test and are answered before the recorder sees
    // them; the rest falls through to r.handler.
    Handler handler = [&](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg == WM_APP) {
            appValue = wParam;
            return 0;
        }
        if (msg == WM_APP + 1) {
            return 7;
        }
        if (msg == WM_APP + 3) {  // the program posts a key itself: not input, so no keyboard hook
            PostMessageA(hwnd, WM_KEYDOWN, 'B', 0);
            // Posted with 1 so that a final appValue of 42 proves the message hook changed it on
            // the way.
            PostMessageA(hwnd, WM_APP, 1, 0);
            return 0;
        }
        if (msg == WM_APP + 2) {  // a message sent on the window's own thread
            // Sending to a window of the same thread calls its procedure directly, so the 7 is
            // back before this line ends, and the return hook has logged it by then.
            EXPECT_EQ(SendMessageA(hwnd, WM_APP + 1, 0, 0), 7);
            return 0;
        }
        return r.handler(hwnd, msg, wParam, lParam);
    };
    HWND main = nullptr;
    desktop.StartProgram("viewer", [&] {
        main = ui::test::MakeWindow(&handler, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        // Key input goes to the window with the focus.
        SetFocus(main);
        // The hooks are bound to this thread, so they have to be installed from inside the
        // program, where the current thread is the one that runs the message loop.
        const DWORD thread = GetCurrentThreadId();
        EXPECT_FALSE(SetWindowsHookExA(WH_KEYBOARD, &Hooks::Keyboard, nullptr, 0)) << "no global hooks";
        Hooks::keyboard = SetWindowsHookExA(WH_KEYBOARD, &Hooks::Keyboard, nullptr, thread);
        Hooks::mouse = SetWindowsHookExA(WH_MOUSE, &Hooks::Mouse, nullptr, thread);
        Hooks::getMessage = SetWindowsHookExA(WH_GETMESSAGE, &Hooks::GetMessage, nullptr, thread);
        Hooks::callRet = SetWindowsHookExA(WH_CALLWNDPROCRET, &Hooks::CallRet, nullptr, thread);
        const int code = ui::test::RunMessageLoop();
        UnhookWindowsHookEx(Hooks::keyboard);
        UnhookWindowsHookEx(Hooks::mouse);
        UnhookWindowsHookEx(Hooks::getMessage);
        EXPECT_TRUE(UnhookWindowsHookEx(Hooks::callRet));
        // The handle died with the first removal, so a second one has to fail.
        EXPECT_FALSE(UnhookWindowsHookEx(Hooks::callRet));
        return code;
    });
    ASSERT_TRUE(desktop.RunFor(10ms));
    // The handler posts the B key while A, X and the click are already waiting, yet B is seen
    // first, since the queue hands out posted messages ahead of input. The same rule puts "char
    // 97", which is posted when the A press is translated, before the release of A.
    PostMessageA(main, WM_APP + 3, 0, 0);
    ASSERT_TRUE(Input::Key(main, 'A'));
    ASSERT_TRUE(Input::Key(main, 'X'));
    ASSERT_TRUE(Input::Click(main, 5, 5));
    ASSERT_TRUE(desktop.RunFor(10ms));
    // This waits for a run of its own: posted along with the keys it would be handled before them,
    // and "returned 7" would no longer be the last line of the log.
    PostMessageA(main, WM_APP + 2, 0, 0);
    ASSERT_TRUE(desktop.RunFor(10ms));
    // The B key (66) is missing here because it was posted, while X is present because the hook
    // logs before it eats. In the window's list it is the other way round, and the single "keyup"
    // there belongs to A.
    EXPECT_EQ(Hooks::log, (std::vector<std::string>{"key 65 down", "key 65 up", "key 88 down", "key 88 up",
                                                    "mouse down", "mouse up", "returned 7"}));
    // Posted messages come before input; the eaten key never reaches the window.
    EXPECT_EQ(r.seen, (std::vector<std::string>{"keydown 66", "char 98", "keydown 65", "char 97", "keyup",
                                                "down", "up"}));
    EXPECT_EQ(appValue, 42u);
    ASSERT_TRUE(desktop.QuitAll());
}

TEST(Input, AcceleratorsTurnKeysIntoCommands) {
    ui::testing::Desktop desktop;
    Recorder r;
    HWND main = nullptr;
    desktop.StartProgram("viewer", [&] {
        main = ui::test::MakeWindow(&r.handler, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        SetFocus(main);
        // Entries with FVIRTKEY match the key itself in a key-down message; FCONTROL also asks for
        // the control key. The last entry has no FVIRTKEY, so it matches the character q in
        // WM_CHAR, which is why the test sends it with Chars.
        ACCEL table[] = {{FVIRTKEY | FCONTROL, 'S', 301}, {FVIRTKEY, VK_F5, 302}, {0, 'q', 303}};
        HACCEL accel = CreateAcceleratorTableA(table, 3);
        // With a null buffer the call copies nothing and returns the number of entries.
        EXPECT_EQ(CopyAcceleratorTableA(accel, nullptr, 0), 3);
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            // A nonzero result means the message has already become a WM_COMMAND, so it must be
            // neither translated nor dispatched; otherwise the window would also get the key press
            // and its character. Releases are not matched, so each translated key still yields a
            // "keyup".
            if (!TranslateAcceleratorA(main, accel, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        EXPECT_TRUE(DestroyAcceleratorTable(accel));
        // The loop ends when GetMessageA returns 0 for WM_QUIT, so msg now holds the exit code in
        // wParam.
        return static_cast<int>(msg.wParam);
    });
    ASSERT_TRUE(desktop.RunFor(10ms));
    ASSERT_TRUE(Input::KeyDown(main, VK_CONTROL));
    // Control itself arrives as "keydown 17". S then matches the first entry and gives "command
    // 301/1", and the two following "keyup" lines are S and control.
    ASSERT_TRUE(Input::Key(main, 'S'));
    ASSERT_TRUE(Input::KeyUp(main, VK_CONTROL));
    ASSERT_TRUE(Input::Key(main, 'S'));  // without control: a plain key
    ASSERT_TRUE(Input::Key(main, VK_F5));
    ASSERT_TRUE(Input::Chars(main, "q"));
    ASSERT_TRUE(desktop.RunFor(10ms));
    EXPECT_EQ(r.seen,
              (std::vector<std::string>{"keydown 17", "command 301/1", "keyup", "keyup", "keydown 83",
                                        "char 115", "keyup", "command 302/1", "keyup", "command 303/1"}));
    ASSERT_TRUE(desktop.QuitAll());
}

namespace mouse {

using namespace std::chrono_literals;
using ui::test::Handler;
using ui::testing::Input;

// Every mouse-related message a window gets, with its position or argument.
struct MouseLog {
    // Handlers of several windows write to this one list, so the expected lists check the order
    // across windows as well as within one.
    std::vector<std::string> seen;
    // The returned handler holds its own copies of who and answer but a pointer to this log, so
    // the log must outlive the handler and must not move. The line is recorded before answer runs;
    // whatever answer triggers or pushes itself therefore follows it.
    Handler Recorder(const std::string& who,
                     std::function<std::optional<LRESULT>(UINT, WPARAM, LPARAM)> answer = nullptr) {
        return [this, who, answer](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
            std::string line;
            switch (msg) {
                case WM_MOUSEMOVE:
                case WM_LBUTTONDOWN:
                case WM_LBUTTONUP:
                case WM_MOUSEHOVER: {
                    const char* name = msg == WM_MOUSEMOVE     ? "move"
                                       : msg == WM_LBUTTONDOWN ? "down"
                                       : msg == WM_LBUTTONUP   ? "up"
                                                               : "hover";
                    // The coordinate macros keep the sign and are not limited to the client area,
                    // so a captured drag can report points outside the window.
                    line = std::string(name) + " " + std::to_string(GET_X_LPARAM(lParam)) + "," +
                           std::to_string(GET_Y_LPARAM(lParam));
                    break;
                }
                case WM_MOUSELEAVE:
                    line = "leave";
                    break;
                case WM_CAPTURECHANGED:
                    // lParam is the window that gains the capture; it is null when the capture was
                    // released.
                    line = "capture lost" + std::string(lParam ? " to another" : "");
                    break;
                case WM_MOUSEACTIVATE:
                    line = "mouseactivate";
                    break;
                case WM_SETCURSOR:
                    line = "setcursor";
                    break;
                case WM_ACTIVATE:
                    // Deactivation leaves the line empty, so it is not recorded.
                    line = LOWORD(wParam) == WA_INACTIVE ? "" : "activate";
                    break;
                default:
                    break;
            }
            if (!line.empty()) {
                seen.push_back(who + " " + line);
            }
            return answer ? answer(msg, wParam, lParam) : std::nullopt;
        };
    }
};

TEST(Mouse, CaptureTakesTheMouseOverOtherWindowsUntilReleased) {
    ui::testing::Desktop desktop;
    MouseLog log;
    HWND a = nullptr;
    HWND b = nullptr;
    Handler onA = log.Recorder("A", [&](UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // The first call finds no owner. Handing the capture to B tells A it lost it, and taking
        // it back tells B, so both "lost to another" lines follow "A down 10,10". A ends up as the
        // owner for the drag.
        if (msg == WM_LBUTTONDOWN) {
            EXPECT_EQ(SetCapture(a), nullptr);
            EXPECT_EQ(SetCapture(b), a) << "a window of the same thread may take it over";
            EXPECT_EQ(SetCapture(a), b);
        }
        if (msg == WM_LBUTTONUP) {
            ReleaseCapture();
        }
        return std::nullopt;
    });
    Handler onB = log.Recorder("B");
    desktop.StartProgram("viewer", [&] {
        a = ui::test::MakeWindow(&onA, WS_POPUP | WS_VISIBLE, nullptr, "", {100, 100, 200, 200});
        b = ui::test::MakeWindow(&onB, WS_POPUP | WS_VISIBLE, nullptr, "", {300, 100, 400, 200});
        // B was created last; making A active here keeps activation lines out of the expected list
        // when A is pressed.
        SetActiveWindow(a);
        return ui::test::RunMessageLoop();
    });
    ASSERT_TRUE(desktop.RunFor(10ms));
    // Drops the lines that creating and activating the windows left behind.
    log.seen.clear();
    // The press and the drag are queued before A takes the capture: retrieval routes them.
    ASSERT_TRUE(Input::Press(a, 10, 10));
    // The points are given relative to B, whose left edge is 200 pixels right of A's with the same
    // top. With the capture on A, 5,5 in B is reported as 205,5 in A, and the release at 6,7 as
    // 206,7. Captured input also asks for no cursor, hence no "setcursor" before these two.
    ASSERT_TRUE(Input::Move(b, 5, 5));
    ASSERT_TRUE(Input::Release(b, 6, 7));
    // A gives up the capture while handling the release, so this move goes to the window under the
    // cursor again, in B's own coordinates.
    ASSERT_TRUE(Input::Move(b, 8, 8));
    ASSERT_TRUE(desktop.RunFor(10ms));
    EXPECT_EQ(log.seen, (std::vector<std::string>{"A setcursor", "A down 10,10", "A capture lost to another",
                                                  "B capture lost to another", "A move 205,5", "A up 206,7",
                                                  "A capture lost", "B setcursor", "B move 8,8"}));
    ASSERT_TRUE(desktop.QuitAll());
}

TEST(Mouse, CaptureEndsWithItsWindowAndStaysOnItsThread) {
    ui::testing::Desktop desktop;
    HWND a = nullptr;
    HWND other = nullptr;
    desktop.StartProgram("viewer", [&] {
        other = ui::test::MakeWindow(nullptr, WS_POPUP | WS_VISIBLE);
        return ui::test::RunMessageLoop();
    });
    // The second program uses the other window's handle, so the first one has to have created it
    // by now.
    ASSERT_TRUE(desktop.RunFor(10ms));
    desktop.StartProgram("panel", [&] {
        a = ui::test::MakeWindow(nullptr, WS_POPUP | WS_VISIBLE);
        // A null result alone would be ambiguous, as it also means that nobody held the capture
        // before; the GetCapture call after it settles that nothing was taken.
        EXPECT_EQ(SetCapture(other), nullptr);
        EXPECT_EQ(GetCapture(), nullptr) << "another thread's window cannot take this thread's capture";
        SetCapture(a);
        GUITHREADINFO info{sizeof(GUITHREADINFO)};
        EXPECT_TRUE(GetGUIThreadInfo(GetCurrentThreadId(), &info));
        EXPECT_EQ(info.hwndCapture, a);
        // Destroying the owner has to end the capture, without a ReleaseCapture.
        DestroyWindow(a);
        EXPECT_EQ(GetCapture(), nullptr);
        return 0;
    });
    ASSERT_TRUE(desktop.RunFor(10ms));
    ASSERT_TRUE(desktop.QuitAll());
}

TEST(Mouse, TrackingReportsHoverAfterRestingAndLeaveOnce) {
    ui::testing::Desktop desktop;
    MouseLog log;
    HWND a = nullptr;
    HWND b = nullptr;
    // Makes the request a single one: later moves over A don't renew it, so a leave that was
    // reported twice would show.
    bool track = true;
    Handler onA = log.Recorder("A", [&](UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_MOUSEMOVE && track) {
            track = false;
            // Asks for both reports, with 100 ms of rest needed for the hover.
            TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), TME_LEAVE | TME_HOVER, a, 100};
            EXPECT_TRUE(TrackMouseEvent(&t));
        }
        if (msg == WM_MOUSEHOVER) {
            // A query fills the structure with what is still being tracked instead of starting
            // anything. The hover part is already gone at this point, while the leave part lasts
            // until the cursor goes to B.
            TRACKMOUSEEVENT q{sizeof(TRACKMOUSEEVENT), TME_QUERY, nullptr, 0};
            EXPECT_TRUE(TrackMouseEvent(&q));
            EXPECT_EQ(q.dwFlags, TME_LEAVE) << "the hover report ends hover tracking only";
            EXPECT_EQ(q.hwndTrack, a);
        }
        return std::nullopt;
    });
    Handler onB = log.Recorder("B");
    desktop.StartProgram("viewer", [&] {
        a = ui::test::MakeWindow(&onA, WS_POPUP | WS_VISIBLE, nullptr, "", {100, 100, 200, 200});
        b = ui::test::MakeWindow(&onB, WS_POPUP | WS_VISIBLE, nullptr, "", {300, 100, 400, 200});
        SetActiveWindow(a);
        return ui::test::RunMessageLoop();
    });
    ASSERT_TRUE(desktop.RunFor(10ms));
    log.seen.clear();
    struct Step {
        HWND* where;
        int x;
        int y;
        std::chrono::milliseconds then;
    };
    // Counting from the first move: the move at 60 ms restarts the rest, the one at 120 ms is
    // small enough not to, so the hover comes at 160 ms and carries the latest point, 21,21. The
    // leave follows at 180 ms. The last two moves produce no report because both requests are used
    // up.
    const Step steps[] = {
        {&a, 10, 10, 60ms},  // tracking starts; the cursor rests
        {&a, 20, 20, 60ms},  // moved away: the second of rest starts again, no report at 100 ms
        {&a, 21, 21, 60ms},  // a small move keeps resting: reported 100 ms after the move to 20,20
        {&b, 5, 5, 200ms},   // leaving: one WM_MOUSELEAVE
        {&a, 30, 30, 10ms},  // back: no tracking any more
        {&b, 6, 6, 10ms},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(Input::Move(*s.where, s.x, s.y));
        // The time passes after each move, so the window handles one move before the next is
        // injected and the rest is measured between them.
        ASSERT_TRUE(desktop.RunFor(s.then));
    }
    std::vector<std::string> moves;
    for (const std::string& line : log.seen) {
        // Moves also bring cursor requests, which don't matter to tracking.
        if (line.find("setcursor") == std::string::npos) {
            moves.push_back(line);
        }
    }
    EXPECT_EQ(moves,
              (std::vector<std::string>{"A move 10,10", "A move 20,20", "A move 21,21", "A hover 21,21",
                                        "A leave", "B move 5,5", "A move 30,30", "B move 6,6"}));
    ASSERT_TRUE(desktop.QuitAll());
}

TEST(Mouse, TrackingAWindowTheCursorIsNotOverReportsTheLeaveAtOnce) {
    ui::testing::Desktop desktop;
    MouseLog log;
    HWND a = nullptr;
    Handler onA = log.Recorder("A");
    desktop.StartProgram("viewer", [&] {
        a = ui::test::MakeWindow(&onA, WS_POPUP | WS_VISIBLE);
        // The structure size is checked first: one byte short is refused and starts no tracking.
        TRACKMOUSEEVENT bad{sizeof(TRACKMOUSEEVENT) - 1, TME_LEAVE, a, 0};
        EXPECT_FALSE(TrackMouseEvent(&bad));
        TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), TME_LEAVE, a, 0};
        // The call succeeds even though the cursor is elsewhere; the leave arrives through the
        // message loop. This log is not cleared, so the activation from creating the window comes
        // first in the expected list.
        EXPECT_TRUE(TrackMouseEvent(&t));
        return ui::test::RunMessageLoop();
    });
    ASSERT_TRUE(desktop.RunFor(10ms));
    EXPECT_EQ(log.seen, (std::vector<std::string>{"A activate", "A leave"}));
    ASSERT_TRUE(desktop.QuitAll());
}

TEST(Mouse, AClickAsksTheParentsThenActivatesAndFocuses) {
    ui::testing::Desktop desktop;
    MouseLog log;
    HWND first = nullptr;
    HWND second = nullptr;
    HWND child = nullptr;
    HWND button = nullptr;
    HWND eater = nullptr;
    HCURSOR hand = LoadCursorA(nullptr, IDC_HAND);
    // Switched on by the test between two runs, so the same windows show both the default cursor
    // and one claimed by the parent.
    bool parentSetsCursor = false;
    Handler onFirst = log.Recorder("first");
    // The default handling of WM_SETCURSOR in a child asks the parent first and stops if it
    // answers TRUE. WM_COMMAND is not a message MouseLog records, so the button's click gets its
    // own line here.
    Handler onSecond = log.Recorder("second", [&](UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_SETCURSOR && parentSetsCursor) {
            return TRUE;
        }
        if (msg == WM_COMMAND) {
            log.seen.push_back("second clicked");
        }
        return std::nullopt;
    });
    Handler onChild = log.Recorder("child");
    Handler onEater = log.Recorder("eater", [&](UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // This answer both refuses the activation and discards the press message; the release is
        // not affected.
        return msg == WM_MOUSEACTIVATE ? std::optional<LRESULT>(MA_NOACTIVATEANDEAT) : std::nullopt;
    });
    desktop.StartProgram("viewer", [&] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = ui::test::HandlerProc;
        // The child's default cursor handling takes the cursor from its class, which the first
        // check below relies on.
        wc.hCursor = hand;
        wc.lpszClassName = "VembaHandCursor";
        RegisterClassA(&wc);
        first = ui::test::MakeWindow(&onFirst, WS_POPUP | WS_VISIBLE, nullptr, "", {0, 0, 100, 100});
        second = ui::test::MakeWindow(&onSecond, WS_POPUP | WS_VISIBLE, nullptr, "", {200, 0, 400, 100});
        child = CreateWindowExA(0, "VembaHandCursor", "", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, second,
                                nullptr, nullptr, &onChild);
        // The button uses the system's class and has no handler, so it writes nothing to the log;
        // its clicks show up as WM_COMMAND at its parent.
        button = CreateWindowExA(0, "Button", "OK", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 100, 0, 80, 30,
                                 second, reinterpret_cast<HMENU>(7), nullptr, nullptr);
        eater = ui::test::MakeWindow(&onEater, WS_POPUP | WS_VISIBLE, nullptr, "", {0, 200, 100, 300});
        // Leaves second inactive, so that the first click in its child has something to activate.
        SetActiveWindow(first);
        return ui::test::RunMessageLoop();
    });
    ASSERT_TRUE(desktop.RunFor(10ms));
    log.seen.clear();

    // A press in an inactive window's child: the child is asked, its parent answers, the window activates.
    ASSERT_TRUE(Input::Click(child, 5, 5));
    ASSERT_TRUE(desktop.RunFor(10ms));
    // The activation question is asked once, for the press, while the cursor is asked about for
    // the press and for the release. Each question goes from the child to its parent through the
    // default handling.
    EXPECT_EQ(log.seen,
              (std::vector<std::string>{"child mouseactivate", "second mouseactivate", "second activate",
                                        "child setcursor", "second setcursor", "child down 5,5",
                                        "child setcursor", "second setcursor", "child up 5,5"}));
    EXPECT_EQ(GetForegroundWindow(), second);
    EXPECT_EQ(GetCursor(), hand) << "the class cursor, once no parent set one";

    // A parent that sets the cursor itself stops the default.
    SetCursor(nullptr);
    // The cursor was cleared just before, so if the child's default still ran, the hand would be
    // back at the next check.
    parentSetsCursor = true;
    ASSERT_TRUE(Input::Move(child, 6, 6));
    ASSERT_TRUE(desktop.RunFor(10ms));
    EXPECT_EQ(GetCursor(), nullptr);

    // A pressed button takes the focus; released outside it is no click, released inside it is.
    log.seen.clear();
    ASSERT_TRUE(Input::Press(button, 10, 10));
    // The button is 80 pixels wide, so x = 90 lies outside it. The pressed button still has to get
    // this release in order to let go without a click; the full click after it accounts for the
    // one line counted below.
    ASSERT_TRUE(Input::Release(button, 90, 10));
    ASSERT_TRUE(Input::Click(button, 10, 10));
    ASSERT_TRUE(desktop.RunFor(10ms));
    GUITHREADINFO info{sizeof(GUITHREADINFO)};
    // GetFocus would answer for the calling thread, so the focus is read from the thread that owns
    // the button.
    ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(button, nullptr), &info));
    EXPECT_EQ(info.hwndFocus, button);
    EXPECT_EQ(std::count(log.seen.begin(), log.seen.end(), "second clicked"), 1);

    // A window may refuse the activation and eat the press.
    log.seen.clear();
    ASSERT_TRUE(Input::Click(eater, 5, 5));
    ASSERT_TRUE(desktop.RunFor(10ms));
    // There is no "eater down": the press was eaten after the cursor request. The foreground
    // window stays the same too.
    EXPECT_EQ(log.seen, (std::vector<std::string>{"eater mouseactivate", "eater setcursor", "eater setcursor",
                                                  "eater up 5,5"}));
    EXPECT_EQ(GetForegroundWindow(), second);
    ASSERT_TRUE(desktop.QuitAll());
}

// Frame input: every message a window gets for mouse input over its frame, with hit codes and points,
// and what the thread's mouse hook sees of frame input.
struct FrameLog {
    // Points to the seen list of the running test, so hook lines and window messages fall into one
    // order. While it is null the hook records nothing.
    static inline std::vector<std::string>* hookLog = nullptr;
    static LRESULT Hook(int code, WPARAM wParam, LPARAM lParam) {
        const auto* info = reinterpret_cast<const MOUSEHOOKSTRUCT*>(lParam);
        // Lets through just the frame messages. The client press in the first case also passes the
        // hook but leaves no line.
        if (hookLog && wParam >= WM_NCMOUSEMOVE && wParam <= WM_NCMBUTTONDBLCLK) {
            hookLog->push_back("hook " + std::to_string(info->wHitTestCode));
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    std::vector<std::string> seen;
    std::optional<LRESULT> forcedHit;  // the window's own hit test answers this
    static std::string Point(LPARAM lParam) {
        return std::to_string(GET_X_LPARAM(lParam)) + "," + std::to_string(GET_Y_LPARAM(lParam));
    }
    Handler handler = [this](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        switch (msg) {
            case WM_NCHITTEST: {
                // The default hit test works from the window's real geometry; forcedHit replaces
                // its answer without changing the point.
                const LRESULT hit = forcedHit ? *forcedHit : DefWindowProcA(hwnd, msg, wParam, lParam);
                seen.push_back("hittest " + Point(lParam) + " = " + std::to_string(hit));
                return hit;
            }
            case WM_SETCURSOR:
                // The low word of lParam is the hit code just determined. Returning TRUE ends the
                // cursor handling here.
                seen.push_back("setcursor " + std::to_string(LOWORD(lParam)));
                return TRUE;
            case WM_NCMOUSEMOVE:
            case WM_NCLBUTTONDOWN:
            case WM_NCLBUTTONUP:
            case WM_NCLBUTTONDBLCLK:
            case WM_NCRBUTTONDOWN: {
                const char* name = msg == WM_NCMOUSEMOVE     ? "ncmove"
                                   : msg == WM_NCLBUTTONDOWN ? "ncdown"
                                   : msg == WM_NCLBUTTONUP   ? "ncup"
                                   : msg == WM_NCRBUTTONDOWN ? "ncrdown"
                                                             : "ncdouble";
                seen.push_back(std::string(name) + " " + std::to_string(wParam) + " " + Point(lParam));
                return 0;  // no move loop here
            }
            case WM_MOUSEMOVE:
            case WM_LBUTTONDOWN:
            case WM_LBUTTONUP:
                seen.push_back(std::string(msg == WM_MOUSEMOVE     ? "move "
                                           : msg == WM_LBUTTONDOWN ? "down "
                                                                   : "up ") +
                               Point(lParam));
                return 0;
            case WM_APP:
                // The capture belongs to the thread that sets it, so the test has to ask the
                // window's own thread by a message.
                SetCapture(hwnd);
                return 0;
            default:
                return std::nullopt;
        }
    };
};

TEST(Mouse, InputOverTheFrameBecomesFrameInputAfterTheHitTest) {
    ui::testing::Desktop desktop;
    FrameLog log;
    HWND hwnd = nullptr;
    desktop.StartProgram("viewer", [&] {
        // Frame 4, caption 19: the client area starts at (104, 123) on the screen.
        hwnd = ui::test::MakeWindow(&log.handler, WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, "",
                                    {100, 100, 400, 300});
        SetActiveWindow(hwnd);
        // Set before the hook is installed and cleared after it is removed, so the hook doesn't
        // run with a pointer to a list it shouldn't write to.
        FrameLog::hookLog = &log.seen;
        HHOOK hook = SetWindowsHookExA(WH_MOUSE, &FrameLog::Hook, nullptr, GetCurrentThreadId());
        const int code = ui::test::RunMessageLoop();
        UnhookWindowsHookEx(hook);
        FrameLog::hookLog = nullptr;
        return code;
    });
    ASSERT_TRUE(desktop.RunFor(10ms));
    struct Case {
        const char* name;
        UINT message;
        POINT client;
        std::optional<LRESULT> forcedHit;
        std::vector<std::string> expected;
    };
    // Frame messages carry screen points and client messages client points: 50,-5 becomes 104 +
    // 50, 123 - 5 = 154,118 in the caption (2), while 50,50 is hit-tested at 154,173 (1) but
    // delivered as "down 50,50". For frame input the order is hit test, hook, cursor, message.
    // Codes 10 and 15 are the left and bottom edges.
    const Case cases[] = {
        {"client",
         WM_LBUTTONDOWN,
         {50, 50},
         std::nullopt,
         {"hittest 154,173 = 1", "setcursor 1", "down 50,50"}},
        {"caption",
         WM_LBUTTONDOWN,
         {50, -5},
         std::nullopt,
         {"hittest 154,118 = 2", "hook 2", "setcursor 2", "ncdown 2 154,118"}},
        {"left edge",
         WM_LBUTTONDOWN,
         {-2, 50},
         std::nullopt,
         {"hittest 102,173 = 10", "hook 10", "setcursor 10", "ncdown 10 102,173"}},
        {"bottom edge, moving",
         WM_MOUSEMOVE,
         {50, 175},
         std::nullopt,
         {"hittest 154,298 = 15", "hook 15", "setcursor 15", "ncmove 15 154,298"}},
        {"right button on the caption",
         WM_RBUTTONDOWN,
         {50, -5},
         std::nullopt,
         {"hittest 154,118 = 2", "hook 2", "setcursor 2", "ncrdown 2 154,118"}},
        {"the window's answer counts",
         WM_LBUTTONDOWN,
         {50, 5},
         HTCAPTION,
         {"hittest 154,128 = 2", "hook 2", "setcursor 2", "ncdown 2 154,128"}},
        {"nowhere is frame input too",
         WM_LBUTTONDOWN,
         {50, 5},
         HTNOWHERE,
         {"hittest 154,128 = 0", "hook 0", "setcursor 0", "ncdown 0 154,128"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.seen.clear();
        log.forcedHit = c.forcedHit;
        ASSERT_TRUE(c.message == WM_MOUSEMOVE ? Input::Move(hwnd, c.client.x, c.client.y)
                                              : Input::Press(hwnd, c.client.x, c.client.y, c.message));
        ASSERT_TRUE(desktop.RunFor(600ms));  // never a double click with the next case
        EXPECT_EQ(log.seen, c.expected);
    }
    // The double click below needs the real hit test again, as the last case forced an answer.
    log.forcedHit.reset();

    // Two presses on the caption make a double click although the class has no CS_DBLCLKS.
    log.seen.clear();
    ASSERT_TRUE(Input::Click(hwnd, 50, -5));
    ASSERT_TRUE(Input::Click(hwnd, 50, -5));
    ASSERT_TRUE(desktop.RunFor(10ms));
    std::vector<std::string> presses;
    // Keeps the frame messages alone; hit tests, hook lines and cursor requests come with each of
    // them and would hide the sequence.
    std::copy_if(log.seen.begin(), log.seen.end(), std::back_inserter(presses),
                 [](const std::string& line) { return line.starts_with("nc"); });
    EXPECT_EQ(presses, (std::vector<std::string>{"ncdown 2 154,118", "ncup 2 154,118", "ncdouble 2 154,118",
                                                 "ncup 2 154,118"}));

    // While the window holds the capture, input over its frame stays client input and no hit test is asked.
    log.seen.clear();
    PostMessageA(hwnd, WM_APP, 0, 0);
    // The capture has to be in place before the move is injected, or the move could still be
    // hit-tested as caption.
    ASSERT_TRUE(desktop.RunFor(10ms));
    ASSERT_TRUE(Input::Move(hwnd, 50, -5));
    ASSERT_TRUE(desktop.RunFor(10ms));
    // The same point gave frame input earlier. Now it arrives as a client move with a negative y,
    // without a hit test, hook line or cursor request.
    EXPECT_EQ(log.seen, (std::vector<std::string>{"move 50,-5"}));
    ASSERT_TRUE(desktop.QuitAll());
}

}  // namespace mouse

}  // namespace
