#pragma once
// Extensions of the shell that the original platform did not have: the notification area as a host the
// program's environment provides (the Qt presenter's system tray, a test's icon table).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/shellapi.h"

namespace uiext {

struct TrayBalloon {
    std::string title;
    std::string text;
    UINT timeoutMs = 0;
    DWORD flags = 0;  // NIIF_*
};

struct TrayIcon {
    HWND hwnd = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;  // 0: the icon sends nothing
    HICON icon = nullptr;
    std::string tip;
    bool hidden = false;
    UINT version = 0;
    std::optional<TrayBalloon> balloon;  // the balloon shown now
};

// What shows the icons. Called with the shell's lock held: a host never calls back into the shell from
// these.
class TrayHost {
  public:
    virtual ~TrayHost() = default;
    virtual void Added(const TrayIcon& icon) = 0;
    virtual void Changed(const TrayIcon& icon) = 0;
    virtual void Removed(HWND hwnd, UINT id) = 0;
    virtual void BalloonShown(const TrayIcon& icon) = 0;
};

// Installs the notification area: the task bar's hidden window tree appears on the calling thread and
// "TaskbarCreated" is posted to every top-level window. Null ends it: its icons are lost and its windows go.
// Without a host, adding an icon fails.
void SetTrayHost(std::shared_ptr<TrayHost> host);
bool HasTrayHost();
std::vector<TrayIcon> TrayIcons();
// A user's action on an icon: posts its callback message (icon id, `notice`: a mouse message or NIN_*) to
// its window. False for an unknown or hidden icon, or one without a callback message.
bool PostTrayNotice(HWND hwnd, UINT id, UINT notice);

}  // namespace uiext

namespace uiext {

// Files dropped on a window by a user: WM_DROPFILES goes to the window or its nearest ancestor that accepts
// files, with `at` in that window's client coordinates. False when none accepts them.
bool DropFiles(HWND hwnd, const std::vector<std::string>& paths, POINT at);

// Control ids of the folder browser, for scripts that work it.
inline constexpr int kBrowserTreeId = 0x3741;
inline constexpr int kBrowserTitleId = 0x3742;
inline constexpr int kBrowserStatusId = 0x3743;
inline constexpr int kBrowserEditId = 0x3744;

}  // namespace uiext
