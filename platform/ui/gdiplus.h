#pragma once
// The part of GDI+ the programs call, over the window layer's bitmaps: start-up and shut-down, 32-bit
// bitmaps made from GDI bitmaps or of a size, a graphics object that clears and draws images scaled
// smoothly, and GDI bitmaps made back from them.

#include <memory>

#include "platform/ui/wingdi.h"

struct HPALETTE__;
using HPALETTE = HPALETTE__*;  // palettes are never used: 32-bit colour throughout

namespace Gdiplus {

using REAL = float;

enum Status { Ok = 0, GenericError = 1, InvalidParameter = 2, OutOfMemory = 3, NotImplemented = 6 };

using ARGB = DWORD;
using PixelFormat = INT;
inline constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
inline constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
inline constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;

enum InterpolationMode {
    InterpolationModeDefault = 0,
    InterpolationModeLowQuality = 1,
    InterpolationModeHighQuality = 2,
    InterpolationModeBilinear = 3,
    InterpolationModeBicubic = 4,
    InterpolationModeNearestNeighbor = 5,
    InterpolationModeHighQualityBilinear = 6,
    InterpolationModeHighQualityBicubic = 7,
};

class Color {
  public:
    enum : ARGB { White = 0xFFFFFFFF, Black = 0xFF000000 };
    Color() = default;
    Color(ARGB argb) : argb_(argb) {}
    Color(BYTE r, BYTE g, BYTE b) : argb_(0xFF000000u | (DWORD{r} << 16) | (DWORD{g} << 8) | b) {}
    Color(BYTE a, BYTE r, BYTE g, BYTE b)
        : argb_((DWORD{a} << 24) | (DWORD{r} << 16) | (DWORD{g} << 8) | b) {}
    ARGB GetValue() const { return argb_; }
    BYTE GetA() const { return static_cast<BYTE>(argb_ >> 24); }
    BYTE GetR() const { return static_cast<BYTE>(argb_ >> 16); }
    BYTE GetG() const { return static_cast<BYTE>(argb_ >> 8); }
    BYTE GetB() const { return static_cast<BYTE>(argb_); }

  private:
    ARGB argb_ = 0xFF000000;
};

struct GdiplusStartupInput {
    UINT GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
    void* NotificationHook = nullptr;
    void* NotificationUnhook = nullptr;
};
// Version 1 only; every started token is shut down once.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

class Image {
  public:
    virtual ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    UINT GetWidth() const;
    UINT GetHeight() const;
    REAL GetHorizontalResolution() const { return dpiX_; }
    REAL GetVerticalResolution() const { return dpiY_; }
    Status GetLastStatus() const { return status_; }

  protected:
    Image();
    friend class Graphics;
    struct Pixels;
    std::unique_ptr<Pixels> pixels_;
    REAL dpiX_ = 96;
    REAL dpiY_ = 96;
    Status status_ = Ok;
};

class Bitmap : public Image {
  public:
    Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
    // A copy of a GDI bitmap's pixels, opaque.
    Bitmap(HBITMAP bitmap, HPALETTE palette);
    static Bitmap* FromHBITMAP(HBITMAP bitmap, HPALETTE palette) { return new Bitmap(bitmap, palette); }
    Status SetResolution(REAL dpiX, REAL dpiY);
    Status GetPixel(INT x, INT y, Color* color) const;
    // A new 32-bit GDI bitmap of the image over `background` (for its transparent parts).
    Status GetHBITMAP(const Color& background, HBITMAP* out) const;
};

class Graphics {
  public:
    explicit Graphics(Image* image);
    static Graphics* FromImage(Image* image) { return new Graphics(image); }
    ~Graphics();
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;
    Status Clear(const Color& color);
    Status SetInterpolationMode(InterpolationMode mode);
    InterpolationMode GetInterpolationMode() const { return mode_; }
    Status DrawImage(Image* image, INT x, INT y, INT width, INT height);
    Status DrawImage(Image* image, INT x, INT y);
    Status GetLastStatus() const { return status_; }

  private:
    Image* target_;
    InterpolationMode mode_ = InterpolationModeDefault;
    Status status_ = Ok;
};

}  // namespace Gdiplus
