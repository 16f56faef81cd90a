// Window objects: the handle map, the window procedure that routes to them, message maps with reflection.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/afxwin.h"

namespace {

// Permanent objects of every thread: handles are desktop-wide ids.
std::mutex gMapMutex;
// Each access needs gMapMutex held by the caller. The mutex is not recursive, so code holding it
// must not call FromHandlePermanent or Detach.
std::unordered_map<HWND, CWnd*>& Permanent() {
    static std::unordered_map<HWND, CWnd*> map;
    return map;
}

// A temporary object wraps a handle without owning the window.
struct TemporaryDeleter {
    void operator()(CWnd* wnd) const {
        // With a null handle ~CWnd leaves the real window alone. It also skips the map lookup,
        // which would deadlock when Attach erases a temporary while holding the mutex.
        wnd->m_hWnd = nullptr;
        delete wnd;
    }
};
thread_local std::unordered_map<HWND, std::unique_ptr<CWnd, TemporaryDeleter>> tTemporary;

// The object CreateEx is making: the first message of its window attaches it.
thread_local CWnd* tCreating = nullptr;

struct CurrentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// A stack, because handling one message can send another on the same thread; Default searches it
// for the message its window is handling.
thread_local std::vector<CurrentMessage> tMessages;

constexpr UINT kCtlColorFirst = 0x0132;  // WM_CTLCOLORMSGBOX
constexpr UINT kCtlColorLast = 0x0138;   // WM_CTLCOLORSTATIC
constexpr UINT kOwnerDrawMenu = 1;       // ODT_MENU

// The control a parent's message comes from, when it is one that reaches the control first.
HWND ReflectionSource(HWND parent, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DRAWITEM: {
            auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            // For a menu item hwndItem holds a menu handle, not a window.
            return item && item->CtlType != kOwnerDrawMenu ? item->hwndItem : nullptr;
        }
        case WM_MEASUREITEM: {
            auto* item = reinterpret_cast<const MEASUREITEMSTRUCT*>(lParam);
            // The measure structure carries no window handle, so the control is found by the id in
            // wParam.
            return item && item->CtlType != kOwnerDrawMenu ? ::GetDlgItem(parent, static_cast<int>(wParam))
                                                           : nullptr;
        }
        case WM_HSCROLL:
        case WM_VSCROLL:
            // Null for the window's own scroll bars, whose messages then go to its own map.
            return reinterpret_cast<HWND>(lParam);
        default:
            return message >= kCtlColorFirst && message <= kCtlColorLast ? reinterpret_cast<HWND>(lParam)
                                                                         : nullptr;
    }
}

}  // namespace

namespace afx {

CWnd* WindowOf(HWND hwnd) {
    return CWnd::FromHandle(hwnd);
}

void DropTemporaryDrawing();

void DropTemporaries() {
    // Pointers this thread got from FromHandle for windows without a permanent object are dead
    // after this, so they must not be kept between messages.
    tTemporary.clear();
    DropTemporaryDrawing();
}

// Offers the message to the permanent objects from the target window up through its parents, with
// stop itself included; the first one to accept it ends the walk.
BOOL WalkPreTranslate(HWND stop, MSG* msg) {
    for (HWND hwnd = msg->hwnd; hwnd; hwnd = ::GetParent(hwnd)) {
        CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
        if (wnd && wnd->PreTranslateMessage(msg)) {
            return TRUE;
        }
        if (hwnd == stop) {
            break;
        }
    }
    return FALSE;
}

}  // namespace afx

// ---------------------------------------------------------------------------------------------------------

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static constexpr AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr, nullptr}};
    static constexpr AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

// Searches the most derived map first, then each base map. An entry must match message and code,
// and its inclusive id range must contain id: 100 to 105 takes 103. A handler that returns FALSE
// lets the search go on to later entries and base classes.
BOOL CCmdTarget::DispatchMapped(UINT message, UINT code, UINT id, WPARAM wParam, LPARAM lParam,
                                LRESULT* result) {
    for (const AFX_MSGMAP* map = GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
            // A registered message gets its number at run time, so the entry points to the
            // variable and it is read at each dispatch.
            const UINT entryMessage = e->pnRegistered ? *e->pnRegistered : e->nMessage;
            if (entryMessage != message || e->nCode != code || id < e->nID || id > e->nLastID) {
                continue;
            }
            if (e->pfn(this, message, wParam, lParam, result)) {
                return TRUE;
            }
        }
    }
    return FALSE;
}

