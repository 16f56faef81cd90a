// Menu handles and their items: building, changing and reading menus, and loading them from MENU and
// MENUEX templates. Handles are never reused, so a stale one stays refused.

#include <algorithm>
#include <cstring>

#include "platform/ui/menus/menu_table.h"
#include "platform/ui/resource_templates.h"

namespace ui::menus {

namespace {

// Stores the process's menus in one table under one mutex and implements the menu functions on top
// of it. Functions that address an item first call Locate, which turns a command or position into
// a menu and an index, and then work on it inside With; the mutex is free between the two steps,
// so WithItem and RemoveMenu check the index again. Callbacks given to With run with the mutex
// held and must not call anything that takes it. The template readers add their items through the
// same Insert that AppendMenuA uses.
constexpr int kMaxDepth = 16;  // nested submenus followed by a search or a template

}  // namespace

MenuTable& MenuTable::Instance() {
    static MenuTable table;
    return table;
}

HMENU MenuTable::Create(bool popup) {
    auto menu = std::make_unique<Menu>();
    menu->popup = popup;
    std::lock_guard lock(mutex_);
    // The counter only goes up, which is what keeps an old handle from naming a newer menu.
    const std::uintptr_t id = next_++;
    menus_[id] = std::move(menu);
    return reinterpret_cast<HMENU>(id);
}

// The caller must hold mutex_, and the pointer is good only while it stays held, since another
// thread may destroy the menu afterwards.
Menu* MenuTable::FindLocked(HMENU handle) {
    auto it = menus_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == menus_.end() ? nullptr : it->second.get();
}

std::optional<std::vector<MenuItem>> MenuTable::Items(HMENU handle) {
    std::lock_guard lock(mutex_);
    Menu* menu = FindLocked(handle);
    if (!menu) {
        return std::nullopt;
    }
    return menu->items;
}

// Removes a menu and its submenus, but only collects the cancel flags and windows of those being
// shown. Destroy acts on them once the mutex is free.
void MenuTable::DestroyLocked(HMENU handle, int depth,
                              std::vector<std::shared_ptr<std::atomic<bool>>>& cancel,
                              std::vector<HWND>& wake) {
    auto it = menus_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == menus_.end() || depth > kMaxDepth) {
        return;
    }
    std::unique_ptr<Menu> menu = std::move(it->second);
    // Leaves the table before its submenus are visited, so a chain of submenus that leads back to
    // this menu finds nothing and ends.
    menus_.erase(it);
    if (menu->trackerCancelled) {
        cancel.push_back(menu->trackerCancelled);
        wake.push_back(menu->window);
    }
    for (const MenuItem& item : menu->items) {
        if (item.submenu) {
            DestroyLocked(item.submenu, depth + 1, cancel, wake);
        }
    }
}

bool MenuTable::Destroy(HMENU handle) {
    std::vector<std::shared_ptr<std::atomic<bool>>> cancel;
    std::vector<HWND> wake;
    {
        std::lock_guard lock(mutex_);
        if (!FindLocked(handle)) {
            return false;
        }
        DestroyLocked(handle, 0, cancel, wake);
    }
    // Flags are set before the messages are posted; a loop woken first could look at its flag too
    // early and go on waiting.
    for (auto& flag : cancel) {
        *flag = true;
    }
    for (HWND window : wake) {
        PostMessageA(window, WM_NULL, 0, 0);  // the tracking loop looks at its flag
    }
    return true;
}

// Searches depth first and returns the first match, so a command inside an earlier submenu wins
// over the same command later in the parent. An item that opens a submenu is descended into, and
// its own id is not compared. The caller holds mutex_.
std::optional<MenuTable::Place> MenuTable::LocateLocked(HMENU handle, UINT id, int depth) {
    Menu* menu = FindLocked(handle);
    if (!menu || depth > kMaxDepth) {
        return std::nullopt;
    }
    for (size_t i = 0; i < menu->items.size(); ++i) {
        const MenuItem& item = menu->items[i];
        if (item.submenu) {
            if (auto inner = LocateLocked(item.submenu, id, depth + 1)) {
                return inner;
            }
        } else if (item.id == id) {
            return Place{handle, i};
        }
    }
    return std::nullopt;
}

