#pragma once
// Pixels copied out of a source and put into a destination DC, shared by the blits and the DIB calls.

#include <optional>
#include <vector>

#include "platform/ui/gdi/dc.h"

namespace ui::gdi {

struct SourcePixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // rows top-down; 0xFF000000 where the source has no pixel
    bool mono = false;
    std::uint32_t monoZero = 0;  // the colour of 0 bits in a mono source
    std::uint32_t bkColor = 0xFFFFFF;
    std::uint32_t textColor = 0;
};

// Copies a logical rectangle of a DC's target out.
bool ReadSource(HDC hdc, const QRect& logical, SourcePixels& out);
// Resamples smoothly (HALFTONE).
void SmoothScale(SourcePixels& src, int width, int height);
// Puts `src` stretched (nearest) into a logical rectangle of the destination with a raster operation, or
// with a transparent key colour.
void PutPixels(DrawScope& dst, const QRect& logical, bool mirrorX, bool mirrorY, const SourcePixels& src,
               DWORD rop, std::optional<std::uint32_t> key);

}  // namespace ui::gdi
