// Window creation, destruction and the window tree.

#include <algorithm>
#include <cstring>

#include <unistd.h>

#include "platform/ui/client_area.h"
#include "platform/ui/desktop_state.h"

namespace ui::detail {
namespace {

// The shared pointer keeps the Window object alive after the lock is dropped, even if the handle
// is destroyed meanwhile. A miss sets the last error, which callers here rely on.
std::shared_ptr<Window> Lookup(HWND hwnd) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    return w;
}

// Climbs parent links until it reaches a window that is not a child. If a parent is missing, the
// last window found counts as the root; an unknown hwnd gives null. The caller holds d.mutex.
HWND RootOf(const Desktop& d, HWND hwnd) {
    auto w = d.Find(hwnd);
    while (w && w->IsChild()) {
        auto parent = d.Find(w->parent);
        if (!parent) {
            break;
        }
        w = parent;
    }
    return w ? w->handle : nullptr;
}

// Keeps d.topLevel front to back with topmost windows first. A topmost window goes to the very
// front, another one just behind the topmost group: with T1 and T2 topmost, inserting B into T1,
// T2, A gives T1, T2, B, A.
void InsertTopLevel(Desktop& d, HWND hwnd, bool topmost) {
    auto pos = d.topLevel.begin();
    if (!topmost) {
        pos = std::find_if(d.topLevel.begin(), d.topLevel.end(), [&](HWND h) {
            auto w = d.Find(h);
            return !w || !(w->exStyle & WS_EX_TOPMOST);
        });
    }
    d.topLevel.insert(pos, hwnd);
}

// Matches the pixel buffer to the window rectangle. A change of size clears all pixels to 0, while
// an unchanged size keeps them. Callers here already hold d.mutex, so the lock order is desktop
// first, then surface.
void ResizeSurface(Window& w) {
    if (!w.surface) {
        return;
    }
    std::lock_guard lock(w.surface->mutex);
    int width = std::max<LONG>(0, w.rect.right - w.rect.left);
    int height = std::max<LONG>(0, w.rect.bottom - w.rect.top);
    if (width != w.surface->width || height != w.surface->height) {
        w.surface->width = width;
        w.surface->height = height;
        w.surface->pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    }
}

// Removes one window whose WM_NCDESTROY has been sent.
void Release(HWND hwnd, std::vector<MSG>* dropped) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w) {
        return;
    }
    // Pending messages are collected, not handled, because the lock is held here. DestroyWindow
    // passes them to DeliverDropped at the end.
    auto more = d.TakeMessagesOf(hwnd);
    dropped->insert(dropped->end(), more.begin(), more.end());
    std::erase_if(d.timers, [&](const Timer& t) { return t.hwnd == hwnd; });
    std::erase(d.topLevel, hwnd);
    if (auto parent = d.Find(w->parent)) {
        std::erase(parent->children, hwnd);
    }
    // Focus and active window are kept per queue, so each queue must forget the handle.
    for (auto& [id, q] : d.queues) {
        if (q->focus == hwnd) {
            q->focus = nullptr;
        }
        if (q->active == hwnd) {
            q->active = nullptr;
        }
    }
    if (d.foreground == hwnd) {
        d.foreground = nullptr;
    }
    ForgetMouseWindow(d, hwnd);
    d.overlays.erase(hwnd);
    // Balances the increment in CreateWindowExA; the class counts its living windows.
    --w->cls->windows;
    // Comes last, since the handle cannot be found afterwards. The local pointer w still keeps the
    // object alive until return.
    d.windows.Remove(hwnd);
}

// Returns a copy, so callers can send messages while walking it even if a handler changes the
// child list.
std::vector<HWND> ChildrenOf(HWND hwnd) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    return w ? w->children : std::vector<HWND>{};
}

// WM_DESTROY goes parent first.
void SendDestroy(HWND hwnd) {
    SendMessageA(hwnd, WM_DESTROY, 0, 0);
    // The list is read after the parent has handled WM_DESTROY, so children its handler added or
    // moved away are taken into account.
    for (HWND child : ChildrenOf(hwnd)) {
        SendDestroy(child);
    }
}

