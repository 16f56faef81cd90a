// Input services: thread hooks, accelerator tables and double clicks.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/ui/desktop_state.h"

namespace ui::detail {
namespace {

// Keeps this process's hooks and accelerator tables behind two separate mutexes and filters
// messages on their way to a window. For queued input, InputEaten calls HitTestInput, may turn a
// press into a double click and then runs the calling thread's keyboard or mouse hooks;
// CallSentProc puts hooks around the window procedure for sent messages. Hook procedures and
// accelerator commands are called with neither mutex held, so they can call back into these
// functions.
constexpr UINT kDoubleClickMs = 500;

struct Hook {
    std::uintptr_t handle;
    int type;
    HOOKPROC proc;
    DWORD thread;
};

std::mutex gHookMutex;
std::vector<Hook> gHooks;  // newest first
// Counts up and is never wound back, so the handle of a removed hook does not match a later one.
std::uintptr_t gNextHook = 0x30001;

std::mutex gAccelMutex;
std::map<std::uintptr_t, std::vector<ACCEL>> gAccels;
std::uintptr_t gNextAccel = 0x40001;

// Takes the first match, the newest hook because SetWindowsHookExA inserts at the front. The
// procedure is returned, not called, so that the mutex is released first; a procedure calling
// CallNextHookEx would otherwise deadlock.
HOOKPROC FirstHook(int type, DWORD thread, HHOOK* handle) {
    std::lock_guard lock(gHookMutex);
    for (const Hook& h : gHooks) {
        if (h.type == type && h.thread == thread) {
            *handle = reinterpret_cast<HHOOK>(h.handle);
            return h.proc;
        }
    }
    return nullptr;
}

// Calls only the newest hook of the calling thread; older ones run if that procedure passes the
// call on through CallNextHookEx. No hook gives 0, which InputHooksEat takes as not eaten.
LRESULT RunHooks(int type, int code, WPARAM wParam, LPARAM lParam) {
    HHOOK handle = nullptr;
    HOOKPROC proc = FirstHook(type, CurrentThread(), &handle);
    return proc ? proc(code, wParam, lParam) : 0;
}

bool IsButtonDown(UINT message) {
    return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
           message == WM_NCLBUTTONDOWN || message == WM_NCRBUTTONDOWN || message == WM_NCMBUTTONDOWN;
}

bool IsNonClientMouse(UINT message) {
    return message >= WM_NCMOUSEMOVE && message <= WM_NCMBUTTONDBLCLK;
}

}  // namespace

void ApplyDoubleClick(MSG& msg) {
    if (!IsButtonDown(msg.message)) {
        return;
    }
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(msg.hwnd);
    ThreadQueue::LastClick& last = d.CurrentQueue()->lastClick;
    // The second press inside the double-click time and rectangle (centred on the first) of the same
    // button on the same window; a third press starts again. The frame takes double clicks whatever the
    // class says.
    const bool second = last.hwnd == msg.hwnd && last.message == msg.message &&
                        msg.time - last.time <= kDoubleClickMs &&
                        std::abs(msg.pt.x - last.at.x) * 2 <= GetSystemMetrics(SM_CXDOUBLECLK) &&
                        std::abs(msg.pt.y - last.at.y) * 2 <= GetSystemMetrics(SM_CYDOUBLECLK);
    // With a double-click width of 4, a press 2 pixels away passes (2 * 2 <= 4) and one 3 pixels
    // away does not. A matching press in the client area of a class without CS_DBLCLKS stays a
    // plain press and is recorded as a new first one.
    if (second && w && w->cls && ((w->cls->style & CS_DBLCLKS) || IsNonClientMouse(msg.message))) {
        // The same distance serves the other buttons and the non-client messages: WM_RBUTTONDOWN,
        // 0x0204, becomes WM_RBUTTONDBLCLK, 0x0206.
        msg.message += WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
        last = {};
        return;
    }
    last = {msg.hwnd, msg.message, msg.time, msg.pt};
}

// A peek leaves the click record alone; otherwise the same press, seen again on removal, would
// pair with itself as a double click. Hooks run on a peek too, but their verdict counts only on
// removal.
bool InputEaten(MSG& msg, bool remove) {
    HitTestInput(msg);
    if (remove) {
        ApplyDoubleClick(msg);
    }
    const bool hookAte = InputHooksEat(msg, remove);
    return remove && (hookAte || MouseInputEaten(msg));
}

bool HasHooks(int type) {
    std::lock_guard lock(gHookMutex);
    const DWORD thread = CurrentThread();
    return std::any_of(gHooks.begin(), gHooks.end(),
                       [&](const Hook& h) { return h.type == type && h.thread == thread; });
}

bool InputHooksEat(const MSG& msg, bool remove) {
    const int code = remove ? HC_ACTION : HC_NOREMOVE;
    if (msg.message >= WM_KEYDOWN && msg.message <= WM_SYSKEYUP) {
        return RunHooks(WH_KEYBOARD, code, msg.wParam, msg.lParam) != 0;
    }
    if ((msg.message >= WM_MOUSEMOVE && msg.message <= WM_MOUSEWHEEL) || IsNonClientMouse(msg.message)) {
        // Non-client mouse messages carry their hit-test code in wParam; client ones carry key and
        // button state there, so HTCLIENT is supplied instead.
        const auto hit =
            IsNonClientMouse(msg.message) ? static_cast<UINT>(msg.wParam) : static_cast<UINT>(HTCLIENT);
        MOUSEHOOKSTRUCT info{msg.pt, msg.hwnd, hit, 0};
        return RunHooks(WH_MOUSE, code, msg.message, reinterpret_cast<LPARAM>(&info)) != 0;
    }
    return false;
}

void GetMessageHooks(MSG& msg, bool remove) {
    RunHooks(WH_GETMESSAGE, HC_ACTION, remove ? PM_REMOVE : PM_NOREMOVE, reinterpret_cast<LPARAM>(&msg));
}

LRESULT CallSentProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                     const uiext::MessageSource& source) {
    if (!HasHooks(WH_CALLWNDPROC) && !HasHooks(WH_CALLWNDPROCRET)) {
        return CallProc(proc, hwnd, msg, wParam, lParam, source);
    }
    // The hooks get a copy of the arguments, so changes they make to it do not reach CallProc.
    CWPSTRUCT before{lParam, wParam, msg, hwnd};
    RunHooks(WH_CALLWNDPROC, HC_ACTION, 1, reinterpret_cast<LPARAM>(&before));
    const LRESULT result = CallProc(proc, hwnd, msg, wParam, lParam, source);
    CWPRETSTRUCT after{result, lParam, wParam, msg, hwnd};
    RunHooks(WH_CALLWNDPROCRET, HC_ACTION, 1, reinterpret_cast<LPARAM>(&after));
    return result;
}

}  // namespace ui::detail

