// Window classes: per program, plus the system classes every program sees.

#include "platform/ui/desktop_state.h"

using namespace ui::detail;

namespace ui::detail {

// A name counts as taken only within the same program, compared after Fold, so two programs can
// each register "Foo", and a program can reuse the name of a class registered under program 0.
// Every failure sets the last error and returns 0, which callers must read as no atom.
ATOM RegisterClassFor(const WNDCLASSEXA& wc, DWORD program) {
    if (!wc.lpszClassName || !wc.lpfnWndProc || wc.cbWndExtra < 0 || wc.cbClsExtra < 0 ||
        (!IS_INTRESOURCE(wc.lpszClassName) && !*wc.lpszClassName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    if (IS_INTRESOURCE(wc.lpszClassName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (const auto& c : d.classes) {
        if (c->program == program && Fold(c->name) == Fold(wc.lpszClassName)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    auto cls = std::make_shared<WindowClass>();
    cls->name = wc.lpszClassName;
    // Taken while d.mutex is held, so two threads registering at once cannot draw the same number.
    cls->atom = d.nextAtom++;
    cls->style = wc.style;
    cls->proc = wc.lpfnWndProc;
    cls->classExtra = wc.cbClsExtra;
    cls->windowExtra = wc.cbWndExtra;
    cls->instance = wc.hInstance;
    cls->icon = wc.hIcon;
    cls->cursor = wc.hCursor;
    cls->background = wc.hbrBackground;
    if (wc.lpszMenuName && !IS_INTRESOURCE(wc.lpszMenuName)) {
        cls->menuName = wc.lpszMenuName;
    }
    cls->program = program;
    d.classes.push_back(cls);
    return cls->atom;
}

}  // namespace ui::detail

extern "C" {

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
    // cbSize must equal the structure's size exactly; a caller that forgets to set it is turned
    // away before any other field is read.
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return RegisterClassFor(*wc, CurrentProgram());
}

ATOM RegisterClassA(const WNDCLASSA* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // WNDCLASSA has no size and no small icon, so the size is filled in here and the last member
    // is null; the common path then handles both forms.
    WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                   wc->cbWndExtra,      wc->hInstance,    wc->hIcon,         wc->hCursor,
                   wc->hbrBackground,   wc->lpszMenuName, wc->lpszClassName, nullptr};
    return RegisterClassFor(ex, CurrentProgram());
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto cls = d.FindClass(className, CurrentProgram());
    // Program 0 owns the system classes. Asking to remove one gives the same error as an unknown
    // name.
    if (!cls || cls->program == 0) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // A class with live windows stays registered, so the count must drop to zero first.
    if (cls->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    std::erase(d.classes, cls);
    return TRUE;
}

BOOL GetClassInfoA(HINSTANCE, LPCSTR className, WNDCLASSA* out) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto cls = d.FindClass(className, CurrentProgram());
    if (!cls || !out) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *out = WNDCLASSA{cls->style, cls->proc,   cls->classExtra, cls->windowExtra, cls->instance,
                     cls->icon,  cls->cursor, cls->background, nullptr,          cls->name.c_str()};
    return TRUE;
}

int GetClassNameA(HWND hwnd, LPSTR out, int size) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w || !out || size <= 0) {
        // A missing window is reported ahead of a bad buffer when both are wrong.
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // One place is kept for the terminator: with size 5 and the name "Button", n is min(6, 4) = 4,
    // the buffer gets "Butt" and a zero, and 4 is returned.
    std::size_t n = std::min<std::size_t>(w->cls->name.size(), static_cast<std::size_t>(size - 1));
    w->cls->name.copy(out, n);
    out[n] = '\0';
    return static_cast<int>(n);
}

}  // extern "C"
