// The shell's parts that Qt shows on real runs: the notification area and files dropped from other
// programs.

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/ext.h"
#include "platform/ui/qt/presenter.h"
#include "platform/ui/qt/tray_host.h"
#include "platform/ui/shellapi.h"
#include "platform/ui/tests/test_window.h"
#include "platform/ui/wingdi.h"
#include "platform/win32/testing/system.h"
#include "platform/win32/windows.h"

namespace {

using ui::test::Handler;
using ui::test::MakeWindow;

// Checks both directions between Qt and the Win32-style shell calls: tray icons added with
// Shell_NotifyIconA appear as QSystemTrayIcons whose signals return as window messages, and Qt
// drops on a proxy widget arrive as WM_DROPFILES. The tests act on the Qt objects directly, by
// emitting signals or sending events, and Pump then carries the results to the window procedures,
// whose handlers record them. A QApplication must exist before the tests run. The fixture takes
// back the tray host and destroys leftover windows after each test.
struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Qt's events go first because handling them may post window messages, which the loop then
// dispatches in the same call. It returns once the queue is empty and does not wait for more.
void Pump() {
    QCoreApplication::processEvents();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
    }
}

class ShellOnQt : public ::testing::Test {
  protected:
    // Runs after a failed ASSERT as well, so the next test starts without this one's tray host or
    // windows. `system_` is still alive at this point, as members are destroyed later.
    void TearDown() override {
        uiext::SetTrayHost(nullptr);
        uiext::DestroyThreadWindows();
    }
    win32::testing::System system_{win32::testing::System::ClockKind::Real};
};

// A 2 x 1 icon: a red pixel and a pixel the mask lets through.
HICON RedIcon() {
    // Both pixels have a zero alpha byte, so what is opaque and what is transparent has to come
    // from the mask.
    const std::uint32_t colour[2] = {0x00FF0000, 0x0000FF00};
    // One bit per pixel, highest bit first: 0x40 is 01000000, so pixel 0 is drawn and pixel 1 is
    // let through.
    const std::uint8_t maskRow[4] = {0x40, 0, 0, 0};  // the second pixel shows the screen
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = CreateBitmap(2, 1, 1, 32, colour);
    info.hbmMask = CreateBitmap(2, 1, 1, 1, maskRow);
    HICON icon = CreateIconIndirect(&info);
    // CreateIconIndirect makes its own copies, so the two bitmaps still belong to this function
    // and are deleted here. The caller owns the returned icon.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return icon;
}

TEST_F(ShellOnQt, TrayIconsAreQtIconsWhoseClicksComeBackAsTheCallbackMessage) {
    constexpr UINT kCallback = WM_APP + 10;
    std::vector<Seen> seen;
    Handler record = [&](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg == kCallback) {
            seen.push_back({msg, wParam, lParam});
            return 0;
        }
        // No value means the message was not handled, and HandlerProc passes it on to the default
        // procedure.
        return std::nullopt;
    };
    HWND panel = MakeWindow(&record, WS_POPUP, nullptr, "Panel");
    auto host = std::make_shared<uiqt::QtTrayHost>();
    uiext::SetTrayHost(host);

    HICON icon = RedIcon();
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = panel;
    // Together with the window this names the icon: IconOf looks it up by the pair, and each
    // callback message brings the number back in wParam.
    data.uID = 122;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kCallback;
    data.hIcon = icon;
    std::strcpy(data.szTip, "Vemba TV 1");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
    QCoreApplication::processEvents();
    QSystemTrayIcon* shown = host->IconOf(panel, 122);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->toolTip().toStdString(), "Vemba TV 1");
    // Asks for the icon's own size to avoid scaling, and converts to ARGB32 so that pixel values
    // are read without premultiplied alpha.
    QImage picture = shown->icon().pixmap(QSize(2, 1)).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(picture.size(), QSize(2, 1));
    EXPECT_EQ(picture.pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(qAlpha(picture.pixel(1, 0)), 0) << "the mask's pixel is transparent";

    // Three signals must become five messages: a context click is a right press and release, a
    // double click is the double-click message and a release, and a click on the balloon is a
    // single message.
    emit shown->activated(QSystemTrayIcon::Context);
    emit shown->activated(QSystemTrayIcon::DoubleClick);
    emit shown->messageClicked();
    Pump();
    const std::vector<LPARAM> expected = {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP,
                                          NIN_BALLOONUSERCLICK};
    // Stops the test on a wrong count, because the loop below uses one index for both lists.
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].wParam, 122u) << i;
        EXPECT_EQ(seen[i].lParam, expected[i]) << i;
    }

    std::strcpy(data.szTip, "Recording");
    // Names the tip as the one valid field, so the icon and the callback message stay as they
    // were. The same Qt icon is expected to change, since `shown` is not looked up again.
    data.uFlags = NIF_TIP;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &data));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown->toolTip().toStdString(), "Recording");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data));
    QCoreApplication::processEvents();
    // Asks the host again instead of using `shown`, which may no longer point to a living icon
    // after the deletion.
    EXPECT_EQ(host->IconOf(panel, 122), nullptr);
    DestroyIcon(icon);
    DestroyWindow(panel);
}

