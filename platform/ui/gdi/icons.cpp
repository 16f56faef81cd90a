// Icons: colour pixels and a mask, made from bitmaps, drawn the classic way (the mask ANDed, the colour
// XORed), and read from icon images (module resources or ICO files) whose every size is checked first.

#include <algorithm>
#include <cstring>

#include "platform/ui/desktop_state.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/icons.h"

namespace ui::gdi {
namespace {

// Turns bitmaps or raw icon images into Icon objects held in the shared handle table, and gives
// them back as bitmaps or draws them. CreateIconIndirect and ParseIconImage end in the same form:
// width times height colour values and as many mask values, without row padding. GetIconInfo,
// CopyIcon and DrawIconEx find the icon by its handle and rely on both vectors having that size.
// The limit below is applied to parsed images; icons made from bitmaps take the bitmap's size.
constexpr int kMaxIconSide = 256;

// The pixels of a bitmap, top-down.
bool ReadPixels(HBITMAP handle, int& width, int& height, std::vector<std::uint32_t>& out) {
    auto bm = Table::Instance().Get<Bitmap>(handle, Kind::Bitmap);
    if (!bm) {
        return false;
    }
    // Held over both Open and the copy, because for a DIB of less than 32 bits Open rebuilds the
    // pixels vector that the view points into.
    std::lock_guard lock(bm->mutex);
    PixelView v = bm->Open();
    if (!v.Valid()) {
        return false;
    }
    width = v.width;
    height = v.height;
    out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::copy_n(v.Row(y), width, out.begin() + static_cast<std::ptrdiff_t>(y) * width);
    }
    return true;
}

HBITMAP WritePixels(int width, int height, int bpp, const std::vector<std::uint32_t>& pixels) {
    HBITMAP bitmap = CreateBitmap(width, height, 1, static_cast<UINT>(bpp), nullptr);
    auto bm = Table::Instance().Get<Bitmap>(bitmap, Kind::Bitmap);
    if (!bm) {
        return nullptr;
    }
    std::lock_guard lock(bm->mutex);
    PixelView v = bm->Open();
    for (int y = 0; y < height; ++y) {
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * width, width, v.Row(y));
    }
    // Commit must follow the writes: it packs them into a DIB's bits, or snaps the pixels of a
    // mono bitmap to its two colours.
    bm->Commit();
    return bitmap;
}

// Put together byte by byte, so neither the address's alignment nor the host's byte order matters:
// 33 22 11 FF gives 0xFF112233.
std::uint32_t LittleEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

// The shared pointer keeps the icon alive for its user even if the handle is destroyed meanwhile.
std::shared_ptr<Icon> FindIcon(HICON icon) {
    return Table::Instance().Get<Icon>(reinterpret_cast<HGDIOBJ>(icon), Kind::Icon);
}

HICON AddIcon(std::shared_ptr<Icon> icon) {
    return reinterpret_cast<HICON>(Table::Instance().Add(std::move(icon)));
}

