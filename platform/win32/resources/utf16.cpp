/*
 * Decodes UTF-16 one code point at a time and re-encodes it as UTF-8 or as wide characters. Both
 * conversions step through the text with the same decoder, so they treat surrogates alike.
 */
#include "platform/win32/resources/utf16.h"

namespace win32::detail {
namespace {

// The code point at `pos`, moving `pos` past it.
char32_t Next(std::u16string_view text, std::size_t* pos) {
    // A pair is joined only if its second half is there: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. An unpaired half uses up one unit, so the unit after it is still decoded by
    // itself.
    char16_t unit = text[(*pos)++];
    if (unit >= 0xD800 && unit < 0xDC00 && *pos < text.size() && text[*pos] >= 0xDC00 &&
        text[*pos] < 0xE000) {
        char16_t low = text[(*pos)++];
        return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
    }
    if (unit >= 0xD800 && unit < 0xE000) {
        return 0xFFFD;
    }
    return unit;
}

// The ranges pick one to four bytes; U+00E9 becomes C3 A9.
void AppendUtf8(std::string* out, char32_t c) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string Utf8FromUtf16(std::u16string_view text, std::size_t limit) {
    std::string out;
    std::string one;
    for (std::size_t pos = 0; pos < text.size();) {
        one.clear();
        AppendUtf8(&one, Next(text, &pos));
        // out never grows past limit, so the subtraction cannot wrap, even for the default npos.
        if (one.size() > limit - out.size()) {
            break;
        }
        out += one;
    }
    return out;
}

std::wstring WideFromUtf16(std::u16string_view text) {
    std::wstring out;
    for (std::size_t pos = 0; pos < text.size();) {
        // A surrogate pair becomes one element, so the result can be shorter than the input.
        out.push_back(static_cast<wchar_t>(Next(text, &pos)));
    }
    return out;
}

}  // namespace win32::detail
