/*
 * Describes a source picture from its media type and converts it row by row into a bottom-up DIB.
 * PictureFormatOf validates the header and fixes the row length and direction, and ConvertToDib
 * relies on that description for its size checks and row addresses. RGB pixels are copied, while
 * packed YUV is converted two pixels at a time.
 */
#include "platform/dshow/filters/pixel_convert.h"

#include <algorithm>
#include <cstdlib>

#include "platform/dshow/base/media_type.h"

namespace dshow::filters {
namespace {

// Strong colours leave the byte range: y 235 with v 255 gives about 457 for red, which is held at
// 255 instead of wrapping in the cast.
BYTE Clamp(double v) {
    return static_cast<BYTE>(std::clamp(static_cast<int>(v), 0, 255));
}

void YuvToBgr(int y, int u, int v, BYTE* out) {
    const double a = (y - 16) * 1.164383;
    const double up = u - 128;
    const double vp = v - 128;
    // Bytes are stored blue, green, red, the order of a DIB.
    out[2] = Clamp(a + 1.596027 * vp);
    out[1] = Clamp(a - 0.391762 * up - 0.812968 * vp);
    out[0] = Clamp(a + 2.017232 * up);
}

}  // namespace

size_t DibStride(LONG width, int bits) {
    // Rounds the bits up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, so 4 units or 16
    // bytes, one of them padding.
    return ((static_cast<size_t>(width) * static_cast<size_t>(bits) + 31) / 32) * 4;
}

std::optional<PictureFormat> PictureFormatOf(const AM_MEDIA_TYPE& type) {
    const BITMAPINFOHEADER* header = BitmapHeader(type);
    if (type.majortype != MEDIATYPE_Video || !header || header->biWidth <= 0 || header->biHeight == 0 ||
        header->biWidth > 16384 || std::abs(header->biHeight) > 16384) {
        return std::nullopt;
    }
    PictureFormat f;
    f.subtype = type.subtype;
    f.width = header->biWidth;
    f.height = std::abs(header->biHeight);
    if (type.subtype == MEDIASUBTYPE_RGB24 || type.subtype == MEDIASUBTYPE_RGB32) {
        f.topDown = header->biHeight < 0;
        f.stride = DibStride(f.width, type.subtype == MEDIASUBTYPE_RGB24 ? 24 : 32);
    } else if (type.subtype == MEDIASUBTYPE_YUY2 || type.subtype == MEDIASUBTYPE_UYVY) {
        // Two neighbouring pixels share one U and one V, so an odd width would leave half a group.
        if (f.width % 2 != 0) {
            return std::nullopt;
        }
        // The sign of the height is ignored for YUV, unlike for RGB above.
        f.topDown = true;
        f.stride = static_cast<size_t>(f.width) * 2;
    } else {
        return std::nullopt;
    }
    return f;
}

bool ConvertToDib(const PictureFormat& from, std::span<const BYTE> source, int bits, std::span<BYTE> target) {
    const size_t outStride = DibStride(from.width, bits);
    const size_t outPixel = static_cast<size_t>(bits / 8);
    // Both sizes are tested before anything is written, so a failed call leaves the target
    // untouched. A longer source is accepted.
    if (source.size() < from.Bytes() || target.size() < outStride * static_cast<size_t>(from.height)) {
        return false;
    }
    for (LONG row = 0; row < from.height; ++row) {
        // Output row `row` counts from the bottom of the picture.
        const LONG sourceRow = from.topDown ? from.height - 1 - row : row;
        const BYTE* in = source.data() + static_cast<size_t>(sourceRow) * from.stride;
        BYTE* out = target.data() + static_cast<size_t>(row) * outStride;
        if (from.subtype == MEDIASUBTYPE_RGB24 || from.subtype == MEDIASUBTYPE_RGB32) {
            const size_t inPixel = from.subtype == MEDIASUBTYPE_RGB24 ? 3 : 4;
            for (LONG x = 0; x < from.width; ++x) {
                BYTE* px = out + static_cast<size_t>(x) * outPixel;
                const BYTE* ip = in + static_cast<size_t>(x) * inPixel;
                px[0] = ip[0];
                px[1] = ip[1];
                px[2] = ip[2];
                if (outPixel == 4) {
                    px[3] = 0;
                }
            }
        } else {
            const bool yuy2 = from.subtype == MEDIASUBTYPE_YUY2;
            for (LONG x = 0; x < from.width; x += 2) {
                // Four bytes hold two pixels, hence x * 2 with x moving by 2: pixel 6 starts at
                // byte 12.
                const BYTE* g = in + static_cast<size_t>(x) * 2;
                const int y0 = yuy2 ? g[0] : g[1];
                const int u = yuy2 ? g[1] : g[0];
                const int y1 = yuy2 ? g[2] : g[3];
                const int v = yuy2 ? g[3] : g[2];
                BYTE* px = out + static_cast<size_t>(x) * outPixel;
                YuvToBgr(y0, u, v, px);
                YuvToBgr(y1, u, v, px + outPixel);
                if (outPixel == 4) {
                    px[3] = 0;
                    px[7] = 0;
                }
            }
        }
        // Clears the padding at the end of the row, so the target holds no leftover bytes there.
        std::fill(out + static_cast<size_t>(from.width) * outPixel, out + outStride, BYTE{0});
    }
    return true;
}

}  // namespace dshow::filters