// A position counts only within the given menu, while a command may be found in a submenu; the
// returned Place then names that submenu. The mutex is released on return, so the index is a
// snapshot that later changes can outdate.
std::optional<MenuTable::Place> MenuTable::Locate(HMENU handle, UINT item, bool byPosition) {
    std::lock_guard lock(mutex_);
    if (byPosition) {
        Menu* menu = FindLocked(handle);
        if (!menu || item >= menu->items.size()) {
            return std::nullopt;
        }
        return Place{handle, item};
    }
    return LocateLocked(handle, item, 0);
}

}  // namespace ui::menus

using ui::menus::MenuItem;
using ui::menus::MenuTable;

namespace {

// Rebuilds the flag word GetMenuState returns. MF_POPUP is not stored in the item but derived from
// its submenu.
UINT ItemFlags(const MenuItem& item) {
    UINT flags = (item.type & (MF_SEPARATOR | MF_OWNERDRAW | MF_BITMAP | MF_MENUBREAK | MF_MENUBARBREAK)) |
                 (item.state & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT));
    if (item.submenu) {
        flags |= MF_POPUP;
    }
    return flags;
}

// The item AppendMenu, InsertMenu and ModifyMenu describe with their flags.
bool ItemFromFlags(UINT flags, UINT_PTR idOrSubmenu, LPCSTR text, MenuItem& item) {
    // One flag word carries both halves of an item; bits outside the two masks, such as
    // MF_BYPOSITION, are dropped so that they do not end up in the item.
    item.type = flags & (MF_SEPARATOR | MF_OWNERDRAW | MF_BITMAP | MF_MENUBREAK | MF_MENUBARBREAK);
    item.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
    if (flags & MF_POPUP) {
        item.submenu = reinterpret_cast<HMENU>(idOrSubmenu);
        // A submenu must already exist when it is attached; the callers turn the false result into
        // ERROR_INVALID_MENU_HANDLE.
        if (!IsMenu(item.submenu)) {
            return false;
        }
        // An item with a submenu takes the handle's value as its id, as ReadMenuItems also does.
        item.id = static_cast<UINT>(idOrSubmenu);
    } else {
        item.id = static_cast<UINT>(idOrSubmenu);
    }
    if (flags & (MF_OWNERDRAW | MF_BITMAP)) {
        // The pointer itself is kept and never read as a string, so what it points to remains the
        // caller's to keep alive.
        item.data = reinterpret_cast<ULONG_PTR>(text);  // the owner's data, not a text
    } else if (!(flags & MF_SEPARATOR) && text) {
        item.text = text;
    }
    return true;
}

// Finds an item and runs f on it under the table's mutex. Since that mutex is not recursive, f
// must not call IsMenu, GetMenuItemCount or other functions that use the table.
template <typename F>
bool WithItem(HMENU menu, UINT item, bool byPosition, F&& f) {
    auto place = MenuTable::Instance().Locate(menu, item, byPosition);
    if (!place) {
        SetLastError(IsMenu(menu) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_MENU_HANDLE);
        return false;
    }
    bool done = false;
    MenuTable::Instance().With(place->menu, [&](ui::menus::Menu& m) {
        // The menu may have shrunk since Locate released the mutex; then f is not run and the
        // result is false.
        if (place->index < m.items.size()) {
            f(m.items[place->index]);
            done = true;
        }
    });
    return done;
}

