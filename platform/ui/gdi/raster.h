#pragma once
// Pixel work under a clip region: spans, pens' binary raster operations, brushes' patterns and the ternary
// raster operations of blits. Coordinates here are device pixels of the target.

#include <QPolygon>
#include <QRect>
#include <QRegion>

#include <cstdint>
#include <functional>

#include "platform/ui/gdi/objects.h"

namespace ui::gdi {

// What a brush paints at a device pixel: false where a hatch leaves the background alone.
struct Paint {
    const Brush* brush = nullptr;
    std::uint32_t color = 0;  // solid colour (also the DC brush's)
    std::uint32_t background = 0xFFFFFF;
    bool opaque = true;  // hatch background drawn
    POINT origin{};      // brush origin in device pixels
    bool At(int x, int y, std::uint32_t& out) const;
    bool Solid() const { return !brush || brush->style == BS_SOLID; }
};

std::uint32_t Rop2(int rop2, std::uint32_t pen, std::uint32_t dest);
std::uint32_t Rop3(DWORD rop, std::uint32_t pattern, std::uint32_t source, std::uint32_t dest);
// Whether a ternary operation reads the source or the pattern.
bool UsesSource(DWORD rop);
bool UsesPattern(DWORD rop);

class Canvas {
  public:
    Canvas(PixelView view, QRegion clip);
    const PixelView& view() const { return view_; }
    const QRegion& clip() const { return clip_; }

    // Calls `fn` with each part of `area` inside the clip.
    void ForEachClipped(const QRect& area, const std::function<void(const QRect&)>& fn) const;
    void FillRect(const QRect& area, std::uint32_t color, int rop2 = R2_COPYPEN);
    void FillRect(const QRect& area, const Paint& paint, int rop2 = R2_COPYPEN);
    void FillRegion(const QRegion& region, const Paint& paint, int rop2 = R2_COPYPEN);
    void Plot(int x, int y, std::uint32_t color, int rop2 = R2_COPYPEN);
    bool Visible(int x, int y) const;
    std::uint32_t Get(int x, int y) const;

  private:
    PixelView view_;
    QRegion clip_;
};

}  // namespace ui::gdi
