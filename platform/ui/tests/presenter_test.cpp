/*
 * Checks a Qt presenter that gives visible top-level windows offscreen proxy widgets: input on a
 * proxy must come back as window messages, and surface, geometry and cursor changes must show on
 * the proxy. A test makes windows, lets the presenter catch up through Sync or Qt's event
 * processing, and then looks at the widget from ProxyOf or at the messages a Handler recorded.
 * Clicks are only queued, so the test has to pump messages itself to see them. QApplication lives
 * for the whole run, windows and presenter for one test.
 */
#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/ui/ext.h"
#include "platform/ui/qt/presenter.h"
#include "platform/ui/tests/test_window.h"
#include "platform/win32/testing/system.h"

namespace {

using ui::test::Handler;
using ui::test::MakeWindow;

// One offscreen application for the whole run, gone before the process exits.
class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication keeps references to argc and argv for its whole life, so they are members,
        // declared ahead of the pointer. The platform plugin is chosen during construction, so the
        // variable has to be set first.
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { application_.reset(); }

  private:
    int argc_ = 1;
    char name_[12] = "ui_qt_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class Presenter : public ::testing::Test {
  protected:
    // Runs even when a failed ASSERT left a test early, so windows don't leak into the next test.
    // The test's local uiqt::Presenter is already gone by then.
    void TearDown() override { uiext::DestroyThreadWindows(); }
    win32::testing::System system_{win32::testing::System::ClockKind::Real};
};

struct Seen {
    UINT message;
    LPARAM lParam;
};

TEST_F(Presenter, AClickOnAProxyArrivesQueuedAfterEarlierPostsAtItsClientPoint) {
    uiqt::Presenter presenter;
    std::vector<Seen> seen;
    Handler record = [&](HWND, UINT msg, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg == WM_USER || msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP || msg == WM_USER + 1) {
            seen.push_back({msg, lParam});
        }
        return std::nullopt;
    };
    HWND top = MakeWindow(&record, WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, "Viewer", {100, 50, 400, 300});
    HWND child = MakeWindow(&record, WS_CHILD | WS_VISIBLE, top, "", {20, 30, 120, 90});
    presenter.Sync();
    QWidget* proxy = presenter.ProxyOf(top);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->geometry(), QRect(100, 50, 300, 250));
    EXPECT_TRUE(proxy->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(presenter.ProxyOf(child), nullptr) << "children are drawn into their top-level window";

    PostMessageA(top, WM_USER, 0, 0);
    // The frame is 4 pixels, the caption 19: the child's client starts at (24, 53) in the proxy.
    QTest::mouseClick(proxy, Qt::LeftButton, {}, QPoint(24 + 7, 53 + 5));
    EXPECT_TRUE(seen.empty()) << "nothing is dispatched inside Qt";
    PostMessageA(top, WM_USER + 1, 0, 0);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
    }
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].message, WM_USER);
    EXPECT_EQ(seen[1].message, WM_USER + 1u) << "posted messages come before input";
    EXPECT_EQ(seen[2].message, WM_LBUTTONDOWN);
    // The point tells which window got the click: had it gone to top, the client point would be
    // (31 - 4, 58 - 23) = (27, 35).
    EXPECT_EQ(seen[2].lParam, MAKELPARAM(7, 5));
    EXPECT_EQ(seen[3].message, WM_LBUTTONUP);
    DestroyWindow(top);
}

TEST_F(Presenter, AClickOnTheFrameOfAProxyArrivesAsFrameInput) {
    uiqt::Presenter presenter;
    std::vector<Seen> seen;
    Handler record = [&](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg == WM_NCLBUTTONDOWN || msg == WM_NCLBUTTONUP || msg == WM_LBUTTONDOWN) {
            seen.push_back({msg, lParam});
            EXPECT_EQ(static_cast<LRESULT>(wParam), HTCAPTION);
            return 0;  // no move loop
        }
        return std::nullopt;
    };
    HWND top = MakeWindow(&record, WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, "Viewer", {100, 50, 400, 300});
    presenter.Sync();
    QWidget* proxy = presenter.ProxyOf(top);
    ASSERT_NE(proxy, nullptr);
    QTest::mouseClick(proxy, Qt::LeftButton, {}, QPoint(60, 10));  // on the caption
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, WM_NCLBUTTONDOWN);
    // Proxy point (60, 10) plus the window's origin (100, 50) gives (160, 60). Row 10 lies in the
    // caption, which runs from 4 to 22.
    EXPECT_EQ(seen[0].lParam, MAKELPARAM(160, 60)) << "frame input carries the screen point";
    EXPECT_EQ(seen[1].message, WM_NCLBUTTONUP);
    DestroyWindow(top);
}