TEST_F(ShellOnQt, FilesDroppedOnAProxyReachTheWindowThatAcceptsThemAsWmDropfiles) {
    // The process id keeps runs going on at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("vemba_drop_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path files[] = {folder / "a.mpg", folder / "b.mpg"};
    for (const auto& file : files) {
        // Each file holds its own name, so reading it back later proves which file a dropped path
        // led to.
        std::ofstream(file) << file.filename().string();
    }

    uiqt::Presenter presenter;
    std::vector<std::string> dropped;
    POINT droppedAt{};
    Handler list = [&](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (msg != WM_DROPFILES) {
            return std::nullopt;
        }
        auto drop = reinterpret_cast<HDROP>(wParam);
        // The index 0xFFFFFFFF asks for the number of files instead of a path.
        for (UINT i = 0; i < DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0); ++i) {
            char path[MAX_PATH] = {};
            DragQueryFileA(drop, i, path, sizeof path);
            dropped.push_back(path);
        }
        // Must come before DragFinish, which frees the drop handle.
        DragQueryPoint(drop, &droppedAt);
        DragFinish(drop);
        return 0;
    };
    HWND top = MakeWindow(nullptr, WS_POPUP | WS_VISIBLE, nullptr, "Manager", {100, 50, 400, 300});
    // Covers x 150 to 290 and y 20 to 220 of the top window, which has no frame, so points on the
    // proxy are measured from the same corner.
    HWND queue = MakeWindow(&list, WS_CHILD | WS_VISIBLE, top, "", {150, 20, 290, 220});
    DragAcceptFiles(queue, TRUE);
    // Brings the presenter up to date with the new windows, so that ProxyOf can find the top
    // window's widget.
    presenter.Sync();
    QWidget* proxy = presenter.ProxyOf(top);
    ASSERT_NE(proxy, nullptr);

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(files[0].string())),
                  QUrl::fromLocalFile(QString::fromStdString(files[1].string()))});
    // (20, 20) is inside the top window but outside the queue, the one window that accepts files.
    QDragEnterEvent outside(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(proxy, &outside);
    EXPECT_FALSE(outside.isAccepted()) << "nothing under the point takes files";
    QDragEnterEvent over(QPoint(160, 30), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(proxy, &over);
    EXPECT_TRUE(over.isAccepted());
    // Measured from the queue's corner at (150, 20) this is (160 - 150, 30 - 20) = (10, 10), the
    // point DragQueryPoint must report.
    QDropEvent drop(QPointF(160, 30), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(proxy, &drop);
    EXPECT_TRUE(drop.isAccepted());
    Pump();

    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(droppedAt.x, 10);
    EXPECT_EQ(droppedAt.y, 10);
    // The program opens what it was given: its paths name the files that were dragged.
    for (std::size_t i = 0; i < 2; ++i) {
        HANDLE file = CreateFileA(dropped[i].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << dropped[i];
        char content[16] = {};
        DWORD read = 0;
        // Reads at most 15 bytes, enough for the five-character names; `read` gives the length for
        // the comparison.
        ReadFile(file, content, sizeof content - 1, &read, nullptr);
        CloseHandle(file);
        EXPECT_EQ(std::string(content, read), files[i].filename().string());
    }
    // Takes the child with it while its handler and the presenter are still alive.
    DestroyWindow(top);
    std::filesystem::remove_all(folder);
}

}  // namespace
