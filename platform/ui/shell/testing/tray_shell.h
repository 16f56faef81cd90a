#pragma once
// A notification area for tests: the shell's icon table, balloons as they were shown, and a user's clicks.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ui/shell/shell_ext.h"

namespace ui::testing {

class TrayShell {
  public:
    // Starts the shell at once unless told otherwise.
    explicit TrayShell(bool running = true);
    ~TrayShell();
    TrayShell(const TrayShell&) = delete;
    TrayShell& operator=(const TrayShell&) = delete;

    void StartShell();
    void StopShell();
    // The shell ends (its icons go) and starts again, announcing "TaskbarCreated".
    void RestartShell();

    std::vector<uiext::TrayIcon> Icons() const { return uiext::TrayIcons(); }
    std::optional<uiext::TrayIcon> Icon(HWND hwnd, UINT id) const;
    // Every balloon shown so far, with its icon as it was.
    std::vector<uiext::TrayIcon> Balloons() const;
    // A click (WM_LBUTTONUP, WM_RBUTTONUP, WM_LBUTTONDBLCLK, ...) posted as the icon's callback message.
    bool ClickTrayIcon(HWND hwnd, UINT id, UINT mouseMessage);

  private:
    class Host;
    std::shared_ptr<Host> host_;
};

}  // namespace ui::testing
