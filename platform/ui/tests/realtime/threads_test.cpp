// The window layer on real threads (also run under ThreadSanitizer): sends both ways between threads,
// posts from many threads, device contexts racing the window's end, and mouse input arriving from
// another thread while the owner takes the capture and tracks the mouse.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/ui/desktop_state.h"
#include "platform/ui/ext.h"
#include "platform/ui/tests/test_window.h"
#include "platform/ui/wingdi.h"
#include "platform/win32/testing/system.h"

namespace {

using namespace std::chrono_literals;
using ui::test::Handler;
using ui::test::MakeWindow;

// kPing is sent and answered with wParam + 1. kFromSender is posted, with the sender's number in
// wParam and its running count in lParam.
constexpr UINT kPing = WM_APP + 1;
constexpr UINT kFromSender = WM_APP + 2;

// Pumps the calling thread until `done`, or fails after a generous deadline.
bool PumpUntil(const std::function<bool()>& done) {
    // `done` is tested before the deadline, so a condition met late still counts as success.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        MSG msg;
        // Handles one message per round, so `done` is asked again after each and nothing more is
        // taken once it holds.
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        } else {
            // Waits 5 ms at most: `done` often depends on an atomic set by another thread, which
            // puts no message in this queue to end the wait.
            ui::detail::WaitForMessage(base::SystemClock().Now() + 5ms);
        }
    }
    return true;
}

// Uses the real clock, so sleeps and waits take real time and the threads truly run side by side.
class WindowThreads : public ::testing::Test {
  protected:
    win32::testing::System system_{win32::testing::System::ClockKind::Real};
};

TEST_F(WindowThreads, SendsBothWaysBetweenThreadsNeverDeadlock) {
    constexpr int kRounds = 300;
    // Each thread writes its own slot and polls the other's, hence atomics throughout.
    std::array<std::atomic<HWND>, 2> windows{};
    std::array<std::atomic<int>, 2> served{};
    std::array<std::atomic<bool>, 2> finished{};
    std::atomic<int> wrongAnswers{0};
    auto side = [&](int me) {
        // `me` is copied, so the handler always counts in the slot of the thread that owns its
        // window.
        Handler handler = [&, me](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
            if (msg == kPing) {
                ++served[me];
                return static_cast<LRESULT>(wParam + 1);
            }
            return std::nullopt;
        };
        windows[me] = MakeWindow(&handler, WS_OVERLAPPEDWINDOW);
        // A send needs the other window to exist. Pings that arrive during this spin wait until
        // this thread starts sending or pumping.
        while (!windows[1 - me]) {
            std::this_thread::yield();
        }
        // Each send waits on the other thread, which is itself sending: both serve while they wait.
        for (int i = 0; i < kRounds; ++i) {
            if (SendMessageA(windows[1 - me], kPing, static_cast<WPARAM>(i), 0) != i + 1) {
                ++wrongAnswers;
            }
        }
        // Set only after the last send has been answered, so the other side may stop serving once
        // it sees this.
        finished[me] = true;
        // This side may finish first, and the other's remaining sends still need answers. Leaving
        // now would destroy the window under them and make them return 0.
        EXPECT_TRUE(PumpUntil([&] { return finished[1 - me].load(); }));
        uiext::DestroyThreadWindows();
    };
    std::thread a(side, 0);
    std::thread b(side, 1);
    a.join();
    b.join();
    // Each side sends 300 pings, so each handler must have run exactly 300 times.
    EXPECT_EQ(served[0].load(), kRounds);
    EXPECT_EQ(served[1].load(), kRounds);
    EXPECT_EQ(wrongAnswers.load(), 0);
}

