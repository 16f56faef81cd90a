// The notification area: icons kept by (window, id), shown by whatever host the environment installed.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/ui/desktop_state.h"
#include "platform/ui/shell/shell_ext.h"
#include "platform/ui/shell/shell_text.h"

namespace {

// One instance holds the whole area. Each function outside the anonymous namespace takes the mutex
// before it touches the other three members; the helpers that get a TrayState or an icon rely on
// their caller holding it.
struct TrayState {
    std::mutex mutex;
    std::shared_ptr<uiext::TrayHost> host;
    std::vector<uiext::TrayIcon> icons;
    HWND trayWindow = nullptr;  // the task bar's hidden tree, on the host's thread
};

TrayState& State() {
    static TrayState state;
    return state;
}

// The id alone isn't a key: two windows may both use id 1. The caller must hold the lock, and the
// iterator is good only until icons is next changed.
std::vector<uiext::TrayIcon>::iterator FindIcon(TrayState& s, HWND hwnd, UINT id) {
    return std::find_if(s.icons.begin(), s.icons.end(),
                        [&](const uiext::TrayIcon& i) { return i.hwnd == hwnd && i.id == id; });
}

// The caller's record, read no further than the form its size names; every text field cut to its size.
struct Request {
    // Zeroed first, so that after a first-form copy the fields past the 64-byte tip read as zero.
    NOTIFYICONDATAA data{};
    bool full = false;
    std::string tip;
    std::string info;
    std::string infoTitle;
};

bool ReadRequest(const NOTIFYICONDATAA* caller, Request* out) {
    if (!caller) {
        return false;
    }
    // The size is read alone because a first-form caller's buffer may end long before the full
    // record does.
    DWORD size = 0;
    std::memcpy(&size, caller, sizeof size);
    // Accepts exactly the first form, or anything at least as long as the second. A longer record
    // passes, but its extra bytes are never copied; a size between the two is refused.
    if (size != NOTIFYICONDATAA_V1_SIZE && size < NOTIFYICONDATAA_V2_SIZE) {
        ui::detail::Log("Shell_NotifyIcon: record size %lu refused", static_cast<unsigned long>(size));
        return false;
    }
    out->full = size >= NOTIFYICONDATAA_V2_SIZE;
    std::memcpy(&out->data, caller, out->full ? NOTIFYICONDATAA_V2_SIZE : NOTIFYICONDATAA_V1_SIZE);
    // A first-form record supplied just 64 of the 128 tip bytes, so the limit follows the form and
    // not the array.
    out->tip = shellx::FieldText(out->data.szTip, out->full ? sizeof out->data.szTip : 64);
    if (out->full) {
        out->info = shellx::FieldText(out->data.szInfo, sizeof out->data.szInfo);
        out->infoTitle = shellx::FieldText(out->data.szInfoTitle, sizeof out->data.szInfoTitle);
    }
    return true;
}

// Applies the fields the flags name; true when a balloon is to be shown.
bool Apply(const Request& r, uiext::TrayIcon& icon) {
    const UINT flags = r.data.uFlags;
    // A field whose flag is absent keeps its value: a modify with NIF_TIP alone leaves the icon
    // and callback message as they were.
    if (flags & NIF_MESSAGE) {
        icon.callbackMessage = r.data.uCallbackMessage;
    }
    if (flags & NIF_ICON) {
        icon.icon = r.data.hIcon;
    }
    if (flags & NIF_TIP) {
        icon.tip = r.tip;
    }
    // The first form has no state or balloon fields, so their flags are ignored in it.
    if (!r.full) {
        return false;
    }
    // The mask says which state bits count. Mask NIS_HIDDEN with state 0 reveals the icon; mask 0
    // changes nothing. This comes before the balloon, so one request can reveal an icon and show
    // its balloon.
    if ((flags & NIF_STATE) && (r.data.dwStateMask & NIS_HIDDEN)) {
        icon.hidden = (r.data.dwState & NIS_HIDDEN) != 0;
    }
    if (flags & NIF_INFO) {
        // An empty text takes down the balloon the icon has.
        if (r.info.empty()) {
            icon.balloon.reset();
            return false;
        }
        // The shell keeps a balloon between 10 and 30 seconds whatever the caller asks.
        icon.balloon = uiext::TrayBalloon{
            r.infoTitle, r.info, std::clamp<UINT>(r.data.uTimeout, 10000, 30000), r.data.dwInfoFlags};
        // A hidden icon keeps the balloon but isn't announced. Revealing it later without NIF_INFO
        // doesn't announce it either.
        return !icon.hidden;
    }
    return false;
}

LRESULT CALLBACK TrayWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The task bar's tree as programs look for it: the bar along the bottom of the screen, the notification
// area at its right end and the clock at the area's right end.
HWND CreateTrayWindows() {
    for (const char* name : {"Shell_TrayWnd", "TrayNotifyWnd", "TrayClockWClass"}) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = TrayWindowProc;
        wc.lpszClassName = name;
        RegisterClassA(&wc);
    }
    const auto profile = uiext::GetDesktopProfile();
    const int w = profile.width;
    const int h = profile.height;
    // On a 1024 by 768 screen the bar starts at y 738 and the area at x 874. The bar lacks
    // WS_VISIBLE, which keeps its visible children off the screen too.
    HWND bar = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "Shell_TrayWnd", "", WS_POPUP, 0, h - 30, w,
                               30, nullptr, nullptr, nullptr, nullptr);
    HWND area = CreateWindowExA(0, "TrayNotifyWnd", "", WS_CHILD | WS_VISIBLE, w - 150, 0, 150, 30, bar,
                                nullptr, nullptr, nullptr);
    // Positions are relative to the parent: 100 + 50 reaches the area's right edge at 150.
    CreateWindowExA(0, "TrayClockWClass", "", WS_CHILD | WS_VISIBLE, 100, 0, 50, 30, area, nullptr, nullptr,
                    nullptr);
    return bar;
}

}  // namespace

