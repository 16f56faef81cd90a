// Regions: rectangles, round rectangles, ellipses and polygons in both fill modes; combining, hits, painting.

#include "platform/ui/gdi/dc.h"

using namespace ui::gdi;

namespace {

// Implements the Windows region calls on top of QRegion. Creating calls build an area and register
// it in the shared handle table; the others look the handle up, then test, change or paint the
// area. Painting calls shift the area to device coordinates and fill it through the canvas that
// Draw hands them. A lookup returns a shared pointer, so the object outlives the call even if its
// handle is deleted meanwhile.
HRGN AddRegion(QRegion area) {
    auto region = std::make_shared<Region>();
    region->area = std::move(area);
    return static_cast<HRGN>(Table::Instance().Add(region));
}

// Fails for a stale handle and equally for a live handle of another kind; callers need only test
// for null, as the last error is set here.
std::shared_ptr<Region> FindRegion(HRGN region) {
    auto found = Table::Instance().Get<Region>(region, Kind::Region);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return found;
}

int KindOf(const QRegion& r) {
    if (r.isEmpty()) {
        return NULLREGION;
    }
    return r.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Accepts corners in either order: 10, 5, 2, 9 becomes left 2, top 5, right 10, bottom 9. Equal
// coordinates give an empty rectangle.
QRect Normalized(int left, int top, int right, int bottom) {
    return ToQRect(
        RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)});
}

QRegion FillRule(const POINT* points, int count, int mode) {
    QPolygon polygon;
    for (int i = 0; i < count; ++i) {
        polygon << QPoint(points[i].x, points[i].y);
    }
    return QRegion(polygon, mode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
}

}  // namespace

extern "C" {

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    return AddRegion(QRegion(Normalized(left, top, right, bottom)));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
    return rect ? CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom) : nullptr;
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height) {
    return AddRegion(RoundRectRegion(Normalized(left, top, right, bottom), width, height));
}

HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
    QRect r = Normalized(left, top, right, bottom);
    return AddRegion(r.isEmpty() ? QRegion() : QRegion(r, QRegion::Ellipse));
}

HRGN CreateEllipticRgnIndirect(const RECT* rect) {
    return rect ? CreateEllipticRgn(rect->left, rect->top, rect->right, rect->bottom) : nullptr;
}

HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode) {
    if (!points || count < 2 || (fillMode != ALTERNATE && fillMode != WINDING)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return AddRegion(FillRule(points, count, fillMode));
}

HRGN CreatePolyPolygonRgn(const POINT* points, const INT* counts, int polygons, int fillMode) {
    if (!points || !counts || polygons <= 0 || (fillMode != ALTERNATE && fillMode != WINDING)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    QRegion area;
    int start = 0;
    for (int i = 0; i < polygons; ++i) {
        // Counts are checked as the loop reaches them. Nothing is registered until the end, so
        // returning here leaves no handle behind.
        if (counts[i] < 2) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // Each polygon is filled by itself; overlaps follow the fill mode (alternate cancels them).
        QRegion one = FillRule(points + start, counts[i], fillMode);
        area = fillMode == WINDING ? area | one : area ^ one;
        // Points of all polygons lie in one array: with counts 3 and 4, the second polygon starts
        // at points[3].
        start += counts[i];
    }
    return AddRegion(area);
}

int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode) {
    auto d = FindRegion(dest);
    auto ra = FindRegion(a);
    if (!d || !ra) {
        return ERROR;
    }
    // Handled before b is looked up, so a copy may pass a null b without failing or setting an
    // error.
    if (mode == RGN_COPY) {
        d->area = ra->area;
        return KindOf(d->area);
    }
    auto rb = FindRegion(b);
    if (!rb) {
        return ERROR;
    }
    // Each case computes the whole result before assigning it, so dest may be the same region as a
    // or b. An unknown mode leaves dest as it was.
    switch (mode) {
        case RGN_AND:
            d->area = ra->area & rb->area;
            break;
        case RGN_OR:
            d->area = ra->area | rb->area;
            break;
        case RGN_XOR:
            d->area = ra->area ^ rb->area;
            break;
        case RGN_DIFF:
            d->area = ra->area - rb->area;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return ERROR;
    }
    return KindOf(d->area);
}

BOOL EqualRgn(HRGN a, HRGN b) {
    auto ra = FindRegion(a);
    auto rb = FindRegion(b);
    if (!ra || !rb) {
        return ERROR;
    }
    return ra->area == rb->area ? TRUE : FALSE;
}

BOOL PtInRegion(HRGN region, int x, int y) {
    auto r = FindRegion(region);
    // Right and bottom edges are outside: a region made from 0 to 10 contains 9 but not 10.
    return r && r->area.contains(QPoint(x, y)) ? TRUE : FALSE;
}

BOOL RectInRegion(HRGN region, const RECT* rect) {
    auto r = FindRegion(region);
    return r && rect && r->area.intersects(ToQRect(*rect)) ? TRUE : FALSE;
}

int GetRgnBox(HRGN region, LPRECT rect) {
    auto r = FindRegion(region);
    if (!r || !rect) {
        return ERROR;
    }
    // QRect edges are inclusive and RECT's right and bottom are not, so one is added back: columns
    // 0 to 9 report right as 10.
    QRect box = r->area.boundingRect();
    *rect = r->area.isEmpty() ? RECT{} : RECT{box.left(), box.top(), box.right() + 1, box.bottom() + 1};
    return KindOf(r->area);
}

int OffsetRgn(HRGN region, int dx, int dy) {
    auto r = FindRegion(region);
    if (!r) {
        return ERROR;
    }
    r->area.translate(dx, dy);
    return KindOf(r->area);
}

BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
    auto r = FindRegion(region);
    if (!r) {
        return FALSE;
    }
    r->area = QRegion(Normalized(left, top, right, bottom));
    return TRUE;
}

