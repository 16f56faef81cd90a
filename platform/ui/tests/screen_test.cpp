// Real windows on an X server (run under xvfb-run): overlapping and topmost windows in known colours, read
// back from a grab of the whole screen.

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/ui/ext.h"
#include "platform/ui/qt/presenter.h"
#include "platform/ui/tests/test_window.h"
#include "platform/win32/testing/system.h"

namespace {

using ui::test::MakeWindow;

void Fill(HWND hwnd, std::uint32_t colour) {
    auto surface = uiext::GetSurface(hwnd);
    std::lock_guard lock(surface->mutex);
    surface->pixels.assign(surface->pixels.size(), colour);
}

// Lets the X server and Qt settle: the grab must see what was mapped.
void Settle() {
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(Screen, OverlappingAndTopmostWindowsShowInTheirColours) {
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "ui_screen_tests";
    char* argv[] = {name, nullptr};
    auto application = std::make_unique<QApplication>(argc, argv);
    if (!QGuiApplication::primaryScreen()) {
        GTEST_SKIP() << "no X server";
    }
    win32::testing::System system(win32::testing::System::ClockKind::Real);
    {
        uiqt::Presenter presenter;
        HWND topmost = MakeWindow(nullptr, WS_POPUP, nullptr, "", {100, 100, 300, 250});
        HWND lower = MakeWindow(nullptr, WS_POPUP, nullptr, "", {200, 150, 450, 400});
        HWND upper = MakeWindow(nullptr, WS_POPUP, nullptr, "", {350, 300, 600, 500});
        Fill(topmost, 0x00FF0000);
        Fill(lower, 0x0000FF00);
        Fill(upper, 0x000000FF);
        SetWindowPos(topmost, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        ShowWindow(lower, SW_SHOWNA);
        ShowWindow(upper, SW_SHOWNA);
        Settle();
        QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        ASSERT_FALSE(screen.isNull());
        auto at = [&](int x, int y) { return screen.pixel(x, y) & 0xFFFFFF; };
        EXPECT_EQ(at(150, 120), 0xFF0000u) << "topmost alone";
        EXPECT_EQ(at(250, 200), 0xFF0000u) << "topmost over the lower window";
        EXPECT_EQ(at(300, 350), 0x00FF00u) << "lower alone";
        EXPECT_EQ(at(400, 350), 0x0000FFu) << "the later window over the earlier one";
        EXPECT_EQ(at(550, 450), 0x0000FFu);
        uiext::DestroyThreadWindows();
    }
    application.reset();
}

}  // namespace
