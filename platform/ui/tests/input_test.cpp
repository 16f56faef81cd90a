// Input as a user gives it: double clicks for CS_DBLCLKS classes within the time and rectangle, thread
// hooks seeing (and eating) injected keys and clicks, hooks around sent messages, and accelerators.

#include <gtest/gtest.h>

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

HWND MakeDoubleClickWindow(Handler* handler) {
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = HandlerProc;
    wc.lpszClassName = "VembaDoubleClicks";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "VembaDoubleClicks", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 150,
                           nullptr, nullptr, nullptr, handler);
}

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

struct Recorder {
    std::vector<std::string> seen;
    Handler handler = [this](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        std::string name = Name(msg);
        if (!name.empty()) {
            if (msg == WM_KEYDOWN || msg == WM_CHAR || msg == WM_COMMAND) {
                name += " " + std::to_string(LOWORD(wParam));
                if (msg == WM_COMMAND) {
                    name += "/" + std::to_string(HIWORD(wParam));
                }
            }
            seen.push_back(name);
        }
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
    ASSERT_TRUE(desktop.RunFor(10ms));
    struct Step {
        int x;
        int y;
        std::chrono::milliseconds wait;  // before the click
    };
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
            ASSERT_TRUE(desktop.RunFor(s.wait + 1ms));
            ASSERT_TRUE(Input::Click(hwnd, s.x, s.y));
        }
    }
    ASSERT_TRUE(Input::Click(doubles, 25, 22, WM_RBUTTONDOWN));  // another button is another click
    ASSERT_TRUE(desktop.RunFor(10ms));
    EXPECT_EQ(withClass.seen, (std::vector<std::string>{"down", "up", "double", "up", "down", "up", "down",
                                                        "up", "down", "up", "double", "up", "rdown", "rup"}));
    std::vector<std::string> plainClicks;
    for (int i = 0; i < 6; ++i) {
        plainClicks.insert(plainClicks.end(), {"down", "up"});
    }
    EXPECT_EQ(without.seen, plainClicks) << "without CS_DBLCLKS every press is a press";
    ASSERT_TRUE(desktop.QuitAll());
}

struct Hooks {
    static inline std::vector<std::string> log;
    static inline HHOOK keyboard = nullptr;
    static inline HHOOK mouse = nullptr;
    static inline HHOOK getMessage = nullptr;
    static inline HHOOK callRet = nullptr;
    static LRESULT Keyboard(int code, WPARAM wParam, LPARAM lParam) {
        const bool up = (static_cast<DWORD>(lParam) & 0x80000000u) != 0;
        log.push_back("key " + std::to_string(wParam) + (up ? " up" : " down"));
        if (code == HC_ACTION && wParam == 'X') {
            return 1;  // eaten
        }
        return CallNextHookEx(keyboard, code, wParam, lParam);
    }
    static LRESULT Mouse(int code, WPARAM wParam, LPARAM lParam) {
        const auto* info = reinterpret_cast<const MOUSEHOOKSTRUCT*>(lParam);
        log.push_back("mouse " + Name(static_cast<UINT>(wParam)) + (info->hwnd ? "" : " nowhere"));
        return CallNextHookEx(mouse, code, wParam, lParam);
    }
    static LRESULT GetMessage(int code, WPARAM wParam, LPARAM lParam) {
        auto* msg = reinterpret_cast<MSG*>(lParam);
        if (msg->message == WM_APP) {
            msg->wParam = 42;  // hooks may change what the loop gets
        }
        return CallNextHookEx(getMessage, code, wParam, lParam);
    }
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
            PostMessageA(hwnd, WM_APP, 1, 0);
            return 0;
        }
        if (msg == WM_APP + 2) {  // a message sent on the window's own thread
            EXPECT_EQ(SendMessageA(hwnd, WM_APP + 1, 0, 0), 7);
            return 0;
        }
        return r.handler(hwnd, msg, wParam, lParam);
    };
    HWND main = nullptr;
    desktop.StartProgram("viewer", [&] {
        main = ui::test::MakeWindow(&handler, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        SetFocus(main);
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
        EXPECT_FALSE(UnhookWindowsHookEx(Hooks::callRet));
        return code;
    });
    ASSERT_TRUE(desktop.RunFor(10ms));
    PostMessageA(main, WM_APP + 3, 0, 0);
    ASSERT_TRUE(Input::Key(main, 'A'));
    ASSERT_TRUE(Input::Key(main, 'X'));
    ASSERT_TRUE(Input::Click(main, 5, 5));
    ASSERT_TRUE(desktop.RunFor(10ms));
    PostMessageA(main, WM_APP + 2, 0, 0);
    ASSERT_TRUE(desktop.RunFor(10ms));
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
        ACCEL table[] = {{FVIRTKEY | FCONTROL, 'S', 301}, {FVIRTKEY, VK_F5, 302}, {0, 'q', 303}};
        HACCEL accel = CreateAcceleratorTableA(table, 3);
        EXPECT_EQ(CopyAcceleratorTableA(accel, nullptr, 0), 3);
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (!TranslateAcceleratorA(main, accel, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        EXPECT_TRUE(DestroyAcceleratorTable(accel));
        return static_cast<int>(msg.wParam);
    });
    ASSERT_TRUE(desktop.RunFor(10ms));
    ASSERT_TRUE(Input::KeyDown(main, VK_CONTROL));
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

}  // namespace
