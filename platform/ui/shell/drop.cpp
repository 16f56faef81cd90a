// Dropped files: a list the receiver reads with DragQueryFile until it hands it back with DragFinish.

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "platform/ui/shell/shell_ext.h"
#include "platform/ui/shell/shell_text.h"

namespace {

// Hands dropped paths to a window as an HDROP, which is the address of a list owned by a shared
// table. DropFiles finds the accepting window, stores the list and posts WM_DROPFILES; the
// receiver then reads it with the query calls and frees it with DragFinish. Each call takes the
// table's mutex and looks the handle up, so an unknown or finished handle is not dereferenced.
struct DropList {
    std::vector<std::string> paths;
    POINT at{};
    bool client = true;
};

// Not recursive, so DragFinish and the query calls must not be made while it is held.
std::mutex gMutex;
// Lists still out, owned here; a handle is checked against this table before use.
std::set<std::unique_ptr<DropList>, std::less<>>& Lists() {
    static std::set<std::unique_ptr<DropList>, std::less<>> lists;
    return lists;
}

// The caller holds `gMutex` and keeps it while using the result, because DragFinish on another
// thread may free the list.
DropList* Find(HDROP drop) {
    auto* list = reinterpret_cast<DropList*>(drop);
    auto& lists = Lists();
    auto it = std::find_if(lists.begin(), lists.end(), [&](const auto& l) { return l.get() == list; });
    return it == lists.end() ? nullptr : it->get();
}

}  // namespace

namespace uiext {

bool DropFiles(HWND hwnd, const std::vector<std::string>& paths, POINT at) {
    HWND target = hwnd;
    while (target && !(GetWindowLongA(target, GWL_EXSTYLE) & WS_EX_ACCEPTFILES)) {
        // Only child windows pass the drop upwards; for a popup GetParent would give its owner.
        // The point follows each step: (5, 5) in a child at (10, 20) becomes (15, 25).
        HWND parent = (GetWindowLongA(target, GWL_STYLE) & WS_CHILD) ? GetParent(target) : nullptr;
        if (parent) {
            MapWindowPoints(target, parent, &at, 1);
        }
        target = parent;
    }
    if (!target) {
        return false;
    }
    auto list = std::make_unique<DropList>(DropList{paths, at, true});
    HDROP drop = reinterpret_cast<HDROP>(list.get());
    {
        std::lock_guard lock(gMutex);
        // Stored before posting, since a receiver on another thread may query the handle at once.
        Lists().insert(std::move(list));
    }
    if (!PostMessageA(target, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0)) {
        // No receiver will finish the list, so it is freed here, outside the lock that DragFinish
        // takes itself.
        DragFinish(drop);
        return false;
    }
    return true;
}

}  // namespace uiext

extern "C" {

void DragAcceptFiles(HWND hwnd, BOOL accept) {
    const LONG exStyle = GetWindowLongA(hwnd, GWL_EXSTYLE);
    SetWindowLongA(hwnd, GWL_EXSTYLE,
                   accept ? (exStyle | static_cast<LONG>(WS_EX_ACCEPTFILES))
                          : (exStyle & ~static_cast<LONG>(WS_EX_ACCEPTFILES)));
}

// Index 0xFFFFFFFF asks for the number of files, and a null buffer for the name's length without
// its final zero.
UINT DragQueryFileA(HDROP drop, UINT index, LPSTR file, UINT size) {
    std::lock_guard lock(gMutex);
    DropList* list = Find(drop);
    if (!list) {
        return 0;
    }
    if (index == 0xFFFFFFFF) {
        return static_cast<UINT>(list->paths.size());
    }
    if (index >= list->paths.size()) {
        return 0;
    }
    const std::string& path = list->paths[index];
    if (!file) {
        return static_cast<UINT>(path.size());
    }
    if (size == 0) {
        return 0;
    }
    // A short buffer gets as much of the name as fits, ending on a whole character.
    const auto part = shellx::CutUtf8(path, size - 1);
    shellx::CopyWhole(part, file, size);
    return static_cast<UINT>(part.size());
}

BOOL DragQueryPoint(HDROP drop, POINT* point) {
    std::lock_guard lock(gMutex);
    DropList* list = Find(drop);
    if (!list || !point) {
        return FALSE;
    }
    *point = list->at;
    return list->client ? TRUE : FALSE;
}

// A handle finished earlier is no longer in the table, so a second call does nothing.
void DragFinish(HDROP drop) {
    std::lock_guard lock(gMutex);
    auto& lists = Lists();
    auto* raw = reinterpret_cast<DropList*>(drop);
    auto it = std::find_if(lists.begin(), lists.end(), [&](const auto& l) { return l.get() == raw; });
    if (it != lists.end()) {
        lists.erase(it);
    }
}

}  // extern "C"
