#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/testing/desktop.h"
#include "platform/ui/tests/test_window.h"

namespace {

using namespace std::chrono_literals;
using ui::test::Handler;
using ui::test::MakeWindow;

class Windows : public ::testing::Test {
  protected:
    ui::testing::Desktop desktop_;
};

TEST_F(Windows, StaleIdsAreRefusedAndSlotsReusedLeastRecentlyFreed) {
    HWND a = MakeWindow(nullptr);
    HWND b = MakeWindow(nullptr);
    ASSERT_TRUE(a && b);
    auto id = [](HWND h) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h)); };
    EXPECT_GE(id(a), 0x10000u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) >> 32, 0u);
    ASSERT_TRUE(DestroyWindow(a));
    ASSERT_TRUE(DestroyWindow(b));
    EXPECT_FALSE(IsWindow(a));
    SetLastError(0);
    EXPECT_FALSE(SetWindowTextA(a, "x"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(PostMessageA(b, WM_USER, 0, 0));
    // Earlier tests may have freed slots before these two; a's slot comes back before b's, never as a.
    std::vector<HWND> made;
    bool sawA = false;
    while (!sawA && made.size() < 1000) {
        HWND c = MakeWindow(nullptr);
        ASSERT_TRUE(c);
        made.push_back(c);
        EXPECT_NE(id(c) & 0xFFFF, id(b) & 0xFFFF) << "b was freed after a";
        sawA = (id(c) & 0xFFFF) == (id(a) & 0xFFFF);
        EXPECT_NE(c, a);
    }
    EXPECT_TRUE(sawA);
    EXPECT_FALSE(IsWindow(a));
    for (HWND c : made) {
        DestroyWindow(c);
    }
}

TEST_F(Windows, DestroyGoesParentFirstAndNcDestroyChildrenFirst) {
    std::vector<std::string> log;
    auto recorder = [&](const std::string& name) {
        return Handler([&log, name](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (msg == WM_DESTROY) {
                log.push_back("destroy " + name);
            } else if (msg == WM_NCDESTROY) {
                log.push_back("ncdestroy " + name);
            }
            return std::nullopt;
        });
    };
    Handler top = recorder("top"), one = recorder("one"), two = recorder("two"), leaf = recorder("leaf");
    HWND hTop = MakeWindow(&top);
    HWND hOne = MakeWindow(&one, WS_CHILD, hTop);
    MakeWindow(&two, WS_CHILD, hTop);
    HWND hLeaf = MakeWindow(&leaf, WS_CHILD, hOne);
    ASSERT_TRUE(hLeaf);
    ASSERT_TRUE(DestroyWindow(hTop));
    EXPECT_EQ(
        log, (std::vector<std::string>{"destroy top", "destroy one", "destroy leaf", "destroy two",
                                       "ncdestroy leaf", "ncdestroy one", "ncdestroy two", "ncdestroy top"}));
    EXPECT_FALSE(IsWindow(hLeaf));
}

struct FrameCase {
    const char* name;
    DWORD style;
    DWORD exStyle;
    BOOL menu;
    RECT expected;  // of a 0,0-100,100 client
};

TEST_F(Windows, AdjustWindowRectFollowsTheClassicMetrics) {
    const FrameCase cases[] = {
        {"overlapped window", WS_OVERLAPPEDWINDOW, 0, FALSE, {-4, -23, 104, 104}},
        {"with a menu", WS_OVERLAPPEDWINDOW, 0, TRUE, {-4, -42, 104, 104}},
        {"dialog frame",
         WS_POPUP | WS_CAPTION | DS_MODALFRAME,
         WS_EX_DLGMODALFRAME,
         FALSE,
         {-3, -22, 103, 103}},
        {"bordered popup", WS_POPUP | WS_BORDER, 0, FALSE, {-1, -1, 101, 101}},
        {"client edge child", WS_CHILD, WS_EX_CLIENTEDGE, TRUE, {-2, -2, 102, 102}},
        {"tool window", WS_POPUP | WS_CAPTION, WS_EX_TOOLWINDOW, FALSE, {-3, -19, 103, 103}},
    };
    DestroyWindow(MakeWindow(nullptr));  // registers the test class
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
    for (const FrameCase& c : cases) {
        RECT r{0, 0, 100, 100};
        ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, c.menu, c.exStyle));
        EXPECT_TRUE(EqualRect(&r, &c.expected))
            << c.name << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        if (!(c.style & WS_CHILD) && !c.menu) {
            HWND hwnd = CreateWindowExA(c.exStyle, "VembaTestWindow", "", c.style, 50, 60, r.right - r.left,
                                        r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
            ASSERT_TRUE(hwnd) << c.name;
            RECT client;
            GetClientRect(hwnd, &client);
            EXPECT_EQ(client.right, 100) << c.name;
            EXPECT_EQ(client.bottom, 100) << c.name;
            POINT origin{0, 0};
            ClientToScreen(hwnd, &origin);
            EXPECT_EQ(origin.x, 50 - c.expected.left) << c.name;
            EXPECT_EQ(origin.y, 60 - c.expected.top) << c.name;
            DestroyWindow(hwnd);
        }
    }
}

TEST_F(Windows, EnumAndFindSeeEveryProgramsTopLevelWindowsOnly) {
    HWND foreign = nullptr;
    HWND foreignChild = nullptr;
    Handler quitOnRequest = [](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_USER + 1) {
            PostQuitMessage(0);
            return 0;
        }
        return std::nullopt;
    };
    auto& other = desktop_.StartProgram("other", [&] {
        foreign = MakeWindow(&quitOnRequest, WS_OVERLAPPEDWINDOW, nullptr, "Schedule Manager");
        foreignChild = MakeWindow(nullptr, WS_CHILD | WS_VISIBLE, foreign, "inner");
        return ui::test::RunMessageLoop();
    });
    ASSERT_TRUE(desktop_.Pump());
    HWND mine = MakeWindow(nullptr, WS_OVERLAPPEDWINDOW, nullptr, "Viewer");
    std::vector<HWND> seen;
    EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen));
    EXPECT_EQ(seen, (std::vector<HWND>{mine, foreign}));
    EXPECT_EQ(FindWindowA("vembatestwindow", "schedule manager"), foreign);
    EXPECT_EQ(FindWindowA(nullptr, "inner"), nullptr);
    EXPECT_EQ(FindWindowExA(foreign, nullptr, nullptr, "inner"), foreignChild);
    char text[8];
    EXPECT_EQ(GetWindowTextA(foreign, text, sizeof text), 7);
    EXPECT_STREQ(text, "Schedul");
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(foreign, &pid), other.mainThread.load());
    EXPECT_EQ(pid, other.processId);
    PostMessageA(foreign, WM_USER + 1, 0, 0);
    ASSERT_TRUE(desktop_.RunUntil([&] { return other.ended.load(); }, 1s));
    EXPECT_FALSE(IsWindow(foreign)) << "a program's windows end with its thread";
    EXPECT_FALSE(IsWindow(foreignChild));
    DestroyWindow(mine);
    ASSERT_TRUE(desktop_.QuitAll());
}

TEST_F(Windows, TextCopiesStopOnACharacterBoundary) {
    HWND hwnd =
        MakeWindow(nullptr, WS_OVERLAPPEDWINDOW, nullptr, "ab\xE6\x97\xA5");  // "ab" + one 3-byte character
    char out[5];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(GetWindowTextA(hwnd, out, 5), 2);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(GetWindowTextLengthA(hwnd), 5);
    DestroyWindow(hwnd);
}

}  // namespace
