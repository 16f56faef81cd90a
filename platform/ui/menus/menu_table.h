#pragma once
// The process's menus: handles to item lists, under one lock. A menu being shown records its window and
// item rectangles, and the tracking that shows it, so that destroying it can end that tracking.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/winuser.h"

namespace ui::menus {

struct MenuItem {
    UINT type = MFT_STRING;  // MFT_* flags
    UINT state = 0;          // MFS_* flags
    UINT id = 0;
    HMENU submenu = nullptr;
    ULONG_PTR data = 0;
    std::string text;
};

struct Menu {
    bool popup = true;
    std::vector<MenuItem> items;
    // While shown: its window and the items' client rectangles; the tracking's cancel flag.
    HWND window = nullptr;
    std::vector<RECT> rects;
    std::shared_ptr<std::atomic<bool>> trackerCancelled;
};

class MenuTable {
  public:
    static MenuTable& Instance();

    HMENU Create(bool popup);
    // Runs f(menu) under the lock; false when the handle is not a menu.
    template <typename F>
    bool With(HMENU handle, F&& f) {
        std::lock_guard lock(mutex_);
        Menu* menu = FindLocked(handle);
        if (!menu) {
            return false;
        }
        f(*menu);
        return true;
    }
    // A copy of the menu's items (none when the handle is not a menu).
    std::optional<std::vector<MenuItem>> Items(HMENU handle);
    bool Destroy(HMENU handle);
    // The menu and position of an item by command (searching submenus) or by position.
    struct Place {
        HMENU menu;
        size_t index;
    };
    std::optional<Place> Locate(HMENU handle, UINT item, bool byPosition);

  private:
    Menu* FindLocked(HMENU handle);
    std::optional<Place> LocateLocked(HMENU handle, UINT id, int depth);
    void DestroyLocked(HMENU handle, int depth, std::vector<std::shared_ptr<std::atomic<bool>>>& cancel,
                       std::vector<HWND>& wake);

    std::mutex mutex_;
    std::unordered_map<std::uintptr_t, std::unique_ptr<Menu>> menus_;
    std::uintptr_t next_ = 0x20001;
};

}  // namespace ui::menus