// WM_NCDESTROY goes children first; each window leaves the table after its own.
void SendNcDestroy(HWND hwnd, std::vector<MSG>* dropped) {
    for (HWND child : ChildrenOf(hwnd)) {
        SendNcDestroy(child, dropped);
    }
    SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
    Release(hwnd, dropped);
}

// Marks the whole subtree before a message is sent. If a handler then calls DestroyWindow on one
// of these windows, that call returns at once instead of starting a second teardown. The caller
// holds d.mutex.
void MarkDestroying(Desktop& d, const std::shared_ptr<Window>& w) {
    w->destroying = true;
    for (HWND child : w->children) {
        if (auto c = d.Find(child)) {
            MarkDestroying(d, c);
        }
    }
}

}  // namespace

// Makes Lookup, which is local to this file, available to others.
std::shared_ptr<Window> LookupWindow(HWND hwnd) {
    return Lookup(hwnd);
}

}  // namespace ui::detail

using namespace ui::detail;

extern "C" {

// Enters the window in the table and the tree under the lock, then sends the creation messages
// without it, so handlers can already use the handle. The order is WM_NCCREATE, client area,
// WM_CREATE, WM_SIZE, then showing. A handler may destroy the window at any of these steps, hence
// the IsWindow checks.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    Desktop& d = Desktop::Instance();
    auto w = std::make_shared<Window>();
    {
        std::lock_guard lock(d.mutex);
        auto q = d.CurrentQueue();
        auto cls = d.FindClass(className, CurrentProgram());
        if (!cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (style & WS_CHILD) {
            if (!d.Find(parent)) {
                // A child without a parent gets a different error from a child whose parent handle
                // is unknown.
                SetLastError(parent ? ERROR_INVALID_WINDOW_HANDLE : ERROR_TLW_WITH_WSCHILD);
                return nullptr;
            }
            w->parent = parent;
            // For a child the menu argument carries the control id that GetDlgItem searches for.
            w->id = reinterpret_cast<LONG_PTR>(menu);
        } else {
            if (parent && !d.Find(parent)) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            // Owners are top-level: if the caller passes a button inside a dialog, the dialog
            // becomes the owner.
            w->owner = parent && parent != HWND_MESSAGE ? RootOf(d, parent) : nullptr;
            w->id = reinterpret_cast<LONG_PTR>(menu);
            w->hasMenu = menu != nullptr;
            if (!(style & WS_POPUP)) {
                style |= WS_CLIPSIBLINGS;
                // WS_CAPTION consists of two bits, and it is added only when both are missing. A
                // style with just WS_BORDER stays as it is.
                if ((style & WS_CAPTION) == 0) {
                    style |= WS_CAPTION;
                }
            }
        }
        const auto& profile = uiext::GetDesktopProfile();
        // CW_USEDEFAULT in x decides y as well, so the y passed in is ignored. Width does the same
        // for height below: a 1600 by 900 desktop gives a top-level window 1200 by 675.
        if (x == CW_USEDEFAULT) {
            x = (style & WS_CHILD) ? 0 : 26;
            y = (style & WS_CHILD) ? 0 : 26;
        }
        if (width == CW_USEDEFAULT) {
            width = (style & WS_CHILD) ? 0 : profile.width * 3 / 4;
            height = (style & WS_CHILD) ? 0 : profile.height * 3 / 4;
        }
        w->cls = cls;
        w->proc = cls->proc;
        // The window starts hidden. The local style keeps WS_VISIBLE, so ShowWindow can make it
        // visible once creation has succeeded.
        w->style = style & ~WS_VISIBLE;
        w->exStyle = exStyle;
        // A resource id passed in place of a name is a small number, not an address, and must not
        // be read as a string.
        w->text = windowName && !IS_INTRESOURCE(windowName) ? windowName : "";
        w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
        w->thread = q->threadId;
        w->program = q->program;
        w->instance = instance;
        // The size is fixed here from the class. GetWindowLongPtrA and SetWindowLongPtrA check
        // their offsets against it.
        w->extra.assign(static_cast<std::size_t>(cls->windowExtra), 0);
        // Insert comes before the class count and the tree are touched, so a full table leaves
        // nothing to undo.
        w->handle = d.windows.Insert(w);
        if (!w->handle) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        ++cls->windows;
        if (w->IsChild()) {
            // A new child goes to the end of the list, behind its existing siblings. It gets no
            // surface; those are made for top-level windows.
            d.Find(parent)->children.push_back(w->handle);
        } else {
            InsertTopLevel(d, w->handle, (exStyle & WS_EX_TOPMOST) != 0);
            w->surface = std::make_shared<uiext::Surface>();
            ResizeSurface(*w);
        }
    }
    HWND hwnd = w->handle;
    {
        std::lock_guard lock(d.mutex);
        Publish(*w);
    }
    // Handlers see the position, size and style after defaults were applied, with WS_VISIBLE still
    // set if it was requested.
    CREATESTRUCTA cs{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                     windowName, className, exStyle};
    const bool made = SendMessageA(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) != 0;
    if (made) {
        AskClientAreaAtCreation(hwnd);
    }
    // Creation is refused by 0 from WM_NCCREATE or -1 from WM_CREATE; after the first refusal
    // WM_CREATE is not sent. The error is set after DestroyWindow, whose own calls could otherwise
    // replace it.
    if (!made || SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A WM_CREATE handler may destroy the window and still return success.
    if (!IsWindow(hwnd)) {
        return nullptr;
    }
    RECT client{};
    GetClientRect(hwnd, &client);
    // The client size travels in one parameter, width in the low word: 800 by 600 is sent as
    // 0x02580320.
    SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED,
                 MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
    if (style & WS_VISIBLE) {
        ShowWindow(hwnd, SW_SHOW);
    }
    WindowChanged(hwnd);
    // The WM_SIZE and show handlers ran after the previous check, so the handle is tested again.
    return IsWindow(hwnd) ? hwnd : nullptr;
}

// Takes down a window with its children and the windows it owns. Owned windows go first, then the
// window is hidden, WM_DESTROY runs down the tree, and WM_NCDESTROY runs back up while handles
// leave the table. Only the thread that created the window may do this.
BOOL DestroyWindow(HWND hwnd) {
    Desktop& d = Desktop::Instance();
    std::vector<HWND> owned;
    {
        std::lock_guard lock(d.mutex);
        auto w = d.Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->thread != CurrentThread()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // Teardown is already running further up the call stack, so a repeated call from a handler
        // counts as success.
        if (w->destroying) {
            return TRUE;
        }
        MarkDestroying(d, w);
        // Owned windows are top-level, not children, so MarkDestroying does not reach them. They
        // are collected under the lock and destroyed after it, because destroying sends messages.
        for (HWND top : d.topLevel) {
            auto o = d.Find(top);
            if (o && o->owner == hwnd) {
                owned.push_back(top);
            }
        }
    }
    for (HWND o : owned) {
        DestroyWindow(o);
    }
    // Hiding happens while the window and its children are still complete, before any of them
    // receives WM_DESTROY.
    if (IsWindowVisible(hwnd)) {
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SendDestroy(hwnd);
    std::vector<MSG> dropped;
    SendNcDestroy(hwnd, &dropped);
    Notify();
    WindowChanged(hwnd);
    // Delivered last, when the whole subtree has left the table and no lock is held.
    DeliverDropped(dropped);
    return TRUE;
}

// Accepts windows of other programs too, if FindForeign knows them. The desktop lock is released
// before that call.
BOOL IsWindow(HWND hwnd) {
    Desktop& d = Desktop::Instance();
    {
        std::lock_guard lock(d.mutex);
        if (d.Find(hwnd)) {
            return TRUE;
        }
    }
    return FindForeign(hwnd) ? TRUE : FALSE;
}

// A window is visible only if it and each ancestor up to the top-level window have WS_VISIBLE. If
// a parent is missing on the way, the answer is FALSE.
BOOL IsWindowVisible(HWND hwnd) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    for (auto w = d.Find(hwnd); w; w = d.Find(w->parent)) {
        if (!(w->style & WS_VISIBLE)) {
            return FALSE;
        }
        if (!w->IsChild()) {
            return TRUE;
        }
    }
    return FALSE;
}

// Looks at the window's own bit only, so a child of a disabled parent still counts as enabled.
BOOL IsWindowEnabled(HWND hwnd) {
    auto w = Lookup(hwnd);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
    auto w = Lookup(hwnd);
    return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
    auto w = Lookup(hwnd);
    return w && (w->style & WS_MAXIMIZE) ? TRUE : FALSE;
}

// Matches a parent at any depth. A window is not its own child, and the climb stops at a top-level
// window, so ownership does not count.
BOOL IsChild(HWND parent, HWND hwnd) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    for (auto w = d.Find(hwnd); w && w->IsChild(); w = d.Find(w->parent)) {
        if (w->parent == parent) {
            return TRUE;
        }
    }
    return FALSE;
}

// A child reports its parent and a popup its owner. Other top-level windows report null even when
// they have an owner; GetWindow with GW_OWNER shows it.
HWND GetParent(HWND hwnd) {
    auto w = Lookup(hwnd);
    if (!w) {
        return nullptr;
    }
    if (w->IsChild()) {
        return w->parent;
    }
    return (w->style & WS_POPUP) ? w->owner : nullptr;
}

// Moves a window to another parent, or to the top level when parent is null. All checks precede
// the first change, so a failed call leaves the tree intact. Null is returned on failure and also
// when the window was top-level before.
HWND SetParent(HWND hwnd, HWND parent) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    auto p = d.Find(parent);
    if (!w || (parent && !p)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Climbs from the new parent to make sure the window is not among its ancestors or the parent
    // itself. Such a move would close a loop, and walks like RootOf would never end.
    for (auto a = p; a; a = d.Find(a->parent)) {
        if (a == w) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    HWND old = w->IsChild() ? w->parent : nullptr;
    // The handle is erased from both possible lists, whichever holds it, so it cannot appear in
    // two places afterwards.
    if (auto oldParent = d.Find(w->parent)) {
        std::erase(oldParent->children, hwnd);
    }
    std::erase(d.topLevel, hwnd);
    if (p) {
        w->parent = parent;
        // The style bits must change together with the tree position, since a window cannot be
        // both child and popup.
        w->style |= WS_CHILD;
        w->style &= ~WS_POPUP;
        p->children.push_back(hwnd);
    } else {
        w->parent = nullptr;
        w->style &= ~WS_CHILD;
        InsertTopLevel(d, hwnd, (w->exStyle & WS_EX_TOPMOST) != 0);
        // A window created as a child has no surface yet; one that was top-level earlier may still
        // have its own.
        if (!w->surface) {
            w->surface = std::make_shared<uiext::Surface>();
            ResizeSurface(*w);
        }
    }
    return old;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    switch (flags) {
        case GA_PARENT:
            return w->IsChild() ? w->parent : nullptr;
        case GA_ROOT:
            return RootOf(d, hwnd);
        case GA_ROOTOWNER: {
            HWND root = RootOf(d, hwnd);
            // Follows owner links upward from the root: for a message box owned by a dialog that a
            // main window owns, the result is the main window.
            for (auto r = d.Find(root); r && r->owner; r = d.Find(r->owner)) {
                root = r->owner;
            }
            return root;
        }
        default:
            return nullptr;
    }
}

HWND GetWindow(HWND hwnd, UINT cmd) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Owner and first child depend on the window alone, so they are answered before a sibling list
    // is chosen.
    if (cmd == GW_OWNER) {
        return w->IsChild() ? nullptr : w->owner;
    }
    if (cmd == GW_CHILD) {
        return w->children.empty() ? nullptr : w->children.front();
    }
    auto parent = d.Find(w->parent);
    // Siblings are the parent's children, or all top-level windows for a window that is not a
    // child. The list is used by reference, which holds only while the lock does.
    const std::vector<HWND>& siblings = w->IsChild() && parent ? parent->children : d.topLevel;
    auto it = std::find(siblings.begin(), siblings.end(), hwnd);
    switch (cmd) {
        case GW_HWNDFIRST:
            return siblings.empty() ? nullptr : siblings.front();
        case GW_HWNDLAST:
            return siblings.empty() ? nullptr : siblings.back();
        case GW_HWNDNEXT:
            // The lists run front to back, so next means the window behind. The last window has no
            // next, and a handle missing from the list gives null.
            return it == siblings.end() || it + 1 == siblings.end() ? nullptr : *(it + 1);
        case GW_HWNDPREV:
            return it == siblings.begin() || it == siblings.end() ? nullptr : *(it - 1);
        default:
            return nullptr;
    }
}

// Null stands for the desktop, whose topmost child is the first top-level window.
HWND GetTopWindow(HWND hwnd) {
    if (!hwnd) {
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        return d.topLevel.empty() ? nullptr : d.topLevel.front();
    }
    return GetWindow(hwnd, GW_CHILD);
}

// The value reads as generation 1 in slot 0. WindowTable refuses slot 0, so its lookup never finds
// a window under this handle.
HWND GetDesktopWindow() {
    // The desktop is the parent of every top-level window; it is no window of any program.
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x00010000));
}

