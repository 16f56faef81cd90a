#pragma once
// What a window shows and what was drawn through a DC, for tests.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/wingdi.h"

namespace ui::testing {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, rows top-down
    std::uint32_t At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// The window's rectangle as its top-level surface holds it now (an empty image for a gone window).
Image Snapshot(HWND hwnd);
// The calls drawn through a DC so far (the newest 256).
std::vector<std::string> DcLog(HDC hdc);

}  // namespace ui::testing
