#pragma once
// Extensions of the window layer that the original platform did not have.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/winuser.h"

namespace uiext {

// Who sent or posted the message being handled on this thread.
enum class SourceKind { None, ThisThread, ThisProcess, OtherProgram, System };
struct MessageSource {
    SourceKind kind = SourceKind::None;
    DWORD threadId = 0;
    DWORD processId = 0;
};
MessageSource GetMessageSource();

// Messages still queued for a window when it is destroyed (or whose thread ended) go here instead of being
// lost, so a poster that handed over ownership in lParam can free it. Runs on the destroying thread.
using DroppedMessageHook = std::function<void(const MSG&)>;
void SetDroppedMessageHook(DroppedMessageHook hook);

// Screen size and resolution the metrics follow.
struct DesktopProfile {
    int width = 1024;
    int height = 768;
    int dpi = 96;
    // Visual effects: minimise and restore animation, tooltip animation and its fade.
    bool minimizeAnimation = true;
    bool tooltipAnimation = true;
    bool tooltipFade = true;
};
void SetDesktopProfile(const DesktopProfile& profile);
DesktopProfile GetDesktopProfile();

// Destroys every window of the calling thread (top-level windows with their trees), with the usual
// messages. Threads that end without it lose their windows quietly.
void DestroyThreadWindows();

// The 32-bit pixels of a top-level window (0x00RRGGBB, rows top-down, width x height of the window).
struct Surface {
    std::mutex mutex;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};
std::shared_ptr<Surface> GetSurface(HWND hwnd);
// The opacity a window is shown with now (255: opaque), animations and constant alpha included.
BYTE GetWindowAlpha(HWND hwnd);

// A frame a video renderer shows through an overlay: 0x00RRGGBB pixels, rows top-down.
struct OverlayFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};
// Shows `frame` scaled into `rect` (client coordinates of hwnd) wherever the window's pixels are the key
// colour, as an overlay surface shows a renderer's video; a null frame takes it away. Any thread may call
// it. False (with the last error) for a gone window or a frame whose pixels do not match its size.
bool SetOverlay(HWND hwnd, COLORREF key, std::shared_ptr<const OverlayFrame> frame, const RECT& rect);
// A top-level window's pixels as the screen shows them, overlays included; none when it has no overlay
// (its surface shows as it is).
std::optional<std::vector<std::uint32_t>> ComposedSurface(HWND top);

// What the layer does as a listener of the power library (it registers itself): sends WM_POWERBROADCAST
// (query, `data` as its lParam) to every top-level window; false when one denies.
bool QueryPowerSuspend(LPARAM data = 0);
// Sends WM_POWERBROADCAST with `event` to every top-level window.
void NotifyPower(WPARAM event);
// Sends WM_QUERYENDSESSION to every top-level window; false when one refuses. Then WM_ENDSESSION.
bool QueryEndSession(LPARAM flags);

// Joins the desktop every program of the user shares (window ids, captions and registered messages in
// shared memory, messages between programs over datagram sockets). Without it the desktop is this
// process's own.
bool JoinDesktop();
void LeaveDesktop();

// Draws and measures text in the box font instead of real faces: a font of height h (either sign) has
// ascent round(0.8h), descent h - ascent, and every character advances ceil(h/2); a glyph is a filled box
// from the cell's second row to the baseline, one column narrower than its advance. On by default while the
// program has no QGuiApplication; tests use it for fixed metrics.
void SetBoxFonts(bool on);

// Makes a dialog template's control whose class is a class id ("{...}"); installed by the framework's control
// hosting. Answers the control's window, or null when it cannot be made.
using TemplateControlHost =
    std::function<HWND(const std::string& classId, HWND dialog, UINT id, DWORD style, const RECT& rect)>;
void SetTemplateControlHost(TemplateControlHost host);

// Number of modal loops running on the calling thread.
int ModalDepth();

// Runs a dialog made by CreateDialog* modally, as DialogBox runs its own (owner disabled meanwhile);
// `preTranslate` sees every message of the loop first (true: handled, not dispatched). Destroys the dialog
// and returns EndDialog's result; -1 when the thread already runs too many modal loops.
INT_PTR RunModalDialog(HWND dialog, HWND owner, std::function<bool(MSG&)> preTranslate);

}  // namespace uiext
