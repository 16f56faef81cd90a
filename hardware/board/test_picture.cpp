/*
 * Draws a test frame purely from its index, the standard, the channel and the picture kind, so the
 * same index gives the same image again. Pixel decides the colour at one position: bars with a
 * moving box on top, and text lines below them. PixelAt and Render both go through it, after
 * formatting the text lines once into FrameText so that strings are not rebuilt for every pixel.
 * Render then takes pixels in horizontal pairs, because its layouts share chroma between two
 * neighbours, and stores them as the layout asks.
 */
#include "hardware/board/test_picture.h"

#include <array>
#include <cstdio>
#include <stdexcept>

#include "hardware/board/glyph_font.h"

namespace hardware {
namespace {

// 75 % bars in the usual order, ITU-R BT.601 levels.
constexpr std::array<YuvColour, TestPicture::kBars> kBarColours = {{
    {180, 128, 128},  // white
    {162, 44, 142},   // yellow
    {131, 156, 44},   // cyan
    {112, 72, 58},    // green
    {84, 184, 198},   // magenta
    {65, 100, 212},   // red
    {35, 212, 114},   // blue
    {16, 128, 128},   // black
}};

constexpr int kTextLines = 3;
constexpr std::uint32_t kTextLeft = 24;
constexpr std::uint32_t kTextTopMargin = 12;
// The extra column separates characters and, below, the three extra rows separate lines; Pixel
// paints both gaps black.
constexpr std::uint32_t kCharPitch = (kGlyphWidth + 1) * TestPicture::kTextScale;
constexpr std::uint32_t kLinePitch = (kGlyphHeight + 3) * TestPicture::kTextScale;

}  // namespace

struct TestPicture::FrameText {
    std::array<std::string, kTextLines> lines;
};

TestPicture::TestPicture(VideoStandard standard, std::uint32_t channel, PictureKind kind)
    : standard_(standard), timing_(TimingOf(standard)), channel_(channel), kind_(kind) {}

// Bars are rotated by the channel, so channels that differ by a multiple of kBars look alike.
// Channel 2 has the same bars as Input2, both starting at cyan, and only the text tells them
// apart.
YuvColour TestPicture::BarColour(std::uint32_t bar) const {
    switch (kind_) {
        case PictureKind::NoSignal:
            return kBlack;
        case PictureKind::Input2:
            return kBarColours[(bar + 2) % kBars];
        case PictureKind::Input3:
            return kBarColours[(bar + 3) % kBars];
        case PictureKind::Station:
            break;
    }
    return kBarColours[(bar + channel_) % kBars];
}

std::uint32_t TestPicture::BoxX(std::uint64_t index) const {
    // Taking the remainder by the free width keeps the whole box inside the picture; it jumps back
    // to the left edge instead of bouncing. The picture must be wider than the box.
    const std::uint64_t travel = timing_.width - kBoxSize;
    return static_cast<std::uint32_t>(index * kBoxStep % travel);
}

std::string TestPicture::TextLine(std::uint64_t index, int line) const {
    char text[32];
    switch (line) {
        case 0:
            switch (kind_) {
                case PictureKind::NoSignal:
                    return "NO SIGNAL";
                case PictureKind::Input2:
                    return "INPUT 2";
                case PictureKind::Input3:
                    return "INPUT 3";
                case PictureKind::Station:
                    // This leaves only the inner switch, so a station goes on to the channel text
                    // below.
                    break;
            }
            std::snprintf(text, sizeof text, "CH %02u %s", channel_ % 100,
                          standard_ == VideoStandard::Pal ? "PAL" : "NTSC");
            return text;
        case 1: {
            // Time code from the nominal whole rate (30 for 29.97): non-drop, as a viewer reads it.
            const std::uint64_t fps = (timing_.rateNum + timing_.rateDen / 2) / timing_.rateDen;
            // Rounding the rate to a whole number keeps the frame field regular: at 30, index 1799
            // reads 00:00:59:29 and index 1800 reads 00:01:00:00. Hours start again after 99.
            const std::uint64_t seconds = index / fps;
            std::snprintf(text, sizeof text, "%02u:%02u:%02u:%02u",
                          static_cast<unsigned>(seconds / 3600 % 100),
                          static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60),
                          static_cast<unsigned>(index % fps));
            return text;
        }
        case 2:
            // The remainder holds the counter to seven digits, so it returns to 0 after 9999999.
            std::snprintf(text, sizeof text, "F %07u", static_cast<unsigned>(index % 10'000'000));
            return text;
        default:
            return {};
    }
}

