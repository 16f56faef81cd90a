// Pixels, lines and filled shapes; the classic look's edges and frame controls.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ui/gdi/dc.h"
#include "platform/ui/winuser.h"

namespace ui::gdi {

// Draws pixels, lines, filled shapes, gradients and the classic edges and frame controls. The
// drawing primitives pass a lambda to Draw; inside it they map logical coordinates to device ones,
// take pen and brush from the scope and write through its canvas. Closed shapes are filled as an
// inner region plus a frame region, while lines are stepped pixel by pixel in DrawLine. Frame
// controls are built from the other exported calls. RECT excludes its right and bottom edges and
// QRect includes them, so ToQRect turns 0 to 10 into 0 to 9, and empty or reversed input into a
// null QRect.
QRect ToQRect(const RECT& r) {
    if (r.right <= r.left || r.bottom <= r.top) {
        return QRect();
    }
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

// `width` and `height` are the full diameters of the corner ellipses, not radii. The area is a
// union of two crossing bands and four ellipses.
QRegion RoundRectRegion(const QRect& r, int width, int height) {
    if (r.isEmpty()) {
        return QRegion();
    }
    int ew = std::clamp(width, 0, r.width());
    int eh = std::clamp(height, 0, r.height());
    // Too small to round, so the plain rectangle is returned. Negative sizes, which RoundRect can
    // pass for its inner shape, were clamped to 0 and end here too.
    if (ew < 2 || eh < 2) {
        return QRegion(r);
    }
    // For a 20 x 20 rectangle at 0 with 8 x 8 corners, this band covers columns 4 to 15 and the
    // next one rows 4 to 15; the right-hand ellipses start at column 19 + 1 - 8 = 12.
    QRegion area(r.adjusted(ew / 2, 0, -(ew / 2), 0));
    area |= QRegion(r.adjusted(0, eh / 2, 0, -(eh / 2)));
    area |= QRegion(QRect(r.left(), r.top(), ew, eh), QRegion::Ellipse);
    area |= QRegion(QRect(r.right() + 1 - ew, r.top(), ew, eh), QRegion::Ellipse);
    area |= QRegion(QRect(r.left(), r.bottom() + 1 - eh, ew, eh), QRegion::Ellipse);
    area |= QRegion(QRect(r.right() + 1 - ew, r.bottom() + 1 - eh, ew, eh), QRegion::Ellipse);
    return area;
}

namespace {

// On-off runs of the cosmetic pen styles.
std::vector<int> DashesOf(int style) {
    switch (style) {
        case PS_DASH:
            // Even entries are drawn and odd ones are gaps. Each list has an even length, so
            // wrapping round always starts with a drawn run.
            return {18, 6};
        case PS_DOT:
            return {3, 3};
        case PS_DASHDOT:
            return {9, 6, 3, 6};
        case PS_DASHDOTDOT:
            return {9, 3, 3, 3, 3, 3};
        default:
            return {};
    }
}

void Stamp(DrawScope& scope, int x, int y, int width, std::uint32_t color, int rop2) {
    if (width <= 1) {
        scope.canvas().Plot(x, y, color, rop2);
        return;
    }
    // Even widths cannot be centred and reach one pixel further right and down: width 3 covers x -
    // 1 to x + 1, width 4 covers x - 1 to x + 2.
    int half = (width - 1) / 2;
    scope.canvas().FillRect(QRect(x - half, y - half, width, width), color, rop2);
}

// Outline and interior of a closed shape: the brush fills `inside`, the pen paints `outline`.
void FillAndFrame(DrawScope& scope, const QRegion& shape, const QRegion& inner) {
    const Pen* pen = scope.pen();
    Paint paint = scope.BrushPaint();
    int rop2 = scope.state().rop2;
    // With no pen the brush covers the whole shape, including the band a frame would have taken.
    if (!pen || pen->style == PS_NULL) {
        scope.canvas().FillRegion(shape, paint, rop2);
        return;
    }
    scope.canvas().FillRegion(inner, paint, rop2);
    Paint penPaint;
    penPaint.color = scope.PenColor();
    // Subtracting `inner` keeps brush and pen apart, so a raster operation such as XOR is applied
    // once to each pixel. penPaint has no brush and therefore fills with its plain colour.
    scope.canvas().FillRegion(shape - inner, penPaint, rop2);
}

// Returns 0 only when nothing is to be outlined; a visible pen of width 0 counts as one pixel.
int PenWidth(const DrawScope& scope) {
    const Pen* pen = scope.pen();
    return pen && pen->style != PS_NULL ? std::max(1, pen->width) : 0;
}

}  // namespace

// Steps from a to b in device pixels by Bresenham's method. With `last` false the end pixel is
// left out, so joined segments draw a shared vertex once, which matters under XOR; a line whose
// ends coincide then draws nothing.
void DrawLine(DrawScope& scope, QPoint a, QPoint b, bool last) {
    const Pen* pen = scope.pen();
    if (!pen || pen->style == PS_NULL) {
        return;
    }
    std::uint32_t color = scope.PenColor();
    int rop2 = scope.state().rop2;
    // Dashed and dotted styles are drawn one pixel wide whatever width the pen has; only solid and
    // inside-frame pens use theirs.
    int width = pen->style == PS_SOLID || pen->style == PS_INSIDEFRAME ? pen->width : 1;
    std::vector<int> dashes = width == 1 ? DashesOf(pen->style) : std::vector<int>{};
    std::uint32_t gap = scope.Quantize(ToPixel(scope.state().bkColor));
    bool opaqueGaps = scope.state().bkMode == OPAQUE;
    int dx = std::abs(b.x() - a.x()), sx = a.x() < b.x() ? 1 : -1;
    // dy is kept negative so that a single error term, dx + dy, can serve every slope and
    // direction.
    int dy = -std::abs(b.y() - a.y()), sy = a.y() < b.y() ? 1 : -1;
    int err = dx + dy;
    int x = a.x(), y = a.y();
    std::size_t dash = 0;
    int run = 0;
    while (true) {
        bool atEnd = x == b.x() && y == b.y();
        if (atEnd && !last) {
            break;
        }
        bool on = true;
        if (!dashes.empty()) {
            on = dash % 2 == 0;
            // The run advances after `on` was taken for this pixel, so a dotted line draws three
            // pixels and then skips three. The counters are local, so each segment starts its
            // pattern afresh.
            if (++run >= dashes[dash]) {
                run = 0;
                dash = (dash + 1) % dashes.size();
            }
        }
        if (on) {
            Stamp(scope, x, y, width, color, rop2);
        } else if (opaqueGaps) {
            // Gaps take the DC's background colour, and only in opaque mode; otherwise the
            // destination shows through.
            scope.canvas().Plot(x, y, gap, rop2);
        }
        if (atEnd) {
            break;
        }
        // Both tests use the same e2, so one pass can move in x and y together. From (0,0) to
        // (3,1), err starts at 2 and the pixels are (0,0), (1,0), (2,1), (3,1).
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

}  // namespace ui::gdi

using namespace ui::gdi;

namespace {

// Builds the call text given to Draw, for example "LineTo(3,4)".
std::string Describe(const char* name, std::initializer_list<long> values) {
    std::string s = name;
    s += '(';
    bool first = true;
    for (long v : values) {
        s += (first ? "" : ",") + std::to_string(v);
        first = false;
    }
    return s + ')';
}

// Maps every vertex before the region is built, so the shape follows the DC's full mapping and not
// just an offset.
QRegion PolygonRegion(DrawScope& scope, const POINT* points, int count, Qt::FillRule rule) {
    QPolygon polygon;
    for (int i = 0; i < count; ++i) {
        polygon << scope.ToDevice(points[i].x, points[i].y);
    }
    return QRegion(polygon, rule);
}

// Paints with the default copy operation, so the DC's raster operation has no effect here. A brush
// that cannot be resolved draws nothing.
void FillWith(DrawScope& scope, const QRect& area, HBRUSH brush) {
    auto b = BrushFrom(brush);
    if (!b) {
        return;
    }
    scope.canvas().FillRect(area, scope.BrushPaint(b.get()));
}

// One raised or sunken line pair of an edge.
void EdgeLines(DrawScope& scope, QRect r, COLORREF topLeft, COLORREF bottomRight, UINT sides) {
    std::uint32_t tl = scope.Quantize(ToPixel(topLeft));
    std::uint32_t br = scope.Quantize(ToPixel(bottomRight));
    Canvas& c = scope.canvas();
    if (sides & BF_TOP) {
        c.FillRect(QRect(r.left(), r.top(), r.width(), 1), tl);
    }
    if (sides & BF_LEFT) {
        c.FillRect(QRect(r.left(), r.top(), 1, r.height()), tl);
    }
    // Drawn after the top and left lines, so where two lines share a corner the bottom and right
    // colour wins.
    if (sides & BF_BOTTOM) {
        c.FillRect(QRect(r.left(), r.bottom(), r.width(), 1), br);
    }
    if (sides & BF_RIGHT) {
        c.FillRect(QRect(r.right(), r.top(), 1, r.height()), br);
    }
}

}  // namespace

extern "C" {

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    // Stays CLR_INVALID unless the lambda gets as far as plotting, so a clipped pixel and a failed
    // Draw look the same to the caller.
    COLORREF result = CLR_INVALID;
    Draw(hdc, Describe("SetPixel", {x, y, static_cast<long>(color)}), [&](DrawScope& s) {
        QPoint p = s.ToDevice(x, y);
        if (!s.canvas().Visible(p.x(), p.y())) {
            return false;
        }
        std::uint32_t px = s.Quantize(ToPixel(color));
        s.canvas().Plot(p.x(), p.y(), px);
        // Reports the colour actually stored, which on a mono or palette bitmap can differ from
        // the one asked for.
        result = ToColor(px);
        return true;
    });
    return result;
}

BOOL SetPixelV(HDC hdc, int x, int y, COLORREF color) {
    return SetPixel(hdc, x, y, color) != CLR_INVALID;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    COLORREF result = CLR_INVALID;
    auto dc = FindDc(hdc);
    if (!dc) {
        return result;
    }
    // Reads without going through Draw, so it takes the DC's lock itself. The lock is declared
    // before the scope and so is released after the scope is destroyed.
    std::lock_guard lock(dc->mutex);
    DrawScope s(*dc);
    if (s.ok()) {
        QPoint p = s.ToDevice(x, y);
        // A point outside the clip gives CLR_INVALID, even where the bitmap holds a pixel.
        if (s.canvas().Visible(p.x(), p.y())) {
            result = ToColor(s.canvas().Get(p.x(), p.y()));
        }
    }
    return result;
}

BOOL LineTo(HDC hdc, int x, int y) {
    auto dc = FindDc(hdc);
    if (!dc) {
        return FALSE;
    }
    BOOL ok = Draw(hdc, Describe("LineTo", {x, y}), [&](DrawScope& s) {
        // The end pixel is left out, so a following LineTo that starts there draws it once.
        DrawLine(s, s.ToDevice(s.state().current.x, s.state().current.y), s.ToDevice(x, y), false);
        return true;
    });
    std::lock_guard lock(dc->mutex);
    // The position moves even if drawing failed. It is stored in logical coordinates and mapped at
    // the next use, so a later change of mapping applies to it.
    dc->state.current = POINT{x, y};
    return ok;
}

BOOL Polyline(HDC hdc, const POINT* points, int count) {
    if (!points || count < 2) {
        return FALSE;
    }
    return Draw(hdc, Describe("Polyline", {count}), [&](DrawScope& s) {
        // n points make n - 1 segments, and the very last point is not drawn. The current position
        // is neither used nor moved.
        for (int i = 0; i + 1 < count; ++i) {
            DrawLine(s, s.ToDevice(points[i].x, points[i].y), s.ToDevice(points[i + 1].x, points[i + 1].y),
                     false);
        }
        return true;
    });
}

BOOL PolylineTo(HDC hdc, const POINT* points, DWORD count) {
    if (!points) {
        return FALSE;
    }
    // Each LineTo starts where the one before ended. A failure stops the loop with earlier
    // segments already drawn and the position moved; a count of 0 succeeds.
    for (DWORD i = 0; i < count; ++i) {
        if (!LineTo(hdc, points[i].x, points[i].y)) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL Polygon(HDC hdc, const POINT* points, int count) {
    if (!points || count < 2) {
        return FALSE;
    }
    return Draw(hdc, Describe("Polygon", {count}), [&](DrawScope& s) {
        // The fill comes first because the outline runs along its edge and would otherwise be
        // partly covered. Self-overlapping areas follow the odd-even rule.
        s.canvas().FillRegion(PolygonRegion(s, points, count, Qt::OddEvenFill), s.BrushPaint(),
                              s.state().rop2);
        for (int i = 0; i < count; ++i) {
            const POINT& a = points[i];
            // The modulo closes the figure: three points give the sides 0-1, 1-2 and 2-0.
            const POINT& b = points[(i + 1) % count];
            DrawLine(s, s.ToDevice(a.x, a.y), s.ToDevice(b.x, b.y), false);
        }
        return true;
    });
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    return Draw(hdc, Describe("Rectangle", {left, top, right, bottom}), [&](DrawScope& s) {
        QRect r = s.ToDevice(
            RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)});
        int w = PenWidth(s);
        if (w == 0) {
            // Without a pen the filled area is one pixel smaller on the right and bottom.
            s.canvas().FillRect(r.adjusted(0, 0, -1, -1), s.BrushPaint(), s.state().rop2);
            return true;
        }
        // A solid pen straddles the edge: width 3 grows the rectangle by 1 on every side, width 4
        // by 1 on the left and top and by 2 on the right and bottom. An inside-frame pen stays
        // within it.
        QRect outer =
            s.pen()->style == PS_INSIDEFRAME ? r : r.adjusted(-(w - 1) / 2, -(w - 1) / 2, w / 2, w / 2);
        // A region fill cannot leave gaps, so dashed styles walk the four sides with DrawLine.
        // Each side omits its end pixel, which the next side draws as its first.
        if (s.pen()->style != PS_SOLID && s.pen()->style != PS_INSIDEFRAME) {
            s.canvas().FillRect(r.adjusted(1, 1, -1, -1), s.BrushPaint(), s.state().rop2);
            QPoint a = r.topLeft(), b = r.topRight(), c = r.bottomRight(), d = r.bottomLeft();
            DrawLine(s, a, b, false);
            DrawLine(s, b, c, false);
            DrawLine(s, c, d, false);
            DrawLine(s, d, a, false);
            return true;
        }
        // If the pen is wider than half the rectangle, the inner one becomes empty and the pen
        // covers everything.
        FillAndFrame(s, QRegion(outer), QRegion(outer.adjusted(w, w, -w, -w)));
        return true;
    });
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
    return Draw(hdc, Describe("RoundRect", {left, top, right, bottom, width, height}), [&](DrawScope& s) {
        QRect r = s.ToDevice(RECT{left, top, right, bottom});
        int w = PenWidth(s);
        // As in Rectangle, a shape without a pen loses one pixel on the right and bottom.
        if (w == 0) {
            s.canvas().FillRegion(RoundRectRegion(r.adjusted(0, 0, -1, -1), width, height), s.BrushPaint(),
                                  s.state().rop2);
            return true;
        }
        // The inner corner diameters shrink by twice the pen width so the frame follows the curve:
        // width 10 with a pen of 2 leaves 6. Once they fall below 2, the inner corners are square.
        FillAndFrame(s, RoundRectRegion(r, width, height),
                     RoundRectRegion(r.adjusted(w, w, -w, -w), width - 2 * w, height - 2 * w));
        return true;
    });
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
    return Draw(hdc, Describe("Ellipse", {left, top, right, bottom}), [&](DrawScope& s) {
        QRect r = s.ToDevice(RECT{left, top, right, bottom});
        int w = PenWidth(s);
        if (w == 0) {
            r.adjust(0, 0, -1, -1);
            s.canvas().FillRegion(QRegion(r, QRegion::Ellipse), s.BrushPaint(), s.state().rop2);
            return true;
        }
        // The pen's band is the difference of two ellipses and lies wholly inside the given
        // rectangle, unlike Rectangle's solid frame.
        FillAndFrame(s, QRegion(r, QRegion::Ellipse), QRegion(r.adjusted(w, w, -w, -w), QRegion::Ellipse));
        return true;
    });
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    // Resolves the brush up front so that a bad handle returns 0 without starting to draw;
    // FillWith looks it up again inside.
    if (!rect || !BrushFrom(brush)) {
        return 0;
    }
    return Draw(hdc, Describe("FillRect", {rect->left, rect->top, rect->right, rect->bottom}),
                [&](DrawScope& s) {
                    FillWith(s, s.ToDevice(*rect), brush);
                    return true;
                });
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    if (!rect || !BrushFrom(brush)) {
        return 0;
    }
    return Draw(hdc, Describe("FrameRect", {rect->left, rect->top, rect->right, rect->bottom}),
                [&](DrawScope& s) {
                    QRect r = s.ToDevice(*rect);
                    if (r.isEmpty()) {
                        return true;
                    }
                    // Four strips one device pixel thick, painted with the brush and not the pen.
                    // They overlap at the corners, which does no harm because FillWith overwrites.
                    FillWith(s, QRect(r.left(), r.top(), r.width(), 1), brush);
                    FillWith(s, QRect(r.left(), r.bottom(), r.width(), 1), brush);
                    FillWith(s, QRect(r.left(), r.top(), 1, r.height()), brush);
                    FillWith(s, QRect(r.right(), r.top(), 1, r.height()), brush);
                    return true;
                });
}

BOOL InvertRect(HDC hdc, const RECT* rect) {
    if (!rect) {
        return FALSE;
    }
    return Draw(hdc, Describe("InvertRect", {rect->left, rect->top, rect->right, rect->bottom}),
                [&](DrawScope& s) {
                    // R2_NOT ignores the colour, and a second call with the same rectangle
                    // restores the pixels.
                    s.canvas().FillRect(s.ToDevice(*rect), 0, R2_NOT);
                    return true;
                });
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
    // There is no source bitmap here, so operations whose result depends on one are refused; that
    // is why Rop3 can be given 0 as its source below.
    if (UsesSource(rop)) {
        return FALSE;
    }
    return Draw(hdc, Describe("PatBlt", {x, y, width, height, static_cast<long>(rop)}), [&](DrawScope& s) {
        // Negative sizes extend left or up from the start point: x 10 with width -4 covers 6 to
        // 10.
        RECT r{std::min(x, x + width), std::min(y, y + height), std::max(x, x + width),
               std::max(y, y + height)};
        Paint paint = s.BrushPaint();
        s.canvas().ForEachClipped(s.ToDevice(r), [&](const QRect& part) {
            for (int py = part.top(); py <= part.bottom(); ++py) {
                std::uint32_t* row = s.canvas().view().Row(py);
                for (int px = part.left(); px <= part.right(); ++px) {
                    std::uint32_t pattern = 0;
                    // A hatch gap with a transparent background leaves the pixel alone, whatever
                    // the raster operation would have done with it.
                    if (!paint.At(px, py, pattern)) {
                        continue;
                    }
                    // Combining two colours can give one that a mono or palette bitmap cannot
                    // hold, so the result is matched again before it is stored.
                    row[px] = s.Quantize(Rop3(rop, pattern, 0, row[px]));
                }
            }
        });
        return true;
    });
}

BOOL GradientFillRect(HDC hdc, const RECT* rect, COLORREF from, COLORREF to, BOOL vertical) {
    if (!rect) {
        return FALSE;
    }
    return Draw(hdc, "GradientFillRect", [&](DrawScope& s) {
        QRect r = s.ToDevice(*rect);
        int steps = vertical ? r.height() : r.width();
        for (int i = 0; i < steps; ++i) {
            auto mix = [&](int shift) {
                int a = static_cast<int>((from >> shift) & 0xFF);
                int b = static_cast<int>((to >> shift) & 0xFF);
                // Dividing by steps - 1 makes the first strip exactly `from` and the last exactly
                // `to`. A channel going from 0 to 255 in 5 steps has 255 * 2 / 4 = 127 at i = 2.
                // The max avoids a division by zero when there is one strip.
                return static_cast<COLORREF>(a + (b - a) * i / std::max(1, steps - 1)) << shift;
            };
            std::uint32_t px = s.Quantize(ToPixel(mix(0) | mix(8) | mix(16)));
            s.canvas().FillRect(vertical ? QRect(r.left(), r.top() + i, r.width(), 1)
                                         : QRect(r.left() + i, r.top(), 1, r.height()),
                                px);
        }
        return true;
    });
}

BOOL DrawEdge(HDC hdc, LPRECT rect, UINT edge, UINT flags) {
    if (!rect) {
        return FALSE;
    }
    BOOL ok = Draw(hdc,
                   Describe("DrawEdge", {rect->left, rect->top, rect->right, rect->bottom,
                                         static_cast<long>(edge), static_cast<long>(flags)}),
                   [&](DrawScope& s) {
                       QRect r = s.ToDevice(*rect);
                       UINT sides = flags & BF_RECT;
                       COLORREF light = GetSysColor(COLOR_3DLIGHT), hilight = GetSysColor(COLOR_BTNHIGHLIGHT);
                       COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), dark = GetSysColor(COLOR_3DDKSHADOW);
                       // Mono is tested first and so wins if flat is also set.
                       if (flags & BF_MONO) {
                           light = hilight = shadow = dark = 0;
                       } else if (flags & BF_FLAT) {
                           light = hilight = dark = shadow;
                       }
                       UINT outer = edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER);
                       UINT inner = edge & (BDR_RAISEDINNER | BDR_SUNKENINNER);
                       if (outer == BDR_RAISEDOUTER) {
                           // BF_SOFT swaps the light and highlight colours between the outer and
                           // inner raised lines.
                           EdgeLines(s, r, (flags & BF_SOFT) ? hilight : light, dark, sides);
                       } else if (outer == BDR_SUNKENOUTER) {
                           EdgeLines(s, r, shadow, hilight, sides);
                       }
                       // Shrinks only on the sides that were requested, so the inner lines sit
                       // right against the outer ones. If both outer bits are set, neither branch
                       // above draws, but the space is still taken.
                       if (outer) {
                           r.adjust((sides & BF_LEFT) ? 1 : 0, (sides & BF_TOP) ? 1 : 0,
                                    (sides & BF_RIGHT) ? -1 : 0, (sides & BF_BOTTOM) ? -1 : 0);
                       }
                       if (inner == BDR_RAISEDINNER) {
                           EdgeLines(s, r, (flags & BF_SOFT) ? light : hilight, shadow, sides);
                       } else if (inner == BDR_SUNKENINNER) {
                           EdgeLines(s, r, dark, light, sides);
                       }
                       if (inner) {
                           r.adjust((sides & BF_LEFT) ? 1 : 0, (sides & BF_TOP) ? 1 : 0,
                                    (sides & BF_RIGHT) ? -1 : 0, (sides & BF_BOTTOM) ? -1 : 0);
                       }
                       // Runs after both shrinks, so the face colour fills only what the lines
                       // left over.
                       if (flags & BF_MIDDLE) {
                           s.canvas().FillRect(r, s.Quantize(ToPixel(GetSysColor(COLOR_BTNFACE))));
                       }
                       return true;
                   });
    if (flags & BF_ADJUST) {
        // Repeats the shrink on the caller's logical rectangle, one unit per ring, and does so
        // even if drawing failed. EDGE_SUNKEN has both rings, so with all sides 0, 0, 20, 20
        // becomes 2, 2, 18, 18.
        int n = ((edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) ? 1 : 0) +
                ((edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) ? 1 : 0);
        rect->left += (flags & BF_LEFT) ? n : 0;
        rect->top += (flags & BF_TOP) ? n : 0;
        rect->right -= (flags & BF_RIGHT) ? n : 0;
        rect->bottom -= (flags & BF_BOTTOM) ? n : 0;
    }
    return ok;
}

BOOL DrawFocusRect(HDC hdc, const RECT* rect) {
    if (!rect) {
        return FALSE;
    }
    return Draw(hdc, "DrawFocusRect", [&](DrawScope& s) {
        QRect r = s.ToDevice(*rect);
        if (r.isEmpty()) {
            return true;
        }
        // A dotted XOR outline: every other pixel, so drawing twice removes it.
        auto dot = [&](int x, int y) {
            // Parity is counted from the rectangle's own corner, so the same rectangle always hits
            // the same pixels and a second XOR restores them.
            if (((x - r.left()) + (y - r.top())) % 2 == 0) {
                s.canvas().Plot(x, y, 0xFFFFFF, R2_XORPEN);
            }
        };
        for (int x = r.left(); x <= r.right(); ++x) {
            dot(x, r.top());
            // In a rectangle one row high, top and bottom coincide, and a second XOR would erase
            // the dots just drawn. The test for the right column guards one-column rectangles
            // likewise.
            if (r.bottom() != r.top()) {
                dot(x, r.bottom());
            }
        }
        // Leaves out the first and last rows because the loop above has already toggled the
        // corners.
        for (int y = r.top() + 1; y < r.bottom(); ++y) {
            dot(r.left(), y);
            if (r.right() != r.left()) {
                dot(r.right(), y);
            }
        }
        return true;
    });
}

BOOL DrawFrameControl(HDC hdc, LPRECT rect, UINT type, UINT state) {
    if (!rect) {
        return FALSE;
    }
    // Works on a copy: the edge and offset calls below change r, and the caller's rectangle must
    // stay as it was.
    RECT r = *rect;
    auto glyph = [&](const char* pattern[], int rows, COLORREF color) {
        // A small monochrome glyph centred in r.
        int w = static_cast<int>(std::strlen(pattern[0]));
        // Splits the spare space evenly: a glyph 7 wide in a box of 13 starts 3 pixels in. Width
        // comes from the first row, so all rows of a glyph need the same length.
        int x0 = r.left + (r.right - r.left - w) / 2;
        int y0 = r.top + (r.bottom - r.top - rows) / 2;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < w; ++x) {
                if (pattern[y][x] == '#') {
                    SetPixelV(hdc, x0 + x, y0 + y, color);
                }
            }
        }
    };
    // Each glyph's row count is passed by hand in the calls below (4 for up and down, 7 for the
    // others) and must change along with its array.
    static const char* check[] = {"......#", ".....##", "#...###", "##.###.",
                                  "#####..", ".###...", "..#...."};
    static const char* up[] = {"...#...", "..###..", ".#####.", "#######"};
    static const char* down[] = {"#######", ".#####.", "..###..", "...#..."};
    static const char* left[] = {"...#", "..##", ".###", "####", ".###", "..##", "...#"};
    static const char* right[] = {"#...", "##..", "###.", "####", "###.", "##..", "#..."};
    static const char* cross[] = {"##....##", ".##..##.", "..####..", "...##...",
                                  "..####..", ".##..##.", "##....##"};
    // The blank upper rows belong to the glyph: it is centred as a whole, which puts the bar near
    // the bottom of the button.
    static const char* minimize[] = {"......", "......", "......", "......", "......", "######", "######"};
    static const char* maximize[] = {"#########", "#########", "#.......#", "#.......#",
                                     "#.......#", "#.......#", "#########"};
    static const char* restore[] = {"..######", "..######", "..#....#", "######.#",
                                    "######.#", "#....###", "######.."};
    COLORREF text = GetSysColor((state & DFCS_INACTIVE) ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
    switch (type) {
        case DFC_BUTTON:
            // The low byte of the state picks the control; flags such as pushed, checked and
            // inactive are tested separately.
            if ((state & 0xFF) == DFCS_BUTTONPUSH) {
                DrawEdge(hdc, &r, (state & DFCS_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED,
                         BF_RECT | BF_MIDDLE | BF_SOFT);
                return TRUE;
            }
            if ((state & 0xFF) == DFCS_BUTTONRADIO) {
                HRGN outer = CreateEllipticRgn(r.left, r.top, r.right, r.bottom);
                HRGN inner = CreateEllipticRgn(r.left + 2, r.top + 2, r.right - 2, r.bottom - 2);
                HBRUSH shadow = GetSysColorBrush(COLOR_BTNSHADOW);
                // The ring is what remains visible of the outer disc once the inner one, 2 pixels
                // smaller on every side, is filled over it, so this order matters.
                FillRgn(hdc, outer, shadow);
                FillRgn(
                    hdc, inner,
                    GetSysColorBrush((state & (DFCS_INACTIVE | DFCS_PUSHED)) ? COLOR_BTNFACE : COLOR_WINDOW));
                if (state & DFCS_CHECKED) {
                    int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
                    HRGN dot = CreateEllipticRgn(cx - 2, cy - 2, cx + 2, cy + 2);
                    HBRUSH brush = CreateSolidBrush(text);
                    FillRgn(hdc, dot, brush);
                    // The brush and regions created here are deleted again before returning; those
                    // from GetSysColorBrush belong to the system and are left alone.
                    DeleteObject(brush);
                    DeleteObject(dot);
                }
                DeleteObject(outer);
                DeleteObject(inner);
                return TRUE;
            }
            // Every other button style is drawn as a check box. BF_ADJUST shrinks r by 2 on each
            // side, so the fill that follows does not cover the sunken edge.
            DrawEdge(hdc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
            FillRect(
                hdc, &r,
                GetSysColorBrush((state & (DFCS_INACTIVE | DFCS_PUSHED)) ? COLOR_BTNFACE : COLOR_WINDOW));
            if (state & DFCS_CHECKED) {
                glyph(check, 7, text);
            }
            return TRUE;
        case DFC_SCROLL: {
            DrawEdge(hdc, &r, (state & DFCS_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED,
                     BF_RECT | BF_MIDDLE | ((state & DFCS_PUSHED) ? BF_FLAT : BF_SOFT));
            if (state & DFCS_PUSHED) {
                // Moves only the glyph, since the edge has already been drawn; the one-pixel shift
                // makes the button look pressed.
                OffsetRect(&r, 1, 1);
            }
            switch (state & 0xFF) {
                case DFCS_SCROLLUP:
                    glyph(up, 4, text);
                    break;
                case DFCS_SCROLLDOWN:
                    glyph(down, 4, text);
                    break;
                case DFCS_SCROLLLEFT:
                    glyph(left, 7, text);
                    break;
                case DFCS_SCROLLRIGHT:
                    glyph(right, 7, text);
                    break;
                default:
                    break;
            }
            return TRUE;
        }
        case DFC_MENU:
            // Draws the glyph alone, in black and with no background or edge. Any state other than
            // the check mark gives the right-pointing arrow.
            if ((state & 0xFF) == DFCS_MENUCHECK) {
                glyph(check, 7, 0);
            } else {
                glyph(right, 7, 0);
            }
            return TRUE;
        case DFC_CAPTION:
            DrawEdge(hdc, &r, (state & DFCS_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED,
                     BF_RECT | BF_MIDDLE | BF_SOFT);
            if (state & DFCS_PUSHED) {
                OffsetRect(&r, 1, 1);
            }
            switch (state & 0xFF) {
                case DFCS_CAPTIONMIN:
                    glyph(minimize, 7, text);
                    break;
                case DFCS_CAPTIONMAX:
                    glyph(maximize, 7, text);
                    break;
                case DFCS_CAPTIONRESTORE:
                    glyph(restore, 7, text);
                    break;
                // Any caption state not named above, the close button's included, gets the cross.
                default:
                    glyph(cross, 7, text);
                    break;
            }
            return TRUE;
        default:
            return FALSE;
    }
}

}  // extern "C"
