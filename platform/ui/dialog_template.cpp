/*
 * Builds a dialog template as a growing list of 16-bit words and converts its texts between UTF-8
 * and UTF-16. The constructor writes the header, Font may extend it, and each Add appends one
 * control, so the calls must follow the order the parts have in memory. Get then fills in the item
 * count and copies the words into 32-bit storage, which gives the result its alignment. Controls
 * added after a Get appear only in the next one.
 */
#include "platform/ui/dialog_template.h"

#include <cstring>

namespace uiext {

std::vector<WORD> ToTemplateText(const std::string& text) {
    std::vector<WORD> out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else {
            cp = c & 0x07;
            extra = 3;
        }
        // A sequence cut short by the end of the text stops the conversion; the characters decoded
        // before it are kept.
        if (i + static_cast<std::size_t>(extra) >= text.size() + (extra ? 0 : 1)) {
            break;
        }
        for (int k = 1; k <= extra; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
        }
        i += static_cast<std::size_t>(extra) + 1;
        // Code points beyond 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
        // which gives 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<WORD>(0xD800 | (cp >> 10)));
            out.push_back(static_cast<WORD>(0xDC00 | (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<WORD>(cp));
        }
    }
    return out;
}

std::string FromTemplateText(const WORD* text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t cp = text[i];
        // A high surrogate is joined with the low one after it, and the extra increment steps over
        // that second half.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

namespace {

// The low word goes first, so that the two words read back as one little-endian DWORD.
void PutDword(std::vector<WORD>& w, DWORD v) {
    w.push_back(static_cast<WORD>(v & 0xFFFF));
    w.push_back(static_cast<WORD>(v >> 16));
}

void PutText(std::vector<WORD>& w, const std::string& text) {
    auto t = ToTemplateText(text);
    w.insert(w.end(), t.begin(), t.end());
    w.push_back(0);
}

}  // namespace

// The first nine words have fixed places: style in 0 and 1, extended style in 2 and 3, the item
// count in 4, then x, y, cx and cy. Font and Get write to words 0 and 4 by index.
DialogTemplateBuilder::DialogTemplateBuilder(DWORD style, short x, short y, short cx, short cy,
                                             const std::string& caption, DWORD exStyle) {
    PutDword(words_, style);
    PutDword(words_, exStyle);
    words_.push_back(0);  // item count, set by Get
    for (short v : {x, y, cx, cy}) {
        words_.push_back(static_cast<WORD>(v));
    }
    words_.push_back(0);  // no menu
    words_.push_back(0);  // the dialog class
    PutText(words_, caption);
}

DialogTemplateBuilder& DialogTemplateBuilder::Font(WORD pointSize, const std::string& face) {
    // The font block has to follow the caption directly, so a call after the first control, or a
    // second call, changes nothing. DS_SETFONT is in the low half of the style, which is word 0.
    if (count_ == 0 && !(words_[0] & DS_SETFONT)) {
        words_[0] = static_cast<WORD>(words_[0] | DS_SETFONT);
        words_.push_back(pointSize);
        PutText(words_, face);
    }
    return *this;
}

DialogTemplateBuilder& DialogTemplateBuilder::Add(ControlClass cls, const std::string& text, WORD id,
                                                  DWORD style, short x, short y, short cx, short cy,
                                                  DWORD exStyle) {
    // Items start on a DWORD boundary: after 17 words one zero word is added and the item begins
    // at word 18.
    if (words_.size() % 2) {
        words_.push_back(0);
    }
    PutDword(words_, style);
    PutDword(words_, exStyle);
    for (short v : {x, y, cx, cy}) {
        words_.push_back(static_cast<WORD>(v));
    }
    words_.push_back(id);
    // 0xFFFF marks the next word as a class ordinal, where a name would start with its first
    // character.
    words_.push_back(0xFFFF);
    words_.push_back(static_cast<WORD>(cls));
    PutText(words_, text);
    words_.push_back(0);  // no creation data
    ++count_;
    return *this;
}

DialogTemplateBuilder& DialogTemplateBuilder::Add(const std::string& className, const std::string& text,
                                                  WORD id, DWORD style, short x, short y, short cx, short cy,
                                                  DWORD exStyle) {
    if (words_.size() % 2) {
        words_.push_back(0);
    }
    PutDword(words_, style);
    PutDword(words_, exStyle);
    for (short v : {x, y, cx, cy}) {
        words_.push_back(static_cast<WORD>(v));
    }
    words_.push_back(id);
    PutText(words_, className);
    PutText(words_, text);
    words_.push_back(0);
    ++count_;
    return *this;
}

const DLGTEMPLATE* DialogTemplateBuilder::Get() {
    words_[4] = count_;
    // Rounded up to whole DWORDs: 27 words take 14, the last half staying zero. A pointer from an
    // earlier Get must not be used after this.
    bytes_.assign((words_.size() + 1) / 2, 0);
    std::memcpy(bytes_.data(), words_.data(), words_.size() * sizeof(WORD));
    return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data());
}

}  // namespace uiext
