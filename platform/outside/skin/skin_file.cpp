// The skin file reader: a line at a time, every token checked before it is used.

#include "platform/outside/skin/skin_file.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace skin {
namespace {

// Turns skin text into a SkinFile or the first error with its line. ParseSkinFile cuts the text
// into lines, checks their bytes and has Tokenize split them; Reader then takes the tokens as one
// statement and adds to the result. Statements depend on what came before: the header must be
// first, images and fonts must precede the objects that name them, and objects go into the form
// opened last. Checks anywhere below report through Fail, whose exception ParseSkinFile catches,
// so a half-built result never gets out.
struct Token {
    std::string word;                  // the bare word, the quoted text, or the key of key=value
    std::optional<std::string> value;  // of key=value
    // True only when the token itself starts with a quote. In text="a b" the value was quoted, but
    // this stays false.
    bool quoted = false;
};

// Thrown inside the reader only; ParseSkinFile turns it into the result.
struct Failure {
    std::string reason;
};

// Never returns, so code after a failed check may rely on the condition having held.
[[noreturn]] void Fail(std::string reason) {
    throw Failure{std::move(reason)};
}

// Checks the text sequence by sequence: the lead byte gives the number of following bytes and the
// first bits of the code. C3 A9 has one following byte: 0x03 shifted by 6, with 0x29 added, is
// 0xE9, which is valid. Empty text is valid.
bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The lead byte and its followers must all be present. E2 82 at the end leaves 2 bytes
        // where 3 are needed, so 2 <= 2 refuses it before anything past the end is read.
        if (text.size() - i <= extra) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Smallest code that needs 1, 2 or 3 following bytes. A smaller one is an overlong
        // spelling: C0 80 decodes to 0, below 0x80, and is refused. So are surrogates and codes
        // above 0x10FFFF.
        static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// Expects i on the opening quote and leaves it just past the closing one.
std::string ReadQuoted(std::string_view line, std::size_t& i) {
    std::string text;
    ++i;  // the opening quote
    while (i < line.size() && line[i] != '"') {
        // A backslash escapes only a quote or another backslash; before other characters it stays
        // as text. So "img\ok.bmp" needs no doubling, while a backslash right before the closing
        // quote must be doubled.
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
            ++i;
        }
        text += line[i++];
    }
    if (i >= line.size()) {
        Fail("unterminated quoted text");
    }
    ++i;  // the closing quote
    return text;
}

std::vector<Token> Tokenize(std::string_view line) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (true) {
        while (i < line.size() && blank(line[i])) {
            ++i;
        }
        // A # starts a comment only where a token could start. In back=#102030 it is part of the
        // value and is kept.
        if (i >= line.size() || line[i] == '#') {
            return tokens;
        }
        Token token;
        if (line[i] == '"') {
            token.word = ReadQuoted(line, i);
            token.quoted = true;
        } else {
            const std::size_t start = i;
            // A bare word ends at a blank, an equals sign or a quote. The value after the sign
            // ends only at a blank or a quote, so a=b=c has the key a and the value b=c.
            while (i < line.size() && !blank(line[i]) && line[i] != '=' && line[i] != '"') {
                ++i;
            }
            token.word = std::string(line.substr(start, i - start));
            if (i < line.size() && line[i] == '=') {
                ++i;
                if (i < line.size() && line[i] == '"') {
                    // A quoted value may hold blanks and # signs. A key with nothing after the
                    // sign gets an empty value, which differs from having no value.
                    token.value = ReadQuoted(line, i);
                } else {
                    const std::size_t valueStart = i;
                    while (i < line.size() && !blank(line[i]) && line[i] != '"') {
                        ++i;
                    }
                    token.value = std::string(line.substr(valueStart, i - valueStart));
                }
            }
            // Catches a quote glued to a bare word or to a finished value, as in ab"c", which
            // would otherwise pass as two tokens.
            if (i < line.size() && line[i] == '"') {
                Fail("stray quote after '" + token.word + "'");
            }
        }
        tokens.push_back(std::move(token));
    }
}

