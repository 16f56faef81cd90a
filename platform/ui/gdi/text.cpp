// Fonts, text output, metrics and DrawText.

#include "platform/ui/gdi/text.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/ui/winuser.h"

namespace ui::gdi {
namespace {

// Three states: 0 or 1, stored by SetBoxFonts, forces Qt or box faces, and -1 lets BoxFontsActive
// decide afresh on each call. A change affects faces made afterwards; one that already exists
// keeps its kind.
std::atomic<int> boxFonts{-1};  // -1: box fonts while no QGuiApplication exists

// UTF-8 bytes after the first of a character have the bits 10xxxxxx. In the pair C3 A9 the first
// masks to C0 and starts a character, the second masks to 80 and continues it.
bool IsContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Counts the bytes that start a character, so nothing is decoded and C3 A9 counts as one.
int CodePoints(std::string_view s) {
    return static_cast<int>(std::count_if(s.begin(), s.end(), [](char c) { return !IsContinuation(c); }));
}

// A face that needs no Qt font: its sizes follow from lfHeight alone by integer rules, and each
// visible character is painted as a filled rectangle. All characters share one advance, so
// measuring is a count times a constant.
class BoxFace : public FontFace {
  public:
    explicit BoxFace(const LOGFONTA& lf) : escapement_(lf.lfEscapement) {
        // The sign of the height is dropped, so 12 and -12 both give a 12-pixel cell, and 0 gives
        // 16.
        int h = std::abs(lf.lfHeight);
        h_ = h == 0 ? 16 : h;
        underline_ = lf.lfUnderline != 0;
    }
    FontMetrics Metrics() const override {
        FontMetrics m;
        m.height = h_;
        // Descent is what ascent leaves over, so the two add up to the height whatever the
        // rounding. A height of 16 gives ascent 13 (12.8 rounded), descent 3 and an advance of 8.
        m.ascent = static_cast<int>(std::lround(0.8 * h_));
        m.descent = h_ - m.ascent;
        m.averageWidth = m.maxWidth = Advance();
        return m;
    }
    int Width(std::string_view s) const override { return CodePoints(s) * Advance(); }
    void Draw(Canvas& canvas, QPoint origin, std::string_view s, std::uint32_t color) const override {
        int adv = Advance();
        int ascent = Metrics().ascent;
        int i = 0;
        // The remainder of a negative number is negative in C++, so a turn is added and the
        // remainder taken again: -900 becomes 2700. Angles that are not multiples of 900 fall
        // through to the unrotated case in Rotated.
        int angle = ((escapement_ % 3600) + 3600) % 3600;
        for (std::size_t k = 0; k < s.size(); ++k) {
            if (IsContinuation(s[k])) {
                continue;
            }
            // Blanks paint nothing but still take a cell, because the cell index moves on below. A
            // tab that reaches this point is one cell wide, the same as in Width.
            bool blank = s[k] == ' ' || s[k] == '\t';
            if (!blank) {
                // The glyph box: the cell less its first row, its descent and one column of spacing.
                QRect box(i * adv, 1, std::max(1, adv - 1), std::max(1, ascent - 1));
                // The box is turned about the text's own origin first and moved to its place
                // afterwards; the other order would swing it around the canvas corner.
                canvas.FillRect(Rotated(box, angle).translated(origin), color);
            }
            ++i;
        }
        if (underline_ && i > 0) {
            canvas.FillRect(Rotated(QRect(0, ascent + 1, i * adv, 1), angle).translated(origin), color);
        }
    }