// Looks in this desktop's table first and then among foreign windows. An unknown handle returns 0
// and leaves processId untouched.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    auto w = Lookup(hwnd);
    if (!w) {
        if (auto foreign = FindForeign(hwnd)) {
            if (processId) {
                *processId = foreign->pid;
            }
            return foreign->thread;
        }
        return 0;
    }
    if (processId) {
        *processId = w->program;
    }
    return w->thread;
}

// Works on a copy of the list and calls proc without the lock, so the callback may create or
// destroy windows. Returns FALSE as soon as the callback stops the walk.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
    std::vector<HWND> all;
    Desktop& d = Desktop::Instance();
    {
        std::lock_guard lock(d.mutex);
        all = d.topLevel;
    }
    if (d.directory) {
        for (const auto& e : d.directory->TopLevel()) {
            // This process is listed in the directory as well; its windows are skipped so that
            // they are not reported twice.
            if (e.pid != static_cast<std::uint32_t>(::getpid())) {
                all.push_back(WindowTable::HandleOf(e.id));
            }
        }
    }
    for (HWND h : all) {
        // An earlier callback may have destroyed this window, so it is tested just before its
        // turn.
        if (IsWindow(h) && !proc(h, param)) {
            return FALSE;
        }
    }
    return TRUE;
}

