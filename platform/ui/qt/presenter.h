#pragma once
// Shows the desktop's visible top-level windows in real windows of Qt and brings their input back as queued
// messages. The window layer keeps the message model; Qt only shows surfaces and reports input.
//
// - One frameless QWidget per visible top-level window, synced (flags, geometry, visibility) in one
//   coalesced queued call on the GUI thread; paintEvent blits the window's 32-bit surface.
// - Qt input is translated and queued for the window's thread, never dispatched inside Qt.
// - On the GUI thread, a message wait runs Qt's dispatcher until a post (which wakes it) or a timer armed
//   for the next framework timer.

#include <QCursor>
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/ui/winuser.h"

class QWidget;

namespace uiqt {

class Presenter {
  public:
    // On the GUI thread, once the QApplication exists.
    Presenter();
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // The widget showing a top-level window, or null.
    QWidget* ProxyOf(HWND hwnd) const;
    // Applies pending changes now (normally a queued call does it).
    void Sync();

  private:
    class Proxy;
    void Schedule(HWND hwnd);
    void Restack();
    void WaitForMessages(std::chrono::nanoseconds deadline);
    void ApplyCursor(const QCursor& cursor);

    QObject context_;
    QTimer wakeTimer_;
    std::mutex mutex_;
    std::set<HWND> dirty_;
    bool scheduled_ = false;
    std::map<HWND, std::unique_ptr<Proxy>> proxies_;
    QCursor cursor_{Qt::ArrowCursor};
};

// Joins the desktop, makes the QApplication (xcb and 96 DPI unless the environment says otherwise), shows
// windows through a presenter and runs `entry` with the command line on the GUI thread.
int WinMainShim(int argc, char** argv, const std::function<int(const std::string& commandLine)>& entry);

}  // namespace uiqt