  private:
    // Half the height, rounded up: 13 gives 7. Since the height is at least 1, the advance is
    // never 0.
    int Advance() const { return (h_ + 1) / 2; }
    // A rectangle of the text's own frame turned by a multiple of 90 degrees (anticlockwise on screen).
    static QRect Rotated(const QRect& r, int angle) {
        // QRect's right() and bottom() are the last pixel inside, hence the extra -1 when an edge
        // is mirrored. At 900 the box at (0,1) sized 7 by 12 has right() 6 and becomes (1,-7)
        // sized 12 by 7, so the text runs upwards from the origin.
        switch (angle) {
            case 900:
                return QRect(r.top(), -r.right() - 1, r.height(), r.width());
            case 1800:
                return QRect(-r.right() - 1, -r.bottom() - 1, r.width(), r.height());
            case 2700:
                return QRect(-r.bottom() - 1, r.left(), r.height(), r.width());
            default:
                return r;
        }
    }
    int h_ = 16;
    LONG escapement_ = 0;
    bool underline_ = false;
};

QString FamilyOf(const char* face) {
    std::string f = face;
    // These names and an empty one are drawn with Arial. The comparison is exact, case included,
    // and any other name goes to Qt unchanged.
    if (f.empty() || f == "MS Shell Dlg" || f == "MS Shell Dlg 2" || f == "MS Sans Serif" || f == "System" ||
        f == "Tahoma" || f == "MS UI Gothic") {
        return QStringLiteral("Arial");
    }
    return QString::fromUtf8(face);
}

// A face backed by a QFont. The same font object serves metrics, widths and drawing, so layout
// computed from Width matches what Draw paints. FaceFor makes one only when box fonts are
// inactive.
class QtFace : public FontFace {
  public:
    explicit QtFace(const LOGFONTA& lf) : escapement_(lf.lfEscapement) {
        font_.setFamily(FamilyOf(lf.lfFaceName));
        // A weight of 0 means no preference and becomes normal; the rest is held to 100 to 900, so
        // 1000 becomes 900.
        int weight = lf.lfWeight == 0 ? FW_NORMAL : static_cast<int>(std::clamp<LONG>(lf.lfWeight, 100, 900));
        font_.setWeight(static_cast<QFont::Weight>(weight));
        font_.setItalic(lf.lfItalic != 0);
        font_.setUnderline(lf.lfUnderline != 0);
        font_.setStrikeOut(lf.lfStrikeOut != 0);
        // Kerning would make the width of a pair differ from the sum of its letters. Tabbed and
        // the underline code in DrawTextA add up widths of separately measured pieces, so it stays
        // off.
        font_.setKerning(false);
        int h = lf.lfHeight == 0 ? -11 : static_cast<int>(lf.lfHeight);
        // A negative height is the character size without internal leading, so it is used
        // directly: -11 gives 11 pixels, as does a height of 0.
        if (h < 0) {
            font_.setPixelSize(-h);
        } else {
            // A positive height is the cell's: scale the character size to it.
            font_.setPixelSize(h);
            // The size set above is a trial for measuring. If 20 pixels yields a cell of 23, the
            // final size is 20 * 20 / 23 = 17, rounded down, which brings the cell close to the
            // requested 20.
            int cell = QFontMetrics(font_).height();
            font_.setPixelSize(std::max(1, cell > 0 ? h * h / cell : h));
        }
        if (lf.lfQuality == 3 /* NONANTIALIASED_QUALITY */) {
            font_.setStyleStrategy(QFont::NoAntialias);
        }
    }
    FontMetrics Metrics() const override {
        QFontMetrics fm(font_);
        FontMetrics m;
        m.ascent = fm.ascent();
        m.descent = fm.descent();
        m.height = m.ascent + m.descent;
        // Internal leading is the part of the cell beyond the character size: a 20-pixel cell at
        // pixel size 17 has 3. It is held at 0 for fonts whose cell is smaller than their size.
        m.internalLeading = std::max(0, m.height - font_.pixelSize());
        m.externalLeading = std::max(0, fm.leading());
        m.averageWidth = fm.averageCharWidth();
        m.maxWidth = fm.maxWidth();
        return m;
    }
    int Width(std::string_view s) const override {
        return QFontMetrics(font_).horizontalAdvance(
            QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())));
    }
    void Draw(Canvas& canvas, QPoint origin, std::string_view s, std::uint32_t color) const override {
        QString text = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
        QFontMetrics fm(font_);
        int w = fm.horizontalAdvance(text) + 2;
        int h = fm.height() + 2;
        // Rotated text turns about its top left corner, and no point of it lies farther away than
        // the diagonal, which is less than w + h. That much padding on each side holds the text at
        // any angle; unrotated text needs none.
        int pad = escapement_ % 3600 == 0 ? 0 : w + h;
        QImage image(w + 2 * pad, h + 2 * pad, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner block ends the painter before Blend reads the image's pixels.
            QPainter painter(&image);
            painter.setFont(font_);
            painter.setPen(QColor::fromRgb(color & 0xFFFFFF));
            painter.translate(pad, pad);
            // Escapement is in tenths of a degree, anticlockwise, while QPainter turns clockwise
            // for positive angles, hence the sign: 900 becomes -90. The translation has to come
            // first so that the turn is about the padded origin.
            painter.rotate(-escapement_ / 10.0);
            // drawText positions the baseline, so moving down by the ascent makes the origin the
            // top of the cell.
            painter.drawText(QPoint(0, fm.ascent()), text);
        }
        // Taking the padding off again puts the text's corner, not the image's, at the origin.
        Blend(canvas, image, origin - QPoint(pad, pad), color);
    }

