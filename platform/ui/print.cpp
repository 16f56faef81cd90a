// WM_PRINT: a window drawn into a caller's DC (a memory bitmap) as it looks, with its frame, its client
// through WM_PRINTCLIENT, its children and its owned windows.

#include <vector>

#include "platform/ui/desktop_state.h"
#include "platform/ui/nonclient.h"

namespace ui::detail {

namespace {

// Draws `part` with the DC's origin moved by `offset` and its output held to `clip` (in the moved
// coordinates); the DC comes back as it was.
template <typename Part>
void Shifted(HDC dc, POINT offset, const RECT& clip, Part part) {
    const int saved = SaveDC(dc);
    OffsetViewportOrgEx(dc, offset.x, offset.y, nullptr);
    IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
    part();
    RestoreDC(dc, saved);
}

// Where another window's top-left lies from this window's top-left.
POINT OffsetOf(HWND other, const RECT& window) {
    RECT r{};
    GetWindowRect(other, &r);
    return POINT{r.left - window.left, r.top - window.top};
}

RECT SizeOf(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return RECT{0, 0, r.right - r.left, r.bottom - r.top};
}

}  // namespace

void PrintWindowInto(HWND hwnd, HDC dc, LPARAM options) {
    if (!dc || !IsWindow(hwnd) || ((options & PRF_CHECKVISIBLE) && !IsWindowVisible(hwnd))) {
        return;
    }
    RECT window{};
    GetWindowRect(hwnd, &window);
    POINT clientAt{0, 0};
    ClientToScreen(hwnd, &clientAt);
    const POINT clientOffset{clientAt.x - window.left, clientAt.y - window.top};
    RECT client{};
    GetClientRect(hwnd, &client);

    if (options & PRF_NONCLIENT) {
        Shifted(dc, POINT{0, 0}, SizeOf(hwnd), [&] { PaintFrame(hwnd, dc); });
    }
    Shifted(dc, clientOffset, client, [&] {
        if (options & PRF_ERASEBKGND) {
            SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        }
        if (options & PRF_CLIENT) {
            SendMessageA(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), options);
        }
        if (options & PRF_CHILDREN) {
            // Bottom first, so that children higher in the z order draw over lower ones.
            std::vector<HWND> children;
            for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
                children.insert(children.begin(), c);
            }
            for (HWND child : children) {
                POINT at = OffsetOf(child, window);
                Shifted(dc, POINT{at.x - clientOffset.x, at.y - clientOffset.y}, SizeOf(child), [&] {
                    SendMessageA(child, WM_PRINT, reinterpret_cast<WPARAM>(dc), options | PRF_CHECKVISIBLE);
                });
            }
        }
    });
    if (options & PRF_OWNED) {
        std::vector<HWND> owned;
        EnumWindows(
            [](HWND top, LPARAM list) -> BOOL {
                reinterpret_cast<std::vector<HWND>*>(list)->insert(
                    reinterpret_cast<std::vector<HWND>*>(list)->begin(), top);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&owned));
        for (HWND top : owned) {
            if (GetWindow(top, GW_OWNER) == hwnd) {
                Shifted(dc, OffsetOf(top, window), SizeOf(top), [&] {
                    SendMessageA(top, WM_PRINT, reinterpret_cast<WPARAM>(dc), options | PRF_CHECKVISIBLE);
                });
            }
        }
    }
}

void PrintClientOf(HWND hwnd, HDC dc) {
    WNDPROC paint = nullptr;
    {
        Desktop& d = Desktop::Instance();
        std::lock_guard lock(d.mutex);
        auto w = d.Find(hwnd);
        // The layer's controls paint into a DC given with WM_PAINT; windows of programs and the layer's
        // dialog and menu windows draw nothing here.
        if (w && w->cls && w->cls->program == 0 && !w->cls->name.empty() && w->cls->name.front() != '#') {
            paint = w->cls->proc;
        }
    }
    if (paint && dc) {
        CallWindowProcA(paint, hwnd, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
    }
}

}  // namespace ui::detail
