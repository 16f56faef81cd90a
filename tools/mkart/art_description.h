#pragma once
// A picture described in text: what kind of file it becomes, its sizes and colour depths, and the shapes
// drawn on it in a coordinate grid that scales to every size.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mkart {

enum class ArtKind { Icon, Cursor, Bitmap };

// 0xRRGGBB, or no colour: the pixel stays transparent (icons and cursors only).
struct Colour {
    std::uint32_t rgb = 0;
    bool transparent = false;
    friend bool operator==(const Colour&, const Colour&) = default;
};

enum class ShapeKind { Fill, Rect, Frame, Ellipse, Line };

// Coordinates are in grid units; a line uses (x, y) and (x2, y2), the others (x, y, width, height).
struct Shape {
    ShapeKind kind = ShapeKind::Fill;
    int cell = 0;
    int x = 0, y = 0, w = 0, h = 0;
    Colour colour;
};

struct ArtDescription {
    ArtKind kind = ArtKind::Icon;
    std::vector<int> sizes;     // icons and cursors: square sides
    int width = 0, height = 0;  // bitmaps
    std::vector<int> depths;
    int cells = 1;  // bitmaps: equal cells side by side
    int gridWidth = 0, gridHeight = 0;
    int hotspotX = 0, hotspotY = 0;  // cursors, in grid units
    std::vector<Shape> shapes;
};

struct ParsedArt {
    std::optional<ArtDescription> art;
    int errorLine = 0;  // when art is empty: the line at fault and why
    std::string reason;
};

inline constexpr int kMaxIconSide = 256;
inline constexpr int kMaxBitmapSide = 4096;
inline constexpr std::size_t kMaxLineLength = 400;
inline constexpr std::size_t kMaxShapes = 10000;

ParsedArt ParseArt(std::string_view text);

}  // namespace mkart
