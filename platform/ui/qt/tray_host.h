#pragma once
// The notification area of real runs: one QSystemTrayIcon per icon of the shell, clicks and balloon clicks
// posted back as the icon's callback message. Shell calls may come from any thread; the Qt icons live on
// the GUI thread.

#include <QObject>

#include <map>
#include <memory>
#include <utility>

#include "platform/ui/shell/shell_ext.h"

class QSystemTrayIcon;

namespace uiqt {

class QtTrayHost : public uiext::TrayHost {
  public:
    // On the GUI thread.
    QtTrayHost();
    ~QtTrayHost() override;

    void Added(const uiext::TrayIcon& icon) override;
    void Changed(const uiext::TrayIcon& icon) override;
    void Removed(HWND hwnd, UINT id) override;
    void BalloonShown(const uiext::TrayIcon& icon) override;

    // The Qt icon showing a shell icon, or null (GUI thread).
    QSystemTrayIcon* IconOf(HWND hwnd, UINT id) const;

  private:
    using Key = std::pair<HWND, UINT>;
    void Show(const uiext::TrayIcon& icon);

    QObject context_;
    std::map<Key, std::unique_ptr<QSystemTrayIcon>> icons_;
};

// Installs the Qt notification area once the desktop has a system tray, watching for one until then (the
// shell then announces "TaskbarCreated"). Ends it when the watch goes. On the GUI thread.
class TrayWatch {
  public:
    TrayWatch();
    ~TrayWatch();
    TrayWatch(const TrayWatch&) = delete;
    TrayWatch& operator=(const TrayWatch&) = delete;

  private:
    void Check();
    QObject context_;
    bool installed_ = false;
};

}  // namespace uiqt