TEST_F(WindowThreads, PostsFromManyThreadsAllArriveInEachSendersOrder) {
    constexpr int kSenders = 4;
    constexpr int kEach = 500;
    // A plain map is enough: only the owner thread touches it while threads run, and the test
    // reads it after the join.
    std::map<WPARAM, std::vector<LPARAM>> seen;  // the window thread's own
    std::atomic<HWND> window{nullptr};
    std::atomic<int> received{0};
    std::thread owner([&] {
        Handler handler = [&](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
            if (msg == kFromSender) {
                seen[wParam].push_back(lParam);
                ++received;
                return 0;
            }
            return std::nullopt;
        };
        HWND hwnd = MakeWindow(&handler, WS_OVERLAPPEDWINDOW);
        // Published once the window exists, which is what the senders wait for.
        window = hwnd;
        // 4 senders with 500 posts each, so the owner stops at 2000.
        EXPECT_TRUE(PumpUntil([&] { return received.load() == kSenders * kEach; }));
        DestroyWindow(hwnd);
    });
    while (!window) {
        std::this_thread::yield();
    }
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i) {
                // A refused post is tried again with the same `i`, so a full queue neither loses a
                // number nor changes the order.
                while (!PostMessageA(window, kFromSender, static_cast<WPARAM>(s), i)) {
                    std::this_thread::yield();  // over the quota: the owner drains it
                }
            }
        });
    }
    for (auto& t : senders) {
        t.join();
    }
    owner.join();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kSenders));
    for (const auto& [sender, values] : seen) {
        ASSERT_EQ(values.size(), static_cast<std::size_t>(kEach)) << "sender " << sender;
        for (int i = 0; i < kEach; ++i) {
            // Value i at index i rules out loss, repeats and reordering within one sender. How the
            // senders interleave is left open.
            ASSERT_EQ(values[static_cast<std::size_t>(i)], i) << "sender " << sender;
        }
    }
}

TEST_F(WindowThreads, DcsOfOtherThreadsOutliveTheWindowAndFailQuietly) {
    constexpr int kPainters = 3;
    std::atomic<HWND> child{nullptr};
    std::atomic<bool> destroyed{false};
    std::atomic<int> releaseFailures{0};
    std::atomic<int> drawnAfterEnd{0};
    std::thread owner([&] {
        HWND top = MakeWindow(nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, "", {0, 0, 300, 200});
        child = MakeWindow(nullptr, WS_CHILD | WS_VISIBLE, top, "", {10, 10, 110, 110});
        std::this_thread::sleep_for(20ms);  // painters hold DCs now
        // Destroying the parent takes the child with it, while painters may be between GetDC and
        // ReleaseDC.
        DestroyWindow(top);
        // Set after the destruction, so whoever reads true knows that the window is gone.
        destroyed = true;
    });
    std::vector<std::thread> painters;
    for (int p = 0; p < kPainters; ++p) {
        painters.emplace_back([&] {
            while (!child) {
                std::this_thread::yield();
            }
            HBRUSH brush = CreateSolidBrush(RGB(200, 0, 0));
            // At most 2000 rounds. After the destruction a painter goes on until i is 51, so even
            // one that starts late makes its first 51 rounds, partly on the dead window.
            for (int i = 0; i < 2000 && !(destroyed && i > 50); ++i) {
                HDC dc = GetDC(child);
                if (!dc) {
                    continue;  // the window is gone: no new DC
                }
                RECT r{0, 0, 50, 50};
                // Must be read before the fill. Read afterwards, it could turn true between a
                // proper fill and the check, and that fill would be counted as an error.
                const bool ended = destroyed.load();
                const int filled = FillRect(dc, &r, brush);
                if (ended && filled) {
                    ++drawnAfterEnd;
                }
                // The window may have ended since GetDC; giving the DC back must succeed even
                // then.
                if (!ReleaseDC(child, dc)) {
                    ++releaseFailures;
                }
            }
            DeleteObject(brush);
        });
    }
    owner.join();
    for (auto& t : painters) {
        t.join();
    }
    EXPECT_EQ(releaseFailures.load(), 0);
    EXPECT_EQ(drawnAfterEnd.load(), 0) << "a DC of a destroyed window draws nothing";
}

