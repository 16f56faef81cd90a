// Blits: BitBlt with the ternary raster operations and mono conversion, StretchBlt (nearest or smoothed),
// TransparentBlt and ScrollDC. The source is copied out before the destination is opened, so a DC may blit
// onto itself and two windows of one surface never lock it twice.

#include <QImage>

#include <algorithm>
#include <cmath>

#include "platform/ui/gdi/blit.h"

namespace ui::gdi {

namespace {
// Moves pixels between device contexts in two phases: the source rectangle is copied into a
// buffer, then that buffer is written into the opened destination. The three blits meet in one
// helper that turns negative extents into mirroring and may resample the buffer in between.
// Buffered pixels have a clear top byte, which leaves 0xFF000000 free to mark places the source
// could not supply. Scrolling goes its own way, through a buffer inside a single opened target,
// and reports the area it uncovered.
constexpr std::uint32_t kMissing = 0xFF000000u;
}

// Fails for a handle that is no DC or a target that can't be opened, but a screen DC succeeds with
// a buffer full of kMissing. The lock and the scope end with the call, so the caller can open the
// destination next, even when it is the same DC.
bool ReadSource(HDC hdc, const QRect& logical, SourcePixels& out) {
    auto dc = FindDc(hdc);
    if (!dc) {
        return false;
    }
    std::lock_guard lock(dc->mutex);
    DrawScope scope(*dc);
    out.width = logical.width();
    out.height = logical.height();
    out.pixels.assign(
        static_cast<std::size_t>(std::max(0, out.width)) * static_cast<std::size_t>(std::max(0, out.height)),
        kMissing);
    out.bkColor = ToPixel(dc->state.bkColor);
    out.textColor = ToPixel(dc->state.textColor);
    if (!scope.ok()) {
        return dc->target == Dc::Target::Screen;
    }
    if (Bitmap* bm = scope.bitmap(); bm && bm->Mono()) {
        out.mono = true;
        out.monoZero = bm->palette.empty() ? 0u : bm->palette[0];
    }
    // Mapping one corner is enough, as the logical to device mapping only shifts and never scales;
    // a row or column outside the view keeps its kMissing fill.
    QPoint topLeft = scope.ToDevice(logical.left(), logical.top());
    const PixelView& v = scope.canvas().view();
    for (int y = 0; y < out.height; ++y) {
        int sy = topLeft.y() + y;
        if (sy < 0 || sy >= v.height) {
            continue;
        }
        const std::uint32_t* row = v.Row(sy);
        for (int x = 0; x < out.width; ++x) {
            int sx = topLeft.x() + x;
            if (sx >= 0 && sx < v.width) {
                out.pixels[static_cast<std::size_t>(y * out.width + x)] = row[sx] & 0xFFFFFF;
            }
        }
    }
    return true;
}

// Needs positive sizes on both sides, which Stretch ensures before it calls.
void SmoothScale(SourcePixels& src, int width, int height) {
    QImage image(src.width, src.height, QImage::Format_RGB32);
    for (int y = 0; y < src.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < src.width; ++x) {
            std::uint32_t px = src.pixels[static_cast<std::size_t>(y * src.width + x)];
            // Format_RGB32 expects the top byte set, so kMissing can't survive here: such places
            // turn black and are blended and later written like the others.
            row[x] = 0xFF000000u | (px == kMissing ? 0u : px);
        }
    }
    QImage scaled = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_RGB32);
    src.width = width;
    src.height = height;
    src.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(scaled.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            src.pixels[static_cast<std::size_t>(y * width + x)] = row[x] & 0xFFFFFF;
        }
    }
}