  private:
    // Uses the image's alpha as coverage and takes the colour from the argument, so fully covered
    // pixels get exactly the colour the caller passed. Parts arrive in canvas coordinates;
    // subtracting `at` gives the image position.
    static void Blend(Canvas& canvas, const QImage& image, QPoint at, std::uint32_t color) {
        QRect area(at, image.size());
        canvas.ForEachClipped(area, [&](const QRect& part) {
            for (int y = part.top(); y <= part.bottom(); ++y) {
                const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y - at.y()));
                std::uint32_t* row = canvas.view().Row(y);
                for (int x = part.left(); x <= part.right(); ++x) {
                    int a = qAlpha(src[x - at.x()]);
                    if (a == 0) {
                        continue;
                    }
                    std::uint32_t d = row[x];
                    auto mix = [&](int shift) {
                        int fg = static_cast<int>((color >> shift) & 0xFF);
                        int bg = static_cast<int>((d >> shift) & 0xFF);
                        // Weighted mean of text and background, with 127 added to round to
                        // nearest. White over black at alpha 128 gives (255 * 128 + 127) / 255 =
                        // 128; alpha 255 gives the text colour itself.
                        return static_cast<std::uint32_t>((fg * a + bg * (255 - a) + 127) / 255) << shift;
                    };
                    row[x] = mix(16) | mix(8) | mix(0);
                }
            }
        });
    }
    QFont font_;
    LONG escapement_ = 0;
};

}  // namespace

// A forced mode wins. Otherwise the cast yields null both when there is no application object and
// when it is a plain QCoreApplication, so a program without a GUI gets box fonts.
bool BoxFontsActive() {
    int mode = boxFonts.load();
    if (mode >= 0) {
        return mode == 1;
    }
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr;
}

// A null font stands for a 16-pixel default. Both constructors copy what they need from the
// LOGFONTA, so the face may outlive the local fallback and the caller's font.
std::unique_ptr<FontFace> FaceFor(const LOGFONTA* font) {
    LOGFONTA fallback{};
    fallback.lfHeight = 16;
    const LOGFONTA& lf = font ? *font : fallback;
    if (BoxFontsActive()) {
        return std::make_unique<BoxFace>(lf);
    }
    return std::make_unique<QtFace>(lf);
}