int Number(std::string_view text, std::string_view what, int lowest, int highest) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: 12px stops before the end and is refused, as are empty
    // text and numbers too large for an int. A value such as -1 parses and then fails the range
    // check where the lowest is 0 or more.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        Fail("bad number '" + std::string(text) + "' for " + std::string(what));
    }
    if (value < lowest || value > highest) {
        Fail(std::string(what) + " " + std::string(text) + " out of range " + std::to_string(lowest) + ".." +
             std::to_string(highest));
    }
    return value;
}

// A length is a bare token: 50% becomes {50, true}, a share limited to 0..100, and 120 becomes
// {120, false}, a coordinate up to kMaxCoordinate.
Length ReadLength(const Token& token, std::string_view what) {
    if (token.quoted || token.value) {
        Fail("bad number '" + token.word + "' for " + std::string(what));
    }
    std::string_view text = token.word;
    if (!text.empty() && text.back() == '%') {
        return {Number(text.substr(0, text.size() - 1), what, 0, 100), true};
    }
    return {Number(text, what, 0, kMaxCoordinate), false};
}

Rgb ReadColour(std::string_view text, std::string_view what) {
    // Exactly # and six hex digits, so the conversion below cannot fail: #102030 gives 0x102030,
    // with red in the highest of the three bytes.
    const bool hex = text.size() == 7 && text[0] == '#' &&
                     std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(c) != 0; });
    if (!hex) {
        Fail("bad colour '" + std::string(text) + "' for " + std::string(what) + " (#RRGGBB)");
    }
    Rgb value = 0;
    std::from_chars(text.data() + 1, text.data() + 7, value, 16);
    return value;
}

// Names are bare tokens of letters, digits, underscores and hyphens, 1 to kMaxNameBytes long.
void CheckName(const Token& token, std::string_view what) {
    const std::string& name = token.word;
    const bool good = !token.quoted && !token.value && !name.empty() && name.size() <= kMaxNameBytes &&
                      std::all_of(name.begin(), name.end(), [](char c) {
                          return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
                      });
    if (!good) {
        Fail("bad " + std::string(what) + " name '" + name + "'");
    }
}

const char* KindName(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::kButton:
            return "button";
        case ObjectKind::kSlider:
            return "slider";
        case ObjectKind::kText:
            return "text";
    }
    return "object";
}

// Holds the skin as it grows and the names seen so far. Feed it statements in file order, then
// call Finish, then Take, which moves the result out and leaves nothing to read a second time.
// After a Fail the reader must be dropped, since a name may be recorded without its entry.
class Reader {
  public:
    SkinFile Take() { return std::move(skin_); }

    // Needs at least one token; ParseSkinFile skips blank and comment lines. Until the header has
    // been seen, nothing but "skin 1" is accepted.
    void Statement(const std::vector<Token>& tokens, int line) {
        const Token& head = tokens.front();
        if (head.quoted || head.value) {
            Fail("expected a keyword");
        }
        const std::string& keyword = head.word;
        if (!headerSeen_) {
            if (keyword != "skin") {
                Fail("the file must begin with 'skin 1'");
            }
            Arity(tokens, 2, 2);
            if (tokens[1].word != "1" || tokens[1].quoted || tokens[1].value) {
                Fail("unsupported skin version '" + tokens[1].word + "'");
            }
            headerSeen_ = true;
            return;
        }
        if (keyword == "image") {
            Image(tokens, line);
        } else if (keyword == "font") {
            Font(tokens);
        } else if (keyword == "form") {
            Form(tokens, line);
        } else if (keyword == "end") {
            Arity(tokens, 1, 1);
            if (!inForm_) {
                Fail("'end' outside a form");
            }
            // Objects are refused from here until the next form statement.
            inForm_ = false;
        } else if (keyword == "button") {
            Object(tokens, ObjectKind::kButton, line);
        } else if (keyword == "slider") {
            Object(tokens, ObjectKind::kSlider, line);
        } else if (keyword == "text") {
            Object(tokens, ObjectKind::kText, line);
        } else if (keyword == "skin") {
            Fail("'skin' given twice");
        } else {
            Fail("unknown keyword '" + keyword + "'");
        }
    }