namespace {
// Lists each child directly before its own descendants: A with child A1, followed by B, gives A,
// A1, B. The caller holds d.mutex for the whole recursion.
void CollectDescendants(const Desktop& d, HWND hwnd, std::vector<HWND>* out) {
    auto w = d.Find(hwnd);
    if (!w) {
        return;
    }
    for (HWND child : w->children) {
        out->push_back(child);
        CollectDescendants(d, child, out);
    }
}
}  // namespace

// Collects all descendants first and then calls proc without the lock. An unknown parent gives an
// empty list, and so TRUE without a call.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) {
    std::vector<HWND> all;
    {
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        CollectDescendants(d, parent, &all);
    }
    for (HWND h : all) {
        if (IsWindow(h) && !proc(h, param)) {
            return FALSE;
        }
    }
    return TRUE;
}

// Covers only top-level windows in the local table; foreign windows are not consulted. A thread
// without windows gives TRUE.
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM param) {
    std::vector<HWND> mine;
    {
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        for (HWND h : d.topLevel) {
            auto w = d.Find(h);
            if (w && w->thread == threadId) {
                mine.push_back(h);
            }
        }
    }
    for (HWND h : mine) {
        if (IsWindow(h) && !proc(h, param)) {
            return FALSE;
        }
    }
    return TRUE;
}

