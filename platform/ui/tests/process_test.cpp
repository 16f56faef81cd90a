// Programs in real processes on one desktop.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "platform/ui/desktop_directory.h"
#include "platform/ui/desktop_state.h"
#include "platform/ui/ext.h"
#include "platform/ui/remote.h"
#include "platform/ui/testing/desktop.h"
#include "platform/ui/tests/test_window.h"
#include "platform/win32/tests/child_process.h"

namespace {

using namespace std::chrono_literals;
using ui::test::Handler;
using ui::test::MakeWindow;
using win32::test_support::Child;

// The numbers up to kPinWidth are handled by the peer. The last two come back to the test's
// window: kCalledBack while the test is still waiting inside kCallBack, and kAnnounced in answer
// to the broadcast.
constexpr UINT kDouble = WM_USER + 1;
constexpr UINT kCallBack = WM_USER + 2;
constexpr UINT kHang = WM_USER + 3;
constexpr UINT kWhoSent = WM_USER + 4;
constexpr UINT kPinWidth = WM_USER + 5;
constexpr UINT kCalledBack = WM_USER + 10;
constexpr UINT kAnnounced = WM_USER + 20;

// Start reads this back with %lx. Window ids fit in 32 bits, as the packets carry them, so eight
// digits are enough.
std::string Hex(std::uintptr_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(v));
    return text;
}

// A program with one top-level window captioned by its argument.
win32::test_support::ChildRole peerRole("ui-peer", [] {
    // This runs in the child process, whose reported lines the test reads strictly in order: the
    // window line first, then whatever the handler reports. An extra Report anywhere would shift
    // the later reads.
    if (!uiext::JoinDesktop()) {
        return 2;
    }
    static UINT announce = RegisterWindowMessageA("Morvik IR");
    static int pinnedWidth = 0;
    static Handler handler = [](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        switch (msg) {
            case kDouble:
                return static_cast<LRESULT>(wParam * 2);
            case kCallBack:
                // A send nested inside a send: the caller is blocked on this one and must still
                // answer. With wParam 5 the test returns 105 and this makes it 106.
                return SendMessageA(reinterpret_cast<HWND>(lParam), kCalledBack, wParam, 0) + 1;
            case kHang:
                // Report first: the line tells the test that the message is being handled, so that
                // the kill falls in the middle of the send.
                win32::test_support::Report("hanging");
                for (;;) {
                    ::pause();
                }
            case kWhoSent:
                win32::test_support::Report(std::to_string(uiext::GetMessageSource().processId));
                return 0;
            case kPinWidth:
                pinnedWidth = static_cast<int>(wParam);
                return 0;
            case WM_WINDOWPOSCHANGING:
                // Zero means no pin. Changing cx here, before the move is carried out, is how the
                // owner overrides the width another process asked for; returning nullopt leaves
                // the rest to the default handling.
                if (pinnedWidth) {
                    reinterpret_cast<WINDOWPOS*>(lParam)->cx = pinnedWidth;
                }
                return std::nullopt;
            case WM_WINDOWPOSCHANGED: {
                auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
                win32::test_support::Report("pos " + std::to_string(pos->x) + " " + std::to_string(pos->y) +
                                            " " + std::to_string(pos->cx) + " " + std::to_string(pos->cy));
                return std::nullopt;
            }
            case WM_DESTROY:
                // Ends RunMessageLoop, so closing the window is what lets the process leave the
                // desktop and exit with code 0.
                PostQuitMessage(0);
                return 0;
            default:
                // The number is assigned at run time, so it can't be a case label. The sender's
                // window comes in wParam, and lParam goes back one higher, 7 as 8.
                if (msg == announce) {
                    PostMessageA(reinterpret_cast<HWND>(wParam), kAnnounced, 0, lParam + 1);
                    return 0;
                }
                (void)hwnd;
                return std::nullopt;
        }
    };
    WNDCLASSA wc{};
    wc.lpfnWndProc = ui::test::HandlerProc;
    wc.lpszClassName = "VembaPeer";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(0, "VembaPeer", win32::test_support::RoleArgument().c_str(),
                                WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, &handler);
    win32::test_support::Report(Hex(reinterpret_cast<std::uintptr_t>(hwnd)) + " " + std::to_string(announce));
    int code = ui::test::RunMessageLoop();
    uiext::LeaveDesktop();
    return code;
});