    void Finish() const {
        // Catches files that are empty or hold only comments, for which Statement never ran.
        if (!headerSeen_) {
            Fail("the file must begin with 'skin 1'");
        }
    }

  private:
    // Both limits count the keyword itself: 3, 3 for an image means the keyword and two values.
    // With too many tokens, tokens[most] is the first surplus one and is named in the message.
    static void Arity(const std::vector<Token>& tokens, std::size_t least, std::size_t most) {
        if (tokens.size() < least) {
            Fail("'" + tokens.front().word + "' needs " + std::to_string(least - 1) + " values");
        }
        if (tokens.size() > most) {
            Fail("unexpected '" + tokens[most].word + "' after '" + tokens.front().word + "'");
        }
    }

    static const std::string& Quoted(const Token& token, std::string_view what) {
        if (!token.quoted) {
            Fail(std::string(what) + " must be quoted");
        }
        return token.word;
    }

    void Image(const std::vector<Token>& tokens, int line) {
        Arity(tokens, 3, 3);
        CheckName(tokens[1], "image");
        // Maps the name to the index its entry will get when pushed below. LoadSkinFile decodes in
        // the same order, so this index also finds the bitmap. Lookup returns it for image=
        // attributes.
        if (!imageNames_.emplace(tokens[1].word, skin_.images.size()).second) {
            Fail("duplicate image '" + tokens[1].word + "'");
        }
        if (skin_.images.size() >= kMaxImages) {
            Fail("more than " + std::to_string(kMaxImages) + " images");
        }
        const std::string& file = Quoted(tokens[2], "the image file");
        if (file.empty()) {
            Fail("empty image file name");
        }
        // The line is kept because the image file is opened only after parsing, and its errors are
        // reported at this statement.
        skin_.images.push_back({tokens[1].word, file, line});
    }

    void Font(const std::vector<Token>& tokens) {
        Arity(tokens, 4, 5);
        CheckName(tokens[1], "font");
        if (!fontNames_.emplace(tokens[1].word, skin_.fonts.size()).second) {
            Fail("duplicate font '" + tokens[1].word + "'");
        }
        if (skin_.fonts.size() >= kMaxFonts) {
            Fail("more than " + std::to_string(kMaxFonts) + " fonts");
        }
        // Order of values: name, quoted face, height, and optionally the word bold.
        FontSpec font{tokens[1].word, Quoted(tokens[2], "the font face"),
                      Number(tokens[3].word, "font height", 1, kMaxFontHeight), false};
        if (tokens.size() == 5) {
            if (tokens[4].word != "bold" || tokens[4].quoted || tokens[4].value) {
                Fail("unexpected '" + tokens[4].word + "' after the font height");
            }
            font.bold = true;
        }
        skin_.fonts.push_back(std::move(font));
    }