// Searches one level only, the direct children of parent or the top-level windows when parent is
// null or the desktop handle. A null class or window name matches everything.
HWND FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    std::vector<HWND> candidates;
    if (parent && parent != GetDesktopWindow()) {
        auto p = d.Find(parent);
        if (!p) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        candidates = p->children;
    } else {
        candidates = d.topLevel;
    }
    auto it = candidates.begin();
    // The search starts behind childAfter, so passing the previous result back in finds the next
    // match. A handle that is not in this list ends the search with null.
    if (childAfter) {
        it = std::find(candidates.begin(), candidates.end(), childAfter);
        if (it == candidates.end()) {
            return nullptr;
        }
        ++it;
    }
    for (; it != candidates.end(); ++it) {
        auto w = d.Find(*it);
        if (!w) {
            continue;
        }
        if (className) {
            // The class may be given as an atom packed into the pointer. It is then compared as a
            // number, because it cannot be read as text.
            bool match = IS_INTRESOURCE(className)
                             ? w->cls->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(className))
                             : Fold(w->cls->name) == Fold(className);
            if (!match) {
                continue;
            }
        }
        // Compares the stored text directly; sending WM_GETTEXT here would run a window procedure
        // under the lock.
        if (windowName && Fold(w->text) != Fold(windowName)) {
            continue;
        }
        return w->handle;
    }
    return nullptr;
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
    if (HWND mine = FindWindowExA(nullptr, nullptr, className, windowName)) {
        return mine;
    }
    // Other programs' top-level windows, as the desktop directory keeps them.
    Desktop& d = Desktop::Instance();
    // Directory entries are matched by class name, and an atom has no text to compare.
    if (!d.directory || (className && IS_INTRESOURCE(className))) {
        return nullptr;
    }
    for (const auto& e : d.directory->TopLevel()) {
        if (e.pid == static_cast<std::uint32_t>(::getpid())) {
            continue;
        }
        if ((!className || Fold(e.className) == Fold(className)) &&
            (!windowName || Fold(e.caption) == Fold(windowName))) {
            return WindowTable::HandleOf(e.id);
        }
    }
    return nullptr;
}

