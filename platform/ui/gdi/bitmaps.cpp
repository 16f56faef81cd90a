// Device bitmaps, DIB sections (1 to 32 bits per pixel, live bits in Windows layout, either row order) and
// the DIB transfer calls. Every DIB header is checked before any bit is read or written.

#include <algorithm>
#include <cstring>

#include "platform/ui/gdi/blit.h"

namespace ui::gdi {
namespace {

// Turns DIBs supplied by callers into Bitmap objects and back, to create bitmaps, move scan lines
// and draw to a DC. ParseDib is the gate: it fills a DibLayout from the header, and DibFromLayout
// builds a Bitmap from that, either as a live section or as a scratch converter. DecodeDib chains
// the two to get plain pixels for SetDIBits and StretchDIBits, and SetDIBitsToDevice goes through
// the latter. Pixels are reached through the row view from Open, and code that writes through it
// calls Commit afterwards. SetDIBits and GetDIBits hold the bitmap's mutex while they work on it.
constexpr std::size_t kMaxDibBytes = 256u << 20;

// A header in checked form, with a positive height and the row order kept in bottomUp. The masks
// stay zero unless the DIB uses BI_BITFIELDS, and the palette stays empty above 8 bits per pixel.
// Use it only after ParseDib returned true, as a failing call may have filled part of it.
struct DibLayout {
    int width = 0;
    int height = 0;
    bool bottomUp = true;
    int bpp = 0;
    int rowBytes = 0;
    std::size_t total = 0;
    std::vector<std::uint32_t> palette;
    DWORD masks[3] = {0, 0, 0};
};

// Checks a BITMAPINFO: size field, planes, bit count, compression, dimensions and total bytes.
bool ParseDib(const BITMAPINFO* info, UINT usage, DibLayout& out) {
    if (!info || usage != DIB_RGB_COLORS) {
        return false;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 1024 || h.biPlanes != 1) {
        return false;
    }
    int bpp = h.biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        return false;
    }
    // These bounds also keep the arithmetic below in range: the height can be negated without
    // overflow, and the widest row, 0x8000 pixels of 32 bits, is 131072 bytes and fits an int.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > 0x8000 || h.biHeight > 0x8000 ||
        h.biHeight < -0x8000) {
        return false;
    }
    out.width = h.biWidth;
    out.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    out.bottomUp = h.biHeight > 0;
    out.bpp = bpp;
    // Rows are padded to whole 32-bit units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 gives
    // 3, and the row takes 12 bytes.
    std::size_t rowBytes =
        ((static_cast<std::size_t>(out.width) * static_cast<std::size_t>(bpp) + 31) / 32) * 4;
    out.rowBytes = static_cast<int>(rowBytes);
    out.total = rowBytes * static_cast<std::size_t>(out.height);
    if (out.total > kMaxDibBytes) {
        return false;
    }
    // A biSizeImage of zero is accepted; a stated size too small for the computed rows is refused
    // for BI_RGB.
    if (h.biSizeImage != 0 && h.biSizeImage < out.total && h.biCompression == BI_RGB) {
        return false;
    }
    // The colour table is found through biSize, because longer headers than BITMAPINFOHEADER are
    // accepted too.
    const auto* after = reinterpret_cast<const std::uint8_t*>(info) + h.biSize;
    if (h.biCompression == BI_BITFIELDS) {
        if (bpp != 16 && bpp != 32) {
            return false;
        }
        // A plain header is followed by its masks, while a longer one holds them inside, at offset
        // 40.
        const auto* m =
            h.biSize == sizeof(BITMAPINFOHEADER) ? after : reinterpret_cast<const std::uint8_t*>(info) + 40;
        std::memcpy(out.masks, m, sizeof out.masks);
        bool rgb555 = out.masks[0] == 0x7C00 && out.masks[1] == 0x03E0 && out.masks[2] == 0x001F;
        bool rgb565 = out.masks[0] == 0xF800 && out.masks[1] == 0x07E0 && out.masks[2] == 0x001F;
        bool rgb888 = out.masks[0] == 0xFF0000 && out.masks[1] == 0xFF00 && out.masks[2] == 0xFF;
        // Only 555 and 565 masks pass for 16 bits, and only 888 for 32 bits.
        if ((bpp == 16 && !rgb555 && !rgb565) || (bpp == 32 && !rgb888)) {
            return false;
        }
    } else if (h.biCompression != BI_RGB) {
        return false;
    }
    if (bpp <= 8) {
        // Zero in biClrUsed means a full table, such as 16 colours for 4 bits. A shorter table is
        // accepted, but the palette still gets an entry for each possible index, black where the
        // table ends, so no pixel value can point past it.
        std::size_t colors = h.biClrUsed ? h.biClrUsed : (1u << bpp);
        if (colors > (1u << bpp)) {
            return false;
        }
        const auto* table = reinterpret_cast<const RGBQUAD*>(after);
        out.palette.resize(1u << bpp, 0);
        for (std::size_t i = 0; i < colors; ++i) {
            out.palette[i] = (static_cast<std::uint32_t>(table[i].rgbRed) << 16) |
                             (static_cast<std::uint32_t>(table[i].rgbGreen) << 8) | table[i].rgbBlue;
        }
    }
    return true;
}