// Returns byte ranges into `text`, end exclusive, in order. A negative wrapWidth turns wrapping
// off. Without wrapping "ab\r\ncd" gives 0 to 2 and 4 to 6, and empty text gives one empty line,
// so the result is never empty.
std::vector<TextLine> BreakLines(std::string_view text, bool singleLine, int wrapWidth,
                                 const std::function<int(std::string_view)>& width) {
    std::vector<TextLine> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = singleLine ? text.size() : text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::size_t paraEnd = end;
        // Drops the '\r' of a "\r\n" pair. Comparing with start first keeps an empty paragraph
        // from looking at a byte that belongs to the one before.
        if (!singleLine && paraEnd > start && text[paraEnd - 1] == '\r') {
            --paraEnd;
        }
        if (wrapWidth < 0) {
            lines.push_back({start, paraEnd});
        } else {
            std::size_t lineStart = start;
            while (true) {
                // Take words while the line fits; the spaces at a break belong to no line.
                std::size_t lineEnd = lineStart;
                std::size_t scan = lineStart;
                while (scan < paraEnd) {
                    // A word is taken together with the spaces in front of it, so those spaces
                    // count towards the width only if the word joins the line.
                    std::size_t wordEnd = scan;
                    while (wordEnd < paraEnd && text[wordEnd] == ' ') {
                        ++wordEnd;
                    }
                    while (wordEnd < paraEnd && text[wordEnd] != ' ') {
                        ++wordEnd;
                    }
                    // The first word is accepted whatever its width, which guarantees progress and
                    // gives an overlong word a line of its own. With 8-pixel characters and a
                    // limit of 60, "one two three" takes "one two" (56), refuses the next word
                    // (104) and breaks there.
                    if (lineEnd > lineStart &&
                        width(text.substr(lineStart, wordEnd - lineStart)) > wrapWidth) {
                        break;
                    }
                    lineEnd = wordEnd;
                    scan = wordEnd;
                }
                lines.push_back({lineStart, lineEnd});
                std::size_t next = lineEnd;
                while (next < paraEnd && text[next] == ' ') {
                    ++next;
                }
                // When nothing but spaces was left after the break, the paragraph ends here
                // without an extra blank line.
                if (next >= paraEnd) {
                    break;
                }
                lineStart = next;
            }
        }
        if (end >= text.size()) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// Returns the length in bytes of the longest prefix no wider than the limit. It stops at the first
// prefix that is too wide, so it relies on widths not shrinking as text is added. A negative limit
// gives 0.
std::size_t FitPrefix(std::string_view text, int limit, const std::function<int(std::string_view)>& width) {
    std::size_t best = 0;
    for (std::size_t i = 1; i <= text.size(); ++i) {
        // Cutting before a continuation byte would split a character, so such lengths are not
        // tried.
        if (i < text.size() && IsContinuation(text[i])) {
            continue;
        }
        if (width(text.substr(0, i)) > limit) {
            break;
        }
        best = i;
    }
    return best;
}

}  // namespace ui::gdi

void uiext::SetBoxFonts(bool on) {
    ui::gdi::boxFonts = on ? 1 : 0;
}

using namespace ui::gdi;

namespace {

// A negative count means the text runs to its terminating NUL; otherwise exactly that many bytes
// are taken. The view borrows the caller's buffer and must not outlive it.
std::string_view Span(LPCSTR text, int count) {
    if (!text) {
        return {};
    }
    return count < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(count));
}

LOGFONTA FontOf(const DrawScope& s) {
    const Font* f = s.font();
    return f ? f->log : LOGFONTA{};
}

// Expands tabs to stops `tabWidth` pixels apart while measuring or drawing.
struct Tabbed {
    // Borrowed, so the face has to outlive this object.
    const FontFace& face;
    int tabWidth = 0;  // 0: tabs are ordinary characters
    int Width(std::string_view s) const {
        if (tabWidth <= 0) {
            return face.Width(s);
        }
        int x = 0;
        std::size_t start = 0;
        while (true) {
            std::size_t tab = s.find('\t', start);
            x += face.Width(
                s.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
            if (tab == std::string_view::npos) {
                return x;
            }
            // Moves to the next stop strictly after x: with stops 64 apart, 24 goes to 64, and 64
            // goes to 128. Draw repeats this step exactly, so drawn pieces land where Width
            // counted them.
            x = (x / tabWidth + 1) * tabWidth;
            start = tab + 1;
        }
    }
    void Draw(Canvas& canvas, QPoint at, std::string_view s, std::uint32_t color) const {
        if (tabWidth <= 0) {
            face.Draw(canvas, at, s, color);
            return;
        }
        int x = 0;
        std::size_t start = 0;
        while (true) {
            std::size_t tab = s.find('\t', start);
            std::string_view part =
                s.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
            face.Draw(canvas, at + QPoint(x, 0), part, color);
            x += face.Width(part);
            if (tab == std::string_view::npos) {
                return;
            }
            x = (x / tabWidth + 1) * tabWidth;
            start = tab + 1;
        }
    }
};

// Removes prefix marks: "&x" underlines x, "&&" is one "&". Returns the byte offset of the underlined
// character in the result, or npos.
std::size_t StripPrefixes(std::string& text) {
    std::string out;
    std::size_t underline = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '&' at the very end has nothing to mark and is kept as it is. "a&b&&c" becomes "ab&c"
        // with offset 1.
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
            // The first mark sets the underline; later ones are removed without effect. The offset
            // is taken before the character is appended, so it counts bytes of the result, not of
            // the input.
            if (text[i] != '&' && underline == std::string::npos) {
                underline = out.size();
            }
        }
        out += text[i];
    }
    text = std::move(out);
    return underline;
}