    void Form(const std::vector<Token>& tokens, int line) {
        Arity(tokens, 4, 7);
        CheckName(tokens[1], "form");
        if (!formNames_.insert(tokens[1].word).second) {
            Fail("duplicate form '" + tokens[1].word + "'");
        }
        if (skin_.forms.size() >= kMaxForms) {
            Fail("more than " + std::to_string(kMaxForms) + " forms");
        }
        FormSpec form;
        form.name = tokens[1].word;
        // Form sizes are plain pixel numbers from 1 up; percentages are for objects only.
        form.width = Number(tokens[2].word, "form width", 1, kMaxCoordinate);
        form.height = Number(tokens[3].word, "form height", 1, kMaxCoordinate);
        form.line = line;
        bool fitSeen = false, backSeen = false;
        for (std::size_t i = 4; i < tokens.size(); ++i) {
            const Token& t = tokens[i];
            const std::string value = t.value.value_or("");
            // Bare words and quoted tokens both lack a value and stop here, so the branches after
            // this one always have one to work with.
            if (!t.value) {
                Fail("unexpected '" + t.word + "' in a form");
            } else if (t.word == "fit" && value == "fixed") {
                form.fit = Fit::kFixed;
                fitSeen = true;
            } else if (t.word == "fit" && value == "stretch") {
                form.fit = Fit::kStretch;
                fitSeen = true;
            } else if (t.word == "fit") {
                Fail("bad fit '" + value + "' (fixed or stretch)");
            } else if (t.word == "back") {
                form.back = ReadColour(value, "back");
                backSeen = true;
            } else if (t.word == "shape") {
                if (value.rfind("key:", 0) != 0) {
                    Fail("bad shape '" + value + "' (key:#RRGGBB)");
                }
                // Drops the four characters "key:", so key:#FF00FF leaves #FF00FF for ReadColour.
                form.shapeKey = ReadColour(std::string_view(value).substr(4), "shape");
            } else {
                Fail("unknown form attribute '" + t.word + "'");
            }
        }
        // Both fit= and back= are required, in either order, while shape= may be left out. If both
        // are missing, the message names fit= first.
        if (!fitSeen || !backSeen) {
            Fail(std::string("form needs ") + (fitSeen ? "back=" : "fit="));
        }
        skin_.forms.push_back(std::move(form));
        // Object names need to be unique only within a form, so the set starts afresh for each new
        // one.
        objectNames_.clear();
        inForm_ = true;
    }

    void Object(const std::vector<Token>& tokens, ObjectKind kind, int line) {
        if (!inForm_) {
            Fail(std::string(KindName(kind)) + " outside a form");
        }
        FormSpec& form = skin_.forms.back();
        // Only the minimum is fixed: keyword, name and four lengths. What follows is a list of
        // attributes in free order.
        Arity(tokens, 6, tokens.size());
        CheckName(tokens[1], KindName(kind));
        if (!objectNames_.insert(tokens[1].word).second) {
            Fail("duplicate object '" + tokens[1].word + "' in form '" + form.name + "'");
        }
        if (form.objects.size() >= kMaxObjectsPerForm) {
            Fail("more than " + std::to_string(kMaxObjectsPerForm) + " objects in form '" + form.name + "'");
        }
        if (objectCount_ >= kMaxObjects) {
            Fail("more than " + std::to_string(kMaxObjects) + " objects");
        }
        ObjectSpec object;
        object.kind = kind;
        object.name = tokens[1].word;
        object.line = line;
        object.x = ReadLength(tokens[2], "x");
        object.y = ReadLength(tokens[3], "y");
        object.width = ReadLength(tokens[4], "width");
        object.height = ReadLength(tokens[5], "height");
        // Percentages are resolved against the size the form declares. An object that ends exactly
        // on the form's right or bottom edge still fits.
        const int right = object.x.Resolve(form.width) + object.width.Resolve(form.width);
        const int bottom = object.y.Resolve(form.height) + object.height.Resolve(form.height);
        if (right > form.width || bottom > form.height) {
            Fail("'" + object.name + "' lies outside its form (" + std::to_string(form.width) + " x " +
                 std::to_string(form.height) + ")");
        }
        for (std::size_t i = 6; i < tokens.size(); ++i) {
            Attribute(object, tokens[i]);
        }
        // Attribute accepts a range from 1 up, so 0 here can only mean that no range= was given.
        if (kind == ObjectKind::kSlider && object.range == 0) {
            Fail("slider needs range=");
        }
        form.objects.push_back(std::move(object));
        // Counts objects over all forms for the kMaxObjects limit, and unlike objectNames_ is not
        // reset when a form begins.
        ++objectCount_;
    }

