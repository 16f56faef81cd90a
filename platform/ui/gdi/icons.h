#pragma once
// Icons as drawing objects: colour pixels (0x00RRGGBB, top-down) and a mask (1: the screen shows through),
// in the same handle table as the other objects.

#include <span>

#include "platform/ui/gdi/objects.h"
#include "platform/ui/winuser.h"

namespace ui::gdi {

struct Icon : Object {
    Icon() : Object(Kind::Icon) {}
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> colour;
    std::vector<std::uint8_t> mask;
    bool isIcon = true;
    POINT hotspot{};
    bool shared = false;  // loaded shared: DestroyIcon leaves it
};

std::shared_ptr<Icon> FindIcon(HICON icon);
HICON AddIcon(std::shared_ptr<Icon> icon);
// One icon image as resources and ICO files hold it: a DIB header whose height counts the colour and the
// mask rows, the colour table, the colour rows and the mask rows. Null when any part is missing or odd.
std::shared_ptr<Icon> ParseIconImage(std::span<const std::uint8_t> image);

}  // namespace ui::gdi
