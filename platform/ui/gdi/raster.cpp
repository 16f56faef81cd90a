// Spans, raster operations and brush patterns.

#include "platform/ui/gdi/raster.h"

#include <algorithm>

namespace ui::gdi {
namespace {

// Works out the pixel a brush gives at a device position, mixes it with source and destination
// bits by raster code, and writes it into a 32-bit view under a clip region. Canvas cuts the clip
// to the view's bounds once, in its constructor, and the writing methods index rows on the
// strength of that alone. Fills use one constant colour where they can, and otherwise ask
// Paint::At for each pixel and skip those it declines. Stored values are masked to 24 bits, so the
// top byte becomes zero.
constexpr std::uint32_t kMask = 0xFFFFFF;

// 8 x 8 hatch patterns, one byte per row, bit 7 the leftmost pixel.
constexpr std::uint8_t kHatches[6][8] = {
    {0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00},  // horizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // forward diagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // backward diagonal
    {0x08, 0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08},  // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // diagonal cross
};

// C++ remainders keep the sign of the dividend, so a pixel left of or above the brush origin would
// index backwards: -3 % 8 is -3, returned here as 5. Needs m above zero.
int Mod(int a, int m) {
    int r = a % m;
    return r < 0 ? r + m : r;
}

}  // namespace

bool Paint::At(int x, int y, std::uint32_t& out) const {
    if (!brush || brush->style == BS_SOLID || brush->dcBrush) {
        out = color;
        return true;
    }
    if (brush->style == BS_NULL) {
        return false;
    }
    int px = Mod(x - origin.x, 8);
    int py = Mod(y - origin.y, 8);
    if (brush->style == BS_HATCHED) {
        // Bit 7 is the leftmost pixel, hence the shift by 7 - px. For hatch 2, row 1 is 0x40: px 1
        // shifts it by 6 and is on, px 2 shifts it by 5 and is off.
        bool on = (kHatches[std::clamp(brush->hatch, 0, 5)][py] >> (7 - px)) & 1;
        if (on) {
            out = color;
            return true;
        }
        out = background;
        return opaque;
    }
    const Bitmap* pattern = brush->pattern.get();
    if (!pattern || pattern->width <= 0 || pattern->height <= 0) {
        return false;
    }
    // Wraps by the bitmap's own size instead of 8, so a pattern of another size still tiles from
    // the brush origin.
    px = Mod(x - origin.x, pattern->width);
    py = Mod(y - origin.y, pattern->height);
    std::uint32_t v = pattern->pixels[static_cast<std::size_t>(py * pattern->width + px)];
    if (pattern->Mono()) {
        // A mono pattern takes the DC's colours: 0 bits the text colour, 1 bits the background.
        out = v == (pattern->palette.empty() ? 0u : pattern->palette[0]) ? color : background;
    } else {
        out = v;
    }
    return true;
}

std::uint32_t Rop2(int rop2, std::uint32_t p, std::uint32_t d) {
    switch (rop2) {
        case R2_COPYPEN:
            return p & kMask;
        case R2_XORPEN:
            return (p ^ d) & kMask;
        case R2_NOT:
            return ~d & kMask;
        case R2_NOP:
            return d & kMask;
        default:
            break;
    }
    // The code less one is a truth table indexed by pen bit * 2 + destination bit. R2_MASKPEN is
    // 9, so the table is 1000b, only i = 3 contributes, and r is p & d.
    unsigned table = static_cast<unsigned>(std::clamp(rop2, 1, 16) - 1);
    std::uint32_t r = 0;
    for (unsigned i = 0; i < 4; ++i) {
        if ((table >> i) & 1) {
            r |= ((i & 2) ? p : ~p) & ((i & 1) ? d : ~d);
        }
    }
    return r & kMask;
}

std::uint32_t Rop3(DWORD rop, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
    unsigned table = (rop >> 16) & 0xFF;
    switch (table) {
        case 0xCC:
            return s & kMask;
        case 0xF0:
            return p & kMask;
        case 0x00:
            return 0;
        case 0xFF:
            return kMask;
        case 0x66:
            return (s ^ d) & kMask;
        case 0x88:
            return (s & d) & kMask;
        case 0xEE:
            return (s | d) & kMask;
        default:
            break;
    }
    // Table bits are indexed by pattern * 4 + source * 2 + destination. 0xC0 sets entries 6 and 7,
    // which together give p & s.
    std::uint32_t r = 0;
    for (unsigned i = 0; i < 8; ++i) {
        if ((table >> i) & 1) {
            r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
        }
    }
    return r & kMask;
}

bool UsesSource(DWORD rop) {
    unsigned t = (rop >> 16) & 0xFF;
    // Compares the table entries where the source bit is 1 with those where it is 0; equal halves
    // mean the source has no effect. 0xCC gives 0x33 against 0, 0xF0 gives 0x30 twice.
    return ((t >> 2) & 0x33) != (t & 0x33);
}

bool UsesPattern(DWORD rop) {
    unsigned t = (rop >> 16) & 0xFF;
    return ((t >> 4) & 0x0F) != (t & 0x0F);
}

Canvas::Canvas(PixelView view, QRegion clip) : view_(view) {
    // An invalid view gets an empty clip, which turns fills and plots into no-ops before they
    // touch the base pointer.
    clip_ = view_.Valid() ? clip.intersected(QRect(0, 0, view_.width, view_.height)) : QRegion();
}

void Canvas::ForEachClipped(const QRect& area, const std::function<void(const QRect&)>& fn) const {
    if (area.isEmpty()) {
        return;
    }
    // The rectangles of a QRegion do not overlap, so each pixel is visited once; XOR and NOT
    // operations depend on that.
    for (const QRect& r : clip_) {
        QRect part = r.intersected(area);
        if (!part.isEmpty()) {
            fn(part);
        }
    }
}

void Canvas::FillRect(const QRect& area, std::uint32_t color, int rop2) {
    color &= kMask;
    ForEachClipped(area, [&](const QRect& r) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            std::uint32_t* row = view_.Row(y);
            if (rop2 == R2_COPYPEN) {
                // QRect::right() is the last column inside, while std::fill wants one past the
                // end.
                std::fill(row + r.left(), row + r.right() + 1, color);
            } else {
                for (int x = r.left(); x <= r.right(); ++x) {
                    row[x] = Rop2(rop2, color, row[x]);
                }
            }
        }
    });
}