std::shared_ptr<Icon> ParseIconImage(std::span<const std::uint8_t> image) {
    BITMAPINFOHEADER h{};
    if (image.size() < sizeof h) {
        return nullptr;
    }
    std::memcpy(&h, image.data(), sizeof h);
    const int bpp = h.biBitCount;
    const bool knownDepth = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32;
    // An icon image's height counts the colour rows and the mask rows.
    if (h.biSize < sizeof h || h.biSize > image.size() || !knownDepth || h.biCompression != BI_RGB ||
        h.biWidth <= 0 || h.biWidth > kMaxIconSide || h.biHeight <= 0 || h.biHeight % 2 != 0 ||
        h.biHeight / 2 > kMaxIconSide) {
        return nullptr;
    }
    const int width = h.biWidth;
    const int height = h.biHeight / 2;
    // A biClrUsed of 0 means a full table, 16 entries at 4 bits. A larger count than the depth can
    // index is refused below, and 24 and 32 bits have no table here.
    const std::size_t colours = bpp <= 8 ? (h.biClrUsed ? h.biClrUsed : std::size_t{1} << bpp) : 0;
    if (bpp <= 8 && colours > (std::size_t{1} << bpp)) {
        return nullptr;
    }
    // All offsets are worked out and checked against the image's size before any row is read. For
    // 32x32 at 4 bits with a 40-byte header, the table is 16 * 4 = 64 bytes, the colour rows start
    // at 104 with a stride of 16, the mask rows at 104 + 512 = 616 with a stride of 4, and the
    // image must have at least 744 bytes.
    const std::size_t table = h.biSize;
    const std::size_t colourRows = table + colours * 4;
    const std::size_t stride =
        ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp) + 31) / 32) * 4;
    const std::size_t maskStride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
    const std::size_t maskRows = colourRows + stride * static_cast<std::size_t>(height);
    if (maskRows + maskStride * static_cast<std::size_t>(height) > image.size()) {
        return nullptr;  // rows past the image's end
    }
    auto icon = std::make_shared<Icon>();
    icon->width = width;
    icon->height = height;
    icon->colour.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    icon->mask.resize(icon->colour.size());
    const std::uint8_t* data = image.data();
    bool anyAlpha = false;
    for (int y = 0; y < height; ++y) {
        // Rows run bottom-up.
        const std::uint8_t* row = data + colourRows + stride * static_cast<std::size_t>(height - 1 - y);
        const std::uint8_t* maskRow = data + maskRows + maskStride * static_cast<std::size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            std::uint32_t px = 0;
            if (bpp <= 8) {
                const int bitsInto = x * bpp;
                // The leftmost pixel sits in the highest bits of a byte. At 4 bits, x = 3 is 12
                // bits in, so byte 1 is shifted by 8 - 4 - 4 = 0 and gives its low half.
                const int index = (row[bitsInto / 8] >> (8 - bpp - bitsInto % 8)) & ((1 << bpp) - 1);
                // With a shortened table an index can lie past its end; such a pixel stays black
                // instead of taking colour row bytes for a table entry.
                if (static_cast<std::size_t>(index) < colours) {
                    const std::uint8_t* q = data + table + static_cast<std::size_t>(index) * 4;
                    px = (static_cast<std::uint32_t>(q[2]) << 16) | (static_cast<std::uint32_t>(q[1]) << 8) |
                         q[0];
                }
            } else if (bpp == 24) {
                const std::uint8_t* q = row + x * 3;
                px =
                    (static_cast<std::uint32_t>(q[2]) << 16) | (static_cast<std::uint32_t>(q[1]) << 8) | q[0];
            } else {
                const std::uint32_t argb = LittleEndian32(row + x * 4);
                anyAlpha = anyAlpha || (argb >> 24) != 0;
                px = argb;  // alpha kept for now
            }
            const std::size_t i =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            icon->colour[i] = px;
            icon->mask[i] = (maskRow[x / 8] >> (7 - x % 8)) & 1;
        }
    }
    // A 32-bit image with an alpha channel says by it which pixels show.
    for (std::size_t i = 0; i < icon->colour.size(); ++i) {
        if (bpp == 32 && anyAlpha) {
            const bool shows = (icon->colour[i] >> 24) >= 0x80;
            icon->mask[i] = shows ? 0 : 1;
            icon->colour[i] = shows ? icon->colour[i] & 0xFFFFFF : 0;
        } else {
            icon->colour[i] &= 0xFFFFFF;
        }
    }
    return icon;
}

}  // namespace ui::gdi

using namespace ui::gdi;