// Without a position the item is appended. A position is an index when byPosition is set,
// otherwise the command to insert before.
BOOL Insert(HMENU menu, std::optional<UINT> position, bool byPosition, const MenuItem& item) {
    bool done = false;
    if (!position) {
        done = MenuTable::Instance().With(menu, [&](ui::menus::Menu& m) { m.items.push_back(item); });
    } else if (byPosition) {
        done = MenuTable::Instance().With(menu, [&](ui::menus::Menu& m) {
            // A position past the end appends: with 3 items, 0xFFFFFFFF becomes 3.
            const size_t at = std::min<size_t>(*position, m.items.size());
            m.items.insert(m.items.begin() + static_cast<std::ptrdiff_t>(at), item);
        });
    } else {
        // The command may lie in a submenu, in which case the new item goes into that submenu and
        // not into menu itself.
        auto place = MenuTable::Instance().Locate(menu, *position, false);
        if (!place) {  // inserting before a command that is not there appends
            return Insert(menu, std::nullopt, true, item);
        }
        done = MenuTable::Instance().With(place->menu, [&](ui::menus::Menu& m) {
            m.items.insert(m.items.begin() + static_cast<std::ptrdiff_t>(place->index), item);
        });
    }
    if (!done) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
    }
    return done ? TRUE : FALSE;
}