BOOL CCmdTarget::OnCmdMsg(UINT id, int code, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    return DispatchMapped(WM_COMMAND, static_cast<UINT>(code), id, wParam, lParam, result);
}

// ---------------------------------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)
IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)

const AFX_MSGMAP* CWnd::GetMessageMap() const {
    return GetThisMessageMap();
}

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
    static constexpr AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr, nullptr}};
    static constexpr AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, entries};
    return &map;
}

CWnd::CWnd() = default;

CWnd::~CWnd() {
    // Only the permanent owner destroys the window; an object whose handle maps to another one
    // leaves it alone.
    if (m_hWnd && FromHandlePermanent(m_hWnd) == this) {
        HWND hwnd = m_hWnd;
        if (::IsWindow(hwnd)) {
            ::DestroyWindow(hwnd);  // its object is going: the window goes with it
        }
        // DestroyWindow normally ends in WM_NCDESTROY, where AfxWndProc has already detached the
        // object; this covers windows that do not pass through it.
        if (m_hWnd) {
            Detach();
        }
    }
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
    if (!hwnd) {
        return nullptr;
    }
    std::lock_guard lock(gMapMutex);
    auto found = Permanent().find(hwnd);
    return found == Permanent().end() ? nullptr : found->second;
}

// Always gives an object for a non-null handle: the permanent one if it exists, otherwise one
// temporary per handle and thread. Temporaries live until DropTemporaries runs or a permanent
// object attaches to the handle on this thread.
CWnd* CWnd::FromHandle(HWND hwnd) {
    if (!hwnd) {
        return nullptr;
    }
    if (CWnd* permanent = FromHandlePermanent(hwnd)) {
        return permanent;
    }
    auto& slot = tTemporary[hwnd];
    if (!slot) {
        slot.reset(new CWnd);
        slot->m_hWnd = hwnd;
    }
    return slot.get();
}

// Keeps one permanent object per handle and one handle per object, refusing if either is taken.
// Messages are not routed here; SubclassWindow does that.
BOOL CWnd::Attach(HWND hwnd) {
    if (!hwnd || m_hWnd) {
        return FALSE;
    }
    std::lock_guard lock(gMapMutex);
    auto [it, added] = Permanent().try_emplace(hwnd, this);
    if (!added) {
        return FALSE;
    }
    m_hWnd = hwnd;
    // Any pointer to this thread's temporary object for the window is invalid from here on.
    tTemporary.erase(hwnd);
    return TRUE;
}

HWND CWnd::Detach() {
    HWND hwnd = m_hWnd;
    if (hwnd) {
        std::lock_guard lock(gMapMutex);
        // Removes the entry only if it is this object's own, so a temporary wrapper cannot
        // unregister the permanent one.
        if (auto found = Permanent().find(hwnd); found != Permanent().end() && found->second == this) {
            Permanent().erase(found);
        }
    }
    m_hWnd = nullptr;
    return hwnd;
}

// Attaches first, so that AfxWndProc finds the object as soon as the procedure is replaced.
BOOL CWnd::SubclassWindow(HWND hwnd) {
    if (!Attach(hwnd)) {
        return FALSE;
    }
    auto previous = reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(hwnd, GWLP_WNDPROC));
    // If AfxWndProc is already installed there is nothing to save; keeping it as m_pfnSuper would
    // make DefWindowProc call back into it endlessly.
    if (previous != &AfxWndProc) {
        ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc));
        m_pfnSuper = previous;
    }
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    HWND control = parent ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : nullptr;
    return control ? SubclassWindow(control) : FALSE;
}

// Restores the saved procedure while m_hWnd is still known, then leaves the map.
HWND CWnd::UnsubclassWindow() {
    if (m_pfnSuper && m_hWnd) {
        ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    }
    m_pfnSuper = nullptr;
    return Detach();
}

BOOL CWnd::CreateEx(DWORD exStyle, const char* className, const char* windowName, DWORD style,
                    const RECT& rect, CWnd* parent, UINT id, LPVOID param) {
    // Messages arrive before CreateWindowExA returns, so the object is announced through
    // tCreating. The previous value is kept because a window may be created while another creation
    // is pending.
    CWnd* previous = std::exchange(tCreating, this);
    HWND hwnd = ::CreateWindowExA(
        exStyle, className ? className : AfxRegisterWndClass(0), windowName, style, rect.left, rect.top,
        rect.right - rect.left, rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
        reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(id)), AfxGetInstanceHandle(), param);
    tCreating = previous;
    if (!hwnd) {
        return FALSE;
    }
    // Still unattached means the class has its own procedure and AfxWndProc saw no message. The
    // IsWindow test skips a window that is already gone.
    if (FromHandlePermanent(hwnd) != this && ::IsWindow(hwnd)) {
        SubclassWindow(hwnd);  // a class of another procedure: its object hears it from now on
    }
    return m_hWnd != nullptr;
}