namespace uiext {

// Installs a host, or removes the area when given null. The old icons are dropped without a
// Removed call to the old host. A window is destroyed by the thread that made it, so installing
// and removing belong on one thread.
void SetTrayHost(std::shared_ptr<TrayHost> host) {
    auto& s = State();
    HWND oldWindow = nullptr;
    // Read before the move below, which leaves the parameter empty.
    const bool appears = host != nullptr;
    {
        // The lock ends before windows are destroyed or made: that work runs window procedures,
        // and the mutex isn't recursive.
        std::lock_guard lock(s.mutex);
        oldWindow = s.trayWindow;
        s.trayWindow = nullptr;
        s.host = std::move(host);
        s.icons.clear();
    }
    if (oldWindow) {
        DestroyWindow(oldWindow);
    }
    if (appears) {
        HWND bar = CreateTrayWindows();
        {
            std::lock_guard lock(s.mutex);
            s.trayWindow = bar;
        }
        // The list was emptied above, so programs need this broadcast to know they must add their
        // icons again.
        PostMessageA(HWND_BROADCAST, RegisterWindowMessageA("TaskbarCreated"), 0, 0);
    }
}

bool HasTrayHost() {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    return s.host != nullptr;
}

std::vector<TrayIcon> TrayIcons() {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    return s.icons;
}

// Sends the icon's own callback message with the id in wParam and the notice in lParam. An unknown
// or hidden icon, or one without a callback message, gets nothing and the result is false.
bool PostTrayNotice(HWND hwnd, UINT id, UINT notice) {
    UINT message = 0;
    {
        auto& s = State();
        std::lock_guard lock(s.mutex);
        auto it = FindIcon(s, hwnd, id);
        if (it == s.icons.end() || it->hidden || it->callbackMessage == 0) {
            return false;
        }
        message = it->callbackMessage;
    }
    return PostMessageA(hwnd, message, id, notice) != FALSE;
}

}  // namespace uiext

extern "C" {

// The lock is held while the host is called, so the host's methods must not call back into these
// functions on the same thread.
BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
    Request r;
    if (!ReadRequest(data, &r)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& s = State();
    std::lock_guard lock(s.mutex);
    if (!s.host) {
        ui::detail::Log("Shell_NotifyIcon %lu: no notification area", static_cast<unsigned long>(message));
        return FALSE;
    }
    auto it = FindIcon(s, r.data.hWnd, r.data.uID);
    const bool known = it != s.icons.end();
    switch (message) {
        case NIM_ADD: {
            if (known) {
                return FALSE;
            }
            uiext::TrayIcon icon;
            icon.hwnd = r.data.hWnd;
            icon.id = r.data.uID;
            const bool balloon = Apply(r, icon);
            // The icon is listed before the host hears of it, and Added comes before BalloonShown,
            // so the host knows the icon when its balloon arrives.
            s.icons.push_back(icon);
            s.host->Added(icon);
            if (balloon) {
                s.host->BalloonShown(icon);
            }
            return TRUE;
        }
        case NIM_MODIFY: {
            if (!known) {
                return FALSE;
            }
            const bool balloon = Apply(r, *it);
            s.host->Changed(*it);
            if (balloon) {
                s.host->BalloonShown(*it);
            }
            return TRUE;
        }
        case NIM_DELETE:
            if (!known) {
                return FALSE;
            }
            // Erasing invalidates the iterator, so the host is given the key from the request.
            s.icons.erase(it);
            s.host->Removed(r.data.hWnd, r.data.uID);
            return TRUE;
        case NIM_SETVERSION:
            // uVersion lies beyond the end of a first-form record, so only the full form can set
            // it.
            if (!known || !r.full) {
                return FALSE;
            }
            it->version = r.data.uVersion;
            return TRUE;
        case NIM_SETFOCUS:
            return known ? TRUE : FALSE;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
}

}  // extern "C"
