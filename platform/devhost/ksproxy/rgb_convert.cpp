/*
 * Turns packed 4:2:2 rows into RGB bitmap rows and builds the media type that describes the
 * result. ConvertToRgb picks one row converter for the format, then walks the source rows and
 * derives each one's place in the output from the row order. A converter computes the colour part
 * once per four-byte group and shares it between the group's two pixels. The type's image size and
 * the converter's row positions both come from RgbStride, so they describe the same layout.
 */
#include "platform/devhost/ksproxy/rgb_convert.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/dshow/uuids.h"

namespace ksproxy {
namespace {

// BT.601 studio range in 16.16 fixed point: 255/219 for luma, the colour-difference weights scaled by
// 255/224.
constexpr int kLuma = 76309;        // 1.164383
constexpr int kRedFromV = 104597;   // 1.596027
constexpr int kGreenFromU = 25675;  // 0.391762
constexpr int kGreenFromV = 53279;  // 0.812968
constexpr int kBlueFromU = 132201;  // 2.017232
constexpr int kHalf = 1 << 15;

// Drops the 16 fraction bits before limiting, since studio range input can leave 0..255: luma 255
// with neutral colour gives 278, stored as 255.
std::uint8_t Clamp(int value) {
    return static_cast<std::uint8_t>(std::clamp(value >> 16, 0, 255));
}

struct Rgb {
    std::uint8_t r, g, b;
};

struct Chroma {
    int red, green, blue;  // the colour-difference parts, rounding included
};

// kHalf is added here, once per pixel pair, so that the shift in Clamp rounds to nearest instead
// of down.
Chroma ChromaOf(int u, int v) {
    u -= 128;
    v -= 128;
    return {kRedFromV * v + kHalf, -kGreenFromU * u - kGreenFromV * v + kHalf, kBlueFromU * u + kHalf};
}

// With neutral colour (u = v = 128), y = 16 gives 0 and y = 235 gives 255 in the three channels.
Rgb PixelOf(int y, const Chroma& c) {
    const int luma = kLuma * (y - 16);
    return {Clamp(luma + c.red), Clamp(luma + c.green), Clamp(luma + c.blue)};
}

template <RgbFormat F>
void Put(std::uint8_t* out, const Rgb& p) {
    if constexpr (F == RgbFormat::Rgb24 || F == RgbFormat::Rgb32) {
        out[0] = p.b;
        out[1] = p.g;
        out[2] = p.r;
        if constexpr (F == RgbFormat::Rgb32) {
            out[3] = 0;
        }
    } else {
        // The low bits of each channel are cut, not rounded. Pure red in 565 is 31 << 11 = 0xF800,
        // stored low byte first as 00 F8.
        const unsigned word = F == RgbFormat::Rgb565 ? (p.r >> 3) << 11 | (p.g >> 2) << 5 | p.b >> 3
                                                     : (p.r >> 3) << 10 | (p.g >> 3) << 5 | p.b >> 3;
        out[0] = static_cast<std::uint8_t>(word);
        out[1] = static_cast<std::uint8_t>(word >> 8);
    }
}

template <RgbFormat F>
void ConvertRow(const std::uint8_t* in, bool uyvy, int width, std::uint8_t* out) {
    constexpr int kBytes = F == RgbFormat::Rgb24 ? 3 : F == RgbFormat::Rgb32 ? 4 : 2;
    const int y0 = uyvy ? 1 : 0;
    const int u = uyvy ? 0 : 1;
    // Works in pairs because two pixels share one U and one V; this is why the width has to be
    // even.
    for (int x = 0; x + 1 < width; x += 2, in += 4, out += 2 * kBytes) {
        const Chroma c = ChromaOf(in[u], in[u + 2]);
        Put<F>(out, PixelOf(in[y0], c));
        Put<F>(out + kBytes, PixelOf(in[y0 + 2], c));
    }
}

using RowFn = void (*)(const std::uint8_t*, bool, int, std::uint8_t*);

RowFn RowOf(RgbFormat format) {
    switch (format) {
        case RgbFormat::Rgb555:
            return ConvertRow<RgbFormat::Rgb555>;
        case RgbFormat::Rgb565:
            return ConvertRow<RgbFormat::Rgb565>;
        case RgbFormat::Rgb24:
            return ConvertRow<RgbFormat::Rgb24>;
        case RgbFormat::Rgb32:
            return ConvertRow<RgbFormat::Rgb32>;
    }
    return nullptr;
}

}  // namespace

int BitsOf(RgbFormat format) {
    switch (format) {
        case RgbFormat::Rgb555:
        case RgbFormat::Rgb565:
            return 16;
        case RgbFormat::Rgb24:
            return 24;
        case RgbFormat::Rgb32:
            return 32;
    }
    return 0;
}

const GUID& SubtypeOf(RgbFormat format) {
    switch (format) {
        case RgbFormat::Rgb555:
            return MEDIASUBTYPE_RGB555;
        case RgbFormat::Rgb565:
            return MEDIASUBTYPE_RGB565;
        case RgbFormat::Rgb24:
            return MEDIASUBTYPE_RGB24;
        case RgbFormat::Rgb32:
            break;
    }
    return MEDIASUBTYPE_RGB32;
}

// Searches through SubtypeOf, so the two directions of the mapping cannot disagree.
std::optional<RgbFormat> RgbFormatOf(const GUID& subtype) {
    for (RgbFormat f : kRgbFormats) {
        if (SubtypeOf(f) == subtype) {
            return f;
        }
    }
    return std::nullopt;
}

std::size_t RgbStride(RgbFormat format, int width) {
    // Rounds the bits up to whole 32-bit words: 6 pixels of 24 bits are 144 bits, (144 + 31) / 32
    // = 5 words, 20 bytes.
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(BitsOf(format)) + 31) / 32 * 4;
}

