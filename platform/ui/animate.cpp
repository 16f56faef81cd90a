// Window animation and constant alpha. An animation runs on the calling thread for its time on the clock,
// stepping the window's opacity (a fade) in frames; the window ends shown or hidden as asked.

#include <algorithm>

#include "platform/base/clock_threads.h"
#include "platform/ui/desktop_state.h"
#include "platform/win32/ext.h"

using namespace ui::detail;

namespace {

constexpr DWORD kFrameMs = 10;
constexpr DWORD kDirections = AW_HOR_POSITIVE | AW_HOR_NEGATIVE | AW_VER_POSITIVE | AW_VER_NEGATIVE;

struct Facts {
    bool exists = false;
    bool visible = false;
    bool child = false;
};

Facts FactsOf(HWND hwnd) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w) {
        return {};
    }
    return {true, (w->style & WS_VISIBLE) != 0, w->IsChild()};
}

// The alpha a window has at rest: its constant alpha when layered, else opaque.
BYTE RestingAlpha(const Window& w) {
    return (w.exStyle & WS_EX_LAYERED) && w.layeredAlphaSet ? w.layeredAlpha : 255;
}

void SetAlpha(HWND hwnd, int alpha, bool resting) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    if (auto w = d.Find(hwnd)) {
        w->alpha = resting ? RestingAlpha(*w) : static_cast<BYTE>(std::clamp(alpha, 0, 255));
    }
}

}  // namespace

namespace uiext {

BYTE GetWindowAlpha(HWND hwnd) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    return w ? w->alpha : 0;
}

}  // namespace uiext

extern "C" {

BOOL AnimateWindow(HWND hwnd, DWORD time, DWORD flags) {
    const Facts facts = FactsOf(hwnd);
    if (!facts.exists) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const bool hide = (flags & AW_HIDE) != 0;
    const bool blend = (flags & AW_BLEND) != 0;
    // A fade is for top-level windows; a roll or slide needs a direction unless it grows from the centre.
    const bool badShape = blend ? facts.child || (flags & (AW_CENTER | AW_SLIDE | kDirections))
                                : !(flags & (AW_CENTER | kDirections));
    if (badShape) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (facts.visible != hide) {
        return FALSE;  // already shown, or already hidden
    }
    const DWORD frames = std::max<DWORD>(1, time / kFrameMs);
    const auto frame = std::chrono::milliseconds(time) / frames;
    if (!hide) {
        if (blend) {
            SetAlpha(hwnd, 0, false);
        }
        ShowWindow(hwnd, (flags & AW_ACTIVATE) ? SW_SHOW : SW_SHOWNA);
    }
    for (DWORD i = 1; i <= frames; ++i) {
        base::ClockSleepFor(frame, "AnimateWindow");
        if (blend) {
            const DWORD step = hide ? frames - i : i;
            SetAlpha(hwnd, static_cast<int>(255 * step / frames), false);
        }
    }
    if (hide) {
        ShowWindow(hwnd, SW_HIDE);
    }
    SetAlpha(hwnd, 0, true);
    return TRUE;
}

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF, BYTE alpha, DWORD flags) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w || !(w->exStyle & WS_EX_LAYERED)) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (flags & LWA_ALPHA) {
        w->layeredAlpha = alpha;
        w->layeredAlphaSet = true;
        w->alpha = alpha;
    }
    return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    auto w = d.Find(hwnd);
    if (!w || !(w->exStyle & WS_EX_LAYERED) || !w->layeredAlphaSet) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (key) {
        *key = 0;
    }
    if (alpha) {
        *alpha = w->layeredAlpha;
    }
    if (flags) {
        *flags = LWA_ALPHA;
    }
    return TRUE;
}

}  // extern "C"

namespace {

// Programs find the animation by name in the window library, as on systems that may lack it.
const bool kRegistered = [] {
    win32ext::RegisterVirtualModule(
        "user32.dll", {{"AnimateWindow", win32ext::AsProc(&AnimateWindow)},
                       {"SetLayeredWindowAttributes", win32ext::AsProc(&SetLayeredWindowAttributes)}});
    return true;
}();

}  // namespace