void PutPixels(DrawScope& dst, const QRect& logical, bool mirrorX, bool mirrorY, const SourcePixels& src,
               DWORD rop, std::optional<std::uint32_t> key) {
    QRect area = dst.ToDevice(RECT{logical.left(), logical.top(), logical.right() + 1, logical.bottom() + 1});
    if (area.isEmpty() || src.width <= 0 || src.height <= 0) {
        return;
    }
    Paint pattern = dst.BrushPaint();
    bool needPattern = UsesPattern(rop);
    Bitmap* target = dst.bitmap();
    bool targetMono = target && target->Mono();
    std::uint32_t text = dst.Quantize(ToPixel(dst.state().textColor));
    std::uint32_t back = dst.Quantize(ToPixel(dst.state().bkColor));
    std::uint32_t dark = targetMono && !target->palette.empty() ? target->palette[0] : 0;
    std::uint32_t light = targetMono && target->palette.size() > 1 ? target->palette[1] : 0xFFFFFF;
    int w = area.width(), h = area.height();
    dst.canvas().ForEachClipped(area, [&](const QRect& part) {
        for (int y = part.top(); y <= part.bottom(); ++y) {
            int iy = y - area.top();
            // Nearest source row: with h = 4 and src.height = 2, iy 0 to 3 gives 0, 0, 1, 1, and
            // mirrored 1, 1, 0, 0. Counting from area, not from the clipped part, keeps the
            // scaling the same whatever is clipped.
            int sy = static_cast<int>((static_cast<long long>(mirrorY ? h - 1 - iy : iy) * src.height) / h);
            std::uint32_t* row = dst.canvas().view().Row(y);
            for (int x = part.left(); x <= part.right(); ++x) {
                int ix = x - area.left();
                int sx =
                    static_cast<int>((static_cast<long long>(mirrorX ? w - 1 - ix : ix) * src.width) / w);
                std::uint32_t s = src.pixels[static_cast<std::size_t>(sy * src.width + sx)];
                if (s == kMissing) {
                    continue;
                }
                // A key turns the call into a plain copy: rop, pattern and mono conversion are
                // passed over. The comparison uses the source value before Quantize, since two
                // colours may become one on the target.
                if (key) {
                    if (s == *key) {
                        continue;
                    }
                    row[x] = dst.Quantize(s);
                    continue;
                }
                // Mono to colour: 0 bits take the destination's text colour and 1 bits its
                // background colour. When both sides are mono or both in colour, the value goes on
                // unchanged.
                if (src.mono && !targetMono) {
                    s = s == src.monoZero ? text : back;
                } else if (!src.mono && targetMono) {
                    // Colour to mono: only pixels equal to the source DC's background become
                    // light, all others dark. With a white background, 0xFFFFFF gives light and
                    // 0xFEFEFE gives dark.
                    s = s == src.bkColor ? light : dark;
                }
                std::uint32_t p = 0;
                if (needPattern && !pattern.At(x, y, p)) {
                    continue;
                }
                row[x] = dst.Quantize(Rop3(rop, p, s, row[x]));
            }
        }
    });
}

}  // namespace ui::gdi

using namespace ui::gdi;

namespace {

// A negative extent runs from x back to x + w + 1, so (w - 1, -w) mirrors a w-wide area in place.
QRect Logical(int x, int y, int w, int h) {
    return QRect(w < 0 ? x + w + 1 : x, h < 0 ? y + h + 1 : y, std::abs(w), std::abs(h));
}

BOOL Stretch(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
             int srcHeight, DWORD rop, std::optional<UINT> key, const char* name) {
    if (width == 0 || height == 0) {
        return TRUE;
    }
    // Without a source term in the rop, src isn't opened and may be null.
    if (!UsesSource(rop) && !key) {
        return PatBlt(dest, x, y, width, height, rop);
    }
    SourcePixels pixels;
    QRect from = Logical(srcX, srcY, srcWidth, srcHeight);
    if (from.isEmpty() || !ReadSource(src, from, pixels)) {
        return FALSE;
    }
    // Two negative extents cancel out: width -10 with srcWidth -10 is no mirroring, -10 with 10
    // is.
    bool mirrorX = (width < 0) != (srcWidth < 0);
    bool mirrorY = (height < 0) != (srcHeight < 0);
    std::optional<std::uint32_t> keyPixel;
    if (key) {
        keyPixel = ToPixel(*key);
    }
    return Draw(dest,
                std::string(name) + "(" + std::to_string(x) + "," + std::to_string(y) + "," +
                    std::to_string(width) + "," + std::to_string(height) + ")",
                [&](DrawScope& s) {
                    QRect to = Logical(x, y, width, height);
                    bool scaled = to.width() != pixels.width || to.height() != pixels.height;
                    // Smoothing blends neighbours into colours that match neither the key nor
                    // monoZero, so keyed and mono sources stay with nearest. Afterwards the buffer
                    // has the size of the area, and PutPixels only has mirroring left to do.
                    if (scaled && !key && s.state().stretchMode == HALFTONE && !pixels.mono) {
                        SmoothScale(pixels, to.width(), to.height());
                    }
                    PutPixels(s, to, mirrorX, mirrorY, pixels, rop, keyPixel);
                    return true;
                });
}

}  // namespace