// Shared by TextOutA and ExtTextOutA. Works out the top left corner from the alignment, paints the
// optional rectangle, then the text background, then the text; each step covers the previous one,
// so the order matters.
BOOL TextRun(HDC hdc, int x, int y, const RECT* opaqueRect, bool clipToRect, std::string_view text) {
    auto dc = FindDc(hdc);
    if (!dc) {
        return FALSE;
    }
    return Draw(hdc,
                "TextOut(" + std::to_string(x) + "," + std::to_string(y) + ",\"" + std::string(text) + "\")",
                [&](DrawScope& s) {
                    DcState& st = s.state();
                    const Font* selected = s.font();
                    auto face = FaceFor(selected ? &selected->log : nullptr);
                    FontMetrics m = face->Metrics();
                    int width = face->Width(text);
                    UINT align = st.textAlign;
                    // In this mode the x and y arguments are ignored and the run starts at the
                    // DC's current point.
                    if (align & TA_UPDATECP) {
                        x = st.current.x;
                        y = st.current.y;
                    }
                    int left = x;
                    // TA_CENTER contains the TA_RIGHT bit, and TA_BASELINE contains TA_BOTTOM. The
                    // wider mask must be compared in full and tested first, or centred text would
                    // be treated as right-aligned.
                    if ((align & TA_CENTER) == TA_CENTER) {
                        left = x - width / 2;
                    } else if (align & TA_RIGHT) {
                        left = x - width;
                    }
                    int top = y;
                    if ((align & TA_BASELINE) == TA_BASELINE) {
                        top = y - m.ascent;
                    } else if (align & TA_BOTTOM) {
                        top = y - m.height;
                    }
                    Canvas canvas = s.canvas();
                    if (opaqueRect) {
                        QRect r = s.ToDevice(*opaqueRect);
                        // The fill uses the scope's own clip; the clip is narrowed to the
                        // rectangle afterwards, for the text alone.
                        s.canvas().FillRect(r, s.Quantize(ToPixel(st.bkColor)));
                        if (clipToRect) {
                            canvas = Canvas(s.canvas().view(), s.canvas().clip() & r);
                        }
                    }
                    QPoint at = s.ToDevice(left, top);
                    // The background band is an upright rectangle, so it is painted only for text
                    // with no escapement.
                    if (st.bkMode == OPAQUE && FontOf(s).lfEscapement == 0) {
                        canvas.FillRect(QRect(at, QSize(width, m.height)), s.Quantize(ToPixel(st.bkColor)));
                    }
                    face->Draw(canvas, at, text, s.Quantize(ToPixel(st.textColor)));
                    // Left-aligned text leaves the point at its right edge, so the next run
                    // continues there: x 10 and width 48 give 58.
                    if (align & TA_UPDATECP) {
                        st.current.x = (align & TA_RIGHT) ? left : left + width;
                    }
                    return true;
                });
}

}  // namespace

