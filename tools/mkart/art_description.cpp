/*
 * Turns the text of a picture description into an ArtDescription, or into the first error with its
 * line number. Parser cuts the text into lines, Statement splits each into words and hands them to
 * the method for its keyword, and those methods fill one shared description. The order of
 * statements matters: the header comes first, and depth, cells and grid must precede the first
 * shape. Finish then checks what only the whole text can show. Any failure goes through Fail,
 * whose stored reason stops the reading loop.
 */
#include "tools/mkart/art_description.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace mkart {
namespace {

constexpr int kMaxCells = 64;

// Splits at spaces, tabs and carriage returns, so lines ending in CR LF read the same as plain
// ones. The words are views into the caller's text and are valid only as long as it is.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            ++i;
        }
        if (i > start) {
            words.push_back(line.substr(start, i - start));
        }
    }
    return words;
}

// The whole word must be a decimal number within low to high, both included. "12px" fails because
// the conversion stops before the end, "+5" because from_chars takes no plus sign, and a value too
// large for int through the error code.
std::optional<int> Number(std::string_view word, int low, int high) {
    int value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc{} || end != word.data() + word.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<Colour> ParseColour(std::string_view word) {
    if (word == "none") {
        return Colour{0, true};
    }
    // Six hex digits must follow the sign: "#FF8000" gives 0xFF8000, while "#F80" fails on its
    // length and "#12345G" because the conversion stops at the G.
    if (word.size() != 7 || word[0] != '#') {
        return std::nullopt;
    }
    std::uint32_t rgb = 0;
    const auto [end, ec] = std::from_chars(word.data() + 1, word.data() + word.size(), rgb, 16);
    if (ec != std::errc{} || end != word.data() + word.size()) {
        return std::nullopt;
    }
    return Colour{rgb, false};
}

// Reads one description line by line; the first error ends it.
class Parser {
  public:
    ParsedArt Run(std::string_view text) {
        std::size_t start = 0;
        while (start < text.size() && error_.empty()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) {
                end = text.size();
            }
            ++line_;
            Statement(text.substr(start, end - start));
            // Steps over the newline. A newline at the very end of the text therefore starts no
            // further line, and a last line without one is still read.
            start = end + 1;
        }
        if (error_.empty()) {
            Finish();
        }
        if (!error_.empty()) {
            return {std::nullopt, errorLine_, error_};
        }
        return {std::move(art_), 0, {}};
    }

  private:
    // Keeps only the first reason and its line, so a caller may fail again after a helper has
    // already done so without hiding the real cause.
    void Fail(const std::string& reason) {
        if (error_.empty()) {
            errorLine_ = line_;
            error_ = reason;
        }
    }

    void Statement(std::string_view line) {
        if (line.size() > kMaxLineLength) {
            return Fail("line longer than " + std::to_string(kMaxLineLength) + " characters");
        }
        const std::vector<std::string_view> words = Words(line);
        // Blank lines and comments are allowed anywhere, even before the header. Only a first word
        // starting with # makes a comment; later in a line it is an argument, as in a colour.
        if (words.empty() || words[0][0] == '#') {
            return;
        }
        const std::string_view keyword = words[0];
        const std::vector<std::string_view> args(words.begin() + 1, words.end());
        // Tested before the check for a missing header, so that a repeated header reaches Header
        // and is refused there.
        if (keyword == "icon" || keyword == "cursor" || keyword == "bitmap") {
            return Header(keyword, args);
        }
        if (!headerLine_) {
            return Fail("the first statement is icon, cursor or bitmap");
        }
        if (keyword == "depth") {
            return Depths(args);
        }
        if (keyword == "cells") {
            return Cells(args);
        }
        if (keyword == "grid") {
            return Grid(args);
        }
        if (keyword == "cell") {
            return CurrentCell(args);
        }
        if (keyword == "fill") {
            return Draw(ShapeKind::Fill, "fill takes COLOUR", args, 0);
        }
        if (keyword == "rect") {
            return Draw(ShapeKind::Rect, "rect takes X Y WIDTH HEIGHT COLOUR", args, 4);
        }
        if (keyword == "frame") {
            return Draw(ShapeKind::Frame, "frame takes X Y WIDTH HEIGHT COLOUR", args, 4);
        }
        if (keyword == "ellipse") {
            return Draw(ShapeKind::Ellipse, "ellipse takes X Y WIDTH HEIGHT COLOUR", args, 4);
        }
        if (keyword == "line") {
            return Draw(ShapeKind::Line, "line takes X1 Y1 X2 Y2 COLOUR", args, 4);
        }
        Fail("unknown statement '" + std::string(keyword) + "'");
    }

    void Header(std::string_view keyword, const std::vector<std::string_view>& args) {
        if (headerLine_) {
            return Fail("a second " + std::string(keyword) + " statement");
        }
        // Lines count from 1, so a nonzero value also serves as the mark that a header was seen.
        headerLine_ = line_;
        if (keyword == "bitmap") {
            art_.kind = ArtKind::Bitmap;
            const auto w = args.size() == 2 ? Number(args[0], 1, kMaxBitmapSide) : std::nullopt;
            const auto h = args.size() == 2 ? Number(args[1], 1, kMaxBitmapSide) : std::nullopt;
            if (!w || !h) {
                return Fail("bitmap takes WIDTH HEIGHT, each 1 to " + std::to_string(kMaxBitmapSide));
            }
            art_.width = *w;
            art_.height = *h;
            return;
        }
        if (keyword == "cursor") {
            art_.kind = ArtKind::Cursor;
            const auto side = args.size() == 4 ? Number(args[0], 1, kMaxIconSide) : std::nullopt;
            const auto x =
                args.size() == 4 && args[1] == "hotspot" ? Number(args[2], 0, kMaxIconSide) : std::nullopt;
            // Parsed only when x was good, so testing y below covers the word "hotspot", the
            // argument count and x as well.
            const auto y = x ? Number(args[3], 0, kMaxIconSide) : std::nullopt;
            if (!side || !y) {
                return Fail("cursor takes SIZE hotspot X Y");
            }
            art_.sizes = {*side};
            art_.hotspotX = *x;
            art_.hotspotY = *y;
            return;
        }
        art_.kind = ArtKind::Icon;
        for (std::string_view word : args) {
            const auto side = Number(word, 1, kMaxIconSide);
            if (!side) {
                return Fail("icon sizes are 1 to " + std::to_string(kMaxIconSide) + ", not '" +
                            std::string(word) + "'");
            }
            // The sizes stay in the order given, because the first one becomes the default grid.
            if (std::find(art_.sizes.begin(), art_.sizes.end(), *side) != art_.sizes.end()) {
                return Fail("icon size " + std::to_string(*side) + " given twice");
            }
            art_.sizes.push_back(*side);
        }
        if (art_.sizes.empty()) {
            Fail("icon takes one or more sizes");
        }
    }

    // Shapes are checked against the grid as they are read, so a later change to the cells or grid
    // would leave earlier shapes measured by another scale. The failure is recorded here; callers
    // only have to return.
    bool BeforeDrawing(std::string_view what) {
        if (!art_.shapes.empty()) {
            Fail(std::string(what) + " comes before the drawing");
            return false;
        }
        return true;
    }

    void Depths(const std::vector<std::string_view>& args) {
        // When the depth comes after a shape, BeforeDrawing has already recorded that reason and
        // the message here is dropped.
        if (!BeforeDrawing("depth") || !art_.depths.empty()) {
            return Fail("a second depth statement");
        }
        const std::set<int> allowed =
            art_.kind == ArtKind::Bitmap ? std::set<int>{1, 4, 8, 24} : std::set<int>{1, 4, 8, 24, 32};
        for (std::string_view word : args) {
            // The range is only a first bound; the set decides. 16 passes the range but is
            // refused, and 32 is accepted for icons and cursors but not for bitmaps.
            const auto depth = Number(word, 1, 32);
            if (!depth || !allowed.contains(*depth)) {
                return Fail("depth '" + std::string(word) + "' is not one of " +
                            (art_.kind == ArtKind::Bitmap ? "1 4 8 24" : "1 4 8 24 32"));
            }
            if (std::find(art_.depths.begin(), art_.depths.end(), *depth) != art_.depths.end()) {
                return Fail("depth " + std::to_string(*depth) + " given twice");
            }
            art_.depths.push_back(*depth);
        }
        if (art_.depths.empty()) {
            return Fail("depth takes one or more depths");
        }
        if (art_.kind != ArtKind::Icon && art_.depths.size() != 1) {
            Fail("a cursor or bitmap has one depth");
        }
    }

    void Cells(const std::vector<std::string_view>& args) {
        if (!BeforeDrawing("cells")) {
            return;
        }
        if (art_.kind != ArtKind::Bitmap) {
            return Fail("cells are for bitmaps");
        }
        const auto cells = args.size() == 1 ? Number(args[0], 1, kMaxCells) : std::nullopt;
        if (!cells) {
            return Fail("cells takes a count from 1 to " + std::to_string(kMaxCells));
        }
        // Cells must be equally wide in whole pixels: a width of 64 splits into 4 cells of 16, but
        // 5 cells would leave 4 pixels over.
        if (art_.width % *cells != 0) {
            return Fail("width " + std::to_string(art_.width) + " does not split into " +
                        std::to_string(*cells) + " cells");
        }
        art_.cells = *cells;
    }

    void Grid(const std::vector<std::string_view>& args) {
        if (!BeforeDrawing("grid")) {
            return;
        }
        const auto w = args.size() == 2 ? Number(args[0], 1, kMaxBitmapSide) : std::nullopt;
        const auto h = args.size() == 2 ? Number(args[1], 1, kMaxBitmapSide) : std::nullopt;
        if (!w || !h) {
            return Fail("grid takes WIDTH HEIGHT, each 1 to " + std::to_string(kMaxBitmapSide));
        }
        art_.gridWidth = *w;
        art_.gridHeight = *h;
    }

    void CurrentCell(const std::vector<std::string_view>& args) {
        // The count is 1 until a cells statement changes it, so without one only index 0 is
        // accepted.
        const auto cell = args.size() == 1 ? Number(args[0], 0, art_.cells - 1) : std::nullopt;
        if (!cell) {
            return Fail("cell takes an index from 0 to " + std::to_string(art_.cells - 1));
        }
        cell_ = *cell;
    }

    void Draw(ShapeKind kind, const char* usage, const std::vector<std::string_view>& args,
              std::size_t numbers) {
        // One argument more than the numbers, for the colour that comes last; this also keeps the
        // indexing below within the arguments.
        if (args.size() != numbers + 1) {
            return Fail(usage);
        }
        // The limit below depends on the grid, so its default has to be fixed before the first
        // coordinate is read.
        SettleGrid();
        // Shapes may reach past the grid, but not so far that drawing them takes long.
        const int limit = 2 * std::max(art_.gridWidth, art_.gridHeight);
        // With a 32 by 16 grid the limit is 64, so each number may run from -64 to 64. A fill
        // reads no numbers and keeps the zeros.
        int values[4] = {};
        for (std::size_t i = 0; i < numbers; ++i) {
            const auto v = Number(args[i], -limit, limit);
            if (!v) {
                return Fail("'" + std::string(args[i]) + "' is not a number from -" + std::to_string(limit) +
                            " to " + std::to_string(limit));
            }
            values[i] = *v;
        }
        const auto colour = ParseColour(args[numbers]);
        if (!colour) {
            return Fail("'" + std::string(args[numbers]) + "' is not a colour (#RRGGBB or none)");
        }
        if (colour->transparent && art_.kind == ArtKind::Bitmap) {
            return Fail("a bitmap has no transparent colour");
        }
        // A line is left out because its last two numbers are an end point, which may be negative.
        if ((kind == ShapeKind::Rect || kind == ShapeKind::Frame || kind == ShapeKind::Ellipse) &&
            (values[2] < 0 || values[3] < 0)) {
            return Fail("width and height are not negative");
        }
        if (art_.shapes.size() == kMaxShapes) {
            return Fail("more than " + std::to_string(kMaxShapes) + " shapes");
        }
        art_.shapes.push_back(Shape{kind, cell_, values[0], values[1], values[2], values[3], *colour});
    }

    void Finish() {
        if (!headerLine_) {
            return Fail("no icon, cursor or bitmap statement");
        }
        if (art_.depths.empty()) {
            // The missing depth belongs to no line of its own, so the error is reported at the
            // header instead of the last line read.
            line_ = headerLine_;
            return Fail("no depth statement");
        }
        // A description without shapes never went through Draw, so its grid may still be unset.
        SettleGrid();
    }

    // Without a grid statement the grid is a bitmap's cell in pixels, or an icon's first size.
    void SettleGrid() {
        // Zero means not set yet, since Grid accepts nothing below 1. A bitmap of 64 by 16 with 4
        // cells gets a 16 by 16 grid; an icon of sizes 32 and 16 gets 32 by 32.
        if (art_.gridWidth != 0) {
            return;
        }
        if (art_.kind == ArtKind::Bitmap) {
            art_.gridWidth = art_.width / art_.cells;
            art_.gridHeight = art_.height;
        } else {
            art_.gridWidth = art_.gridHeight = art_.sizes.front();
        }
    }

    ArtDescription art_;
    std::string error_;
    int errorLine_ = 0;
    int line_ = 0;
    int headerLine_ = 0;
    // The cell that new shapes go to, kept until the next cell statement.
    int cell_ = 0;
};

}  // namespace

// Each call gets its own Parser, because Run moves the finished description out and its line count
// and error carry over.
ParsedArt ParseArt(std::string_view text) {
    return Parser().Run(text);
}

}  // namespace mkart