class Processes : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(uiext::JoinDesktop()); }
    // Windows go before the desktop is left, and the directory is removed last, while system_
    // still holds the runtime path.
    void TearDown() override {
        uiext::DestroyThreadWindows();
        uiext::LeaveDesktop();
        ui::detail::DesktopDirectory::Remove(system_.runtimeDir());
    }

    struct Peer {
        Child child;
        HWND hwnd = nullptr;
        UINT announce = 0;
    };
    // Blocks until the peer has reported its window. If no line arrives, id stays 0 and hwnd is
    // null, which the tests check with ASSERT_TRUE before going on.
    Peer Start(const std::string& caption) {
        Peer peer;
        peer.child = win32::test_support::SpawnRole("ui-peer", system_, caption);
        std::string line;
        EXPECT_TRUE(win32::test_support::ReadLine(peer.child, &line));
        unsigned long id = 0;
        std::sscanf(line.c_str(), "%lx %u", &id, &peer.announce);
        peer.hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id));
        return peer;
    }
    // Pumps this thread until `done` or a few seconds have passed.
    bool PumpUntil(const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < end) {
            MSG msg;
            if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageA(&msg);
            } else {
                // Waits at most 20 ms at a time, since done may turn true without a message
                // arriving and the deadline has to be looked at as well.
                ui::detail::WaitForMessage(base::SystemClock().Now() + 20ms);
            }
        }
        return done();
    }

    win32::testing::System system_{win32::testing::System::ClockKind::Real};
};

TEST_F(Processes, RegisteredNumbersPostsAndSendsGoBothWays) {
    LPARAM announced = 0;
    Handler mine = [&](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg == kCalledBack) {
            return static_cast<LRESULT>(wParam + 100);
        }
        if (msg == kAnnounced) {
            announced = lParam;
            return 0;
        }
        return std::nullopt;
    };
    HWND hwnd = MakeWindow(&mine, WS_OVERLAPPEDWINDOW, nullptr, "Viewer");
    Peer peer = Start("Schedule Manager");
    ASSERT_TRUE(peer.hwnd);
    // Same number for another spelling: registered names, like the caption in the search below,
    // match without regard to case.
    EXPECT_EQ(RegisterWindowMessageA("MORVIK IR"), peer.announce);
    EXPECT_TRUE(IsWindow(peer.hwnd));
    EXPECT_EQ(FindWindowA("VembaPeer", "schedule manager"), peer.hwnd);
    char caption[32];
    EXPECT_EQ(GetWindowTextA(peer.hwnd, caption, sizeof caption), 16);
    EXPECT_STREQ(caption, "Schedule Manager");
    DWORD pid = 0;
    GetWindowThreadProcessId(peer.hwnd, &pid);
    EXPECT_EQ(pid, static_cast<DWORD>(peer.child.pid));

    EXPECT_EQ(SendMessageA(peer.hwnd, kDouble, 21, 0), 42);
    // The peer sends back to us while we wait for its answer.
    EXPECT_EQ(SendMessageA(peer.hwnd, kCallBack, 5, reinterpret_cast<LPARAM>(hwnd)), 106);
    ASSERT_TRUE(PostMessageA(HWND_BROADCAST, peer.announce, reinterpret_cast<WPARAM>(hwnd), 7));
    // The peer answers with a post, so announced only changes while this thread pumps; 8 is the 7
    // sent plus one.
    EXPECT_TRUE(PumpUntil([&] { return announced == 8; }));
    SendMessageA(peer.hwnd, kWhoSent, 0, 0);
    std::string line;
    ASSERT_TRUE(win32::test_support::ReadLine(peer.child, &line));
    EXPECT_EQ(line, std::to_string(::getpid())) << "the sender's pid comes from the kernel";
    // Pointers never cross: a text message is refused on this side already.
    EXPECT_EQ(SendMessageA(peer.hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("x")), 0);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(PostMessageA(peer.hwnd, WM_CLOSE, 0, 0));
    int status = win32::test_support::Reap(peer.child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(IsWindow(peer.hwnd));
    DestroyWindow(hwnd);
}

// Moving another program's window goes through that window's WM_WINDOWPOSCHANGING.
TEST_F(Processes, AnotherProgramsWindowMovesThroughItsOwnHandler) {
    Peer peer = Start("Moved");
    ASSERT_TRUE(peer.hwnd);
    ASSERT_TRUE(SetWindowPos(peer.hwnd, nullptr, 30, 40, 200, 150, SWP_NOZORDER | SWP_NOACTIVATE));
    std::string line;
    ASSERT_TRUE(win32::test_support::ReadLine(peer.child, &line));
    EXPECT_EQ(line, "pos 30 40 200 150");
    // Sent and not posted, so the pin is in place before the next SetWindowPos.
    EXPECT_EQ(SendMessageA(peer.hwnd, kPinWidth, 320, 0), 0);
    // Asks for 100 by 100 and, with SWP_NOMOVE, ignores the zeros: the position stays 30 40 while
    // the pin turns the width into 320.
    ASSERT_TRUE(SetWindowPos(peer.hwnd, HWND_TOPMOST, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOACTIVATE));
    ASSERT_TRUE(win32::test_support::ReadLine(peer.child, &line));
    EXPECT_EQ(line, "pos 30 40 320 100") << "the owner's handler pinned the width";
    ASSERT_TRUE(PostMessageA(peer.hwnd, WM_CLOSE, 0, 0));
    win32::test_support::Reap(peer.child);
}