// Goes through WM_SETTEXT so the window procedure can handle the change itself. Null text is sent
// as an empty string.
BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

// Takes one of three routes: the directory's caption for a foreign window, the stored text for a
// window of another program in the table, and WM_GETTEXT within the same program.
int GetWindowTextA(HWND hwnd, LPSTR out, int size) {
    auto w = Lookup(hwnd);
    if (!w) {
        auto foreign = FindForeign(hwnd);
        return foreign ? CopyText(foreign->caption, out, size) : 0;
    }
    if (!out || size <= 0) {
        return 0;
    }
    if (w->program != CurrentProgram()) {
        // Another program's caption is read as the desktop keeps it; no message crosses.
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        return CopyText(w->text, out, size);
    }
    return static_cast<int>(
        SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(out)));
}

// Chooses its source in the same way as GetWindowTextA. The length does not count the terminating
// zero.
int GetWindowTextLengthA(HWND hwnd) {
    auto w = Lookup(hwnd);
    if (!w) {
        auto foreign = FindForeign(hwnd);
        return foreign ? static_cast<int>(foreign->caption.size()) : 0;
    }
    if (w->program != CurrentProgram()) {
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        return static_cast<int>(w->text.size());
    }
    return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

// Negative indexes name fixed fields, while others are byte offsets into the extra bytes reserved
// by the class. A result of 0 can be a stored value as well as a failure.
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_HWNDPARENT:
            return reinterpret_cast<LONG_PTR>(w->IsChild() ? w->parent : w->owner);
        case GWLP_ID:
            return w->id;
        case GWL_STYLE:
            // Going through LONG extends the sign, so a style with WS_POPUP (0x80000000) is
            // returned as a negative number.
            return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
        case GWL_EXSTYLE:
            return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
        case GWLP_USERDATA:
            return w->userData;
        default:
            break;
    }
    // The whole value must fit: with 16 extra bytes and an 8-byte LONG_PTR, offset 8 is accepted
    // and 9 refused. Negative indexes need their own test, since -4 converted to unsigned plus 8
    // wraps round to 4 and would pass.
    if (index < 0 || static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    LONG_PTR value;
    // The offset need not be aligned for LONG_PTR, so the value is copied bytewise.
    std::memcpy(&value, w->extra.data() + index, sizeof value);
    return value;
}