    // Applies one attribute to the object. Giving the same one twice is no error and the later
    // wins: align=left align=right ends up right.
    void Attribute(ObjectSpec& object, const Token& t) {
        const bool button = object.kind == ObjectKind::kButton;
        const bool slider = object.kind == ObjectKind::kSlider;
        // Refuses an attribute that the object's kind cannot use: disabled is for buttons, range
        // for sliders, and font, align and text for anything but sliders. The others suit all
        // three kinds.
        const auto applies = [&](bool yes) {
            if (!yes) {
                Fail("'" + t.word + "' does not apply to a " + KindName(object.kind));
            }
        };
        if (t.quoted) {
            Fail("unexpected quoted text");
        }
        if (!t.value) {
            if (t.word == "hidden") {
                object.hidden = true;
            } else if (t.word == "disabled") {
                applies(button);
                object.disabled = true;
            } else {
                Fail("unknown attribute '" + t.word + "'");
            }
            return;
        }
        const std::string& value = *t.value;
        if (t.word == "image") {
            object.image = Lookup(imageNames_, value, "image");
        } else if (t.word == "font") {
            applies(!slider);
            object.font = Lookup(fontNames_, value, "font");
        } else if (t.word == "colour") {
            object.colour = ReadColour(value, "colour");
        } else if (t.word == "back") {
            object.back = ReadColour(value, "back");
        } else if (t.word == "align") {
            applies(!slider);
            if (value == "left") {
                object.align = Align::kLeft;
            } else if (value == "centre") {
                object.align = Align::kCentre;
            } else if (value == "right") {
                object.align = Align::kRight;
            } else {
                Fail("bad align '" + value + "' (left, centre or right)");
            }
        } else if (t.word == "text") {
            applies(!slider);
            object.text = value;
        } else if (t.word == "range") {
            applies(slider);
            object.range = Number(value, "range", 1, kMaxSliderRange);
        } else {
            Fail("unknown attribute '" + t.word + "'");
        }
    }

    // Finds only names declared on earlier lines, so an image or font used before its statement is
    // unknown.
    static std::size_t Lookup(const std::map<std::string, std::size_t>& names, const std::string& name,
                              std::string_view what) {
        auto it = names.find(name);
        if (it == names.end()) {
            Fail("unknown " + std::string(what) + " '" + name + "'");
        }
        return it->second;
    }

    SkinFile skin_;
    bool headerSeen_ = false;
    bool inForm_ = false;
    std::size_t objectCount_ = 0;
    std::map<std::string, std::size_t> imageNames_;
    std::map<std::string, std::size_t> fontNames_;
    std::set<std::string> formNames_;
    std::set<std::string> objectNames_;
};

}  // namespace

std::variant<SkinFile, ParseError> ParseSkinFile(std::string_view text) {
    // Skips a UTF-8 byte order mark, which would otherwise stick to the first keyword.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    Reader reader;
    int line = 0;
    try {
        while (!text.empty()) {
            ++line;
            const std::size_t end = text.find('\n');
            std::string_view current = text.substr(0, end);
            // The last line may lack a newline; then the rest of the text is used up. The view
            // shrinks on every pass, so the loop ends.
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            // Measured before the carriage return is cut, so in files with CRLF endings that byte
            // counts towards the limit.
            if (current.size() > kMaxLineBytes) {
                Fail("line longer than " + std::to_string(kMaxLineBytes) + " bytes");
            }
            if (!current.empty() && current.back() == '\r') {
                current.remove_suffix(1);
            }
            if (!IsValidUtf8(current)) {
                Fail("not UTF-8 text");
            }
            // Tabs are the only control characters let through; a carriage return in mid-line is
            // refused. The cast matters where char is signed: bytes from 0x80 up would look
            // negative and fail the test.
            if (std::any_of(current.begin(), current.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; })) {
                Fail("control character in the line");
            }
            const std::vector<Token> tokens = Tokenize(current);
            if (!tokens.empty()) {
                reader.Statement(tokens, line);
            }
        }
        reader.Finish();
    } catch (const Failure& failure) {
        return ParseError{std::max(line, 1), failure.reason};
    }
    return reader.Take();
}

// Gives the form used in logs, for example "main.txt:3: 'end' outside a form".
std::string DescribeError(std::string_view file, const ParseError& error) {
    return std::string(file) + ":" + std::to_string(error.line) + ": " + error.reason;
}

}  // namespace skin
