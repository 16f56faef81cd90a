#pragma once
// Draws a description's shapes into pixels at one size.

#include <cstdint>
#include <vector>

#include "tools/mkart/art_description.h"

namespace mkart {

struct Canvas {
    int width = 0, height = 0;
    std::vector<Colour> pixels;  // row by row from the top
    const Colour& At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// Icons and cursors render each side in `sizes`; a bitmap renders its width and height.
Canvas Render(const ArtDescription& art, int width, int height);

}  // namespace mkart