extern "C" {

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int count) {
    if (!text && count != 0) {
        return FALSE;
    }
    return TextRun(hdc, x, y, nullptr, false, Span(text, count));
}

BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count, const INT*) {
    // Null text becomes an empty run, so a call with ETO_OPAQUE can be used just to fill the
    // rectangle.
    std::string_view s = text ? std::string_view(text, count) : std::string_view();
    const RECT* fill = (options & ETO_OPAQUE) ? rect : nullptr;
    if (rect && (options & ETO_CLIPPED) && !fill) {
        // Clip without filling: a transparent clip rectangle.
        auto dc = FindDc(hdc);
        if (!dc) {
            return FALSE;
        }
        // The saved state limits the narrowed clip to this one run.
        int saved = SaveDC(hdc);
        IntersectClipRect(hdc, rect->left, rect->top, rect->right, rect->bottom);
        BOOL ok = TextRun(hdc, x, y, nullptr, false, s);
        RestoreDC(hdc, saved);
        return ok;
    }
    return TextRun(hdc, x, y, fill, (options & ETO_CLIPPED) != 0, s);
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int count, LPSIZE size) {
    auto dc = FindDc(hdc);
    // Unlike TextOutA, a negative count is refused here, so the caller has to give the length.
    if (!dc || !size || count < 0 || (!text && count > 0)) {
        return FALSE;
    }
    std::lock_guard lock(dc->mutex);
    auto face = FaceFor(dc->state.font.as<Font>() ? &dc->state.font.as<Font>()->log : nullptr);
    size->cx = face->Width(std::string_view(text ? text : "", static_cast<std::size_t>(count)));
    size->cy = face->Metrics().height;
    return TRUE;
}

BOOL GetTextExtentExPointA(HDC hdc, LPCSTR text, int count, int maxExtent, INT* fit, INT* dx, LPSIZE size) {
    auto dc = FindDc(hdc);
    if (!dc || count < 0 || (!text && count > 0)) {
        return FALSE;
    }
    std::lock_guard lock(dc->mutex);
    auto face = FaceFor(dc->state.font.as<Font>() ? &dc->state.font.as<Font>()->log : nullptr);
    std::string_view s(text ? text : "", static_cast<std::size_t>(count));
    int fitted = 0;
    // Each prefix is measured from the start, so dx holds running totals, and the work grows with
    // the square of the count. There is no early exit because dx needs every entry. With 8-pixel
    // characters and maxExtent 20, "abc" gives 8, 16, 24 and a fit of 2.
    for (int i = 1; i <= count; ++i) {
        int w = face->Width(s.substr(0, static_cast<std::size_t>(i)));
        if (dx) {
            dx[i - 1] = w;
        }
        if (w <= maxExtent) {
            fitted = i;
        }
    }
    if (fit) {
        *fit = fitted;
    }
    // The size covers the whole string, not just the part that fits. Like fit and dx, it is
    // optional.
    if (size) {
        size->cx = face->Width(s);
        size->cy = face->Metrics().height;
    }
    return TRUE;
}

// Sizes come from the face, style fields from the selected font, and the rest are constants.
// Without a selected font the style fields fall back to a plain normal-weight font.
BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA metrics) {
    auto dc = FindDc(hdc);
    if (!dc || !metrics) {
        return FALSE;
    }
    std::lock_guard lock(dc->mutex);
    const Font* f = dc->state.font.as<Font>();
    auto face = FaceFor(f ? &f->log : nullptr);
    FontMetrics m = face->Metrics();
    *metrics = TEXTMETRICA{};
    metrics->tmHeight = m.height;
    metrics->tmAscent = m.ascent;
    metrics->tmDescent = m.descent;
    metrics->tmInternalLeading = m.internalLeading;
    metrics->tmExternalLeading = m.externalLeading;
    metrics->tmAveCharWidth = m.averageWidth;
    metrics->tmMaxCharWidth = m.maxWidth;
    metrics->tmWeight = f && f->log.lfWeight ? f->log.lfWeight : FW_NORMAL;
    metrics->tmDigitizedAspectX = metrics->tmDigitizedAspectY = 96;
    metrics->tmFirstChar = 0x20;
    metrics->tmLastChar = 0xFF;
    metrics->tmDefaultChar = '?';
    metrics->tmBreakChar = ' ';
    metrics->tmItalic = f ? f->log.lfItalic : 0;
    metrics->tmUnderlined = f ? f->log.lfUnderline : 0;
    metrics->tmStruckOut = f ? f->log.lfStrikeOut : 0;
    metrics->tmPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    metrics->tmCharSet = f ? f->log.lfCharSet : ANSI_CHARSET;
    return TRUE;
}

