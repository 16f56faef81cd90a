/*
 * Tests the simulated notification area through Shell_NotifyIconA, with TrayShell playing the
 * shell and showing what it stored. The first tests send records directly and compare the
 * resulting icons and balloons. The restart test runs a small program whose window procedure adds
 * its icon again at each shell announcement and reports to the test through the atomics behind
 * gProgram. That pointer and the registered message number must be set before the program starts,
 * and the pointer must stay valid until it has quit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/ui/shell/testing/tray_shell.h"
#include "platform/ui/testing/desktop.h"

namespace {

using namespace std::chrono_literals;
using ui::testing::TrayShell;

// Lies in the range from WM_APP up, which is left to applications, so it cannot collide with a
// system message.
constexpr UINT kCallback = WM_APP + 10;

// Builds a full-size record with no icon image. The structure starts zeroed and the copy stops one
// byte short, so the tip is terminated however long the text is.
NOTIFYICONDATAA Record(HWND hwnd, UINT id, const char* tip) {
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd;
    data.uID = id;
    data.uFlags = NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = kCallback;
    std::strncpy(data.szTip, tip, sizeof data.szTip - 1);
    return data;
}

class Tray : public ::testing::Test {
  protected:
    HWND MakeWindow() {
        return CreateWindowExA(0, "STATIC", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
    }
    ui::testing::Desktop desktop_;
};

TEST_F(Tray, RecordsAreReadOnlyToTheFormTheirSizeNames) {
    TrayShell shell;
    HWND hwnd = MakeWindow();
    struct Case {
        DWORD size;
        bool accepted;
        std::size_t tipLength;
    };
    const Case cases[] = {
        {NOTIFYICONDATAA_V1_SIZE, true, 63},
        {NOTIFYICONDATAA_V2_SIZE, true, 127},
        {NOTIFYICONDATAA_V1_SIZE + 4, false, 0},
        {0, false, 0},
    };
    UINT id = 1;
    for (const auto& c : cases) {
        NOTIFYICONDATAA data = Record(hwnd, id, "");
        // With no terminator in the field, the length of the stored tip shows exactly where
        // reading stopped.
        std::memset(data.szTip, 'a', sizeof data.szTip);  // no terminator anywhere
        data.cbSize = c.size;
        EXPECT_EQ(Shell_NotifyIconA(NIM_ADD, &data) != FALSE, c.accepted) << "size " << c.size;
        auto icon = shell.Icon(hwnd, id);
        ASSERT_EQ(icon.has_value(), c.accepted) << "size " << c.size;
        if (icon) {
            EXPECT_EQ(icon->tip, std::string(c.tipLength, 'a')) << "size " << c.size;
        }
        // A window and id pair can be added only once, so each size needs an id of its own.
        ++id;
    }
    DestroyWindow(hwnd);
}

TEST_F(Tray, TextsAreCutToTheirFieldsOnACharacterBoundary) {
    TrayShell shell;
    HWND hwnd = MakeWindow();
    NOTIFYICONDATAA data = Record(hwnd, 7, "");
    // Each field ends in a two-byte character that straddles the last byte the field may keep.
    auto fill = [](char* field, std::size_t size) {
        // A field keeps at most size - 1 bytes, which would take in 0xC3 but not 0xA9. The half
        // character must go as well, leaving size - 2: 126 for the tip, 254 for the text and 62
        // for the title.
        std::memset(field, 'x', size);
        field[size - 2] = static_cast<char>(0xC3);
        field[size - 1] = static_cast<char>(0xA9);
    };
    fill(data.szTip, sizeof data.szTip);
    fill(data.szInfo, sizeof data.szInfo);
    fill(data.szInfoTitle, sizeof data.szInfoTitle);
    data.uFlags |= NIF_INFO;
    // Below the shell's minimum on purpose; the balloon is expected to last 10000 ms.
    data.uTimeout = 1000;
    data.dwInfoFlags = NIIF_WARNING;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
    auto icon = shell.Icon(hwnd, 7);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->tip, std::string(126, 'x'));
    auto balloons = shell.Balloons();
    ASSERT_EQ(balloons.size(), 1u);
    ASSERT_TRUE(balloons[0].balloon);
    EXPECT_EQ(balloons[0].balloon->text, std::string(254, 'x'));
    EXPECT_EQ(balloons[0].balloon->title, std::string(62, 'x'));
    EXPECT_EQ(balloons[0].balloon->timeoutMs, 10000u) << "the shell's shortest balloon time";
    EXPECT_EQ(balloons[0].balloon->flags, NIIF_WARNING);

    // A whole character that fits stays.
    std::strcpy(data.szTip, "caf\xC3\xA9");
    // Replaces the earlier flags, so this change names the tip alone and not the balloon fields
    // still filled in the record.
    data.uFlags = NIF_TIP;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &data));
    EXPECT_EQ(shell.Icon(hwnd, 7)->tip, "caf\xC3\xA9");
    DestroyWindow(hwnd);
}

TEST_F(Tray, AddModifyHideAndDeleteFollowTheShellsRules) {
    TrayShell shell;
    HWND hwnd = MakeWindow();
    NOTIFYICONDATAA data = Record(hwnd, 122, "Viewer");
    // An icon is identified by its window and id together, and changing one that was never added
    // fails.
    EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &data)) << "no such icon yet";
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &data)) << "the same window and id twice";

    data.uFlags = NIF_STATE;
    data.dwState = NIS_HIDDEN;
    // The mask says which state bits the call may change, and dwState gives their new values. With
    // the mask kept and dwState set to 0, the later call shows the icon again.
    data.dwStateMask = NIS_HIDDEN;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &data));
    EXPECT_TRUE(shell.Icon(hwnd, 122)->hidden);
    EXPECT_FALSE(shell.ClickTrayIcon(hwnd, 122, WM_LBUTTONUP)) << "a hidden icon cannot be clicked";
    data.dwState = 0;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &data));
    EXPECT_FALSE(shell.Icon(hwnd, 122)->hidden);
    EXPECT_EQ(shell.Icon(hwnd, 122)->tip, "Viewer") << "fields the flags do not name stay";

    // The version shares its storage with uTimeout, so a record carries one or the other.
    data.uVersion = NOTIFYICON_VERSION;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_SETVERSION, &data));
    EXPECT_EQ(shell.Icon(hwnd, 122)->version, NOTIFYICON_VERSION);

    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &data));
    EXPECT_TRUE(shell.Icons().empty());
    DestroyWindow(hwnd);
}

// A program's icon that re-adds itself whenever the shell announces itself, as a tray class does.
struct TrayProgram {
    // Written by the program and its window procedure while the test polls them, hence the
    // atomics.
    std::atomic<HWND> hwnd{nullptr};
    std::atomic<int> addsFailed{0};
    std::atomic<int> announcements{0};
    std::atomic<UINT> clickedId{0};
    std::atomic<UINT> clickedMessage{0};
};
// A window procedure gets no pointer to the test's local object, so it is reached through this
// global.
TrayProgram* gProgram = nullptr;
UINT gTaskbarCreated = 0;

bool AddIcon(HWND hwnd) {
    NOTIFYICONDATAA data = Record(hwnd, 122, "Viewer");
    return Shell_NotifyIconA(NIM_ADD, &data) != FALSE;
}

LRESULT CALLBACK TrayProgramProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The number is assigned at run time by RegisterWindowMessageA, so it is compared here and
    // cannot be a case label.
    if (msg == gTaskbarCreated) {
        // Counted before the icon is added, so a test that sees the icon can rely on the count
        // being up to date.
        ++gProgram->announcements;
        AddIcon(hwnd);
        return 0;
    }
    if (msg == kCallback) {
        // The id is stored before the message because the test waits for clickedMessage to become
        // non-zero and then reads both.
        gProgram->clickedId = static_cast<UINT>(wParam);
        gProgram->clickedMessage = static_cast<UINT>(lParam);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(Tray, APendingIconIsAddedWhenTheShellAppearsAndAgainAfterARestart) {
    // Starts with no shell running, so the program's first attempt to add its icon must fail.
    TrayShell shell(false);
    TrayProgram program;
    gProgram = &program;
    gTaskbarCreated = RegisterWindowMessageA("TaskbarCreated");
    desktop_.StartProgram("viewer", [&] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = TrayProgramProc;
        wc.lpszClassName = "TrayProgram";
        RegisterClassA(&wc);
        HWND hwnd =
            CreateWindowExA(0, "TrayProgram", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        // Published before the first AddIcon call, so a visible handle does not yet mean that the
        // attempt was made. The test therefore pumps once more before it reads addsFailed.
        program.hwnd = hwnd;
        if (!AddIcon(hwnd)) {
            ++program.addsFailed;
        }
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            DispatchMessageA(&msg);
        }
        return 0;
    });
    ASSERT_TRUE(desktop_.RunUntil([&] { return program.hwnd.load() != nullptr; }, 1s));
    ASSERT_TRUE(desktop_.Pump());
    EXPECT_EQ(program.addsFailed.load(), 1) << "no notification area yet";
    EXPECT_TRUE(shell.Icons().empty());

    shell.StartShell();
    ASSERT_TRUE(desktop_.RunUntil([&] { return shell.Icon(program.hwnd, 122).has_value(); }, 1s));
    EXPECT_EQ(program.announcements.load(), 1);

    shell.RestartShell();
    // The restarted shell remembers nothing; the icon returns only when the program handles the
    // second announcement.
    EXPECT_FALSE(shell.Icon(program.hwnd, 122)) << "a new shell starts empty";
    ASSERT_TRUE(desktop_.RunUntil([&] { return shell.Icon(program.hwnd, 122).has_value(); }, 1s));
    EXPECT_EQ(program.announcements.load(), 2);

    // The click reaches the window as kCallback, with the icon's id in wParam and the mouse
    // message in lParam.
    ASSERT_TRUE(shell.ClickTrayIcon(program.hwnd, 122, WM_RBUTTONUP));
    ASSERT_TRUE(desktop_.RunUntil([&] { return program.clickedMessage.load() != 0; }, 1s));
    EXPECT_EQ(program.clickedId.load(), 122u);
    EXPECT_EQ(program.clickedMessage.load(), static_cast<UINT>(WM_RBUTTONUP));
    // The program must end before the pointer is cleared, since its window procedure uses gProgram
    // without checking it.
    desktop_.QuitAll();
    gProgram = nullptr;
}

TEST_F(Tray, TheTaskBarTreeStandsWhileTheShellRuns) {
    TrayShell shell;
    HWND bar = FindWindowA("Shell_TrayWnd", nullptr);
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(IsWindowVisible(bar));
    // The windows are nested: the bar holds the notification area, which holds the clock, so each
    // search starts from the window found before.
    HWND area = FindWindowExA(bar, nullptr, "TrayNotifyWnd", nullptr);
    ASSERT_NE(area, nullptr);
    HWND clock = FindWindowExA(area, nullptr, "TrayClockWClass", nullptr);
    ASSERT_NE(clock, nullptr);
    RECT barRect, areaRect, clockRect;
    GetWindowRect(bar, &barRect);
    GetWindowRect(area, &areaRect);
    GetWindowRect(clock, &clockRect);
    const auto profile = uiext::GetDesktopProfile();
    // The bar is hidden but still has a real position: its bottom edge meets the screen's, and the
    // notification area reaches the right edge.
    EXPECT_EQ(barRect.bottom, profile.height);
    EXPECT_EQ(areaRect.right, profile.width);
    EXPECT_LT(areaRect.left, clockRect.left) << "the icons sit left of the clock";
    EXPECT_EQ(clockRect.bottom, barRect.bottom) << "a horizontal bar";
    shell.StopShell();
    // Stopping the shell removes the bar's window as well, so a program looking for it by class
    // finds nothing.
    EXPECT_EQ(FindWindowA("Shell_TrayWnd", nullptr), nullptr);
    NOTIFYICONDATAA data = Record(nullptr, 1, "");
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &data));
}

}  // namespace
