/*
 * Turns an art description into the bytes of an icon, cursor or BMP file. Each picture size is
 * rendered, its colours are gathered into a palette, and the palette is checked against the depth
 * before pixels are encoded. That order matters, since DibBody expects to find every pixel's
 * colour in the palette and every index to fit the depth. Icon images are encoded before the
 * directory is written, because a directory entry holds the length and offset of its image.
 */
#include "tools/mkart/art_files.h"

#include <algorithm>
#include <map>

#include "tools/mkart/art_render.h"

namespace mkart {
namespace {

// InfoHeader must write exactly this many bytes, because the number is both the header's first
// field and part of the BMP offsets: nine 32-bit and two 16-bit values make 40.
constexpr std::size_t kInfoHeaderBytes = 40;
constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kDirectoryBytes = 6;
constexpr std::size_t kDirectoryEntryBytes = 16;

class Bytes {
  public:
    void U8(unsigned v) { out_.push_back(static_cast<std::uint8_t>(v)); }
    void U16(unsigned v) {
        U8(v & 0xFF);
        U8((v >> 8) & 0xFF);
    }
    void U32(std::uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Append(const std::vector<std::uint8_t>& more) { out_.insert(out_.end(), more.begin(), more.end()); }
    // The reference is mutable so that a finished builder can have its bytes moved out instead of
    // copied.
    std::vector<std::uint8_t>& Data() { return out_; }

  private:
    std::vector<std::uint8_t> out_;
};

// Bytes in one row, rounded up to a multiple of four as DIB rows require. Ten pixels at depth 4
// are 40 bits: (40 + 31) / 32 = 2 words, so 8 bytes.
std::size_t Stride(int width, int depth) {
    return ((static_cast<std::size_t>(width) * static_cast<std::size_t>(depth) + 31) / 32) * 4;
}

// The colour table of a paletted depth: every shown colour, black first when transparent pixels need it
// (they are black under their mask).
struct Palette {
    std::vector<std::uint32_t> colours;
    std::map<std::uint32_t, unsigned> index;
};

Palette BuildPalette(const Canvas& canvas) {
    Palette p;
    auto add = [&](std::uint32_t rgb) {
        // The index is the table's size before the push, so the map and the vector stay in step; a
        // colour seen again changes neither.
        if (p.index.emplace(rgb, static_cast<unsigned>(p.colours.size())).second) {
            p.colours.push_back(rgb);
        }
    };
    const bool anyTransparent = std::any_of(canvas.pixels.begin(), canvas.pixels.end(),
                                            [](const Colour& c) { return c.transparent; });
    // Black goes in first, so it has index 0, and a black that is also shown shares that entry
    // instead of taking another.
    if (anyTransparent) {
        add(0);
    }
    for (const Colour& c : canvas.pixels) {
        if (!c.transparent) {
            add(c.rgb);
        }
    }
    return p;
}

// The colour rows of a DIB (bottom-up), with its colour table first for paletted depths.
std::vector<std::uint8_t> DibBody(const Canvas& canvas, int depth, const Palette& palette, bool withAlpha) {
    Bytes b;
    if (depth <= 8) {
        // The full table of 2^depth entries is written, padded with black, because InfoHeader
        // leaves the colour count at 0, which means a full table.
        for (std::size_t i = 0; i < (std::size_t{1} << depth); ++i) {
            const std::uint32_t rgb = i < palette.colours.size() ? palette.colours[i] : 0;
            b.U8(rgb & 0xFF);
            b.U8((rgb >> 8) & 0xFF);
            b.U8((rgb >> 16) & 0xFF);
            b.U8(0);
        }
    }
    const std::size_t stride = Stride(canvas.width, depth);
    for (int y = canvas.height - 1; y >= 0; --y) {
        // Starting from zeros also fills the padding bytes at the end of the row.
        std::vector<std::uint8_t> row(stride, 0);
        for (int x = 0; x < canvas.width; ++x) {
            const Colour& c = canvas.At(x, y);
            // Must match the black that BuildPalette adds for transparent pixels, or the lookup
            // below would throw.
            const std::uint32_t rgb = c.transparent ? 0 : c.rgb;
            if (depth <= 8) {
                const unsigned index = palette.index.at(rgb);
                const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(depth);
                // The leftmost pixel takes the highest bits. At depth 4, x = 0 shifts by 4 and x =
                // 1 (bit 4) by 0, so two pixels share a byte. The index must fit in the depth's
                // bits or it would spill into its neighbour, which CheckColours rules out
                // beforehand.
                row[bit / 8] |= static_cast<std::uint8_t>(index << (8 - depth - bit % 8));
            } else {
                std::uint8_t* q =
                    row.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(depth / 8);
                q[0] = rgb & 0xFF;
                q[1] = (rgb >> 8) & 0xFF;
                q[2] = (rgb >> 16) & 0xFF;
                if (depth == 32) {
                    q[3] = withAlpha && !c.transparent ? 0xFF : 0;
                }
            }
        }
        b.Append(row);
    }
    return std::move(b.Data());
}

void InfoHeader(Bytes& b, int width, int rows, int depth, std::size_t imageBytes) {
    b.U32(kInfoHeaderBytes);
    b.U32(static_cast<std::uint32_t>(width));
    // A positive row count marks the image as bottom-up, the order in which DibBody writes it.
    b.U32(static_cast<std::uint32_t>(rows));
    b.U16(1);
    b.U16(static_cast<unsigned>(depth));
    b.U32(0);  // BI_RGB
    // Zero is allowed here for uncompressed images, and IconImage passes it.
    b.U32(static_cast<std::uint32_t>(imageBytes));
    b.U32(0);
    b.U32(0);
    b.U32(0);
    b.U32(0);
}

// Returns an empty string when the colours fit. Depths above 8 have no table and pass with any
// number of colours.
std::string CheckColours(const Palette& palette, int depth, int width, int height) {
    if (depth <= 8 && palette.colours.size() > (std::size_t{1} << depth)) {
        return std::to_string(palette.colours.size()) + " colours do not fit depth " + std::to_string(depth) +
               " at " + std::to_string(width) + "x" + std::to_string(height);
    }
    return {};
}

// One icon or cursor image: header with doubled height, colours, then the transparency mask.
std::vector<std::uint8_t> IconImage(const Canvas& canvas, int depth, const Palette& palette) {
    const std::vector<std::uint8_t> colours = DibBody(canvas, depth, palette, true);
    const std::size_t maskStride = Stride(canvas.width, 1);
    Bytes b;
    // The doubled height counts the colour rows and the mask rows together, so a 16 pixel image
    // states 32.
    InfoHeader(b, canvas.width, canvas.height * 2, depth, 0);
    b.Append(colours);
    for (int y = canvas.height - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(maskStride, 0);
        for (int x = 0; x < canvas.width; ++x) {
            if (canvas.At(x, y).transparent) {
                // A set bit means transparent, leftmost pixel in the highest bit: x = 10 sets 0x20
                // in byte 1.
                row[static_cast<std::size_t>(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        b.Append(row);
    }
    return std::move(b.Data());
}

ArtFile WriteIconFile(const ArtDescription& art) {
    struct Entry {
        int side, depth, colourCount;
        std::vector<std::uint8_t> image;
    };
    std::vector<Entry> entries;
    // Sizes are the outer loop and depths the inner, which fixes the order of images in the file.
    // One canvas and palette serve all depths of a size.
    for (int side : art.sizes) {
        const Canvas canvas = Render(art, side, side);
        const Palette palette = BuildPalette(canvas);
        for (int depth : art.depths) {
            if (std::string error = CheckColours(palette, depth, side, side); !error.empty()) {
                return {{}, error};
            }
            // The colour count has to fit one byte, so depth 8 with its 256 colours is written as
            // 0, like the depths without a table.
            entries.push_back({side, depth, depth < 8 ? 1 << depth : 0, IconImage(canvas, depth, palette)});
        }
    }
    const bool cursor = art.kind == ArtKind::Cursor;
    Bytes b;
    b.U16(0);
    b.U16(cursor ? 2 : 1);
    b.U16(static_cast<unsigned>(entries.size()));
    // The first image follows the whole directory: nine entries give 6 + 16 * 9 = 150.
    std::size_t offset = kDirectoryBytes + kDirectoryEntryBytes * entries.size();
    for (const Entry& e : entries) {
        // A side of 256 does not fit a byte, and the format uses 0 for it.
        b.U8(e.side == 256 ? 0 : static_cast<unsigned>(e.side));
        b.U8(e.side == 256 ? 0 : static_cast<unsigned>(e.side));
        b.U8(static_cast<unsigned>(e.colourCount));
        b.U8(0);
        if (cursor) {
            // A cursor's entry holds its hot spot where an icon's holds planes and depth.
            auto pixel = [&](int units, int grid) {
                // A hot spot on the grid's far edge would land one past the image, so it is held
                // to the last pixel: 16 of 16 units at side 32 gives 32, then 31.
                return std::min(static_cast<int>(static_cast<long long>(units) * e.side / grid), e.side - 1);
            };
            b.U16(static_cast<unsigned>(pixel(art.hotspotX, art.gridWidth)));
            b.U16(static_cast<unsigned>(pixel(art.hotspotY, art.gridHeight)));
        } else {
            b.U16(1);
            b.U16(static_cast<unsigned>(e.depth));
        }
        b.U32(static_cast<std::uint32_t>(e.image.size()));
        b.U32(static_cast<std::uint32_t>(offset));
        offset += e.image.size();
    }
    // Images must follow in the order of the directory entries, since the offsets were summed in
    // that order.
    for (const Entry& e : entries) {
        b.Append(e.image);
    }
    return {std::move(b.Data()), {}};
}

ArtFile WriteBitmapFile(const ArtDescription& art) {
    const Canvas canvas = Render(art, art.width, art.height);
    const Palette palette = BuildPalette(canvas);
    const int depth = art.depths.front();
    if (std::string error = CheckColours(palette, depth, art.width, art.height); !error.empty()) {
        return {{}, error};
    }
    const std::vector<std::uint8_t> body = DibBody(canvas, depth, palette, false);
    // The body starts with the colour table, so its size is added to the pixel offset and taken
    // off the image size. At depth 8 the table is 1024 bytes and the pixels start at 14 + 40 +
    // 1024 = 1078.
    const std::size_t table = depth <= 8 ? (std::size_t{1} << depth) * 4 : 0;
    Bytes b;
    b.U8('B');
    b.U8('M');
    b.U32(static_cast<std::uint32_t>(kFileHeaderBytes + kInfoHeaderBytes + body.size()));
    b.U32(0);
    b.U32(static_cast<std::uint32_t>(kFileHeaderBytes + kInfoHeaderBytes + table));
    InfoHeader(b, art.width, art.height, depth, body.size() - table);
    b.Append(body);
    return {std::move(b.Data()), {}};
}

}  // namespace

ArtFile WriteArt(const ArtDescription& art) {
    return art.kind == ArtKind::Bitmap ? WriteBitmapFile(art) : WriteIconFile(art);
}

}  // namespace mkart