// Stores a value and returns the one it replaces. Reading is open to other programs, but writing
// is refused unless the window belongs to the calling one.
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (w->program != CurrentProgram()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    LONG_PTR old = 0;
    switch (index) {
        case GWLP_WNDPROC:
            old = reinterpret_cast<LONG_PTR>(w->proc);
            // Takes effect for later reads of the field. The old procedure is returned so that a
            // subclass can pass messages on to it.
            w->proc = reinterpret_cast<WNDPROC>(value);
            return old;
        case GWLP_HINSTANCE:
            old = reinterpret_cast<LONG_PTR>(w->instance);
            w->instance = reinterpret_cast<HINSTANCE>(value);
            return old;
        case GWLP_HWNDPARENT:
            old = reinterpret_cast<LONG_PTR>(w->owner);
            if (!w->IsChild()) {
                w->owner = reinterpret_cast<HWND>(value);
            }
            return old;
        case GWLP_ID:
            old = w->id;
            w->id = value;
            return old;
        case GWL_STYLE:
            old = static_cast<LONG>(w->style);
            w->style = static_cast<DWORD>(value);
            return old;
        case GWL_EXSTYLE:
            old = static_cast<LONG>(w->exStyle);
            w->exStyle = static_cast<DWORD>(value);
            return old;
        case GWLP_USERDATA:
            old = w->userData;
            w->userData = value;
            return old;
        default:
            break;
    }
    if (index < 0 || static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    // The old value must be read before the same bytes are overwritten.
    std::memcpy(&old, w->extra.data() + index, sizeof old);
    std::memcpy(w->extra.data() + index, &value, sizeof value);
    return old;
}

// Keeps the low 32 bits. That suits styles, whose sign extension is undone here, but a
// pointer-sized value needs GetWindowLongPtrA.
LONG GetWindowLongA(HWND hwnd, int index) {
    return static_cast<LONG>(GetWindowLongPtrA(hwnd, index));
}

LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
    return static_cast<LONG>(SetWindowLongPtrA(hwnd, index, value));
}

// Set, get and remove all use Fold(name) as the key, so spellings that fold alike share one entry.
// An existing value is replaced, and only the handle itself is stored.
BOOL SetPropA(HWND hwnd, LPCSTR name, HANDLE data) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w || !name) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->props[Fold(name)] = data;
    return TRUE;
}

// Null means either that there is no such property or that null was stored under it.
HANDLE GetPropA(HWND hwnd, LPCSTR name) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w || !name) {
        return nullptr;
    }
    auto it = w->props.find(Fold(name));
    return it == w->props.end() ? nullptr : it->second;
}

// Hands the value back, so the caller can release whatever it refers to; erasing the entry does
// not do that.
HANDLE RemovePropA(HWND hwnd, LPCSTR name) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w || !name) {
        return nullptr;
    }
    auto it = w->props.find(Fold(name));
    if (it == w->props.end()) {
        return nullptr;
    }
    HANDLE data = it->second;
    w->props.erase(it);
    return data;
}

// Searches direct children only, and the first in list order wins when ids are duplicated.
HWND GetDlgItem(HWND dialog, int id) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(dialog);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    for (HWND child : w->children) {
        auto c = d.Find(child);
        // Ids are stored pointer-wide but compared as int, so -1 matches whether or not it was
        // sign-extended when stored.
        if (c && static_cast<int>(c->id) == id) {
            return child;
        }
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

// Top-level windows give 0, because their id field comes from the menu argument and is not a
// control id.
int GetDlgCtrlID(HWND hwnd) {
    auto w = Lookup(hwnd);
    return w && w->IsChild() ? static_cast<int>(w->id) : 0;
}

}  // extern "C"

namespace uiext {

// The shared pointer keeps the pixels alive even if the window is destroyed while they are in use.
// Windows created as children have no surface and give null.
std::shared_ptr<Surface> GetSurface(HWND hwnd) {
    auto w = ui::detail::Lookup(hwnd);
    return w ? w->surface : nullptr;
}

// Must run on the thread whose windows are to go, since DestroyWindow refuses other threads. Only
// top-level windows are listed; their children go down with them.
void DestroyThreadWindows() {
    std::vector<HWND> mine;
    {
        auto& d = ui::detail::Desktop::Instance();
        std::lock_guard lock(d.mutex);
        for (HWND h : d.topLevel) {
            auto w = d.Find(h);
            if (w && w->thread == ui::detail::CurrentThread()) {
                mine.push_back(h);
            }
        }
    }
    for (HWND h : mine) {
        // Destroying an earlier entry also destroys the windows it owns, which may be later
        // entries in this list.
        if (IsWindow(h)) {
            DestroyWindow(h);
        }
    }
}

}  // namespace uiext

namespace ui::detail {
// Opens the file-local ResizeSurface to other files. Its rule carries over: a change of size
// clears the pixels, so the content must be drawn again.
void ResizeSurfaceOf(Window& w) {
    ResizeSurface(w);
}
}  // namespace ui::detail