// Reads a MENU or MENUEX template; false when it is malformed or runs past its end.
class TemplateReader {
  public:
    // A template from a resource has a known size; nothing past it is read (reads there give zeros).
    TemplateReader(const BYTE* bytes, size_t size) : bytes_(bytes), size_(size) {}
    // Copies the next value out, or gives zero and sets failed_. The failure sticks, so callers
    // can read several fields in a row and check failed() once at the end.
    template <typename T>
    bool Read(T& value) {
        // Skip and Align can move at_ past the end; the std::min keeps the unsigned subtraction
        // from wrapping. With size 10 and at_ 12, 0 bytes are left; with at_ 8, a WORD fits and a
        // DWORD fails.
        if (failed_ || sizeof(T) > size_ - std::min(at_, size_)) {
            failed_ = true;
            value = T{};
            return false;
        }
        // Fields need not be aligned for their type in the template, so they are copied bytewise
        // and not read through a cast pointer.
        std::memcpy(&value, bytes_ + at_, sizeof(T));
        at_ += sizeof(T);
        return true;
    }
    bool failed() const { return failed_; }
    std::string Text() {
        std::u16string wide;
        // Ends at the terminator or at a failed read and keeps at most 4096 units. The text may be
        // cut short by a failure, so callers check failed() before using it.
        for (char16_t c = 0; Read(c) && c != 0 && wide.size() < 4096;) {
            wide.push_back(c);
        }
        std::string out;
        for (char16_t c : wide) {  // UTF-8
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else if (c < 0x800) {
                // Two bytes: U+00E9 becomes C3 A9.
                out.push_back(static_cast<char>(0xC0 | (c >> 6)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else {
                // Three bytes: U+20AC becomes E2 82 AC.
                out.push_back(static_cast<char>(0xE0 | (c >> 12)));
                out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        return out;
    }
    // Rounds up to a multiple counted from the template's start, not from its address: 10 with to
    // = 4 gives 13 / 4 * 4 = 12, and 12 stays 12.
    void Align(size_t to) { at_ = (at_ + to - 1) / to * to; }
    void Skip(size_t n) { at_ += n; }

  private:
    const BYTE* bytes_;
    size_t size_;
    size_t at_ = 0;
    bool failed_ = false;
};

// Reads one level of a MENU template into menu and calls itself for each submenu. Returning false
// leaves the items read so far in menu, for the caller to destroy.
bool ReadMenuItems(TemplateReader& r, HMENU menu, int depth) {
    if (depth > 16) {
        return false;
    }
    for (;;) {
        WORD flags = 0;
        WORD id = 0;
        r.Read(flags);
        // A popup entry has no id word; reading one would swallow the first character of its text.
        if (!(flags & MF_POPUP)) {
            r.Read(id);
        }
        MenuItem item;
        item.text = r.Text();
        if (r.failed()) {
            return false;
        }
        item.type = flags & (MF_OWNERDRAW | MF_MENUBREAK | MF_MENUBARBREAK);
        item.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
        item.id = id;
        if (flags & MF_POPUP) {
            item.submenu = CreatePopupMenu();
            item.id = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(item.submenu));
            // The nested call consumes everything up to the submenu's own MF_END, after which
            // reading resumes with the next item of this level.
            if (!ReadMenuItems(r, item.submenu, depth + 1)) {
                // The submenu is not yet attached to menu, so destroying the parent would not
                // reach it.
                DestroyMenu(item.submenu);
                return false;
            }
        } else if (id == 0 && item.text.empty()) {
            item.type |= MF_SEPARATOR;
        }
        Insert(menu, std::nullopt, true, item);
        // MF_END marks the last item of this level. For a popup it was read before the nested
        // items and still applies here, because flags is local to each call.
        if (flags & MF_END) {
            return true;
        }
    }
}

// The MENUEX counterpart of ReadMenuItems: type, state and id are full DWORDs used as they stand,
// and an item with a submenu keeps the id from the template.
bool ReadMenuExItems(TemplateReader& r, HMENU menu, int depth) {
    if (depth > 16) {
        return false;
    }
    for (;;) {
        DWORD type = 0;
        DWORD state = 0;
        DWORD id = 0;
        WORD info = 0;
        r.Read(type);
        r.Read(state);
        r.Read(id);
        r.Read(info);
        MenuItem item;
        item.text = r.Text();
        // The text has any length, but the next item, or the help id of a submenu, starts on a
        // 4-byte boundary.
        r.Align(4);
        if (r.failed()) {
            return false;
        }
        item.type = type;
        item.state = state;
        item.id = id;
        if (info & 0x01) {
            DWORD help = 0;
            // The help id is read only to move past it. If this read fails, the failure sticks and
            // the nested call returns false.
            r.Read(help);
            item.submenu = CreatePopupMenu();
            if (!ReadMenuExItems(r, item.submenu, depth + 1)) {
                DestroyMenu(item.submenu);
                return false;
            }
        }
        Insert(menu, std::nullopt, true, item);
        if (info & 0x80) {
            return true;
        }
    }
}

}  // namespace

extern "C" {

HMENU CreateMenu() {
    return MenuTable::Instance().Create(false);
}

HMENU CreatePopupMenu() {
    return MenuTable::Instance().Create(true);
}

BOOL DestroyMenu(HMENU menu) {
    if (!MenuTable::Instance().Destroy(menu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL IsMenu(HMENU menu) {
    // The empty callback makes With a pure lookup. It still takes the mutex, so this must not be
    // called from inside another With.
    return MenuTable::Instance().With(menu, [](ui::menus::Menu&) {}) ? TRUE : FALSE;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idOrSubmenu, LPCSTR text) {
    MenuItem item;
    if (!ItemFromFlags(flags, idOrSubmenu, text, item)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    return Insert(menu, std::nullopt, true, item);
}

BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSubmenu, LPCSTR text) {
    MenuItem item;
    if (!ItemFromFlags(flags, idOrSubmenu, text, item)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // MF_BYPOSITION decides how position is read; without it, it is the command to insert before.
    return Insert(menu, position, (flags & MF_BYPOSITION) != 0, item);
}

BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSubmenu, LPCSTR text) {
    MenuItem changed;
    if (!ItemFromFlags(flags, idOrSubmenu, text, changed)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    return WithItem(menu, position, (flags & MF_BYPOSITION) != 0, [&](MenuItem& item) { item = changed; })
               ? TRUE
               : FALSE;
}

BOOL InsertMenuItemA(HMENU menu, UINT position, BOOL byPosition, LPCMENUITEMINFOA info) {
    // The structure's size must match exactly; a caller that leaves cbSize unset is refused.
    if (!info || info->cbSize != sizeof(MENUITEMINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MenuItem item;
    // Fields whose mask bit is missing keep MenuItem's defaults: a string item, enabled, with id
    // 0.
    if (info->fMask & (MIIM_TYPE | MIIM_FTYPE)) {
        item.type = info->fType;
    }
    if (info->fMask & MIIM_STATE) {
        item.state = info->fState;
    }
    if (info->fMask & MIIM_ID) {
        item.id = info->wID;
    }
    if (info->fMask & MIIM_SUBMENU) {
        item.submenu = info->hSubMenu;
    }
    if (info->fMask & MIIM_DATA) {
        item.data = info->dwItemData;
    }
    // Depends on the type set above: for separators, owner-drawn items and bitmaps dwTypeData is
    // not taken as a string.
    if ((info->fMask & (MIIM_STRING | MIIM_TYPE)) && info->dwTypeData &&
        !(item.type & (MFT_SEPARATOR | MFT_OWNERDRAW | MFT_BITMAP))) {
        item.text = info->dwTypeData;
    }
    return Insert(menu, position, byPosition != FALSE, item);
}

BOOL GetMenuItemInfoA(HMENU menu, UINT position, BOOL byPosition, LPMENUITEMINFOA info) {
    if (!info || info->cbSize != sizeof(MENUITEMINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return WithItem(menu, position, byPosition != FALSE,
                    [&](MenuItem& item) {
                        if (info->fMask & (MIIM_TYPE | MIIM_FTYPE)) {
                            info->fType = item.type;
                        }
                        if (info->fMask & MIIM_STATE) {
                            info->fState = item.state;
                        }
                        if (info->fMask & MIIM_ID) {
                            info->wID = item.id;
                        }
                        if (info->fMask & MIIM_SUBMENU) {
                            info->hSubMenu = item.submenu;
                        }
                        if (info->fMask & MIIM_DATA) {
                            info->dwItemData = item.data;
                        }
                        if (info->fMask & (MIIM_STRING | MIIM_TYPE)) {
                            // Stops at size - 1 on a character boundary and is always terminated.
                            if (info->dwTypeData && info->cch > 0) {
                                // On input cch counts the whole buffer, terminator included. For
                                // "né", bytes 6E C3 A9, and cch 3, n starts at 2, finds the
                                // continuation byte A9 there and backs up to 1, so only "n" is
                                // copied and cch becomes 1.
                                size_t n = std::min<size_t>(item.text.size(), info->cch - 1);
                                while (n > 0 && n < item.text.size() &&
                                       (static_cast<unsigned char>(item.text[n]) & 0xC0) == 0x80) {
                                    --n;
                                }
                                std::memcpy(info->dwTypeData, item.text.data(), n);
                                info->dwTypeData[n] = '\0';
                                info->cch = static_cast<UINT>(n);
                            } else {
                                // Without a buffer, cch reports the length in bytes without the
                                // terminator, so a caller must add 1 when allocating.
                                info->cch = static_cast<UINT>(item.text.size());
                            }
                        }
                    })
               ? TRUE
               : FALSE;
}

BOOL SetMenuItemInfoA(HMENU menu, UINT position, BOOL byPosition, LPCMENUITEMINFOA info) {
    if (!info || info->cbSize != sizeof(MENUITEMINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return WithItem(menu, position, byPosition != FALSE,
                    [&](MenuItem& item) {
                        if (info->fMask & (MIIM_TYPE | MIIM_FTYPE)) {
                            item.type = info->fType;
                        }
                        if (info->fMask & MIIM_STATE) {
                            item.state = info->fState;
                        }
                        if (info->fMask & MIIM_ID) {
                            item.id = info->wID;
                        }
                        if (info->fMask & MIIM_SUBMENU) {
                            item.submenu = info->hSubMenu;
                        }
                        if (info->fMask & MIIM_DATA) {
                            item.data = info->dwItemData;
                        }
                        // Tests the type after any change made by this same call, so turning a
                        // separator into a string item can set its text at once.
                        if ((info->fMask & (MIIM_STRING | MIIM_TYPE)) && info->dwTypeData &&
                            !(item.type & (MFT_SEPARATOR | MFT_OWNERDRAW | MFT_BITMAP))) {
                            item.text = info->dwTypeData;
                        }
                    })
               ? TRUE
               : FALSE;
}

// Only detaches the item: a submenu it opened stays in the table and usable through its handle.
// DeleteMenu is the one that destroys it as well.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
    auto place = MenuTable::Instance().Locate(menu, position, (flags & MF_BYPOSITION) != 0);
    if (!place) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    MenuTable::Instance().With(place->menu, [&](ui::menus::Menu& m) {
        if (place->index < m.items.size()) {
            m.items.erase(m.items.begin() + static_cast<std::ptrdiff_t>(place->index));
        }
    });
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
    HMENU submenu = nullptr;
    // The submenu's handle is fetched before the removal, because afterwards the item that held it
    // is gone.
    WithItem(menu, position, (flags & MF_BYPOSITION) != 0, [&](MenuItem& item) { submenu = item.submenu; });
    if (!RemoveMenu(menu, position, flags)) {
        return FALSE;
    }
    if (submenu) {
        // Destroyed after the removal, so the parent does not point to a dead submenu in the
        // meantime.
        DestroyMenu(submenu);
    }
    return TRUE;
}

int GetMenuItemCount(HMENU menu) {
    int count = -1;
    if (!MenuTable::Instance().With(menu,
                                    [&](ui::menus::Menu& m) { count = static_cast<int>(m.items.size()); })) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
    }
    return count;
}

UINT GetMenuItemID(HMENU menu, int position) {
    UINT id = static_cast<UINT>(-1);
    // A negative position would turn into a huge UINT, so it is filtered out first and gives -1,
    // as do a missing item and one that opens a submenu.
    if (position >= 0) {
        WithItem(menu, static_cast<UINT>(position), true,
                 [&](MenuItem& item) { id = item.submenu ? static_cast<UINT>(-1) : item.id; });
    }
    return id;
}

HMENU GetSubMenu(HMENU menu, int position) {
    HMENU submenu = nullptr;
    if (position >= 0) {
        WithItem(menu, static_cast<UINT>(position), true, [&](MenuItem& item) { submenu = item.submenu; });
    }
    return submenu;
}

UINT GetMenuState(HMENU menu, UINT id, UINT flags) {
    UINT state = static_cast<UINT>(-1);
    HMENU submenu = nullptr;
    WithItem(menu, id, (flags & MF_BYPOSITION) != 0, [&](MenuItem& item) {
        state = ItemFlags(item);
        // Only the handle is taken here; GetMenuItemCount locks the table itself and has to wait
        // until this callback is over.
        submenu = item.submenu;
    });
    if (submenu) {  // a popup's count of items in the high byte
        // A submenu of 3 items adds 0x300. A handle that no longer names a menu counts as -1,
        // which std::max turns into 0 so that it does not fill the byte with ones.
        state |= static_cast<UINT>(std::max(GetMenuItemCount(submenu), 0) & 0xFF) << 8;
    }
    return state;
}

int GetMenuStringA(HMENU menu, UINT position, LPSTR text, int max, UINT flags) {
    int length = 0;
    WithItem(menu, position, (flags & MF_BYPOSITION) != 0, [&](MenuItem& item) {
        if (!text || max <= 0) {
            length = static_cast<int>(item.text.size());
            return;
        }
        // max includes the terminator, so at most max - 1 bytes are copied. The loop then backs up
        // to the start of a UTF-8 character, as in GetMenuItemInfoA.
        size_t n = std::min<size_t>(item.text.size(), static_cast<size_t>(max - 1));
        while (n > 0 && n < item.text.size() && (static_cast<unsigned char>(item.text[n]) & 0xC0) == 0x80) {
            --n;
        }
        std::memcpy(text, item.text.data(), n);
        text[n] = '\0';
        length = static_cast<int>(n);
    });
    return length;
}

// Returns the former check state, 0 or MF_CHECKED, or -1 when the item is not found.
DWORD CheckMenuItem(HMENU menu, UINT position, UINT check) {
    DWORD previous = static_cast<DWORD>(-1);
    WithItem(menu, position, (check & MF_BYPOSITION) != 0, [&](MenuItem& item) {
        previous = item.state & MF_CHECKED;
        item.state = (item.state & ~MF_CHECKED) | (check & MF_CHECKED);
    });
    return previous;
}

BOOL EnableMenuItem(HMENU menu, UINT position, UINT enable) {
    BOOL previous = -1;
    WithItem(menu, position, (enable & MF_BYPOSITION) != 0, [&](MenuItem& item) {
        previous = static_cast<BOOL>(item.state & (MF_GRAYED | MF_DISABLED));
        // Both bits are replaced together: passing neither enables the item, and passing MF_GRAYED
        // alone clears an earlier MF_DISABLED.
        item.state = (item.state & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    });
    return previous;
}

BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags) {
    const bool byPosition = (flags & MF_BYPOSITION) != 0;
    auto from = MenuTable::Instance().Locate(menu, first, byPosition);
    auto to = MenuTable::Instance().Locate(menu, last, byPosition);
    auto chosen = MenuTable::Instance().Locate(menu, check, byPosition);
    // Commands may be found in different submenus; indexes can be compared only when all three
    // items lie in the same menu.
    if (!from || !to || !chosen || from->menu != to->menu || chosen->menu != from->menu) {
        return FALSE;
    }
    return MenuTable::Instance().With(from->menu,
                                      [&](ui::menus::Menu& m) {
                                          // With positions 2 to 4 and 3 chosen, items 2 and 4 lose
                                          // their check and 3 gains it. A chosen item outside the
                                          // range is not checked, though the range is still
                                          // cleared.
                                          for (size_t i = from->index; i <= to->index && i < m.items.size();
                                               ++i) {
                                              MenuItem& item = m.items[i];
                                              const bool on = i == chosen->index;
                                              item.state = (item.state & ~MF_CHECKED) | (on ? MF_CHECKED : 0);
                                              if (on) {
                                                  item.type |= MFT_RADIOCHECK;
                                              }
                                          }
                                      })
               ? TRUE
               : FALSE;
}

BOOL SetMenuDefaultItem(HMENU menu, UINT position, UINT byPosition) {
    std::optional<MenuTable::Place> place;
    // Position -1 leaves place empty, so the loop below clears the default from each item and sets
    // none.
    if (position != static_cast<UINT>(-1)) {
        place = MenuTable::Instance().Locate(menu, position, byPosition != 0);
        // A command found in a submenu is refused, because its index would select an unrelated
        // item of menu.
        if (!place || place->menu != menu) {
            return FALSE;
        }
    }
    return MenuTable::Instance().With(menu,
                                      [&](ui::menus::Menu& m) {
                                          for (size_t i = 0; i < m.items.size(); ++i) {
                                              const bool on = place && i == place->index;
                                              m.items[i].state =
                                                  (m.items[i].state & ~MF_DEFAULT) | (on ? MF_DEFAULT : 0);
                                          }
                                      })
               ? TRUE
               : FALSE;
}

// Returns the first item marked default in this menu, by index or id, without looking into
// submenus; -1 when there is none.
UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT) {
    UINT found = static_cast<UINT>(-1);
    MenuTable::Instance().With(menu, [&](ui::menus::Menu& m) {
        for (size_t i = 0; i < m.items.size(); ++i) {
            if (m.items[i].state & MF_DEFAULT) {
                found = byPosition ? static_cast<UINT>(i) : m.items[i].id;
                return;
            }
        }
    });
    return found;
}

HMENU LoadMenuIndirectA(const void* menuTemplate) {
    // A template in memory comes without a length, so the size check does not stop the reader
    // here; the template's own end marks must.
    return ui::detail::LoadMenuTemplate(menuTemplate, SIZE_MAX);
}

}  // extern "C"

HMENU ui::detail::LoadMenuTemplate(const void* menuTemplate, size_t size) {
    if (!menuTemplate) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    TemplateReader r(static_cast<const BYTE*>(menuTemplate), size);
    WORD version = 0;
    WORD offset = 0;
    // Too short a header reads as zeros and is taken as version 0; the sticky failure then makes
    // ReadMenuItems return false.
    r.Read(version);
    r.Read(offset);
    if (version > 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HMENU menu = CreateMenu();
    // offset counts the bytes between the end of these two words and the first item.
    r.Skip(offset);
    const bool ok = version == 0 ? ReadMenuItems(r, menu, 0) : ReadMenuExItems(r, menu, 0);
    if (!ok || r.failed()) {
        // Also destroys the submenus already attached, so a half-read template leaves no menus in
        // the table.
        DestroyMenu(menu);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return menu;
}
