// The GDI+ subset over QImage: premultiplied 32-bit pixels, smooth scaling for the high-quality modes.

#include "platform/ui/gdiplus.h"

#include <QImage>
#include <QPainter>

#include <cstring>
#include <mutex>
#include <set>

namespace Gdiplus {
namespace {

// Keeps a small register of startup tokens and implements images, bitmaps and a Graphics that
// draws into an image, all on top of QImage. The constructors record a failure in status_; a
// Bitmap that fails also keeps a null QImage, which the methods that read or draw pixels test for.
// A Graphics works straight on its target's pixels, with a new painter for each draw, so the
// target must outlive it. The image and drawing code does not consult the tokens.
std::mutex gTokensMutex;
std::set<ULONG_PTR> gTokens;
ULONG_PTR gNextToken = 1;

}  // namespace

struct Image::Pixels {
    QImage image;
};

// Only version 1 is accepted. The counter starts at 1, so 0 is not handed out as a token, and the
// lock makes taking a number and entering it one step.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput*) {
    if (!token || !input || input->GdiplusVersion != 1) {
        return InvalidParameter;
    }
    std::lock_guard lock(gTokensMutex);
    *token = gNextToken++;
    gTokens.insert(*token);
    return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
    std::lock_guard lock(gTokensMutex);
    gTokens.erase(token);
}

Image::Image() : pixels_(std::make_unique<Pixels>()) {}
// Defaulted here, after Pixels is defined, because unique_ptr needs the complete type to delete
// it.
Image::~Image() = default;

UINT Image::GetWidth() const {
    return static_cast<UINT>(std::max(0, pixels_->image.width()));
}

UINT Image::GetHeight() const {
    return static_cast<UINT>(std::max(0, pixels_->image.height()));
}

// Sides of 1 to 0x8000 (32768) are accepted. The three formats are stored alike; the format only
// picks the first fill, transparent for 32bppARGB and opaque black for the two without alpha.
Bitmap::Bitmap(INT width, INT height, PixelFormat format) {
    if (width <= 0 || height <= 0 || width > 0x8000 || height > 0x8000 ||
        (format != PixelFormat32bppARGB && format != PixelFormat32bppRGB && format != PixelFormat24bppRGB)) {
        status_ = InvalidParameter;
        return;
    }
    pixels_->image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    pixels_->image.fill(format == PixelFormat32bppARGB ? Qt::transparent : Qt::black);
}

Bitmap::Bitmap(HBITMAP bitmap, HPALETTE) {
    BITMAP info{};
    if (!bitmap || GetObjectA(bitmap, sizeof info, &info) == 0 || info.bmWidth <= 0 || info.bmHeight <= 0) {
        status_ = InvalidParameter;
        return;
    }
    // Read through a 32-bit top-down DIB of the bitmap's size.
    BITMAPINFO want{};
    want.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    want.bmiHeader.biWidth = info.bmWidth;
    // A negative height asks for top-down rows, the order QImage keeps them in. At 4 bytes a pixel
    // neither side pads its rows, so GetDIBits can fill the image in one go.
    want.bmiHeader.biHeight = -info.bmHeight;
    want.bmiHeader.biPlanes = 1;
    want.bmiHeader.biBitCount = 32;
    want.bmiHeader.biCompression = BI_RGB;
    QImage image(info.bmWidth, info.bmHeight, QImage::Format_RGB32);
    HDC dc = CreateCompatibleDC(nullptr);
    const int lines =
        GetDIBits(dc, bitmap, 0, static_cast<UINT>(info.bmHeight), image.bits(), &want, DIB_RGB_COLORS);
    DeleteDC(dc);
    if (lines != info.bmHeight) {
        status_ = GenericError;
        return;
    }
    pixels_->image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

Status Bitmap::SetResolution(REAL dpiX, REAL dpiY) {
    if (dpiX <= 0 || dpiY <= 0) {
        return status_ = InvalidParameter;
    }
    dpiX_ = dpiX;
    dpiY_ = dpiY;
    return Ok;
}

Status Bitmap::GetPixel(INT x, INT y, Color* color) const {
    if (!color || pixels_->image.isNull() || !pixels_->image.valid(x, y)) {
        return InvalidParameter;
    }
    *color = Color(static_cast<ARGB>(pixels_->image.pixel(x, y)));  // un-premultiplied
    return Ok;
}

// Flattens the bitmap onto the background's colour, whose own alpha is ignored, so a fully
// transparent pixel comes out as the background. The caller owns the new bitmap, and out is
// written only on success.
Status Bitmap::GetHBITMAP(const Color& background, HBITMAP* out) const {
    if (!out || pixels_->image.isNull()) {
        return InvalidParameter;
    }
    QImage flat(pixels_->image.size(), QImage::Format_RGB32);
    flat.fill(QColor::fromRgb(background.GetR(), background.GetG(), background.GetB()));
    {
        // The inner block ends the painter before the rows of flat are read below.
        QPainter painter(&flat);
        painter.drawImage(0, 0, pixels_->image);
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = flat.width();
    info.bmiHeader.biHeight = -flat.height();
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
        return OutOfMemory;
    }
    for (int y = 0; y < flat.height(); ++y) {
        std::memcpy(static_cast<std::uint8_t*>(bits) +
                        static_cast<std::size_t>(y) * static_cast<std::size_t>(flat.width()) * 4,
                    flat.constScanLine(y), static_cast<std::size_t>(flat.width()) * 4);
    }
    *out = bitmap;
    return Ok;
}

Graphics::Graphics(Image* image) : target_(image) {
    if (!image || image->pixels_->image.isNull()) {
        status_ = InvalidParameter;
    }
}

Graphics::~Graphics() = default;

Status Graphics::Clear(const Color& color) {
    if (status_ != Ok) {
        return status_;
    }
    target_->pixels_->image.fill(QColor::fromRgba(color.GetValue()));
    return Ok;
}

Status Graphics::SetInterpolationMode(InterpolationMode mode) {
    if (mode < InterpolationModeDefault || mode > InterpolationModeHighQualityBicubic) {
        return InvalidParameter;
    }
    mode_ = mode;
    return Ok;
}

// Negative sizes are refused, not mirrored. The painter is made anew for each call, so the mode
// set last is the one that counts.
Status Graphics::DrawImage(Image* image, INT x, INT y, INT width, INT height) {
    if (status_ != Ok) {
        return status_;
    }
    if (!image || image->pixels_->image.isNull() || width < 0 || height < 0) {
        return InvalidParameter;
    }
    QPainter painter(&target_->pixels_->image);
    // Nearest neighbour only when asked; every other mode scales smoothly.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, mode_ != InterpolationModeNearestNeighbor);
    painter.drawImage(QRect(x, y, width, height), image->pixels_->image);
    return Ok;
}

// The null test must come before GetWidth is called. An image without pixels gives 0 by 0 and is
// refused by the other overload.
Status Graphics::DrawImage(Image* image, INT x, INT y) {
    if (!image) {
        return InvalidParameter;
    }
    return DrawImage(image, x, y, static_cast<INT>(image->GetWidth()), static_cast<INT>(image->GetHeight()));
}

}  // namespace Gdiplus
