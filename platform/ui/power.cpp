// The window layer as a listener of power and session events: every top-level window of every program
// hears them, sent by the system.

#include <chrono>

#include "platform/ui/desktop_state.h"
#include "platform/win32/ext.h"

using namespace ui::detail;

namespace {

constexpr base::Duration kPerWindow = std::chrono::seconds(5);

std::vector<HWND> TopLevelWindows() {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    return d.topLevel;
}

}  // namespace

namespace uiext {

bool QueryPowerSuspend(LPARAM data) {
    for (HWND hwnd : TopLevelWindows()) {
        bool ok;
        LRESULT answer = SendAsSystem(hwnd, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, data, kPerWindow, &ok);
        if (ok && answer == BROADCAST_QUERY_DENY) {
            ui::detail::Log("suspend denied by window 0x%08X", WindowTable::IdOf(hwnd));
            return false;
        }
    }
    return true;
}

void NotifyPower(WPARAM event) {
    for (HWND hwnd : TopLevelWindows()) {
        bool ok;
        SendAsSystem(hwnd, WM_POWERBROADCAST, event, 0, kPerWindow, &ok);
    }
}

bool QueryEndSession(LPARAM flags) {
    bool allowed = true;
    for (HWND hwnd : TopLevelWindows()) {
        bool ok;
        if (!SendAsSystem(hwnd, WM_QUERYENDSESSION, 0, flags, kPerWindow, &ok) && ok) {
            allowed = false;
            break;
        }
    }
    for (HWND hwnd : TopLevelWindows()) {
        bool ok;
        SendAsSystem(hwnd, WM_ENDSESSION, allowed ? TRUE : FALSE, flags, kPerWindow, &ok);
    }
    return allowed;
}

}  // namespace uiext

namespace ui::detail {

void ListenToPowerAndSession() {
    // The layer hears the machine's power and session events for the whole process.
    static win32ext::Subscription power = win32ext::ListenForPower([](WPARAM event, LPARAM data) -> LRESULT {
        if (event == PBT_APMQUERYSUSPEND) {
            return uiext::QueryPowerSuspend(data) ? TRUE : BROADCAST_QUERY_DENY;
        }
        uiext::NotifyPower(event);
        return TRUE;
    });
    static win32ext::Subscription session = win32ext::ListenForSessionEnd([](UINT flags) {
        uiext::QueryEndSession((flags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF)) ? 0 : ENDSESSION_LOGOFF);
    });
}

}  // namespace ui::detail