void Canvas::FillRect(const QRect& area, const Paint& paint, int rop2) {
    if (paint.Solid()) {
        FillRect(area, paint.color, rop2);
        return;
    }
    ForEachClipped(area, [&](const QRect& r) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            std::uint32_t* row = view_.Row(y);
            for (int x = r.left(); x <= r.right(); ++x) {
                std::uint32_t px;
                if (paint.At(x, y, px)) {
                    row[x] = Rop2(rop2, px, row[x]);
                }
            }
        }
    });
}

void Canvas::FillRegion(const QRegion& region, const Paint& paint, int rop2) {
    for (const QRect& r : region) {
        FillRect(r, paint, rop2);
    }
}

bool Canvas::Visible(int x, int y) const {
    return clip_.contains(QPoint(x, y));
}

void Canvas::Plot(int x, int y, std::uint32_t color, int rop2) {
    if (Visible(x, y)) {
        std::uint32_t& px = view_.Row(y)[x];
        px = Rop2(rop2, color, px);
    }
}

std::uint32_t Canvas::Get(int x, int y) const {
    // Tests the view's bounds and not the clip, so clipped pixels can be read. Outside the view
    // the result is 0, the same value as black.
    if (!view_.Valid() || x < 0 || y < 0 || x >= view_.width || y >= view_.height) {
        return 0;
    }
    return view_.Row(y)[x] & kMask;
}

}  // namespace ui::gdi