YuvColour TestPicture::Pixel(const FrameText& text, std::uint64_t index, std::uint32_t x,
                             std::uint32_t y) const {
    const std::uint32_t barsHeight = BarsHeight();
    if (y < barsHeight) {
        const std::uint32_t boxX = BoxX(index);
        const std::uint32_t boxY = BoxY();
        if (x >= boxX && x < boxX + kBoxSize && y >= boxY && y < boxY + kBoxSize) {
            return kWhite;
        }
        // Multiplying before dividing spreads the bars evenly over the width: with 8 bars on 720
        // pixels, x 89 falls in bar 0 and x 90 in bar 1. For x below the width the result stays
        // below kBars.
        return BarColour(x * kBars / timing_.width);
    }
    const std::uint32_t ty = y - barsHeight;
    // The margins must be ruled out before the subtractions below, since these are unsigned and
    // would wrap to huge line and character numbers.
    if (ty < kTextTopMargin || x < kTextLeft) {
        return kBlack;
    }
    const std::uint32_t line = (ty - kTextTopMargin) / kLinePitch;
    // The remainder is the offset within the text line, and dividing by the scale repeats each
    // glyph row kTextScale times. Rows from kGlyphHeight up are the gap between lines.
    const std::uint32_t row = (ty - kTextTopMargin) % kLinePitch / kTextScale;
    if (line >= kTextLines || row >= kGlyphHeight) {
        return kBlack;
    }
    const std::string& s = text.lines[line];
    const std::uint32_t ch = (x - kTextLeft) / kCharPitch;
    const std::uint32_t col = (x - kTextLeft) % kCharPitch / kTextScale;
    // This covers both the space after a short text and the blank column between characters, and
    // keeps the string and glyph lookups in range.
    if (ch >= s.size() || col >= kGlyphWidth) {
        return kBlack;
    }
    // The leftmost glyph column is bit kGlyphWidth - 1 of the row, so columns count down through
    // the bits.
    const bool on = (GlyphRows(s[ch])[row] >> (kGlyphWidth - 1 - col)) & 1;
    return on ? kWhite : kBlack;
}

YuvColour TestPicture::PixelAt(std::uint64_t index, std::uint32_t x, std::uint32_t y) const {
    FrameText text;
    for (int i = 0; i < kTextLines; ++i) {
        text.lines[i] = TextLine(index, i);
    }
    return Pixel(text, index, x, y);
}

void TestPicture::Render(std::uint64_t index, PixelLayout layout, std::span<std::uint8_t> out) const {
    const std::uint32_t w = timing_.width;
    const std::uint32_t h = timing_.height;
    // The writes below go through raw pointers without further checks, so the size has to be
    // settled before the first of them.
    if (out.size() < FrameBytes(layout, w, h)) {
        throw std::invalid_argument("frame buffer too small for the test picture");
    }
    FrameText text;
    for (int i = 0; i < kTextLines; ++i) {
        text.lines[i] = TextLine(index, i);
    }
    // Rounding up gives the last pixel of an odd width its own chroma sample.
    const std::uint32_t cw = (w + 1) / 2;
    std::uint8_t* const luma = out.data();
    std::uint8_t* const planeU = luma + std::size_t{w} * h;
    // I420 halves the chroma rows, rounded up, while Planar422 keeps one per picture row; this
    // also fixes where the V plane begins. The packed layouts do not use the plane pointers.
    const std::size_t chromaRows = layout == PixelLayout::I420 ? (h + 1) / 2 : h;
    std::uint8_t* const planeV = planeU + std::size_t{cw} * chromaRows;

    for (std::uint32_t y = 0; y < h; ++y) {
        // A packed row takes four bytes for each pixel pair, and an odd last pixel fills a whole
        // group.
        std::uint8_t* packed = out.data() + std::size_t{y} * cw * 4;
        for (std::uint32_t x = 0; x < w; x += 2) {
            const YuvColour a = Pixel(text, index, x, y);
            // With an odd width the last pixel is paired with itself, so nothing is sampled past
            // the edge.
            const YuvColour b = x + 1 < w ? Pixel(text, index, x + 1, y) : a;
            // The sum is formed as int, so 212 + 212 does not overflow a byte, and the added 1
            // rounds halves up.
            const auto u = static_cast<std::uint8_t>((a.u + b.u + 1) / 2);
            const auto v = static_cast<std::uint8_t>((a.v + b.v + 1) / 2);
            switch (layout) {
                case PixelLayout::Uyvy:
                    packed[0] = u, packed[1] = a.y, packed[2] = v, packed[3] = b.y;
                    packed += 4;
                    break;
                case PixelLayout::Yuyv:
                    packed[0] = a.y, packed[1] = u, packed[2] = b.y, packed[3] = v;
                    packed += 4;
                    break;
                case PixelLayout::Planar422:
                case PixelLayout::I420: {
                    luma[std::size_t{y} * w + x] = a.y;
                    if (x + 1 < w) {
                        luma[std::size_t{y} * w + x + 1] = b.y;
                    }
                    // I420 takes its chroma from even rows alone, without averaging in the odd row
                    // below: picture row 6 fills chroma row 3, and row 7 contributes only luma.
                    if (layout == PixelLayout::Planar422 || y % 2 == 0) {
                        const std::size_t row = layout == PixelLayout::I420 ? y / 2 : y;
                        planeU[row * cw + x / 2] = u;
                        planeV[row * cw + x / 2] = v;
                    }
                    break;
                }
            }
        }
    }
}

}  // namespace hardware
