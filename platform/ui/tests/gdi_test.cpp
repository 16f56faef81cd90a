/*
 * Draws through GDI calls and checks the resulting pixels, regions, measurements and return
 * values. Drawing tests mostly paint on a Canvas32, a white 32-bit DIB section, and read its raw
 * bits, so a result can be checked without going back through GetPixel. The two raster operation
 * tests share one table of expected formulas, applied once to full colours and once to single
 * bits. The Gdi fixture turns box fonts on before each test, which gives the text tests fixed
 * glyph sizes to count on. WindowDc adds a desktop, and its tests draw through window DCs, in two
 * of them reading the window's surface under its mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/ui/testing/desktop.h"
#include "platform/ui/tests/test_window.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);

// A memory DC on a 32-bit DIB section, white, with live bits.
struct Canvas32 {
    // Pass upwards as false for a top-down bitmap. The sign of biHeight and the bottomUp flag come
    // from the same argument, so At always matches the row order in memory.
    Canvas32(int w, int h, bool upwards = true) : width(w), height(h), bottomUp(upwards) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = upwards ? h : -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        // Stays null if no bitmap is created, which is why a test can check bits before reading
        // pixels.
        void* raw = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &raw, nullptr, 0);
        bits = static_cast<std::uint32_t*>(raw);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bitmap);
        RECT all{0, 0, w, h};
        // White is the background that Inked measures against, and filling also gives every pixel
        // a known value. The stored word must be 0x00FFFFFF with a zero top byte, because At
        // compares and returns whole words.
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    ~Canvas32() {
        // The DC's own bitmap goes back in first, so that ours is no longer selected when it is
        // deleted. The bits pointer dies with the bitmap.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    // The pixel at (x, y) read from the bits in their Windows layout.
    std::uint32_t At(int x, int y) const { return bits[(bottomUp ? height - 1 - y : y) * width + x]; }
    // Bounding box of the pixels that are not white.
    RECT Inked() const {
        // Starts inside out, so the first inked pixel sets all four edges. A lone pixel at (3, 2)
        // gives {3,2,4,3}, with exclusive right and bottom edges as in other RECTs.
        RECT r{width, height, 0, 0};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (At(x, y) != 0xFFFFFF) {
                    r.left = std::min<LONG>(r.left, x);
                    r.top = std::min<LONG>(r.top, y);
                    r.right = std::max<LONG>(r.right, x + 1);
                    r.bottom = std::max<LONG>(r.bottom, y + 1);
                }
            }
        }
        // An inked pixel makes right at least 1, so a right of 0 means the canvas is blank, and
        // the inside-out box is replaced by an empty one.
        return r.right == 0 ? RECT{} : r;
    }
    int width;
    int height;
    bool bottomUp;
    HBITMAP bitmap = nullptr;
    // Points into memory that belongs to the DIB section; it is not freed separately.
    std::uint32_t* bits = nullptr;
    HDC dc = nullptr;
    // The bitmap the DC was created with, kept for the destructor to select again.
    HGDIOBJ old = nullptr;
};

// A COLORREF holds red in its low byte, while a 32-bit pixel holds blue there, so red and blue
// trade places: kRed is 0x0000FF and becomes 0xFF0000.
std::uint32_t Pixel(COLORREF c) {
    return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Formats a rectangle for failure messages, since RECT has no stream output of its own.
std::string Show(const RECT& r) {
    return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + "}";
}

class Gdi : public ::testing::Test {
  protected:
    // The text expectations assume an advance of 5 and a line height of 10, which hold for the box
    // font and not for an installed one.
    void SetUp() override { uiext::SetBoxFonts(true); }
};

TEST_F(Gdi, BottomUpDibBitsAndExclusiveEdges) {
    Canvas32 c(8, 6);
    ASSERT_TRUE(c.bits);
    HBRUSH red = CreateSolidBrush(kRed);
    // Covers columns 1 and 2 and rows 1 to 3, so (2, 3) is the last pixel painted, and (3, 1) and
    // (1, 4) lie just outside.
    RECT r{1, 1, 3, 4};
    ASSERT_TRUE(FillRect(c.dc, &r, red));
    // Row 1 from the top is row 4 of the bits: bottom-up order, 0x00RRGGBB words.
    EXPECT_EQ(c.bits[4 * 8 + 1], 0x00FF0000u);
    EXPECT_EQ(c.At(2, 3), 0x00FF0000u);
    EXPECT_EQ(c.At(3, 1), 0x00FFFFFFu) << "right edge is exclusive";
    EXPECT_EQ(c.At(1, 4), 0x00FFFFFFu) << "bottom edge is exclusive";
    EXPECT_EQ(GetPixel(c.dc, 2, 2), kRed);
    // Writing the bits is seen by the next read through the DC.
    c.bits[0] = 0x000000FF;  // bottom-left pixel, blue
    // Index 0 is the start of the lowest row, y = 5 in a canvas of height 6.
    EXPECT_EQ(GetPixel(c.dc, 0, 5), RGB(0, 0, 255));
    DeleteObject(red);
}

TEST_F(Gdi, LineToLeavesItsEndPoint) {
    Canvas32 c(10, 10);
    MoveToEx(c.dc, 1, 1, nullptr);
    ASSERT_TRUE(LineTo(c.dc, 6, 1));
    for (int x = 1; x < 6; ++x) {
        EXPECT_EQ(c.At(x, 1), 0u) << x;
    }
    EXPECT_EQ(c.At(6, 1), 0xFFFFFFu);
    // The current position moves to the end point even though that pixel was left undrawn; the
    // next LineTo relies on this to start there.
    POINT at;
    GetCurrentPositionEx(c.dc, &at);
    EXPECT_EQ(at.x, 6);
    ASSERT_TRUE(LineTo(c.dc, 6, 5));  // continues from the end point, which it now draws
    EXPECT_EQ(c.At(6, 1), 0u);
    EXPECT_EQ(c.At(6, 4), 0u);
    EXPECT_EQ(c.At(6, 5), 0xFFFFFFu);
    // A rectangle with the default pen: outline on its edges, exclusive right and bottom.
    Canvas32 d(10, 10);
    // The default brush is white, so the inside stays white and Inked measures the outline alone.
    // Columns 2 to 5 and rows 2 to 4 are covered.
    Rectangle(d.dc, 2, 2, 6, 5);
    EXPECT_TRUE(SameRect(d.Inked(), RECT{2, 2, 6, 5})) << Show(d.Inked());
    EXPECT_EQ(d.At(3, 3), 0xFFFFFFu);
}

// One raster operation with a formula for its result. The formula gets the pattern, source and
// destination as 24-bit values and must return a 24-bit value, so those that invert mask the
// result with M.
struct RopCase {
    const char* name;
    DWORD rop;
    std::uint32_t (*expected)(std::uint32_t p, std::uint32_t s, std::uint32_t d);
};

// Serves both as the mask for the 24 colour bits and as a white pixel.
constexpr std::uint32_t M = 0xFFFFFF;

const std::vector<RopCase>& RopCases() {
    // Built on the first call and shared by both raster tests. The lambdas capture nothing, so
    // they convert to plain function pointers, but only if the return type is exactly
    // std::uint32_t; that is why BLACKNESS returns 0u and not 0.
    static const std::vector<RopCase> cases = {
        {"SRCCOPY", SRCCOPY, [](auto, auto s, auto) { return s; }},
        {"SRCPAINT", SRCPAINT, [](auto, auto s, auto d) { return s | d; }},
        {"SRCAND", SRCAND, [](auto, auto s, auto d) { return s & d; }},
        {"SRCINVERT", SRCINVERT, [](auto, auto s, auto d) { return s ^ d; }},
        {"SRCERASE", SRCERASE, [](auto, auto s, auto d) { return s & (~d & M); }},
        {"NOTSRCCOPY", NOTSRCCOPY, [](auto, auto s, auto) { return ~s & M; }},
        {"NOTSRCERASE", NOTSRCERASE, [](auto, auto s, auto d) { return ~(s | d) & M; }},
        {"MERGECOPY", MERGECOPY, [](auto p, auto s, auto) { return p & s; }},
        {"MERGEPAINT", MERGEPAINT, [](auto, auto s, auto d) { return (~s & M) | d; }},
        {"PATCOPY", PATCOPY, [](auto p, auto, auto) { return p; }},
        {"PATINVERT", PATINVERT, [](auto p, auto, auto d) { return p ^ d; }},
        {"DSTINVERT", DSTINVERT, [](auto, auto, auto d) { return ~d & M; }},
        {"BLACKNESS", BLACKNESS, [](auto, auto, auto) { return 0u; }},
        {"WHITENESS", WHITENESS, [](auto, auto, auto) { return M; }},
    };
    return cases;
}

TEST_F(Gdi, RasterCodesOnThirtyTwoBitTargets) {
    // The top colour bytes F0, CC and A5 line up so that their eight bit positions hold all eight
    // combinations of pattern, source and destination bits. Two operations that differ for any
    // combination therefore give different pixels.
    const std::uint32_t P = 0x00F0F00F, S = 0x00CC33AA, D = 0x00A5A55A;
    const std::vector<RopCase>& cases = RopCases();
    // The reverse of Pixel: takes a 0x00RRGGBB word apart and builds the COLORREF that paints it.
    auto color = [](std::uint32_t px) { return RGB((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF); };
    for (const auto& k : cases) {
        // Fresh canvases for each operation, because the blit overwrites the destination.
        Canvas32 src(2, 2), dst(2, 2);
        HBRUSH s = CreateSolidBrush(color(S));
        HBRUSH d = CreateSolidBrush(color(D));
        HBRUSH p = CreateSolidBrush(color(P));
        RECT all{0, 0, 2, 2};
        FillRect(src.dc, &all, s);
        FillRect(dst.dc, &all, d);
        // BitBlt takes its pattern from the brush selected in the destination DC, whereas FillRect
        // uses the brush passed to it.
        HGDIOBJ old = SelectObject(dst.dc, p);
        ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 2, 2, src.dc, 0, 0, k.rop)) << k.name;
        // For SRCERASE the formula gives 0xCC33AA & 0x5A5AA5, which is 0x4812A0.
        EXPECT_EQ(dst.At(1, 1), k.expected(P, S, D)) << k.name;
        SelectObject(dst.dc, old);
        DeleteObject(s);
        DeleteObject(d);
        DeleteObject(p);
    }
}

TEST_F(Gdi, RasterCodesOnOneBitTargets) {
    // Every pair of source and destination bits, under a black and a white brush: bit 1 is white.
    struct Mono {
        HDC dc = CreateCompatibleDC(nullptr);
        // A new memory DC holds a monochrome bitmap, so a bitmap compatible with it has one bit
        // per pixel. These members are initialised in declaration order: the DC must exist before
        // the bitmap, and the bitmap before it is selected.
        HBITMAP bitmap = CreateCompatibleBitmap(dc, 4, 1);
        HGDIOBJ old = SelectObject(dc, bitmap);
        explicit Mono(const int (&bits)[4]) {
            for (int x = 0; x < 4; ++x) {
                SetPixel(dc, x, 0, bits[x] ? kWhite : RGB(0, 0, 0));
            }
        }
        ~Mono() {
            SelectObject(dc, old);
            DeleteObject(bitmap);
            DeleteDC(dc);
        }
    };
    // Read column by column with destBits, these give the pairs (0,0), (0,1), (1,0) and (1,1), so
    // one blit of four pixels tests them all.
    const int sourceBits[4] = {0, 0, 1, 1};
    const int destBits[4] = {0, 1, 0, 1};
    for (const auto& k : RopCases()) {
        for (const std::uint32_t pattern : {0u, M}) {
            Mono source(sourceBits);
            Mono target(destBits);
            HDC src = source.dc;
            HDC dst = target.dc;
            HBRUSH brush = CreateSolidBrush(pattern ? kWhite : RGB(0, 0, 0));
            HGDIOBJ old = SelectObject(dst, brush);
            ASSERT_TRUE(BitBlt(dst, 0, 0, 4, 1, src, 0, 0, k.rop)) << k.name;
            for (int x = 0; x < 4; ++x) {
                // Each input bit is widened to 0 or M, so the shared formulas can be reused, and
                // their result is again 0 or M. With SRCERASE, source 1 and destination 0 give M &
                // M, which is white.
                const std::uint32_t expected =
                    k.expected(pattern, sourceBits[x] ? M : 0u, destBits[x] ? M : 0u) ? M : 0u;
                EXPECT_EQ(GetPixel(dst, x, 0), expected ? kWhite : RGB(0, 0, 0))
                    << k.name << " pattern " << (pattern ? 1 : 0) << " s " << sourceBits[x] << " d "
                    << destBits[x];
            }
            SelectObject(dst, old);
            DeleteObject(brush);
        }
    }
}

TEST_F(Gdi, MonoConversionBothWays) {
    // Colour to mono: the source's background colour becomes white, everything else black.
    Canvas32 colour(4, 1);
    SetPixel(colour.dc, 0, 0, kRed);
    SetPixel(colour.dc, 1, 0, RGB(0, 0, 255));
    // The comparison is with the source DC's background colour, not with white. Pixel 0 is red and
    // becomes white, while the blue pixel 1 and the white pixel 2 both become black.
    SetBkColor(colour.dc, kRed);
    HDC monoDc = CreateCompatibleDC(nullptr);
    HBITMAP mono = CreateCompatibleBitmap(monoDc, 4, 1);  // the default bitmap is mono, so is this
    BITMAP info{};
    GetObjectA(mono, sizeof info, &info);
    EXPECT_EQ(info.bmBitsPixel, 1);
    HGDIOBJ old = SelectObject(monoDc, mono);
    ASSERT_TRUE(BitBlt(monoDc, 0, 0, 4, 1, colour.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(monoDc, 0, 0), kWhite);
    EXPECT_EQ(GetPixel(monoDc, 1, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(monoDc, 2, 0), RGB(0, 0, 0));
    // Drawing in colour on a mono target picks the nearer of black and white.
    SetPixel(monoDc, 3, 0, RGB(200, 200, 200));
    EXPECT_EQ(GetPixel(monoDc, 3, 0), kWhite);
    // Mono to colour: 0 bits take the destination's text colour, 1 bits its background colour.
    Canvas32 out(4, 1);
    SetTextColor(out.dc, RGB(0, 128, 0));
    SetBkColor(out.dc, RGB(0, 0, 200));
    ASSERT_TRUE(BitBlt(out.dc, 0, 0, 4, 1, monoDc, 0, 0, SRCCOPY));
    // Mono pixel 0 is white and takes the background blue of 200, or 0xC8. Pixel 1 is black and
    // takes the text green of 128, or 0x80.
    EXPECT_EQ(out.At(0, 0), 0x0000C8u);
    EXPECT_EQ(out.At(1, 0), 0x008000u);
    // The classic mask trick: SRCAND with the mask, then SRCPAINT with the image.
    Canvas32 scene(4, 1);
    // Black text and white background turn the mask's 0 bits into zeros and its 1 bits into ones.
    // SRCAND then clears the scene under the first and keeps it under the second.
    SetTextColor(scene.dc, 0);
    SetBkColor(scene.dc, kWhite);
    BitBlt(scene.dc, 0, 0, 4, 1, monoDc, 0, 0, SRCAND);
    EXPECT_EQ(scene.At(0, 0), 0xFFFFFFu);
    EXPECT_EQ(scene.At(1, 0), 0u);
    SelectObject(monoDc, old);
    DeleteObject(mono);
    DeleteDC(monoDc);
}

TEST_F(Gdi, ColourKeysStretchingAndMirroring) {
    Canvas32 src(2, 2);
    SetPixel(src.dc, 0, 0, RGB(255, 0, 255));
    SetPixel(src.dc, 1, 0, kRed);
    SetPixel(src.dc, 0, 1, RGB(0, 0, 0));
    SetPixel(src.dc, 1, 1, RGB(0, 0, 255));
    Canvas32 keyed(4, 4);
    // Each source pixel covers a 2 by 2 block of the target. The key colour at source (0, 0)
    // therefore leaves (0, 0) to (1, 1) white, and (3, 3) comes from source (1, 1).
    ASSERT_TRUE(TransparentBlt(keyed.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, RGB(255, 0, 255)));
    EXPECT_EQ(keyed.At(0, 0), 0xFFFFFFu) << "the key colour leaves the destination";
    EXPECT_EQ(keyed.At(1, 1), 0xFFFFFFu);
    EXPECT_EQ(keyed.At(2, 0), 0xFF0000u);
    EXPECT_EQ(keyed.At(3, 3), 0x0000FFu);
    // Nearest-pixel stretching doubles each pixel exactly.
    Canvas32 big(4, 4);
    SetStretchBltMode(big.dc, COLORONCOLOR);
    ASSERT_TRUE(StretchBlt(big.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(big.At(1, 1), 0xFF00FFu);
    EXPECT_EQ(big.At(2, 1), 0xFF0000u);
    EXPECT_EQ(big.At(1, 2), 0x000000u);
    // A negative width mirrors.
    Canvas32 mirrored(2, 2);
    // Starting at x = 1 with width -2, the target runs leftwards over columns 1 and 0. Source
    // column 0 lands in column 1, and source column 1 in column 0.
    StretchBlt(mirrored.dc, 1, 0, -2, 2, src.dc, 0, 0, 2, 2, SRCCOPY);
    EXPECT_EQ(mirrored.At(0, 0), 0xFF0000u);
    EXPECT_EQ(mirrored.At(1, 0), 0xFF00FFu);
    // HALFTONE smooths: a black-white edge enlarged gets intermediate greys, nearest does not.
    Canvas32 edge(2, 1);
    SetPixel(edge.dc, 0, 0, RGB(0, 0, 0));
    Canvas32 smooth(8, 1);
    SetStretchBltMode(smooth.dc, HALFTONE);
    StretchBlt(smooth.dc, 0, 0, 8, 1, edge.dc, 0, 0, 2, 1, SRCCOPY);
    // One intermediate value is enough, so the test does not depend on the exact filter weights.
    // Looking at the blue byte suffices because a blend of black and white is grey.
    bool grey = false;
    for (int x = 0; x < 8; ++x) {
        std::uint32_t v = smooth.At(x, 0) & 0xFF;
        grey = grey || (v > 0 && v < 255);
    }
    EXPECT_TRUE(grey);
}

TEST_F(Gdi, ScrollDcMovesPixelsAndReportsTheExposedStrip) {
    Canvas32 c(4, 6);
    for (int y = 0; y < 6; ++y) {
        // Gives each row its own blue value, so a pixel in column 0 tells which row it came from.
        SetPixel(c.dc, 0, y, RGB(0, 0, static_cast<BYTE>(y * 10)));
    }
    RECT update{};
    // ScrollDC fills in an existing region and does not create one, so an empty region is passed.
    HRGN exposed = CreateRectRgn(0, 0, 0, 0);
    // Moving up by 2 puts row 2 (value 20) in row 0 and row 5 (value 50) in row 3. Rows 4 and 5
    // have nothing to take their place and are reported as exposed.
    ASSERT_TRUE(ScrollDC(c.dc, 0, -2, nullptr, nullptr, exposed, &update));
    EXPECT_EQ(c.At(0, 0), 20u);
    EXPECT_EQ(c.At(0, 3), 50u);
    EXPECT_TRUE(SameRect(update, RECT{0, 4, 4, 6})) << Show(update);
    HRGN strip = CreateRectRgn(0, 4, 4, 6);
    EXPECT_TRUE(EqualRgn(exposed, strip));
    DeleteObject(strip);
    DeleteObject(exposed);
}

TEST_F(Gdi, RegionTables) {
    POINT square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    HRGN polygon = CreatePolygonRgn(square, 4, ALTERNATE);
    HRGN rect = CreateRectRgn(0, 0, 10, 10);
    HRGN left = CreateRectRgn(0, 0, 5, 10);
    HRGN right = CreateRectRgn(5, 0, 10, 10);
    // CombineRgn needs an existing region for its result. This one is reused, each call replacing
    // its contents.
    HRGN joined = CreateRectRgn(0, 0, 0, 0);
    EXPECT_TRUE(EqualRgn(polygon, rect));
    EXPECT_EQ(CombineRgn(joined, left, right, RGN_OR), SIMPLEREGION);
    EXPECT_TRUE(EqualRgn(joined, rect));
    EXPECT_EQ(CombineRgn(joined, rect, left, RGN_DIFF), SIMPLEREGION);
    EXPECT_TRUE(EqualRgn(joined, right));
    // The halves meet at x = 5, but the left one excludes that column, so they share no pixel.
    EXPECT_EQ(CombineRgn(joined, left, right, RGN_AND), NULLREGION);
    HRGN overlap = CreateRectRgn(3, 3, 8, 8);
    // The overlap lies wholly inside rect, so XOR cuts a hole over 3 to 7 in both directions. (4,
    // 4) falls in the hole and (1, 1) in the frame around it.
    EXPECT_EQ(CombineRgn(joined, rect, overlap, RGN_XOR), COMPLEXREGION);
    EXPECT_FALSE(PtInRegion(joined, 4, 4));
    EXPECT_TRUE(PtInRegion(joined, 1, 1));
    struct Hit {
        HRGN region;
        int x, y;
        bool inside;
    };
    // A star drawn in one stroke: its centre is filled in winding mode only.
    POINT star[] = {{10, 0}, {16, 20}, {0, 7}, {20, 7}, {4, 20}};
    HRGN alternate = CreatePolygonRgn(star, 5, ALTERNATE);
    HRGN winding = CreatePolygonRgn(star, 5, WINDING);
    HRGN ellipse = CreateEllipticRgn(0, 0, 20, 10);
    HRGN round = CreateRoundRectRgn(0, 0, 20, 20, 8, 8);
    // The outline goes twice round the star's centre (10, 11): an even count is outside in
    // ALTERNATE mode, a nonzero one is inside in WINDING mode. The tip at (10, 3) is enclosed once
    // and so is inside. The rounded rectangle loses its corner (0, 0) but keeps the straight part
    // of its top edge at (10, 0).
    const Hit hits[] = {
        {rect, 0, 0, true},         {rect, 9, 9, true},      {rect, 10, 5, false},     {rect, 5, 10, false},
        {alternate, 10, 11, false}, {winding, 10, 11, true}, {alternate, 10, 3, true}, {ellipse, 10, 5, true},
        {ellipse, 0, 0, false},     {ellipse, 19, 9, false}, {round, 0, 0, false},     {round, 10, 0, true},
    };
    for (const auto& h : hits) {
        EXPECT_EQ(PtInRegion(h.region, h.x, h.y) != FALSE, h.inside) << h.x << "," << h.y;
    }
    RECT box;
    EXPECT_EQ(GetRgnBox(ellipse, &box), COMPLEXREGION);
    EXPECT_TRUE(SameRect(box, RECT{0, 0, 20, 10})) << Show(box);
    // Shifts rect to cover 5 to 14, so it must come after the hits above, which expect it at the
    // origin.
    OffsetRgn(rect, 5, 5);
    EXPECT_TRUE(PtInRegion(rect, 14, 14));
    for (HRGN r : {polygon, rect, left, right, joined, overlap, alternate, winding, ellipse, round}) {
        EXPECT_TRUE(DeleteObject(r));
    }
    // This point was inside before the deletion, so a false answer can only come from the dead
    // handle.
    EXPECT_FALSE(PtInRegion(rect, 14, 14)) << "stale handle";
}

// A DrawTextA call and its expected outcome: box is the rectangle passed in, inked the bounds of
// the non-white pixels afterwards.
struct TextCase {
    const char* name;
    const char* text;
    UINT format;
    RECT box;
    RECT inked;  // box font of height 10: advance 5, ascent 8, glyph rows 1..7, columns 0..3 of each cell
    // The expected return value, measured from the top of the box to the bottom of the text. For a
    // line of 10 centred in a box of 30 that is 10 + 10 = 20; aligned to the bottom it is 30.
    int height;
};

TEST_F(Gdi, DrawTextInTheBoxFont) {
    // Two letters are 10 wide, so centred in 60 they start at 25 and their ink ends at 25 + 5 + 4
    // = 34. "aa bb" fills the width of 25 exactly, so only "cc" wraps. The prefix underline
    // reaches row 9, below the glyphs. A tab stop is 8 advances, putting "b" at 40. The ellipsis
    // case fills six cells, ending at 29.
    const TextCase cases[] = {
        {"left top", "ab", DT_LEFT, {2, 2, 62, 30}, {2, 3, 11, 10}, 10},
        {"centred", "ab", DT_CENTER | DT_SINGLELINE, {0, 0, 60, 20}, {25, 1, 34, 8}, 10},
        {"right", "ab", DT_RIGHT | DT_SINGLELINE, {0, 0, 60, 20}, {50, 1, 59, 8}, 10},
        {"vertically centred", "a", DT_VCENTER | DT_SINGLELINE, {0, 0, 60, 30}, {0, 11, 4, 18}, 20},
        {"bottom", "a", DT_BOTTOM | DT_SINGLELINE, {0, 0, 60, 30}, {0, 21, 4, 28}, 30},
        {"two lines", "a\r\nbb", DT_LEFT, {0, 0, 60, 30}, {0, 1, 9, 18}, 20},
        {"word break", "aa bb cc", DT_WORDBREAK, {0, 0, 25, 30}, {0, 1, 24, 18}, 20},
        {"prefix underlines", "&ab", DT_LEFT, {0, 0, 60, 30}, {0, 1, 9, 10}, 10},
        {"no prefix", "&ab", DT_NOPREFIX, {0, 0, 60, 30}, {0, 1, 14, 8}, 10},
        {"tabs expand", "a\tb", DT_EXPANDTABS, {0, 0, 60, 30}, {0, 1, 44, 8}, 10},
        {"end ellipsis", "abcdefghij", DT_END_ELLIPSIS | DT_SINGLELINE, {0, 0, 30, 20}, {0, 1, 29, 8}, 10},
        {"clipped to the box", "abcdefghij", DT_SINGLELINE, {0, 0, 12, 20}, {0, 1, 12, 8}, 10},
    };
    // A negative height asks for a character height of 10 instead of a cell height.
    HFONT font = CreateFontA(-10, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    for (const auto& k : cases) {
        Canvas32 c(64, 32);
        SelectObject(c.dc, font);
        SetBkMode(c.dc, TRANSPARENT);
        // DrawTextA takes a writable rectangle, and the table entry is const.
        RECT box = k.box;
        int height = DrawTextA(c.dc, k.text, -1, &box, k.format);
        EXPECT_EQ(height, k.height) << k.name;
        EXPECT_TRUE(SameRect(c.Inked(), k.inked)) << k.name << ": " << Show(c.Inked());
    }
    // CALCRECT measures without drawing.
    const struct {
        const char* text;
        UINT format;
        RECT in;
        RECT out;
    } measures[] = {
        {"abc", DT_SINGLELINE, {0, 0, 100, 100}, {0, 0, 15, 10}},
        {"a\nbbbb", 0, {5, 5, 100, 100}, {5, 5, 25, 25}},
        {"aa bb cc", DT_WORDBREAK, {0, 0, 25, 100}, {0, 0, 25, 20}},
        {"aaaaaaa bb", DT_WORDBREAK, {0, 0, 25, 100}, {0, 0, 35, 20}},
        {"&File", 0, {0, 0, 100, 100}, {0, 0, 20, 10}},
    };
    Canvas32 c(8, 8);
    SelectObject(c.dc, font);
    for (const auto& m : measures) {
        RECT r = m.in;
        DrawTextA(c.dc, m.text, -1, &r, m.format | DT_CALCRECT);
        EXPECT_TRUE(SameRect(r, m.out)) << m.text << ": " << Show(r);
        EXPECT_TRUE(SameRect(c.Inked(), RECT{})) << m.text;
    }
    SIZE extent;
    GetTextExtentPoint32A(c.dc, "abcd", 4, &extent);
    EXPECT_EQ(extent.cx, 20);
    EXPECT_EQ(extent.cy, 10);
    TEXTMETRICA tm;
    GetTextMetricsA(c.dc, &tm);
    EXPECT_EQ(tm.tmAscent, 8);
    EXPECT_EQ(tm.tmDescent, 2);
    // Takes the font out of the DC before it is deleted, as deleting a selected object puts off
    // its end.
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

TEST_F(Gdi, DeletedWhileSelectedLivesUntilDeselected) {
    Canvas32 c(8, 8);
    HPEN pen = CreatePen(PS_SOLID, 1, kRed);
    HGDIOBJ old = SelectObject(c.dc, pen);
    // Deletion reports success although the pen is in use. The handle goes on drawing until
    // another pen replaces it, and only then does its type become 0.
    EXPECT_TRUE(DeleteObject(pen));
    MoveToEx(c.dc, 0, 0, nullptr);
    LineTo(c.dc, 4, 0);
    EXPECT_EQ(c.At(2, 0), 0xFF0000u) << "the selected pen still draws";
    EXPECT_EQ(SelectObject(c.dc, pen), nullptr) << "a deleted object cannot be selected again";
    EXPECT_EQ(SelectObject(c.dc, old), pen);
    EXPECT_EQ(GetObjectType(pen), 0u);
    // Stale and mistyped handles fail without drawing.
    HBRUSH brush = CreateSolidBrush(kRed);
    // Covers (3, 5), the pixel checked below, so any fill that wrongly succeeded would turn it
    // red.
    RECT r{0, 2, 8, 8};
    EXPECT_FALSE(FillRect(c.dc, &r, reinterpret_cast<HBRUSH>(pen)));
    EXPECT_FALSE(FillRect(c.dc, &r, reinterpret_cast<HBRUSH>(c.dc)));
    DeleteObject(brush);
    EXPECT_FALSE(FillRect(c.dc, &r, brush));
    EXPECT_EQ(c.At(3, 5), 0xFFFFFFu);
    HDC gone = CreateCompatibleDC(nullptr);
    DeleteDC(gone);
    EXPECT_FALSE(Rectangle(gone, 0, 0, 4, 4));
    // Passes when DeleteObject returns nonzero; the next check shows that the pen is still there.
    EXPECT_FALSE(DeleteObject(GetStockObject(BLACK_PEN)) == FALSE) << "stock objects ignore deletion";
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), OBJ_PEN);
}

TEST_F(Gdi, DibHeadersAreCheckedBeforeBits) {
    // Builds a valid 4 by 4 header with 32 bits per pixel, lets the caller change it, and tells
    // whether a bitmap came out of it. Each check below thus differs from a working header only in
    // the fields it names.
    auto make = [](auto change) {
        struct {
            BITMAPINFOHEADER h;
            // Room for a full 8-bit palette directly behind the header, where CreateDIBSection
            // looks for colours.
            RGBQUAD colours[256];
        } info{};
        info.h.biSize = sizeof(BITMAPINFOHEADER);
        info.h.biWidth = 4;
        info.h.biHeight = 4;
        info.h.biPlanes = 1;
        info.h.biBitCount = 32;
        change(info.h);
        // A non-null marker that is never dereferenced. On failure the call must overwrite it with
        // null, or the comparison with ok fails.
        void* bits = reinterpret_cast<void*>(1);
        HBITMAP bm = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits,
                                      nullptr, 0);
        bool ok = bm != nullptr;
        EXPECT_EQ(ok, bits != nullptr);
        if (bm) {
            DeleteObject(bm);
        }
        return ok;
    };
    EXPECT_TRUE(make([](BITMAPINFOHEADER&) {}));
    EXPECT_TRUE(make([](BITMAPINFOHEADER& h) { h.biHeight = -4; }));
    EXPECT_FALSE(make([](BITMAPINFOHEADER& h) { h.biSize = 12; }));
    EXPECT_FALSE(make([](BITMAPINFOHEADER& h) { h.biBitCount = 7; }));
    EXPECT_FALSE(make([](BITMAPINFOHEADER& h) { h.biWidth = 0; }));
    EXPECT_FALSE(make([](BITMAPINFOHEADER& h) { h.biHeight = 0; }));
    EXPECT_FALSE(make([](BITMAPINFOHEADER& h) { h.biWidth = -4; }));
    EXPECT_FALSE(make([](BITMAPINFOHEADER& h) { h.biWidth = 0x7FFFFFFF; }));
    // Each side is plausible alone, but 30000 * 30000 * 4 is 3.6 billion bytes, more than a signed
    // 32-bit size can hold.
    EXPECT_FALSE(make([](BITMAPINFOHEADER& h) { h.biWidth = 30000, h.biHeight = 30000; }));
    // The pixels need 4 * 4 * 4 = 64 bytes, so a stated size of 8 is too small.
    EXPECT_FALSE(make([](BITMAPINFOHEADER& h) { h.biSizeImage = 8; }));
    EXPECT_FALSE(make([](BITMAPINFOHEADER& h) { h.biCompression = 1; }));
    // Eight bits can index 256 colours at most.
    EXPECT_FALSE(make([](BITMAPINFOHEADER& h) { h.biBitCount = 8, h.biClrUsed = 300; }));
    EXPECT_FALSE(make([](BITMAPINFOHEADER& h) { h.biPlanes = 2; }));
}

TEST_F(Gdi, PaletteDibsKeepWindowsLayout) {
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colours[2];
    } info{};
    info.h = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 10, 2, 1, 1, BI_RGB, 0, 0, 0, 2, 0};
    info.colours[0] = RGBQUAD{0, 0, 0, 0};
    // RGBQUAD stores blue, green, red and a reserved byte, so the third value is the red one.
    info.colours[1] = RGBQUAD{0, 0, 255, 0};  // red
    void* raw = nullptr;
    HBITMAP bm =
        CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &raw, nullptr, 0);
    ASSERT_TRUE(bm);
    auto* bits = static_cast<std::uint8_t*>(raw);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bm);
    SetPixel(dc, 0, 0, kRed);  // top row: the second row of a bottom-up DIB
    // Not in the palette; the nearest entry is red, so the bit is set.
    SetPixel(dc, 9, 0, RGB(250, 10, 10));
    // Ten one-bit pixels need 2 bytes, padded to 4, so the top row starts at byte 4. The leftmost
    // pixel is the highest bit of its byte.
    EXPECT_EQ(bits[4], 0x80);  // rows are 4 bytes
    EXPECT_EQ(bits[5], 0x40);  // pixel 9: second byte, bit 6
    EXPECT_EQ(bits[0], 0x00);  // bottom row untouched
    bits[0] = 0x01;            // pixel 7 of the bottom row
    EXPECT_EQ(GetPixel(dc, 7, 1), kRed);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bm);
}

class WindowDc : public Gdi {
  protected:
    // Not used by name in the tests. As a fixture member it exists before the test body creates
    // windows and outlives that body.
    ui::testing::Desktop desktop_;
};

TEST_F(WindowDc, ClientDcsDrawIntoTheSurfaceClippedBySiblingsAndChildren) {
    HWND top =
        ui::test::MakeWindow(nullptr, WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, nullptr, "", {0, 0, 40, 30});
    HWND child = ui::test::MakeWindow(nullptr, WS_CHILD | WS_VISIBLE, top, "", {10, 10, 20, 20});
    ASSERT_TRUE(top && child);
    auto surface = uiext::GetSurface(top);
    ASSERT_TRUE(surface);
    HDC dc = GetDC(top);
    RECT all{0, 0, 40, 30};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HDC childDc = GetDC(child);
    // The rectangle is far larger than the child, so what stays white beyond it shows the clipping
    // at work.
    FillRect(childDc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // Takes the lock for a single read and lets it go on return, so no lock is held while the test
    // draws. Surface rows run from the top down, and the mask drops the top byte.
    auto at = [&](int x, int y) {
        std::lock_guard lock(surface->mutex);
        return surface->pixels[static_cast<std::size_t>(y * surface->width + x)] & 0xFFFFFF;
    };
    EXPECT_EQ(at(10, 10), 0u);
    EXPECT_EQ(at(19, 19), 0u);
    EXPECT_EQ(at(20, 20), 0xFFFFFFu) << "the child's DC stays inside the child";
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    EXPECT_EQ(at(15, 15), 0u) << "WS_CLIPCHILDREN keeps the parent off its child";
    EXPECT_EQ(at(5, 5), 0x808080u);
    EXPECT_EQ(WindowFromDC(childDc), child);
    EXPECT_EQ(ReleaseDC(child, childDc), 1);

    // With a region on its left half, the child paints and clips its parent only there.
    ASSERT_EQ(SetWindowRgn(child, CreateRectRgn(0, 0, 5, 10), FALSE), 1);
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(at(12, 15), 0u);
    EXPECT_EQ(at(17, 15), 0xFFFFFFu) << "the parent paints where the child's region is not";
    childDc = GetDC(child);
    FillRect(childDc, &all, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    EXPECT_EQ(at(12, 15), 0x808080u);
    EXPECT_EQ(at(17, 15), 0xFFFFFFu) << "the child paints only inside its region";
    EXPECT_EQ(ReleaseDC(child, childDc), 1);
    EXPECT_EQ(ReleaseDC(top, dc), 1);
    DestroyWindow(top);
}

TEST_F(WindowDc, BeginPaintClipsToTheUpdateRegionAndErasesWithTheClassBrush) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "GdiPainted";
    // A class brush may be a system colour index plus one; the added one keeps index 0 apart from
    // a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(0, "GdiPainted", "", WS_POPUP | WS_VISIBLE, 0, 0, 30, 20, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_TRUE(hwnd);
    // Deals with the first paint now, so that it cannot later erase the black fill.
    UpdateWindow(hwnd);
    HDC dc = GetDC(hwnd);
    RECT all{0, 0, 30, 20};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(hwnd, dc);
    RECT part{0, 0, 10, 10};
    // TRUE asks for the background to be erased. DefWindowProcA answers the paint message, and
    // only the invalidated 10 by 10 corner should change from black to the window colour.
    InvalidateRect(hwnd, &part, TRUE);
    UpdateWindow(hwnd);
    auto surface = uiext::GetSurface(hwnd);
    // Declared after surface, so the mutex is unlocked before the reference to its surface is
    // dropped.
    std::lock_guard lock(surface->mutex);
    EXPECT_EQ(surface->pixels[5 * 30 + 5] & 0xFFFFFF, Pixel(GetSysColor(COLOR_WINDOW)));
    EXPECT_EQ(surface->pixels[15 * 30 + 15] & 0xFFFFFF, 0u) << "outside the update region";
}

TEST_F(WindowDc, DcOfAnotherThreadSurvivesTheWindow) {
    HWND hwnd = ui::test::MakeWindow(nullptr, WS_POPUP | WS_VISIBLE, nullptr, "", {0, 0, 50, 50});
    HDC dc = GetDC(hwnd);
    ASSERT_TRUE(dc);
    // Set from inside the painting loop, so the window is destroyed only once the other thread has
    // begun to draw.
    std::atomic<bool> started{false};
    std::atomic<int> failures{0};
    std::thread painter([&] {
        HBRUSH brush = CreateSolidBrush(kRed);
        RECT r{0, 0, 50, 50};
        for (int i = 0; i < 2000; ++i) {
            started = true;
            // Fills may start to fail once the window is gone. How many do depends on timing, so
            // they are counted without expecting a number.
            if (!FillRect(dc, &r, brush)) {
                ++failures;
            }
            MoveToEx(dc, 0, i % 50, nullptr);
            LineTo(dc, 49, i % 50);
        }
        DeleteObject(brush);
    });
    while (!started) {
        std::this_thread::yield();
    }
    DestroyWindow(hwnd);
    // The painter must be finished before this thread uses and releases the same DC.
    painter.join();
    RECT r{0, 0, 5, 5};
    // With its window destroyed, the DC refuses to draw, yet it can still be released normally.
    EXPECT_FALSE(FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
    EXPECT_EQ(ReleaseDC(hwnd, dc), 1);
    EXPECT_GE(failures.load(), 0);
}

}  // namespace
