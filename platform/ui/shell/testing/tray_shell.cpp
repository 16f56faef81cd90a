/*
 * Plays the shell's notification area for tests by installing a host that records balloons. Icons
 * and clicks go through the shell's own functions, so only the balloon history is kept here.
 * Starting and stopping act on the one host the shell has, not on a separate instance.
 */
#include "platform/ui/shell/testing/tray_shell.h"

#include <algorithm>

namespace ui::testing {

class TrayShell::Host : public uiext::TrayHost {
  public:
    void Added(const uiext::TrayIcon&) override {}
    void Changed(const uiext::TrayIcon&) override {}
    void Removed(HWND, UINT) override {}
    void BalloonShown(const uiext::TrayIcon& icon) override {
        std::lock_guard lock(mutex);
        // A copy, so later changes to the icon do not alter the record.
        balloons.push_back(icon);
    }

    mutable std::mutex mutex;
    std::vector<uiext::TrayIcon> balloons;
};

TrayShell::TrayShell(bool running) : host_(std::make_shared<Host>()) {
    if (running) {
        StartShell();
    }
}

TrayShell::~TrayShell() {
    StopShell();
}

void TrayShell::StartShell() {
    // The same host goes in at every start, so balloons recorded before a RestartShell remain.
    uiext::SetTrayHost(host_);
}

void TrayShell::StopShell() {
    uiext::SetTrayHost(nullptr);
}

void TrayShell::RestartShell() {
    StopShell();
    StartShell();
}

std::optional<uiext::TrayIcon> TrayShell::Icon(HWND hwnd, UINT id) const {
    for (const auto& icon : Icons()) {
        if (icon.hwnd == hwnd && icon.id == id) {
            return icon;
        }
    }
    return std::nullopt;
}

std::vector<uiext::TrayIcon> TrayShell::Balloons() const {
    std::lock_guard lock(host_->mutex);
    return host_->balloons;
}

bool TrayShell::ClickTrayIcon(HWND hwnd, UINT id, UINT mouseMessage) {
    return uiext::PostTrayNotice(hwnd, id, mouseMessage);
}

}  // namespace ui::testing