int GetTextFaceA(HDC hdc, int size, LPSTR out) {
    auto dc = FindDc(hdc);
    if (!dc) {
        return 0;
    }
    std::lock_guard lock(dc->mutex);
    const Font* f = dc->state.font.as<Font>();
    // This is the name the font was created with, not the family FamilyOf maps it to.
    std::string face = f ? f->log.lfFaceName : "";
    // A null buffer asks for the space needed, including the NUL, while a copy returns the length
    // without it: "Arial" gives 6, then 5. A buffer of 4 receives "Ari" and returns 3.
    if (!out) {
        return static_cast<int>(face.size()) + 1;
    }
    if (size <= 0) {
        return 0;
    }
    std::size_t n = std::min(face.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(out, face.data(), n);
    out[n] = '\0';
    return static_cast<int>(n);
}

// Lays the text out completely before anything is painted: prefixes, line breaks, ellipses, then
// the vertical position. DT_CALCRECT and drawing therefore work from the same lines. Failure
// returns 0.
int DrawTextA(HDC hdc, LPCSTR text, int count, LPRECT rect, UINT format) {
    auto dc = FindDc(hdc);
    if (!dc || !rect || (!text && count != 0)) {
        return 0;
    }
    // A private copy, because StripPrefixes edits the text in place and the caller's buffer must
    // stay as it is.
    std::string s(Span(text, count));
    std::size_t underline = std::string::npos;
    if (!(format & DT_NOPREFIX)) {
        underline = StripPrefixes(s);
        if (format & DT_HIDEPREFIX) {
            underline = std::string::npos;
        }
    }
    LOGFONTA lf{};
    {
        // The font is copied under a short lock, which is released before the layout and the later
        // call to Draw.
        std::lock_guard lock(dc->mutex);
        if (const Font* f = dc->state.font.as<Font>()) {
            lf = f->log;
        }
    }
    auto face = FaceFor(&lf);
    FontMetrics m = face->Metrics();
    int tabWidth = 0;
    if (format & DT_EXPANDTABS) {
        // With DT_TABSTOP, bits 8 to 15 of the format hold the tab length in average characters; 4
        // at an average width of 8 gives stops 32 pixels apart. The lower bounds of 1 keep
        // tabWidth positive, since 0 would make Tabbed treat tabs as ordinary characters.
        int stops = (format & DT_TABSTOP) ? static_cast<int>((format >> 8) & 0xFF) : 8;
        tabWidth = std::max(1, stops) * std::max(1, m.averageWidth);
    }
    Tabbed measure{*face, tabWidth};
    auto width = [&](std::string_view part) { return measure.Width(part); };
    bool single = (format & DT_SINGLELINE) != 0;
    int boxWidth = rect->right - rect->left;
    auto lines = BreakLines(s, single, (format & DT_WORDBREAK) && !single ? boxWidth : -1, width);
    int lineHeight = m.height + ((format & DT_EXTERNALLEADING) ? m.externalLeading : 0);
    struct Shown {
        std::string text;
        std::size_t underline = std::string::npos;
        int width = 0;
    };
    std::vector<Shown> shown;
    int widest = 0;
    for (const auto& line : lines) {
        Shown one;
        one.text = s.substr(line.begin, line.end - line.begin);
        if (single) {
            // BreakLines leaves line ends inside a single line, so they are taken out here before
            // measuring.
            std::erase_if(one.text, [](char c) { return c == '\r' || c == '\n'; });
        }
        // Turns an offset into the whole text into one within this line. A mark on another line
        // leaves this one without an underline.
        if (underline != std::string::npos && underline >= line.begin && underline < line.end) {
            one.underline = underline - line.begin;
        }
        one.width = width(one.text);
        if ((format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) && one.width > boxWidth) {
            // Room for the dots is set aside first. With 8-pixel characters and a box of 60, a
            // 10-letter line (80) gets a limit of 60 - 24 = 36, keeps 4 letters and ends up 56
            // wide.
            std::size_t keep = FitPrefix(one.text, boxWidth - width("..."), width);
            one.text = one.text.substr(0, keep) + "...";
            // The underlined character was cut away, and its offset would now point at the dots or
            // past them.
            if (one.underline != std::string::npos && one.underline >= keep) {
                one.underline = std::string::npos;
            }
            one.width = width(one.text);
        }
        widest = std::max(widest, one.width);
        shown.push_back(std::move(one));
    }
    int total = static_cast<int>(shown.size()) * lineHeight;
    int top = rect->top;
    // Vertical alignment applies to single-line text only. A 16-pixel line in a 40-pixel box
    // starts 12 below the top.
    if (single && (format & DT_VCENTER)) {
        top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    } else if (single && (format & DT_BOTTOM)) {
        top = rect->bottom - lineHeight;
    }
    // Measuring returns before Draw, so nothing is painted. Left and top of the rectangle stay put
    // while right and bottom are adjusted.
    if (format & DT_CALCRECT) {
        // Word-wrapped text keeps the width unless a word is wider.
        if (!(format & DT_WORDBREAK) || single || widest > boxWidth) {
            rect->right = rect->left + widest;
        }
        rect->bottom = rect->top + total;
        return total;
    }
    Draw(hdc, "DrawText(\"" + s + "\")", [&](DrawScope& sc) {
        DcState& st = sc.state();
        Canvas canvas = sc.canvas();
        if (!(format & DT_NOCLIP)) {
            // Intersecting with the existing clip means the rectangle can narrow the drawing area
            // but not widen it.
            canvas = Canvas(sc.canvas().view(), sc.canvas().clip() & sc.ToDevice(*rect));
        }
        std::uint32_t color = sc.Quantize(ToPixel(st.textColor));
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const Shown& one = shown[i];
            int x = rect->left;
            if (format & DT_CENTER) {
                x = rect->left + (boxWidth - one.width) / 2;
            } else if (format & DT_RIGHT) {
                x = rect->right - one.width;
            }
            QPoint at = sc.ToDevice(x, top + static_cast<int>(i) * lineHeight);
            if (st.bkMode == OPAQUE) {
                // The band is as wide as the text, not the box, but as tall as the line step, so
                // external leading leaves no gaps between lines.
                canvas.FillRect(QRect(at, QSize(one.width, lineHeight)), sc.Quantize(ToPixel(st.bkColor)));
            }
            measure.Draw(canvas, at, one.text, color);
            if (one.underline != std::string::npos) {
                std::size_t next = one.underline + 1;
                // Extends over the remaining bytes of a multi-byte character so that all of it is
                // measured and underlined.
                while (next < one.text.size() &&
                       (static_cast<unsigned char>(one.text[next]) & 0xC0) == 0x80) {
                    ++next;
                }
                // Measured with tabs expanded, as the text itself was drawn. In "Save As" with the
                // A marked (offset 5) and 8-pixel characters, the line starts 40 pixels in and is
                // 8 wide.
                int ux = measure.Width(std::string_view(one.text).substr(0, one.underline));
                int uw =
                    measure.Width(std::string_view(one.text).substr(one.underline, next - one.underline));
                canvas.FillRect(QRect(at.x() + ux, at.y() + m.ascent + 1, uw, 1), color);
            }
        }
        return true;
    });
    // The height counts from the top of the rectangle to the bottom of the text, so it includes
    // the alignment offset: 12 + 16 = 28 for the centred line above.
    return top - rect->top + total;
}

}  // extern "C"