extern "C" {

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
    if (width < 0 || height < 0) {
        return FALSE;
    }
    return Stretch(dest, x, y, width, height, src, srcX, srcY, width, height, rop, std::nullopt, "BitBlt");
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop) {
    return Stretch(dest, x, y, width, height, src, srcX, srcY, srcWidth, srcHeight, rop, std::nullopt,
                   "StretchBlt");
}

BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                    int srcHeight, UINT key) {
    if (width < 0 || height < 0 || srcWidth < 0 || srcHeight < 0) {
        return FALSE;
    }
    return Stretch(dest, x, y, width, height, src, srcX, srcY, srcWidth, srcHeight, SRCCOPY, key & 0xFFFFFF,
                   "TransparentBlt");
}

BOOL ScrollDC(HDC hdc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, LPRECT updateRect) {
    auto dc = FindDc(hdc);
    if (!dc) {
        return FALSE;
    }
    QRegion exposed;
    BOOL ok = Draw(hdc, "ScrollDC(" + std::to_string(dx) + "," + std::to_string(dy) + ")", [&](DrawScope& s) {
        QRegion visible = s.canvas().clip();
        QRegion limit = clip ? visible & s.ToDevice(*clip) : visible;
        QRegion from = scroll ? visible & s.ToDevice(*scroll) : visible;
        // Keeps just the pixels whose new place is inside the limit. With a limit of columns 0 to
        // 99 and dx = 10, from becomes 0 to 89, to becomes 10 to 99, and columns 0 to 9 end up
        // exposed.
        from &= limit.translated(-dx, -dy);
        QRegion to = from.translated(dx, dy) & limit;
        // Copy through a buffer: source and destination overlap.
        QRect box = from.boundingRect();
        std::vector<std::uint32_t> saved(static_cast<std::size_t>(box.width()) *
                                         static_cast<std::size_t>(box.height()));
        const PixelView& v = s.canvas().view();
        for (int y = 0; y < box.height(); ++y) {
            std::copy_n(v.Row(box.top() + y) + box.left(), box.width(), saved.begin() + y * box.width());
        }
        for (const QRect& r : to) {
            for (int y = r.top(); y <= r.bottom(); ++y) {
                for (int x = r.left(); x <= r.right(); ++x) {
                    v.Row(y)[x] = saved[static_cast<std::size_t>((y - dy - box.top()) * box.width() +
                                                                 (x - dx - box.left()))];
                }
            }
        }
        QRegion scrolled = scroll ? limit & s.ToDevice(*scroll) : limit;
        // Logical position of the target's device origin; adding it takes the exposed region out
        // of target coordinates into the caller's.
        QPoint back = s.FromDevice(QPoint(0, 0));
        exposed = (scrolled - to).translated(back);
        return true;
    });
    // The region and rectangle are replaced even when nothing was drawn, as for a screen DC or a
    // window that is gone, and then come out empty.
    if (update) {
        if (auto r = Table::Instance().Get<Region>(update, Kind::Region)) {
            r->area = exposed;
        }
    }
    if (updateRect) {
        QRect b = exposed.boundingRect();
        *updateRect = exposed.isEmpty() ? RECT{} : RECT{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
    }
    return ok;
}

}  // extern "C"