using namespace ui::detail;

extern "C" {

HHOOK SetWindowsHookExA(int id, HOOKPROC proc, HINSTANCE, DWORD threadId) {
    const bool known = id == WH_KEYBOARD || id == WH_MOUSE || id == WH_GETMESSAGE || id == WH_CALLWNDPROC ||
                       id == WH_CALLWNDPROCRET;
    if (!known || !proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Thread 0 asks for a hook on all threads, which is refused here; each stored hook names one
    // thread.
    if (threadId == 0) {
        SetLastError(ERROR_HOOK_NEEDS_HMOD);
        return nullptr;
    }
    std::lock_guard lock(gHookMutex);
    const std::uintptr_t handle = gNextHook++;
    gHooks.insert(gHooks.begin(), Hook{handle, id, proc, threadId});
    return reinterpret_cast<HHOOK>(handle);
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
    std::lock_guard lock(gHookMutex);
    const auto gone = std::erase_if(
        gHooks, [&](const Hook& h) { return h.handle == reinterpret_cast<std::uintptr_t>(hook); });
    if (gone == 0) {
        SetLastError(ERROR_INVALID_HOOK_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// Looks behind the given hook for the next older one of the same type and thread. With A installed
// before B the list is B, A: a call from B reaches A, and a call from A returns 0, as does an
// unknown handle.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
    HOOKPROC next = nullptr;
    {
        std::lock_guard lock(gHookMutex);
        auto at = std::find_if(gHooks.begin(), gHooks.end(), [&](const Hook& h) {
            return h.handle == reinterpret_cast<std::uintptr_t>(hook);
        });
        if (at != gHooks.end()) {
            auto after = std::find_if(std::next(at), gHooks.end(), [&](const Hook& h) {
                return h.type == at->type && h.thread == at->thread;
            });
            next = after == gHooks.end() ? nullptr : after->proc;
        }
    }
    return next ? next(code, wParam, lParam) : 0;
}

HACCEL CreateAcceleratorTableA(LPACCEL entries, int count) {
    if (!entries || count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard lock(gAccelMutex);
    const std::uintptr_t handle = gNextAccel++;
    gAccels[handle] = std::vector<ACCEL>(entries, entries + count);
    return reinterpret_cast<HACCEL>(handle);
}

BOOL DestroyAcceleratorTable(HACCEL table) {
    std::lock_guard lock(gAccelMutex);
    return gAccels.erase(reinterpret_cast<std::uintptr_t>(table)) ? TRUE : FALSE;
}

int CopyAcceleratorTableA(HACCEL table, LPACCEL entries, int count) {
    std::lock_guard lock(gAccelMutex);
    auto it = gAccels.find(reinterpret_cast<std::uintptr_t>(table));
    if (it == gAccels.end()) {
        return 0;
    }
    if (!entries) {
        return static_cast<int>(it->second.size());
    }
    const int n = std::min(count, static_cast<int>(it->second.size()));
    std::copy_n(it->second.begin(), std::max(n, 0), entries);
    return std::max(n, 0);
}

int TranslateAcceleratorA(HWND hwnd, HACCEL table, const MSG* msg) {
    if (!msg || !IsWindow(hwnd)) {
        return 0;
    }
    const bool key = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
    const bool character = msg->message == WM_CHAR || msg->message == WM_SYSCHAR;
    if (!key && !character) {
        return 0;
    }
    std::vector<ACCEL> entries;
    {
        std::lock_guard lock(gAccelMutex);
        auto it = gAccels.find(reinterpret_cast<std::uintptr_t>(table));
        if (it == gAccels.end()) {
            return 0;
        }
        // Copied so that SendMessageA below runs unlocked; a command handler may create or destroy
        // tables itself.
        entries = it->second;
    }
    const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    // System key and character messages count as Alt even when the key state does not show it.
    const bool alt =
        (GetKeyState(VK_MENU) & 0x8000) != 0 || msg->message == WM_SYSKEYDOWN || msg->message == WM_SYSCHAR;
    for (const ACCEL& a : entries) {
        bool match = false;
        // Modifiers must match exactly: an entry for Ctrl+S does not fire on Ctrl+Shift+S, because
        // shift is true and FSHIFT is not set.
        if (a.fVirt & FVIRTKEY) {
            match = key && a.key == msg->wParam && ((a.fVirt & FSHIFT) != 0) == shift &&
                    ((a.fVirt & FCONTROL) != 0) == control && ((a.fVirt & FALT) != 0) == alt;
        } else {
            match = character && a.key == msg->wParam && ((a.fVirt & FALT) != 0) == alt;
        }
        if (match) {
            SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
            return 1;
        }
    }
    return 0;
}

// Must stay equal to kDoubleClickMs, which ApplyDoubleClick compares against.
UINT GetDoubleClickTime() {
    return 500;
}

}  // extern "C"
