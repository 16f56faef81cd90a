#pragma once
// Device contexts: a target (a window's part of its top-level surface, a memory bitmap, the screen) and the
// drawing state. Every call opens the target anew, so a window that moved, resized or went away is seen.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ext.h"
#include "platform/ui/gdi/objects.h"
#include "platform/ui/gdi/raster.h"

namespace ui::gdi {

struct DcState {
    Selected pen;
    Selected brush;
    Selected font;
    Selected bitmap;  // memory DCs
    COLORREF textColor = 0;
    COLORREF bkColor = RGB(255, 255, 255);
    COLORREF dcBrushColor = RGB(255, 255, 255);
    COLORREF dcPenColor = 0;
    int bkMode = OPAQUE;
    int rop2 = R2_COPYPEN;
    int stretchMode = BLACKONWHITE;
    UINT textAlign = TA_LEFT | TA_TOP;
    POINT current{};
    POINT windowOrg{};
    POINT viewportOrg{};
    POINT brushOrg{};
    std::optional<QRegion> clip;  // in the DC's device coordinates
};

struct Dc : Object {
    enum class Target { Window, Memory, Screen };
    Dc() : Object(Kind::Dc) {}
    Target target = Target::Screen;
    HWND hwnd = nullptr;
    bool wholeWindow = false;
    DWORD flags = 0;                 // DCX_ flags of GetDCEx
    std::optional<QRect> paintArea;  // BeginPaint: the update rectangle, client coordinates
    DcState state;
    std::vector<DcState> saved;
    std::mutex mutex;
    std::vector<std::string> log;  // the calls made through this DC, kept for tests
};

std::shared_ptr<Dc> FindDc(HDC hdc);

// An opened target for one call: pixels, clip and the mapping from logical to device coordinates.
class DrawScope {
  public:
    explicit DrawScope(Dc& dc);
    ~DrawScope();
    DrawScope(const DrawScope&) = delete;
    DrawScope& operator=(const DrawScope&) = delete;

    bool ok() const { return ok_; }
    Canvas& canvas() { return *canvas_; }
    Dc& dc() { return dc_; }
    DcState& state() { return dc_.state; }
    // Logical to device pixels (of the target).
    QPoint ToDevice(int x, int y) const;
    QRect ToDevice(const RECT& r) const;
    QPoint FromDevice(const QPoint& p) const;
    // Offset of the DC's own device coordinates in the target.
    QPoint origin() const { return origin_; }
    Paint BrushPaint() const;
    Paint BrushPaint(const Brush* brush) const;
    const Pen* pen() const;
    std::uint32_t PenColor() const;
    const Font* font() const;
    Bitmap* bitmap() const { return bitmap_.get(); }
    // The target's nearest colour (mono bitmaps hold two).
    std::uint32_t Quantize(std::uint32_t px) const;

  private:
    Dc& dc_;
    bool ok_ = false;
    QPoint origin_;
    std::shared_ptr<uiext::Surface> surface_;
    std::unique_lock<std::mutex> surfaceLock_;
    std::shared_ptr<Bitmap> bitmap_;
    std::unique_lock<std::mutex> bitmapLock_;
    std::optional<Canvas> canvas_;
};

// Where a window DC draws: the surface of its top-level window, the offset of its client area (or window)
// there and the part it may draw on. False when the window is gone.
struct WindowTarget {
    std::shared_ptr<uiext::Surface> surface;
    QPoint origin;
    QRegion visible;
};
bool ResolveWindowTarget(HWND hwnd, bool wholeWindow, DWORD flags, WindowTarget& out);

void LogCall(Dc& dc, std::string line);

// The DCs of BeginPaint and EndPaint.
HDC MakeWindowDc(HWND hwnd, bool wholeWindow, DWORD flags, std::optional<QRect> paintArea);
bool FreeWindowDc(HDC hdc);

}  // namespace ui::gdi

namespace ui::gdi {

// Runs a drawing call on a DC: logs it, opens the target and gives `fn` the scope. A DC whose window is gone
// draws nothing and fails; the screen DC draws nothing.
template <typename Fn>
BOOL Draw(HDC hdc, std::string what, Fn fn) {
    auto dc = FindDc(hdc);
    if (!dc) {
        return FALSE;
    }
    std::lock_guard lock(dc->mutex);
    LogCall(*dc, std::move(what));
    DrawScope scope(*dc);
    if (!scope.ok()) {
        return dc->target == Dc::Target::Screen ? TRUE : FALSE;
    }
    return fn(scope) ? TRUE : FALSE;
}

QRect ToQRect(const RECT& r);
QRegion RoundRectRegion(const QRect& r, int width, int height);
// Draws a pen line in device pixels; the end point is drawn only when `last` is set.
void DrawLine(DrawScope& scope, QPoint a, QPoint b, bool last);

}  // namespace ui::gdi
