// The GDI+ subset as a thumbnail is made: a bitmap from a GDI frame, scaled and centred on white into a
// 32-bit bitmap, then given back as a GDI bitmap.

#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/gdiplus.h"

namespace {

// A GDI bitmap of `width` x `height`: its left half red, its right half blue.
HBITMAP TwoColourFrame(int width, int height) {
    HBITMAP bitmap = CreateBitmap(width, height, 1, 32, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT left{0, 0, width / 2, height};
    RECT right{width / 2, 0, width, height};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(dc, &left, red);
    FillRect(dc, &right, blue);
    DeleteObject(red);
    DeleteObject(blue);
    SelectObject(dc, old);
    DeleteDC(dc);
    return bitmap;
}

TEST(GdiPlus, AThumbnailIsTheFrameScaledAndCentredOnWhite) {
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
    Gdiplus::GdiplusStartupInput later;
    later.GdiplusVersion = 2;
    ULONG_PTR other = 0;
    EXPECT_EQ(Gdiplus::GdiplusStartup(&other, &later, nullptr), Gdiplus::InvalidParameter)
        << "version 1 only";

    HBITMAP frame = TwoColourFrame(32, 16);
    {
        Gdiplus::Bitmap source(frame, nullptr);
        ASSERT_EQ(source.GetLastStatus(), Gdiplus::Ok);
        EXPECT_EQ(source.GetWidth(), 32u);
        EXPECT_EQ(source.GetHeight(), 16u);
        // A 40 x 40 target: the 32 x 16 frame scales by 40 / 32 to 40 x 20, centred from y = 10.
        Gdiplus::Bitmap thumbnail(40, 40, Gdiplus::PixelFormat32bppARGB);
        ASSERT_EQ(thumbnail.SetResolution(72, 72), Gdiplus::Ok);
        EXPECT_EQ(thumbnail.GetHorizontalResolution(), 72.0f);
        {
            Gdiplus::Graphics graphics(&thumbnail);
            ASSERT_EQ(graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic),
                      Gdiplus::Ok);
            ASSERT_EQ(graphics.Clear(Gdiplus::Color(Gdiplus::Color::White)), Gdiplus::Ok);
            ASSERT_EQ(graphics.DrawImage(&source, 0, 10, 40, 20), Gdiplus::Ok);
            EXPECT_EQ(graphics.DrawImage(nullptr, 0, 0, 1, 1), Gdiplus::InvalidParameter);
        }
        Gdiplus::Color c;
        ASSERT_EQ(thumbnail.GetPixel(5, 20, &c), Gdiplus::Ok);
        EXPECT_EQ(c.GetValue(), 0xFFFF0000u);
        ASSERT_EQ(thumbnail.GetPixel(35, 20, &c), Gdiplus::Ok);
        EXPECT_EQ(c.GetValue(), 0xFF0000FFu);
        ASSERT_EQ(thumbnail.GetPixel(20, 5, &c), Gdiplus::Ok);
        EXPECT_EQ(c.GetValue(), 0xFFFFFFFFu) << "white above the frame";
        EXPECT_EQ(thumbnail.GetPixel(40, 0, &c), Gdiplus::InvalidParameter);

        HBITMAP back = nullptr;
        ASSERT_EQ(thumbnail.GetHBITMAP(Gdiplus::Color(Gdiplus::Color::White), &back), Gdiplus::Ok);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, back);
        EXPECT_EQ(GetPixel(dc, 5, 20), RGB(255, 0, 0));
        EXPECT_EQ(GetPixel(dc, 35, 20), RGB(0, 0, 255));
        EXPECT_EQ(GetPixel(dc, 20, 35), RGB(255, 255, 255));
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(back);
    }
    EXPECT_NE(Gdiplus::Bitmap(nullptr, nullptr).GetLastStatus(), Gdiplus::Ok);
    EXPECT_EQ(Gdiplus::Bitmap(0, 10).GetLastStatus(), Gdiplus::InvalidParameter);
    DeleteObject(frame);
    Gdiplus::GdiplusShutdown(token);
}

}  // namespace