BOOL CWnd::Create(const char* className, const char* windowName, DWORD style, const RECT& rect, CWnd* parent,
                  UINT id) {
    return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id);
}

BOOL CWnd::DestroyWindow() {
    return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE;
}

// Whatever the message maps leave unhandled goes to the default procedure, and its result is then
// used.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) {
        result = DefWindowProc(message, wParam, lParam);
    }
    return result;
}

// Commands and notifications have their own virtual routes. Control messages sent to the parent
// are offered to the control first, and the parent's map is searched only if the control declines.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_COMMAND) {
        *result = 0;
        return OnCommand(wParam, lParam);
    }
    if (message == WM_NOTIFY) {
        return OnNotify(wParam, lParam, result);
    }
    if (HWND source = ReflectionSource(m_hWnd, message, wParam, lParam)) {
        CWnd* control = FromHandlePermanent(source);
        // A dialog's own color message names the dialog as source; the test against this keeps it
        // from being reflected to itself.
        if (control && control != this && control->OnChildNotify(message, wParam, lParam, result)) {
            return TRUE;
        }
    }
    return DispatchMapped(message, 0, 0, wParam, lParam, result);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    const UINT id = LOWORD(static_cast<DWORD_PTR>(wParam));
    // Accelerators put 1 in the high word; forcing 0 lets one map entry serve both them and menus.
    const UINT code = lParam ? HIWORD(static_cast<DWORD_PTR>(wParam)) : 0;  // menus and accelerators: 0
    LRESULT result = 0;
    if (lParam) {
        CWnd* control = FromHandlePermanent(reinterpret_cast<HWND>(lParam));
        if (control && control != this && control->OnChildNotify(WM_COMMAND, wParam, lParam, &result)) {
            return TRUE;
        }
    }
    return OnCmdMsg(id, static_cast<int>(code), wParam, lParam, &result);
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (!header) {
        return FALSE;
    }
    CWnd* control = FromHandlePermanent(header->hwndFrom);
    if (control && control != this && control->OnChildNotify(WM_NOTIFY, wParam, lParam, result)) {
        return TRUE;
    }
    // Matches on notification code and control id, where an ordinary message uses 0 for both.
    return DispatchMapped(WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom), wParam, lParam, result);
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    return ReflectChildNotify(message, wParam, lParam, result);
}

// Runs in the control, on its own map. The offset WM_REFLECT_BASE keeps reflected messages apart
// from those sent to the control itself, and the id is 0 because the control is already known.
BOOL CWnd::ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    switch (message) {
        case WM_COMMAND:
            return DispatchMapped(WM_REFLECT_BASE + WM_COMMAND, HIWORD(static_cast<DWORD_PTR>(wParam)), 0,
                                  wParam, lParam, result);
        case WM_NOTIFY:
            return DispatchMapped(WM_REFLECT_BASE + WM_NOTIFY, reinterpret_cast<NMHDR*>(lParam)->code, 0,
                                  wParam, lParam, result);
        default:
            return DispatchMapped(WM_REFLECT_BASE + message, 0, 0, wParam, lParam, result);
    }
}

// A subclassed window continues in its earlier procedure, so the control keeps its built-in
// behavior.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return m_pfnSuper ? ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam)
                      : ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

// Repeats the message being handled with its original parameters. The search runs from the newest
// entry because a window may be inside several messages at once; outside any message it returns 0.
LRESULT CWnd::Default() {
    for (auto it = tMessages.rbegin(); it != tMessages.rend(); ++it) {
        if (it->hwnd == m_hWnd) {
            return DefWindowProc(it->message, it->wParam, it->lParam);
        }
    }
    return 0;
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

INT_PTR CWnd::OnToolHitTest(CPoint point, TOOLINFOA*) const {
    // The child control under the point, by its id.
    POINT screen = point;
    ::ClientToScreen(m_hWnd, &screen);
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        RECT r{};
        ::GetWindowRect(child, &r);
        const bool shown = (::GetWindowLongA(child, GWL_STYLE) & WS_VISIBLE) != 0;
        // Right and bottom edges lie outside the rectangle, so adjoining controls do not both
        // claim a point. The first visible child in z-order wins, and -1 means none was hit.
        if (shown && screen.x >= r.left && screen.x < r.right && screen.y >= r.top && screen.y < r.bottom) {
            return ::GetDlgCtrlID(child);
        }
    }
    return -1;
}

