// Drawing objects and menus over their handles.

#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/ui/afxwin.h"

namespace {

// Wrappers FromHandle made for the calling thread; they never own their handles.
template <typename Handle, typename Object>
struct Temporaries {
    // Detaching first matters because the wrapper's destructor would otherwise destroy a handle it
    // does not own, as CDC's does through DeleteDC.
    struct Release {
        void operator()(Object* object) const {
            object->Detach();
            delete object;
        }
    };
    std::unordered_map<Handle, std::unique_ptr<Object, Release>> objects;

    // The same handle gives the same wrapper until the table is cleared; a null handle gives null
    // and adds no entry.
    Object* Wrap(Handle handle) {
        if (!handle) {
            return nullptr;
        }
        auto& slot = objects[handle];
        if (!slot) {
            slot.reset(new Object);
            slot->Attach(handle);
        }
        return slot.get();
    }
};

// One table per thread, so no lock is needed, and a wrapper must not be handed to another thread.
thread_local Temporaries<HDC, CDC> tDCs;
thread_local Temporaries<HMENU, CMenu> tMenus;

}  // namespace

namespace afx {

CDC* TemporaryDC(HDC dc) {
    return tDCs.Wrap(dc);
}

CMenu* TemporaryMenu(HMENU menu) {
    return tMenus.Wrap(menu);
}

// Every pointer that FromHandle returned on this thread is invalid afterwards, while the handles
// themselves stay open.
void DropTemporaryDrawing() {
    tDCs.objects.clear();
    tMenus.objects.clear();
}

}  // namespace afx

// Takes ownership and destroys the object held before. A null handle is refused first, so a failed
// load or creation leaves the old object in place.
BOOL CGdiObject::Attach(HGDIOBJ object) {
    if (!object) {
        return FALSE;
    }
    DeleteObject();
    m_hObject = object;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
    return std::exchange(m_hObject, nullptr);
}

// The member is cleared before the system call, so a second call finds nothing to delete and
// returns FALSE.
BOOL CGdiObject::DeleteObject() {
    HGDIOBJ object = Detach();
    return object ? ::DeleteObject(object) : FALSE;
}

BOOL CFont::CreatePointFont(int tenthsOfPoint, const char* face, CDC* dc) {
    HDC screen = dc ? dc->m_hDC : ::GetDC(nullptr);
    LOGFONTA font{};
    // A point is 1/72 inch and the size comes in tenths, hence 720. The negative sign asks for
    // character height rather than cell height: 90 at 96 dots per inch gives -12.
    font.lfHeight = -(tenthsOfPoint * ::GetDeviceCaps(screen, LOGPIXELSY) / 720);
    if (face) {
        std::strncpy(font.lfFaceName, face, sizeof font.lfFaceName - 1);
    }
    // Only the screen context obtained here is released; one passed in remains the caller's.
    if (!dc) {
        ::ReleaseDC(nullptr, screen);
    }
    return CreateFontIndirect(&font);
}

BOOL CBitmap::LoadBitmap(UINT id) {
    return Attach(::LoadBitmapA(AfxGetResourceHandle(), MAKEINTRESOURCEA(id)));
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
    return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height));
}

CDC::~CDC() {
    DeleteDC();
}

CDC* CDC::FromHandle(HDC dc) {
    return tDCs.Wrap(dc);
}

// Unlike CGdiObject::Attach, this refuses a new handle while one is held and does not replace it.
BOOL CDC::Attach(HDC dc) {
    if (!dc || m_hDC) {
        return FALSE;
    }
    m_hDC = dc;
    return TRUE;
}

HDC CDC::Detach() {
    return std::exchange(m_hDC, nullptr);
}

BOOL CDC::CreateCompatibleDC(CDC* dc) {
    return Attach(::CreateCompatibleDC(dc ? dc->m_hDC : nullptr));
}

BOOL CDC::DeleteDC() {
    HDC dc = Detach();
    return dc ? ::DeleteDC(dc) : FALSE;
}

CGdiObject* CDC::SelectObject(CGdiObject* object) {
    HGDIOBJ previous = ::SelectObject(m_hDC, object ? object->m_hObject : nullptr);
    (void)previous;  // the previous object has no wrapper of its own
    return nullptr;
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF color) {
    COLORREF previous = ::SetBkColor(m_hDC, color);
    HBRUSH brush = ::CreateSolidBrush(color);
    ::FillRect(m_hDC, rect, brush);
    ::DeleteObject(brush);
    ::SetBkColor(m_hDC, previous);
}

CPoint CDC::MoveTo(int x, int y) {
    POINT previous{};
    ::MoveToEx(m_hDC, x, y, &previous);
    return CPoint(previous);
}

CPaintDC::CPaintDC(CWnd* wnd) : hwnd_(wnd->m_hWnd) {
    Attach(::BeginPaint(hwnd_, &m_ps));
}

// EndPaint already gives the context back, so it is detached before the base destructor can call
// DeleteDC on it.
CPaintDC::~CPaintDC() {
    ::EndPaint(hwnd_, &m_ps);
    Detach();
}

// A null window gives the context of the whole screen, and the destructor releases it with the
// same null handle.
CClientDC::CClientDC(CWnd* wnd) : hwnd_(wnd ? wnd->m_hWnd : nullptr) {
    Attach(::GetDC(hwnd_));
}

// Detach both supplies the handle and empties the object, so the base destructor has nothing left
// to delete.
CClientDC::~CClientDC() {
    ::ReleaseDC(hwnd_, Detach());
}

CMenu* CMenu::FromHandle(HMENU menu) {
    return tMenus.Wrap(menu);
}

// A menu already held is kept and the new handle refused, so DestroyMenu or Detach has to come
// first.
BOOL CMenu::Attach(HMENU menu) {
    if (!menu || m_hMenu) {
        return FALSE;
    }
    m_hMenu = menu;
    return TRUE;
}

HMENU CMenu::Detach() {
    return std::exchange(m_hMenu, nullptr);
}

BOOL CMenu::LoadMenu(UINT id) {
    return Attach(::LoadMenuA(AfxGetResourceHandle(), MAKEINTRESOURCEA(id)));
}

BOOL CMenu::DestroyMenu() {
    HMENU menu = Detach();
    return menu ? ::DestroyMenu(menu) : FALSE;
}

// With TPM_RETURNCMD among the flags, the result is the chosen command's id rather than a success
// flag.
BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rect) {
    return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner ? owner->m_hWnd : nullptr, rect);
}
