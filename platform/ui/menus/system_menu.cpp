// The window menu: one per window, made on its first use; reverting drops the window's copy.

#include <mutex>
#include <unordered_map>

#include "platform/ui/winuser.h"

namespace {

// Builds a popup of SC_ command items and keeps its handle in a map keyed by window, with the lock
// held from lookup through creation or destruction, so two threads cannot both build one for the
// same window.
std::mutex gMutex;
std::unordered_map<HWND, HMENU> gMenus;

HMENU MakeSystemMenu() {
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING | MF_GRAYED, SC_RESTORE, "&Restore");
    AppendMenuA(menu, MF_STRING, SC_MOVE, "&Move");
    AppendMenuA(menu, MF_STRING, SC_SIZE, "&Size");
    AppendMenuA(menu, MF_STRING, SC_MINIMIZE, "Mi&nimize");
    AppendMenuA(menu, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
    SetMenuDefaultItem(menu, SC_CLOSE, FALSE);
    return menu;
}

}  // namespace

extern "C" {

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    std::lock_guard lock(gMutex);
    auto it = gMenus.find(hwnd);
    if (revert) {
        if (it != gMenus.end()) {
            DestroyMenu(it->second);
            gMenus.erase(it);
        }
        return nullptr;
    }
    // IsMenu catches a stored handle that was destroyed elsewhere; its key is still in the map,
    // hence insert_or_assign rather than a plain insert.
    if (it == gMenus.end() || !IsMenu(it->second)) {
        it = gMenus.insert_or_assign(hwnd, MakeSystemMenu()).first;
    }
    return it->second;
}

}  // extern "C"