TEST_F(WindowThreads, MouseInputFromAnotherThreadMeetsCaptureTrackingAndTheFrame) {
    constexpr int kClicks = 200;
    std::atomic<HWND> window{nullptr};
    std::atomic<int> downs{0};
    std::atomic<int> ups{0};
    std::atomic<int> frameDowns{0};
    std::thread owner([&] {
        Handler handler = [&](HWND hwnd, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
            switch (msg) {
                case WM_LBUTTONDOWN:
                    ++downs;
                    // The capture keeps the coming release with this window's client area although
                    // the pointer has moved to the caption by then.
                    SetCapture(hwnd);
                    return 0;
                case WM_LBUTTONUP:
                    ++ups;
                    // Without this the next press, on the caption, would still go to the client
                    // area and not arrive as WM_NCLBUTTONDOWN.
                    ReleaseCapture();
                    return 0;
                case WM_MOUSEMOVE: {
                    // Armed again on each move with a 10 ms hover time, so tracking keeps starting
                    // and ending while input arrives.
                    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE | TME_HOVER, hwnd, 10};
                    TrackMouseEvent(&track);
                    return 0;
                }
                case WM_NCLBUTTONDOWN:
                    ++frameDowns;
                    return 0;  // no move loop
                default:
                    return std::nullopt;
            }
        };
        HWND hwnd = MakeWindow(&handler, WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, "", {100, 100, 400, 300});
        SetActiveWindow(hwnd);
        window = hwnd;
        // Input comes after posted messages: the last frame press ends the run.
        EXPECT_TRUE(PumpUntil([&] { return frameDowns.load() == kClicks; }));
        DestroyWindow(hwnd);
    });
    while (!window) {
        std::this_thread::yield();
    }
    HWND hwnd = window;
    // Client (104, 123) onwards; the caption just above it.
    auto queue = [hwnd](UINT msg, WPARAM keys, POINT screen) {
        POINT client = screen;
        ScreenToClient(hwnd, &client);
        return ui::detail::QueueInput(
            MSG{hwnd, msg, keys, MAKELPARAM(static_cast<WORD>(client.x), static_cast<WORD>(client.y)), 0,
                screen});
    };
    // Each round makes one client click that is dragged out and one caption click. The x runs from
    // 150 to 199, so the pointer moves between rounds.
    for (int i = 0; i < kClicks; ++i) {
        const POINT inside{150 + i % 50, 200};
        const POINT caption{150 + i % 50, 110};
        ASSERT_TRUE(queue(WM_MOUSEMOVE, 0, inside));
        ASSERT_TRUE(queue(WM_LBUTTONDOWN, MK_LBUTTON, inside));
        ASSERT_TRUE(queue(WM_MOUSEMOVE, MK_LBUTTON, caption));  // dragged over the frame: still captured
        ASSERT_TRUE(queue(WM_LBUTTONUP, 0, caption));
        // Queued as a plain button press; that it lies on the frame follows from its position, and
        // the handler must see it as WM_NCLBUTTONDOWN.
        ASSERT_TRUE(queue(WM_LBUTTONDOWN, MK_LBUTTON, caption));
        ASSERT_TRUE(queue(WM_LBUTTONUP, 0, caption));
    }
    owner.join();
    EXPECT_EQ(downs.load(), kClicks);
    // The second release of each round falls on the caption without capture, so it must not appear
    // as WM_LBUTTONUP.
    EXPECT_EQ(ups.load(), kClicks);
    EXPECT_EQ(frameDowns.load(), kClicks);
}

TEST_F(WindowThreads, ARendererThreadSetsOverlaysWhileTheOwnerPaintsAndTheScreenLooks) {
    constexpr int kFrames = 300;
    // The owner fills the window with this colour, and the overlay is set with the same one as its
    // key.
    constexpr COLORREF kKey = RGB(255, 0, 255);
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> rendered{false};
    std::thread owner([&] {
        Handler handler = [](HWND hwnd, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (msg != WM_PAINT) {
                return std::nullopt;
            }
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT all{0, 0, 64, 48};
            HBRUSH key = CreateSolidBrush(kKey);
            FillRect(dc, &all, key);
            DeleteObject(key);
            EndPaint(hwnd, &ps);
            return 0;
        };
        HWND hwnd = MakeWindow(&handler, WS_POPUP | WS_VISIBLE, nullptr, "", {0, 0, 64, 48});
        window = hwnd;
        EXPECT_TRUE(PumpUntil([&] {
            // The condition has a side effect: it invalidates the window before each round, so
            // there is a new WM_PAINT to handle until the renderer is done.
            InvalidateRect(hwnd, nullptr, TRUE);
            return rendered.load();
        }));
        DestroyWindow(hwnd);
    });
    while (!window) {
        std::this_thread::yield();
    }
    std::thread renderer([&] {
        for (int i = 0; i < kFrames; ++i) {
            // Each round hands over a newly made frame of 4 x 3 = 12 pixels and never rewrites one
            // handed over before.
            auto frame = std::make_shared<uiext::OverlayFrame>();
            frame->width = 4;
            frame->height = 3;
            frame->pixels.assign(12, static_cast<std::uint32_t>(i));
            EXPECT_TRUE(uiext::SetOverlay(window, kKey, frame, RECT{0, 0, 64, 48}));
        }
        // Ends both the owner's pumping and the loop below. The owner destroys the window only
        // after this, so each SetOverlay above had a live window.
        rendered = true;
    });
    // The screen looks meanwhile: every composed picture is whole.
    while (!rendered) {
        // There may be no picture yet, which is simply tried again. When there is one, it must
        // have all 64 * 48 = 3072 pixels.
        if (auto pixels = uiext::ComposedSurface(window)) {
            EXPECT_EQ(pixels->size(), 64u * 48u);
        }
    }
    renderer.join();
    owner.join();
}

}  // namespace