CMediaType RgbTypeLike(const CMediaType& yuv, RgbFormat format) {
    const BITMAPINFOHEADER* source = dshow::BitmapHeader(yuv);
    REFERENCE_TIME frameTime = 0;
    // The block length is checked before the cast; a format block too short for its header leaves
    // the frame time at 0.
    if (yuv.formattype == FORMAT_VideoInfo && yuv.FormatLength() >= sizeof(VIDEOINFOHEADER)) {
        frameTime = reinterpret_cast<const VIDEOINFOHEADER*>(yuv.Format())->AvgTimePerFrame;
    } else if (yuv.formattype == FORMAT_VideoInfo2 && yuv.FormatLength() >= sizeof(VIDEOINFOHEADER2)) {
        frameTime = reinterpret_cast<const VIDEOINFOHEADER2*>(yuv.Format())->AvgTimePerFrame;
    }
    const bool masks = format == RgbFormat::Rgb565;
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&SubtypeOf(format));
    type.SetFormatType(&FORMAT_VideoInfo);
    // 565 needs its three channel masks right behind the header, because BI_RGB at 16 bits means
    // 555.
    const ULONG length = sizeof(VIDEOINFOHEADER) + (masks ? 3 * sizeof(DWORD) : 0);
    BYTE* block = type.AllocFormatBuffer(length);
    std::fill(block, block + length, BYTE{0});
    VIDEOINFOHEADER info{};
    info.AvgTimePerFrame = frameTime;
    BITMAPINFOHEADER& b = info.bmiHeader;
    b.biSize = sizeof b;
    b.biWidth = source ? source->biWidth : 0;
    // The type is bottom-up whatever the sign of the source height, so the height is made
    // positive.
    b.biHeight = source ? std::abs(source->biHeight) : 0;
    b.biPlanes = 1;
    b.biBitCount = static_cast<WORD>(BitsOf(format));
    b.biCompression = masks ? BI_BITFIELDS : BI_RGB;
    b.biSizeImage = static_cast<DWORD>(RgbStride(format, b.biWidth) * static_cast<std::size_t>(b.biHeight));
    std::memcpy(block, &info, sizeof info);
    if (masks) {
        const DWORD bits[3] = {0xF800, 0x07E0, 0x001F};
        std::memcpy(block + sizeof info, bits, sizeof bits);
    }
    type.SetSampleSize(b.biSizeImage);
    type.SetTemporalCompression(FALSE);
    return type;
}

std::size_t ConvertToRgb(const YuvPicture& picture, RgbFormat format, std::span<std::uint8_t> out,
                         RowOrder order) {
    if (picture.width <= 0 || picture.height <= 0) {
        return 0;
    }
    const auto width = static_cast<std::size_t>(picture.width);
    const std::size_t inStride = width * 2;
    const std::size_t outStride = RgbStride(format, picture.width);
    const auto height = static_cast<std::size_t>(picture.height);
    const std::size_t rows = std::min(height, picture.bytes.size() / inStride);
    const RowFn convert = RowOf(format);
    // Source row y lands at bitmap row height - 1 - y; a row that does not fit the buffer is left out.
    std::size_t written = 0;
    for (std::size_t y = 0; y < rows; ++y) {
        const std::size_t target = order == RowOrder::BottomUp ? height - 1 - y : y;
        // Skips instead of stopping: bottom-up, the first source rows land highest. With height 4,
        // stride 16 and 40 bytes of room, rows 0 and 1 are skipped, rows 2 and 3 fit, and 32 is
        // returned.
        if ((target + 1) * outStride > out.size()) {
            continue;
        }
        std::uint8_t* row = out.data() + target * outStride;
        convert(picture.bytes.data() + y * inStride, picture.uyvy, picture.width, row);
        // Clears the padding between the last pixel and the stride, so no stale bytes stay in the
        // row.
        std::fill(row + width * static_cast<std::size_t>(BitsOf(format)) / 8, row + outStride, 0);
        written = std::max(written, (target + 1) * outStride);
    }
    return written;
}

}  // namespace ksproxy