BOOL FillRgn(HDC hdc, HRGN region, HBRUSH brush) {
    auto r = FindRegion(region);
    auto b = BrushFrom(brush);
    if (!r || !b) {
        return FALSE;
    }
    return Draw(hdc, "FillRgn", [&](DrawScope& s) {
        // Only the logical origin is mapped, so the region is moved by that offset and never
        // scaled.
        QPoint shift = s.ToDevice(0, 0);
        s.canvas().FillRegion(r->area.translated(shift), s.BrushPaint(b.get()));
        return true;
    });
}

BOOL PaintRgn(HDC hdc, HRGN region) {
    auto r = FindRegion(region);
    if (!r) {
        return FALSE;
    }
    return Draw(hdc, "PaintRgn", [&](DrawScope& s) {
        // Uses the DC's own brush and its raster operation, whereas FillRgn takes a given brush
        // and simply overwrites.
        s.canvas().FillRegion(r->area.translated(s.ToDevice(0, 0)), s.BrushPaint(), s.state().rop2);
        return true;
    });
}

BOOL FrameRgn(HDC hdc, HRGN region, HBRUSH brush, int width, int height) {
    auto r = FindRegion(region);
    auto b = BrushFrom(brush);
    if (!r || !b || width < 0 || height < 0) {
        return FALSE;
    }
    return Draw(hdc, "FrameRgn", [&](DrawScope& s) {
        // The frame is the region less the region shrunk by the frame's size on every side.
        QRegion inner = r->area;
        // Steps through -width, 0 and width, so a pixel stays in `inner` only if the region also
        // covers its neighbours at that distance. A 10 x 10 square with size 1 keeps columns and
        // rows 1 to 8. The max keeps the step above zero, so width 0 makes one pass.
        for (int dx = -width; dx <= width; dx += std::max(1, width)) {
            for (int dy = -height; dy <= height; dy += std::max(1, height)) {
                inner &= r->area.translated(dx, dy);
            }
        }
        s.canvas().FillRegion((r->area - inner).translated(s.ToDevice(0, 0)), s.BrushPaint(b.get()));
        return true;
    });
}

BOOL InvertRgn(HDC hdc, HRGN region) {
    auto r = FindRegion(region);
    if (!r) {
        return FALSE;
    }
    return Draw(hdc, "InvertRgn", [&](DrawScope& s) {
        for (const QRect& part : r->area.translated(s.ToDevice(0, 0))) {
            // R2_NOT ignores the colour argument. The parts do not overlap, so no pixel is
            // inverted back.
            s.canvas().FillRect(part, 0, R2_NOT);
        }
        return true;
    });
}

}  // extern "C"