std::shared_ptr<Bitmap> DibFromLayout(const DibLayout& l) {
    auto bm = std::make_shared<Bitmap>();
    bm->dib = true;
    bm->width = l.width;
    bm->height = l.height;
    bm->bpp = l.bpp;
    bm->bottomUp = l.bottomUp;
    bm->rowBytes = l.rowBytes;
    bm->palette = l.palette;
    std::copy(std::begin(l.masks), std::end(l.masks), bm->masks);
    bm->bits.assign(l.total, 0);
    return bm;
}

// The DIB image described by `info` and `bits` as pixels.
bool DecodeDib(const BITMAPINFO* info, UINT usage, const void* bits, SourcePixels& out) {
    DibLayout l;
    if (!bits || !ParseDib(info, usage, l)) {
        return false;
    }
    auto bm = DibFromLayout(l);
    // Copies the image in full, l.total bytes, so bits must hold every row the header describes.
    // The scratch bitmap then gives its pixels through the same view that sections use.
    std::memcpy(bm->bits.data(), bits, l.total);
    PixelView v = bm->Open();
    out.width = v.width;
    out.height = v.height;
    out.pixels.resize(static_cast<std::size_t>(v.width) * static_cast<std::size_t>(v.height));
    for (int y = 0; y < v.height; ++y) {
        std::copy_n(v.Row(y), v.width, out.pixels.begin() + static_cast<std::ptrdiff_t>(y) * v.width);
    }
    if (l.bpp == 1) {
        // A 1-bit source also passes on the colour of its zero index, which the pixels alone would
        // not reveal.
        out.mono = true;
        out.monoZero = l.palette[0];
    }
    return true;
}

bool TargetIsMono(HDC hdc) {
    auto dc = FindDc(hdc);
    if (!dc || dc->target != Dc::Target::Memory) {
        return false;
    }
    // The selected bitmap is read under the DC's own lock, and DCs that are not memory DCs have
    // already been answered with false.
    std::lock_guard lock(dc->mutex);
    auto* bm = dc->state.bitmap.as<Bitmap>();
    return !bm || bm->Mono();
}

}  // namespace
}  // namespace ui::gdi

using namespace ui::gdi;

extern "C" {

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
    if (width <= 0 || height <= 0 || width > 0x8000 || height > 0x8000 || planes != 1 ||
        (bitCount != 1 && bitCount != 32 && bitCount != 24)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto bm = std::make_shared<Bitmap>();
    bm->width = width;
    bm->height = height;
    // 24-bit input is stored as 32 bits per pixel, so only two depths come out of here. Without
    // bits the pixels stay zero, which is black.
    bm->bpp = bitCount == 1 ? 1 : 32;
    bm->pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    if (bitCount == 1) {
        bm->palette = {0, 0xFFFFFF};
        if (bits) {
            // Device bitmap rows are word-aligned.
            int rowBytes = ((width + 15) / 16) * 2;
            const auto* src = static_cast<const std::uint8_t*>(bits);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    // The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1 and
                    // shifts it right by 5.
                    bool set = (src[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
                    bm->pixels[static_cast<std::size_t>(y * width + x)] = set ? 0xFFFFFF : 0;
                }
            }
        }
    } else if (bits) {
        const auto* src = static_cast<const std::uint8_t*>(bits);
        int step = bitCount == 24 ? 3 : 4;
        // 24-bit rows are word-aligned as well: 3 pixels need 9 bytes and the row takes 10. Rows
        // of 32-bit pixels need no padding.
        int rowBytes = bitCount == 24 ? ((width * 3 + 1) / 2) * 2 : width * 4;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = src + y * rowBytes + x * step;
                // The bytes come as blue, green, red and are packed with red highest; the fourth
                // byte of a 32-bit pixel is ignored.
                bm->pixels[static_cast<std::size_t>(y * width + x)] = p[0] | (p[1] << 8) | (p[2] << 16);
            }
        }
    }
    return static_cast<HBITMAP>(Table::Instance().Add(bm));
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
    if (!FindDc(hdc)) {
        return nullptr;
    }
    // A memory DC still holding its default bitmap is monochrome, and so are bitmaps made for it.
    return CreateBitmap(std::max(1, width), std::max(1, height), 1, TargetIsMono(hdc) ? 1 : 32, nullptr);
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
    DibLayout layout;
    // Cleared before the checks, so a refused call leaves the caller with null.
    if (bits) {
        *bits = nullptr;
    }
    if (section || !ParseDib(info, usage, layout)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto bm = DibFromLayout(layout);
    // The caller gets a pointer into the bitmap's own storage. That vector must not be resized
    // afterwards, and the pointer is good only while the bitmap exists.
    if (bits) {
        *bits = bm->bits.data();
    }
    return static_cast<HBITMAP>(Table::Instance().Add(bm));
}

HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                       const BITMAPINFO* info, UINT usage) {
    if (!header || header->biWidth <= 0 || header->biHeight == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    // The header decides only the size and whether the bitmap is monochrome; the format of the
    // incoming bits is described by info.
    HBITMAP bm = CreateBitmap(header->biWidth, height, 1, header->biBitCount == 1 ? 1 : 32, nullptr);
    // With that bit of init clear, bits is not read and the pixels stay zero. With it set, a
    // transfer of no lines counts as failure, and the new bitmap is deleted so that its handle
    // does not leak.
    if (bm && (init & 4) && SetDIBits(hdc, bm, 0, static_cast<UINT>(height), bits, info, usage) == 0) {
        DeleteObject(bm);
        return nullptr;
    }
    return bm;
}

int SetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
              UINT usage) {
    auto bm = Table::Instance().Get<Bitmap>(bitmap, Kind::Bitmap);
    SourcePixels src;
    // Decoding goes into separate pixels before the lock is taken, so a refused DIB leaves the
    // target unchanged.
    if (!bm || !DecodeDib(info, usage, bits, src)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard lock(bm->mutex);
    PixelView v = bm->Open();
    int copied = 0;
    // `start` counts scan lines from the DIB's bottom.
    for (UINT i = start; i < start + lines && static_cast<int>(i) < src.height; ++i) {
        int y = src.height - 1 - static_cast<int>(i);
        int dy = v.height - 1 - static_cast<int>(i);
        if (dy < 0 || y < 0) {
            continue;
        }
        for (int x = 0; x < std::min(v.width, src.width); ++x) {
            std::uint32_t px = src.pixels[static_cast<std::size_t>(y * src.width + x)];
            v.Row(dy)[x] = bm->Quantize(px);
        }
        ++copied;
    }
    bm->Commit();
    return copied;
}

int GetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage) {
    auto bm = Table::Instance().Get<Bitmap>(bitmap, Kind::Bitmap);
    if (!bm || !info || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard lock(bm->mutex);
    BITMAPINFOHEADER& h = info->bmiHeader;
    // No buffer and a bit count of zero make this a query: the header receives the bitmap's own
    // size and depth.
    if (!bits && h.biBitCount == 0) {
        h.biWidth = bm->width;
        h.biHeight = bm->height;
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(bm->bpp);
        h.biCompression = BI_RGB;
        h.biSizeImage = static_cast<DWORD>(((bm->width * bm->bpp + 31) / 32) * 4 * bm->height);
        return 1;
    }
    if (h.biBitCount == 1) {
        // The black and white table goes into the caller's header before ParseDib reads it, so the
        // conversion uses the same palette the caller receives.
        info->bmiColors[0] = RGBQUAD{0, 0, 0, 0};
        (&info->bmiColors[0])[1] = RGBQUAD{255, 255, 255, 0};
        h.biClrUsed = 2;
    } else if (h.biBitCount != 24 && h.biBitCount != 32) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (h.biCompression != BI_RGB) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DibLayout l;
    if (!ParseDib(info, usage, l)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A second kind of query: the format is given, and the caller learns the buffer size of the
    // whole image and how many lines it could get.
    if (!bits) {
        h.biSizeImage = static_cast<DWORD>(l.total);
        return static_cast<int>(std::min<UINT>(lines, static_cast<UINT>(l.height)));
    }
    // A scratch DIB in the requested format does the conversion. Only the overlap from the top
    // left corner is copied, so a larger DIB keeps zeros elsewhere.
    auto out = DibFromLayout(l);
    PixelView dst = out->Open();
    PixelView src = bm->Open();
    for (int y = 0; y < std::min(dst.height, src.height); ++y) {
        for (int x = 0; x < std::min(dst.width, src.width); ++x) {
            dst.Row(y)[x] = src.Row(y)[x] & 0xFFFFFF;
        }
    }
    out->Commit();
    int copied = 0;
    for (UINT i = start; i < start + lines && static_cast<int>(i) < l.height; ++i) {
        // Scan line i counted from the bottom of a bottom-up DIB, or from the top of a top-down one.
        std::size_t row = l.bottomUp ? static_cast<std::size_t>(l.height - 1 - static_cast<int>(i)) : i;
        std::size_t outRow = l.bottomUp ? static_cast<std::size_t>(l.height - 1) - row : row;
        std::memcpy(static_cast<std::uint8_t*>(bits) + (i - start) * static_cast<std::size_t>(l.rowBytes),
                    out->bits.data() + outRow * static_cast<std::size_t>(l.rowBytes),
                    static_cast<std::size_t>(l.rowBytes));
        ++copied;
    }
    return copied;
}

int StretchDIBits(HDC hdc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
    SourcePixels all;
    if (!DecodeDib(info, usage, bits, all)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Source coordinates of a DIB count from its bottom-left corner when it is bottom-up.
    int top = info->bmiHeader.biHeight > 0 ? all.height - (srcY + srcHeight) : srcY;
    // Copied for its monochrome fields; the size and the pixels are replaced below.
    SourcePixels part = all;
    part.width = std::abs(srcWidth);
    part.height = std::abs(srcHeight);
    part.pixels.assign(static_cast<std::size_t>(part.width) * static_cast<std::size_t>(part.height),
                       0xFF000000u);
    for (int row = 0; row < part.height; ++row) {
        for (int col = 0; col < part.width; ++col) {
            // A bottom-up DIB of 10 rows with srcY 2 and srcHeight 3 has top 5, so rows 5 to 7 are
            // read. Positions outside the image keep the fill value.
            int sx = srcX + col, sy = top + row;
            if (sx >= 0 && sy >= 0 && sx < all.width && sy < all.height) {
                part.pixels[static_cast<std::size_t>(row * part.width + col)] =
                    all.pixels[static_cast<std::size_t>(sy * all.width + sx)];
            }
        }
    }
    BOOL ok = Draw(hdc, "StretchDIBits", [&](DrawScope& s) {
        // A negative extent runs left or up from the starting point, which stays included: x = 10
        // with width = -4 covers 7 to 10.
        QRect to(width < 0 ? x + width + 1 : x, height < 0 ? y + height + 1 : y, std::abs(width),
                 std::abs(height));
        // Smooth scaling is done ahead of PutPixels, and only in HALFTONE mode when the sizes
        // differ.
        if (s.state().stretchMode == HALFTONE && (to.width() != part.width || to.height() != part.height)) {
            SmoothScale(part, to.width(), to.height());
        }
        // An axis is mirrored only when exactly one of its two extents is negative; two negative
        // ones cancel out.
        PutPixels(s, to, (width < 0) != (srcWidth < 0), (height < 0) != (srcHeight < 0), part, rop,
                  std::nullopt);
        return true;
    });
    return ok ? std::abs(srcHeight) : 0;
}

int SetDIBitsToDevice(HDC hdc, int x, int y, DWORD width, DWORD height, int srcX, int srcY, UINT, UINT lines,
                      const void* bits, const BITMAPINFO* info, UINT usage) {
    int w = static_cast<int>(width), h = static_cast<int>(height);
    // Source and target have the same size, so nothing is scaled. Success reports lines rather
    // than the height StretchDIBits returns.
    return StretchDIBits(hdc, x, y, w, h, srcX, srcY, w, h, bits, info, usage, SRCCOPY)
               ? static_cast<int>(lines)
               : 0;
}

// Does no work and reports success.
BOOL GdiFlush() {
    return TRUE;
}

}  // extern "C"
