/*
 * Draws a description's shapes into a pixel canvas of a given size. Render fills the background,
 * then walks the shapes in order, so a later shape covers an earlier one. Scale turns grid units
 * into pixels, and a Painter made for the shape's cell clips the drawing to that cell. Edges are
 * hard: a pixel either takes the shape's colour whole or keeps what it had.
 */
#include "tools/mkart/art_render.h"

#include <algorithm>
#include <cstdlib>

namespace mkart {
namespace {

// Grid units to pixels of one cell, rounding down; the far edge of the grid lands on the cell's far edge.
struct Scale {
    int pixels;
    int grid;
    // The product is taken in 64 bits so that it cannot overflow before the division. The grid
    // must not be zero.
    int At(int units) const { return static_cast<int>(static_cast<long long>(units) * pixels / grid); }
};

// Takes x relative to the cell and y relative to the canvas. It keeps a reference, so the canvas
// must outlive it.
class Painter {
  public:
    Painter(Canvas& canvas, int cellLeft, int cellWidth)
        : canvas_(canvas), left_(cellLeft), width_(cellWidth) {}

    void Set(int x, int y, const Colour& colour) {
        // Testing x against the cell's width keeps a shape out of the neighbouring cells, where
        // the index would still be valid. Line relies on this check, as it does no clipping of its
        // own.
        if (x < 0 || x >= width_ || y < 0 || y >= canvas_.height) {
            return;
        }
        canvas_.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(canvas_.width) +
                       static_cast<std::size_t>(left_ + x)] = colour;
    }

    // The right and bottom edges are excluded, so boxes that share an edge do not overlap, and an
    // empty or reversed box draws nothing.
    void Box(int x0, int y0, int x1, int y1, const Colour& colour) {
        for (int y = std::max(y0, 0); y < std::min(y1, canvas_.height); ++y) {
            for (int x = std::max(x0, 0); x < std::min(x1, width_); ++x) {
                Set(x, y, colour);
            }
        }
    }

    void Frame(int x0, int y0, int x1, int y1, const Colour& colour) {
        // Without this, a frame of zero height would still draw its one pixel top row.
        if (x1 <= x0 || y1 <= y0) {
            return;
        }
        Box(x0, y0, x1, y0 + 1, colour);
        Box(x0, y1 - 1, x1, y1, colour);
        Box(x0, y0, x0 + 1, y1, colour);
        Box(x1 - 1, y0, x1, y1, colour);
    }

    // Pixels whose centres lie inside the ellipse that the box bounds.
    void Ellipse(int x0, int y0, int x1, int y1, const Colour& colour) {
        const double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0;
        const double rx = (x1 - x0) / 2.0, ry = (y1 - y0) / 2.0;
        if (rx <= 0 || ry <= 0) {
            return;
        }
        for (int y = std::max(y0, 0); y < std::min(y1, canvas_.height); ++y) {
            for (int x = std::max(x0, 0); x < std::min(x1, width_); ++x) {
                // The half moves the test to the pixel's centre. In a box from 0 to 16, pixel (7,
                // 0) gives about 0.004 + 0.879 and is drawn; pixel (0, 0) gives about 1.76 and is
                // not.
                const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
                if (dx * dx + dy * dy <= 1.0) {
                    Set(x, y, colour);
                }
            }
        }
    }

    // Bresenham's line in integers, with both end points drawn. dy is kept negative, so err
    // balances the steps made in x against those made in y.
    void Line(int x0, int y0, int x1, int y1, const Colour& colour) {
        const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
        const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            Set(x0, y0, colour);
            if (x0 == x1 && y0 == y1) {
                return;
            }
            // Both tests use the value from before either step, so one round can move in x and y
            // together. From (0, 7) to (7, 0) every round does, which gives a clean diagonal.
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }

  private:
    Canvas& canvas_;
    int left_;
    int width_;
};

}  // namespace

Canvas Render(const ArtDescription& art, int width, int height) {
    Canvas canvas;
    canvas.width = width;
    canvas.height = height;
    const Colour background = art.kind == ArtKind::Bitmap ? Colour{0, false} : Colour{0, true};
    canvas.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), background);
    const int cellWidth = width / art.cells;
    const Scale sx{cellWidth, art.gridWidth};
    const Scale sy{height, art.gridHeight};
    for (const Shape& s : art.shapes) {
        Painter paint(canvas, s.cell * cellWidth, cellWidth);
        switch (s.kind) {
            case ShapeKind::Fill:
                paint.Box(0, 0, cellWidth, height, s.colour);
                break;
            case ShapeKind::Rect:
                // Both edges are scaled from grid positions, not the width on its own, so
                // neighbouring shapes meet without a gap. With 16 units over 24 pixels, unit 1
                // covers pixels 1 and 2, and unit 2 covers pixel 3.
                paint.Box(sx.At(s.x), sy.At(s.y), sx.At(s.x + s.w), sy.At(s.y + s.h), s.colour);
                break;
            case ShapeKind::Frame:
                paint.Frame(sx.At(s.x), sy.At(s.y), sx.At(s.x + s.w), sy.At(s.y + s.h), s.colour);
                break;
            case ShapeKind::Ellipse:
                paint.Ellipse(sx.At(s.x), sy.At(s.y), sx.At(s.x + s.w), sy.At(s.y + s.h), s.colour);
                break;
            case ShapeKind::Line: {
                // End points name grid positions; the grid's far edge is the last pixel.
                auto px = [](const Scale& sc, int units) { return std::min(sc.At(units), sc.pixels - 1); };
                // For a line, w and h hold the end point and not a size.
                paint.Line(px(sx, s.x), px(sy, s.y), px(sx, s.w), px(sy, s.h), s.colour);
                break;
            }
        }
    }
    return canvas;
}

}  // namespace mkart