TEST_F(Processes, APeerKilledMidSendEndsTheWaitAndItsIdsGoStale) {
    Peer peer = Start("Doomed");
    ASSERT_TRUE(peer.hwnd);
    // This thread will be blocked in SendMessageA, so a second one has to wait for the peer's line
    // and kill it.
    std::thread killer([&] {
        std::string line;
        if (win32::test_support::ReadLine(peer.child, &line) && line == "hanging") {
            ::kill(peer.child.pid, SIGKILL);
        }
    });
    EXPECT_EQ(SendMessageA(peer.hwnd, kHang, 0, 0), 0);
    killer.join();
    win32::test_support::Reap(peer.child);
    EXPECT_FALSE(IsWindow(peer.hwnd)) << "a dead program's windows leave every lookup at once";
    EXPECT_EQ(FindWindowA("VembaPeer", "Doomed"), nullptr);
    Peer next = Start("Next");
    ASSERT_TRUE(next.hwnd);
    EXPECT_NE(next.hwnd, peer.hwnd);
    // Cleared so that the error checked below can only come from this post.
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(peer.hwnd, WM_USER, 0, 0)) << "a stale id never reaches a new window";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    PostMessageA(next.hwnd, WM_CLOSE, 0, 0);
    win32::test_support::Reap(next.child);
}

TEST_F(Processes, MalformedAndForbiddenPacketsAreDropped) {
    std::vector<UINT> seen;
    Handler record = [&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg != WM_NCCREATE && msg != WM_CREATE && msg != WM_SIZE && msg != WM_NCDESTROY &&
            msg != WM_DESTROY) {
            seen.push_back(msg);
        }
        return std::nullopt;
    };
    HWND hwnd = MakeWindow(&record);
    seen.clear();
    // Clear what window creation left behind, so that the messages and log lines counted below
    // come from the packets.
    ui::testing::TakeLog();
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Datagrams go straight to this process's own socket, past the sending side's checks, so the
    // receiving side has to judge them alone.
    std::string path = (system_.runtimeDir() / ("ui-" + std::to_string(::getpid()) + ".sock")).string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    auto send = [&](const void* data, std::size_t size) {
        ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    };
    // The fixed seed gives the same bytes on each run. Lengths go from 0 to 99.
    std::mt19937 random(12345);
    int sent = 0;
    for (int i = 0; i < 300; ++i) {
        std::vector<unsigned char> bytes(random() % 100);
        for (auto& b : bytes) {
            b = static_cast<unsigned char>(random());
        }
        if (bytes.size() == sizeof(ui::detail::Packet)) {
            bytes[0] ^= 0xFF;  // never a valid magic by chance
        }
        send(bytes.data(), bytes.size());
        ++sent;
    }
    using ui::detail::Packet;
    using ui::detail::PacketKind;
    auto id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hwnd));
    // The last entry is the valid one and the oversized packet below copies it by index 7, so keep
    // it last. The two text messages carry 0x1000 where a pointer would be.
    const Packet crafted[] = {
        {ui::detail::kPacketMagic, 99, id, WM_USER, 0, 0, 0, 1, 0},  // kind
        {ui::detail::kPacketMagic, static_cast<std::uint32_t>(PacketKind::Post), id, WM_SETTEXT, 0, 0x1000, 0,
         1, 0},
        {ui::detail::kPacketMagic, static_cast<std::uint32_t>(PacketKind::Send), id, WM_GETTEXT, 64, 0x1000,
         1, 1, 0},
        {ui::detail::kPacketMagic, static_cast<std::uint32_t>(PacketKind::Show), id, 0, 99, 0, 0, 1, 0},
        {ui::detail::kPacketMagic, static_cast<std::uint32_t>(PacketKind::Position), id, SWP_FRAMECHANGED, 0,
         0, 0, 1, 0},
        {ui::detail::kPacketMagic, static_cast<std::uint32_t>(PacketKind::Reply), id, 0, 0, 5, 777, 1, 0},
        {ui::detail::kPacketMagic, static_cast<std::uint32_t>(PacketKind::Post), id + 0x10000, WM_USER, 0, 0,
         0, 1, 0},
        {ui::detail::kPacketMagic, static_cast<std::uint32_t>(PacketKind::Post), id, WM_USER + 5, 1, 2, 0, 1,
         0},
    };
    for (const Packet& p : crafted) {
        send(&p, sizeof p);
    }
    // The valid packet with 8 bytes more: only its length is wrong, so if it were accepted WM_USER
    // + 5 would be seen twice.
    unsigned char oversized[sizeof(Packet) + 8] = {};
    std::memcpy(oversized, &crafted[7], sizeof(Packet));
    send(oversized, sizeof oversized);
    ::close(fd);
    // A Unix datagram socket keeps the order of one sender, so when the valid post arrives, the
    // bad packets sent ahead of it have been received.
    EXPECT_TRUE(PumpUntil([&] { return !seen.empty(); }));
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
    }
    EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 5})) << "only the valid integer post arrives, once";
    RECT rect;
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect.left, 10) << "a position request with a forbidden flag changes nothing";
    auto log = ui::testing::TakeLog();
    // sent counts the 300 random packets, so at least 290 log lines are needed.
    EXPECT_GE(log.size(), static_cast<std::size_t>(sent) - 10) << "drops are logged";
    DestroyWindow(hwnd);
}

}  // namespace
