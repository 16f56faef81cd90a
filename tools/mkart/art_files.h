#pragma once
// The file images mkart writes: icon and cursor files with every size and depth, and BMP files.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/mkart/art_description.h"

namespace mkart {

struct ArtFile {
    std::vector<std::uint8_t> bytes;
    std::string error;  // set when the pictures do not fit a depth (too many colours)
};

ArtFile WriteArt(const ArtDescription& art);

}  // namespace mkart