extern "C" {

HICON CreateIconIndirect(PICONINFO info) {
    if (!info || !info->hbmMask) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int mw = 0;
    int mh = 0;
    std::vector<std::uint32_t> mask;
    if (!ReadPixels(info->hbmMask, mw, mh, mask)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto icon = std::make_shared<Icon>();
    icon->isIcon = info->fIcon != FALSE;
    icon->hotspot = POINT{static_cast<LONG>(info->xHotspot), static_cast<LONG>(info->yHotspot)};
    std::vector<std::uint32_t> colour;
    if (info->hbmColor) {
        int cw = 0;
        int ch = 0;
        if (!ReadPixels(info->hbmColor, cw, ch, colour) || cw != mw || ch != mh) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        icon->height = mh;
    } else {
        // A monochrome icon: the mask bitmap holds the AND rows above the XOR rows.
        if (mh % 2 != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        icon->height = mh / 2;
        // For a 32x64 mask bitmap the height is 32: values 0 to 1023 are the AND rows and 1024 to
        // 2047 the XOR rows. The lower half must be copied out before the resize cuts it off.
        colour.assign(mask.begin() + static_cast<std::ptrdiff_t>(icon->height) * mw, mask.end());
        mask.resize(static_cast<std::size_t>(icon->height) * static_cast<std::size_t>(mw));
    }
    icon->width = mw;
    icon->colour = std::move(colour);
    icon->mask.resize(mask.size());
    std::transform(mask.begin(), mask.end(), icon->mask.begin(),
                   [](std::uint32_t px) { return static_cast<std::uint8_t>((px & 0xFFFFFF) ? 1 : 0); });
    return AddIcon(std::move(icon));
}

// The caller owns the two new bitmaps. An icon reports its centre as hotspot, 16,16 for 32x32,
// whatever was stored; a cursor reports the stored one. A colour bitmap is made even for an icon
// that came from a mask alone.
BOOL GetIconInfo(HICON handle, PICONINFO info) {
    auto icon = FindIcon(handle);
    if (!icon || !info) {
        SetLastError(icon ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::vector<std::uint32_t> mask(icon->mask.size());
    std::transform(icon->mask.begin(), icon->mask.end(), mask.begin(),
                   [](std::uint8_t bit) { return bit ? 0xFFFFFFu : 0u; });
    info->fIcon = icon->isIcon ? TRUE : FALSE;
    info->xHotspot = static_cast<DWORD>(icon->isIcon ? icon->width / 2 : icon->hotspot.x);
    info->yHotspot = static_cast<DWORD>(icon->isIcon ? icon->height / 2 : icon->hotspot.y);
    info->hbmMask = WritePixels(icon->width, icon->height, 1, mask);
    info->hbmColor = WritePixels(icon->width, icon->height, 32, icon->colour);
    return info->hbmMask && info->hbmColor ? TRUE : FALSE;
}

HICON CopyIcon(HICON handle) {
    auto icon = FindIcon(handle);
    if (!icon) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Copied field by field to leave out the handle and the shared flag, so the copy of a shared
    // icon can be destroyed.
    auto copy = std::make_shared<Icon>();
    copy->width = icon->width;
    copy->height = icon->height;
    copy->colour = icon->colour;
    copy->mask = icon->mask;
    copy->isIcon = icon->isIcon;
    copy->hotspot = icon->hotspot;
    return AddIcon(std::move(copy));
}

BOOL DestroyIcon(HICON handle) {
    auto icon = FindIcon(handle);
    if (!icon) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!icon->shared) {
        Table::Instance().Erase(reinterpret_cast<HGDIOBJ>(handle));
    }
    return TRUE;
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON handle, int cx, int cy, UINT, HBRUSH, UINT flags) {
    auto icon = FindIcon(handle);
    if (!icon || !(flags & DI_NORMAL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Each side given as 0 is chosen by itself: the system's icon size with DI_DEFAULTSIZE,
    // otherwise the icon's own.
    if (cx == 0) {
        cx = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CXICON) : icon->width;
    }
    if (cy == 0) {
        cy = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CYICON) : icon->height;
    }
    if (cx <= 0 || cy <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Draw(hdc, "DrawIconEx", [&](DrawScope& s) {
        for (int j = 0; j < cy; ++j) {
            // An icon 32 high drawn 48 high takes row 5 * 32 / 48 = 3 for j = 5.
            const int sy = j * icon->height / cy;  // nearest pixel when stretched
            for (int i = 0; i < cx; ++i) {
                const QPoint p = s.ToDevice(x + i, y + j);
                if (!s.canvas().Visible(p.x(), p.y())) {
                    continue;
                }
                const std::size_t k = static_cast<std::size_t>(sy) * static_cast<std::size_t>(icon->width) +
                                      static_cast<std::size_t>(i * icon->width / cx);
                const std::uint32_t colour = s.Quantize(icon->colour[k]);
                if ((flags & DI_NORMAL) == DI_NORMAL) {
                    // The classic way: the mask ANDed, then the colour XORed.
                    s.canvas().Plot(p.x(), p.y(), icon->mask[k] ? 0xFFFFFFu : 0u, R2_MASKPEN);
                    // The AND must come first. Where the mask is 0 it blackens the pixel, so the
                    // XOR leaves the icon's colour; where it is 1 the screen stays, and the XOR
                    // keeps it for colour 0 or inverts it for white.
                    s.canvas().Plot(p.x(), p.y(), colour, R2_XORPEN);
                } else if (flags & DI_MASK) {
                    s.canvas().Plot(p.x(), p.y(), icon->mask[k] ? 0xFFFFFFu : 0u);
                } else {
                    s.canvas().Plot(p.x(), p.y(), colour);
                }
            }
        }
        return true;
    });
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
    return DrawIconEx(hdc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

}  // extern "C"
