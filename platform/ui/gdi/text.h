#pragma once
// Fonts as drawn and measured: the box font of tests (fixed metrics, glyphs as boxes) or real faces through
// Qt; the line breaker DrawText and the edit control share.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/gdi/dc.h"

namespace ui::gdi {

struct FontMetrics {
    int height = 0;
    int ascent = 0;
    int descent = 0;
    int internalLeading = 0;
    int externalLeading = 0;
    int averageWidth = 0;
    int maxWidth = 0;
};

// Measures and draws runs of one font.
class FontFace {
  public:
    virtual ~FontFace() = default;
    virtual FontMetrics Metrics() const = 0;
    virtual int Width(std::string_view utf8) const = 0;
    // Draws a run whose cell's top-left corner is `topLeft` (device pixels); `escapement` in tenths of
    // degrees.
    virtual void Draw(Canvas& canvas, QPoint topLeft, std::string_view utf8, std::uint32_t color) const = 0;
};

std::unique_ptr<FontFace> FaceFor(const LOGFONTA* font);
bool BoxFontsActive();

// Splits a text into lines: at line feeds (unless `singleLine`) and, with `wrapWidth` >= 0, between words so
// each line fits (a word longer than the width stays whole on its own line). Offsets point into `text`.
struct TextLine {
    std::size_t begin = 0;
    std::size_t end = 0;
};
std::vector<TextLine> BreakLines(std::string_view text, bool singleLine, int wrapWidth,
                                 const std::function<int(std::string_view)>& width);

// Length of the longest prefix of `text` (whole UTF-8 sequences) whose width fits `limit`.
std::size_t FitPrefix(std::string_view text, int limit, const std::function<int(std::string_view)>& width);

}  // namespace ui::gdi