TEST_F(Presenter, ProxiesShowTheCursorTheProgramSets) {
    uiqt::Presenter presenter;
    HWND top = MakeWindow(nullptr, WS_POPUP | WS_VISIBLE, nullptr, "Viewer", {100, 50, 400, 300});
    presenter.Sync();
    QWidget* proxy = presenter.ProxyOf(top);
    ASSERT_NE(proxy, nullptr);
    struct Step {
        const char* what;
        std::function<void()> call;
        Qt::CursorShape shape;
    };
    // The steps build on one another: ShowCursor(FALSE) takes the display count below zero, the
    // hand set while hidden is remembered, and ShowCursor(TRUE) brings it out. Reordering them
    // changes the expected shapes.
    const Step steps[] = {
        {"a sizing cursor", [] { SetCursor(LoadCursorA(nullptr, IDC_SIZEWE)); }, Qt::SizeHorCursor},
        {"hidden", [] { ShowCursor(FALSE); }, Qt::BlankCursor},
        {"still hidden after another shape", [] { SetCursor(LoadCursorA(nullptr, IDC_HAND)); },
         Qt::BlankCursor},
        {"shown again, in the last shape", [] { ShowCursor(TRUE); }, Qt::PointingHandCursor},
        {"no cursor", [] { SetCursor(nullptr); }, Qt::BlankCursor},
        {"from another thread",
         [] { std::thread([] { SetCursor(LoadCursorA(nullptr, IDC_ARROW)); }).join(); }, Qt::ArrowCursor},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.call();
        QCoreApplication::processEvents();
        EXPECT_EQ(proxy->cursor().shape(), s.shape);
    }
    // A program's own cursor shows as its picture, held at its hotspot.
    std::vector<std::uint32_t> pixels(16 * 16, 0xFF0000u);
    // fIcon FALSE makes this a cursor, which is what gives the hotspot (3, 12) meaning. The
    // bitmaps stay the caller's and are deleted at the end.
    ICONINFO info{FALSE, 3, 12, CreateBitmap(16, 16, 1, 1, nullptr),
                  CreateBitmap(16, 16, 1, 32, pixels.data())};
    HCURSOR own = CreateIconIndirect(&info);
    ASSERT_NE(own, nullptr);
    SetCursor(own);
    QCoreApplication::processEvents();
    EXPECT_EQ(proxy->cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(proxy->cursor().hotSpot(), QPoint(3, 12));
    // The source words have a zero top byte, yet the picture must be opaque: 0x00FF0000 comes back
    // as ARGB 0xFFFF0000.
    EXPECT_EQ(proxy->cursor().pixmap().toImage().pixel(8, 8), 0xFFFF0000u);
    SetCursor(nullptr);
    DestroyCursor(own);
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);
    DestroyWindow(top);
}

TEST_F(Presenter, ProxiesShowSurfacesAndFollowTheWindow) {
    uiqt::Presenter presenter;
    HWND top = MakeWindow(nullptr, WS_POPUP | WS_VISIBLE, nullptr, "", {10, 10, 60, 40});
    {
        auto surface = uiext::GetSurface(top);
        std::lock_guard lock(surface->mutex);
        surface->pixels.assign(surface->pixels.size(), 0x00FF8000);
    }
    SetWindowPos(top, HWND_TOPMOST, 30, 20, 80, 50, SWP_NOACTIVATE);
    {
        // The surface is fetched again since the window went from 50 by 30 to 80 by 50, and filled
        // again at the new size. The scope drops the lock before Qt gets to paint.
        auto surface = uiext::GetSurface(top);
        std::lock_guard lock(surface->mutex);
        ASSERT_EQ(surface->width, 80);
        surface->pixels.assign(surface->pixels.size(), 0x00FF8000);
    }
    // No Sync here: processing Qt's events alone has to bring the proxy up to date with the move,
    // the topmost flag and the new size.
    QApplication::processEvents();
    QWidget* proxy = presenter.ProxyOf(top);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->geometry(), QRect(30, 20, 80, 50));
    EXPECT_TRUE(proxy->windowFlags() & Qt::WindowStaysOnTopHint);
    QImage shot = proxy->grab().toImage();
    EXPECT_EQ(shot.pixel(5, 5) & 0xFFFFFF, 0xFF8000u);
    ShowWindow(top, SW_HIDE);
    QApplication::processEvents();
    EXPECT_EQ(presenter.ProxyOf(top), nullptr);
}

TEST_F(Presenter, AMessageWaitOnTheGuiThreadRunsQtUntilAPostOrATimer) {
    uiqt::Presenter presenter;
    HWND top = MakeWindow(nullptr, WS_POPUP);  // hidden: no WM_PAINT ahead of the timer
    // The timer is set by Qt's own event, so the wait sees it only if it ran Qt while nothing was queued.
    bool qtRan = false;
    // Queued, so the lambda waits for Qt's event loop instead of running here. If GetMessageA
    // blocked without running Qt, no timer would be set and the wait would never end.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            qtRan = true;
            SetTimer(top, 1, 30, nullptr);
        },
        Qt::QueuedConnection);
    MSG msg;
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_TRUE(qtRan) << "Qt's own events ran while the thread waited";
    // Stop the timer so that another WM_TIMER can't be picked up in place of the post, which has
    // to wake this wait from another thread.
    KillTimer(top, 1);
    std::thread poster([top] { PostMessageA(top, WM_USER + 7, 0, 0); });
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_USER + 7u);
    poster.join();
}

}  // namespace