void CWnd::OnNcDestroy() {
    Default();
}

void CWnd::GetWindowText(CString& text) const {
    int length = ::GetWindowTextLengthA(m_hWnd);
    // One byte more than the length leaves room for the terminating zero.
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    ::GetWindowTextA(m_hWnd, buffer.data(), static_cast<int>(buffer.size()));
    text = buffer.data();
}

int CWnd::GetDlgItemText(int id, CString& text) const {
    HWND control = ::GetDlgItem(m_hWnd, id);
    if (!control) {
        text.Empty();
        return 0;
    }
    FromHandle(control)->GetWindowText(text);
    return text.GetLength();
}

void CWnd::ScreenToClient(LPRECT rect) const {
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(rect));
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(rect) + 1);
}

void CWnd::ClientToScreen(LPRECT rect) const {
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(rect));
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(rect) + 1);
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
    DWORD style = GetStyle();
    // Removal comes before adding, so a bit named in both ends up set.
    DWORD changed = (style & ~remove) | add;
    if (changed == style) {
        return FALSE;
    }
    ::SetWindowLongA(m_hWnd, GWL_STYLE, static_cast<LONG>(changed));
    // Position, size and z-order stay as they are; only the caller's flags take effect, such as
    // SWP_FRAMECHANGED to redraw the border.
    if (flags) {
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    }
    return TRUE;
}

int CWnd::MessageBox(const char* text, const char* caption, UINT type) {
    return ::MessageBoxA(m_hWnd, text, caption ? caption : AfxGetAppName(), type);
}

// TRUE moves data from controls to members, FALSE the other way. A failing check leaves
// DoDataExchange by throwing, so members exchanged before it keep their new values.
BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    try {
        DoDataExchange(&exchange);
    } catch (const CUserException&) {
        return FALSE;
    }
    return TRUE;
}

LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
    if (!wnd && tCreating) {
        // Taking the pointer out at once makes this window the only one to claim the object;
        // windows created by its handlers must not attach to it.
        wnd = std::exchange(tCreating, nullptr);
        wnd->Attach(hwnd);
    }
    if (!wnd) {
        return ::DefWindowProcA(hwnd, message, wParam, lParam);  // its object has gone
    }
    // Pushed before dispatch and popped last, so Default works in any handler, including
    // OnNcDestroy.
    tMessages.push_back({hwnd, message, wParam, lParam});
    LRESULT result = wnd->WindowProc(message, wParam, lParam);
    // The map is checked again because a handler may have detached or deleted the object; the
    // comparison does not dereference wnd.
    if (message == WM_NCDESTROY && CWnd::FromHandlePermanent(hwnd) == wnd) {
        // The object leaves the handle map before PostNcDestroy may free it.
        wnd->UnsubclassWindow();
        // The object may be gone after this call, so nothing below uses it.
        wnd->PostNcDestroy();
    }
    tMessages.pop_back();
    return result;
}

// The name is built from the style and handles, so equal arguments share one class: style 3 with
// null handles gives "Afx:3:0:0:0".
const char* AfxRegisterWndClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon) {
    static std::mutex mutex;
    static std::set<std::string> names;
    std::string name = "Afx:" + std::to_string(classStyle) + ":" +
                       std::to_string(reinterpret_cast<ULONG_PTR>(cursor)) + ":" +
                       std::to_string(reinterpret_cast<ULONG_PTR>(background)) + ":" +
                       std::to_string(reinterpret_cast<ULONG_PTR>(icon));
    std::lock_guard lock(mutex);
    // Set elements do not move when others are added, so the returned pointer stays valid while
    // the set exists.
    auto [it, added] = names.insert(name);
    WNDCLASSA existing{};
    if (!::GetClassInfoA(AfxGetInstanceHandle(), it->c_str(), &existing)) {
        WNDCLASSA wc{};
        wc.style = classStyle;
        wc.lpfnWndProc = &AfxWndProc;
        wc.hInstance = AfxGetInstanceHandle();
        wc.hCursor = cursor;
        wc.hbrBackground = background;
        wc.hIcon = icon;
        wc.lpszClassName = it->c_str();
        ::RegisterClassA(&wc);
    }
    return it->c_str();
}
