/*
 * Turns two inputs into plain structures: the text manifest that says what a module must contain,
 * and the binary dialog template found in the module. ReadManifest splits lines into words and
 * ReadEntry gives them meaning by kind, throwing with path and line on anything it does not know.
 * ReadDialogTemplate walks the bytes through a Reader and returns nothing when they are not a
 * whole extended template. ControlKind then translates a template's control into the short words a
 * manifest uses, so that the two sides can be compared.
 */
#include "platform/outside/langres/testing/resource_manifest.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace langres::testing {
namespace {

// The whole word has to be a number in the range of int: "12x", an empty word and an overflowing
// value all throw. A leading minus is accepted, a plus is not.
int Number(const std::string& word, const std::string& where) {
    int value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc{} || end != word.data() + word.size()) {
        throw std::runtime_error(where + ": '" + word + "' is not a number");
    }
    return value;
}

// Empty text gives no parts, and a separator at the very end adds no empty part: "d,s," gives "d"
// and "s".
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);) {
        parts.push_back(part);
    }
    return parts;
}

const std::map<std::string, ResourceKind>& Kinds() {
    static const std::map<std::string, ResourceKind> kinds{{"string", ResourceKind::String},
                                                           {"dialog", ResourceKind::Dialog},
                                                           {"entries", ResourceKind::Entries},
                                                           {"menu", ResourceKind::Menu},
                                                           {"accelerators", ResourceKind::Accelerators},
                                                           {"icon", ResourceKind::Icon},
                                                           {"cursor", ResourceKind::Cursor},
                                                           {"bitmap", ResourceKind::Bitmap},
                                                           {"version", ResourceKind::Version}};
    return kinds;
}

ManifestEntry ReadEntry(const std::vector<std::string>& words, const std::string& where) {
    ManifestEntry e;
    // There must be at least one word; ReadManifest skips blank lines before calling.
    const auto kind = Kinds().find(words[0]);
    if (kind == Kinds().end()) {
        throw std::runtime_error(where + ": unknown kind '" + words[0] + "'");
    }
    e.kind = kind->second;
    if (e.kind == ResourceKind::Version) {
        return e;
    }
    if (words.size() < 2) {
        throw std::runtime_error(where + ": " + words[0] + " takes a number");
    }
    // The first character decides between number and name, so "12abc" throws instead of becoming a
    // name.
    if (std::isdigit(static_cast<unsigned char>(words[1][0]))) {
        e.id = Number(words[1], where);
    } else {
        e.name = words[1];
    }
    for (std::size_t i = 2; i < words.size(); ++i) {
        const std::string& w = words[i];
        // "format" and "numbers" consume the word after them. As the last word of a line they
        // match no branch and end in the exception below. "none" sets an empty list, which differs
        // from no list at all.
        if (e.kind == ResourceKind::String && w == "format" && i + 1 < words.size()) {
            const std::string list = words[++i];
            e.format = list == "none" ? std::vector<std::string>{} : Split(list, ',');
        } else if (e.kind == ResourceKind::String && w == "numbers" && i + 1 < words.size()) {
            e.numbers = Number(words[++i], where);
        } else if (e.kind == ResourceKind::Dialog && w.find(':') != std::string::npos) {
            // Split at the first colon only, so the kind may contain more of them. "1001:combo"
            // gives control 1001 and kind "combo".
            e.controls.push_back({Number(w.substr(0, w.find(':')), where), w.substr(w.find(':') + 1)});
        } else if (e.kind == ResourceKind::Entries && w.find(':') != std::string::npos) {
            e.entryCounts.emplace_back(Number(w.substr(0, w.find(':')), where),
                                       Number(w.substr(w.find(':') + 1), where));
        } else if (e.kind == ResourceKind::Menu) {
            e.commands.push_back(Number(w, where));
        } else if (e.kind == ResourceKind::Accelerators && w.find('-') != std::string::npos) {
            e.ranges.emplace_back(Number(w.substr(0, w.find('-')), where),
                                  Number(w.substr(w.find('-') + 1), where));
        } else if (e.kind == ResourceKind::Bitmap && w.find('x') != std::string::npos) {
            e.width = Number(w.substr(0, w.find('x')), where);
            e.height = Number(w.substr(w.find('x') + 1), where);
        } else {
            throw std::runtime_error(where + ": '" + w + "' does not belong to a " + words[0]);
        }
    }
    return e;
}

// Reads little-endian fields in sequence with a failure that sticks: once a read would pass the
// end, the position stays put and later reads give 0. Callers can therefore read a run of fields
// and ask Ok() once. The position never exceeds the size, so the subtraction in the bounds tests
// cannot wrap.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool Ok() const { return ok_; }
    std::uint16_t Word() {
        std::uint16_t w = 0;
        Copy(&w, sizeof w);
        return w;
    }
    std::uint32_t Dword() {
        std::uint32_t d = 0;
        Copy(&d, sizeof d);
        return d;
    }
    void Skip(std::size_t n) {
        ok_ = ok_ && n <= bytes_.size() - at_;
        at_ = ok_ ? at_ + n : at_;
    }
    // Counted from the start of the template: position 10 skips 2 bytes to 12, and position 12
    // skips none.
    void AlignDword() { Skip((4 - at_ % 4) % 4); }
    // A name or ordinal: 0 none, 0xFFFF then an ordinal, else text up to its terminator.
    std::u16string NameOrOrdinal(std::uint16_t* ordinal) {
        *ordinal = 0;
        const std::uint16_t first = Word();
        if (first == 0xFFFF) {
            *ordinal = Word();
            return {};
        }
        std::u16string text;
        // A read past the end returns 0 and clears ok_, so text without a terminator ends the loop
        // too.
        for (std::uint16_t c = first; ok_ && c != 0; c = Word()) {
            text.push_back(static_cast<char16_t>(c));
        }
        return text;
    }

  private:
    void Copy(void* out, std::size_t n) {
        ok_ = ok_ && n <= bytes_.size() - at_;
        if (ok_) {
            std::memcpy(out, bytes_.data() + at_, n);
            at_ += n;
        }
    }
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// Works per UTF-16 unit, so a character stored as a surrogate pair becomes two question marks.
std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

}  // namespace

std::string ManifestEntry::Describe() const {
    std::string kindName;
    // The table maps words to kinds, so the word for a kind is found by going through all of it.
    for (const auto& [word, k] : Kinds()) {
        kindName = k == kind ? word : kindName;
    }
    return "line " + std::to_string(line) + " (" + kindName + " " +
           (name.empty() ? std::to_string(id) : name) + ")";
}

std::vector<ManifestEntry> ReadManifest(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error(path + ": cannot be read");
    }
    std::vector<ManifestEntry> entries;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Blank and comment lines are counted as well, so that reported numbers match the file.
        ++number;
        std::vector<std::string> words;
        std::istringstream split(line.substr(0, line.find('#')));
        for (std::string w; split >> w;) {
            words.push_back(w);
        }
        if (words.empty()) {
            continue;
        }
        entries.push_back(ReadEntry(words, path + ":" + std::to_string(number)));
        entries.back().line = number;
    }
    return entries;
}

std::optional<DialogTemplate> ReadDialogTemplate(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    const std::uint16_t version = r.Word();
    const std::uint16_t signature = r.Word();
    // Only the extended template form starts with these two values. Anything else, including an
    // empty resource that reads as zeros, is turned down here.
    if (version != 1 || signature != 0xFFFF) {
        return std::nullopt;
    }
    r.Skip(8);  // help id, extended style
    const std::uint32_t style = r.Dword();
    const std::uint16_t count = r.Word();
    r.Skip(8);  // position and size
    std::uint16_t ordinal = 0;
    // The menu and class are not kept, but they vary in length and must be read to reach the
    // caption.
    r.NameOrOrdinal(&ordinal);  // menu
    r.NameOrOrdinal(&ordinal);  // class
    DialogTemplate dialog;
    dialog.caption = r.NameOrOrdinal(&ordinal);
    constexpr std::uint32_t kSetFont = 0x40;
    // The font fields are present only when this style bit is set; reading them without it would
    // shift every control that follows.
    if (style & kSetFont) {
        r.Skip(6);  // point size, weight, italic, character set
        r.NameOrOrdinal(&ordinal);
    }
    for (std::uint16_t i = 0; i < count && r.Ok(); ++i) {
        r.AlignDword();
        r.Skip(8);  // help id, extended style
        TemplateControl control;
        control.style = r.Dword();
        r.Skip(8);
        // The cast makes 0xFFFFFFFF into -1, which a manifest can name as "-1:static".
        control.id = static_cast<std::int32_t>(r.Dword());
        const std::u16string name = r.NameOrOrdinal(&ordinal);
        static const std::map<std::uint16_t, std::string> predefined{{0x80, "Button"},    {0x81, "Edit"},
                                                                     {0x82, "Static"},    {0x83, "ListBox"},
                                                                     {0x84, "ScrollBar"}, {0x85, "ComboBox"}};
        // The ordinal matters only when the name is empty: 0x81 gives "Edit", and one outside the
        // table, such as 0x90, gives "#144".
        const auto found = predefined.find(ordinal);
        control.className = name.empty()
                                ? (found != predefined.end() ? found->second : "#" + std::to_string(ordinal))
                                : Narrow(name);
        r.NameOrOrdinal(&ordinal);  // title
        // The word just read is the number of data bytes to pass over before the next control.
        r.Skip(r.Word());           // creation data
        dialog.controls.push_back(control);
    }
    // A template cut short anywhere yields nothing, even if some controls were read.
    return r.Ok() ? std::optional(dialog) : std::nullopt;
}

std::string ControlKind(const TemplateControl& control) {
    // Class names compare without regard to case (a resource compiler may write them in capitals).
    static const std::map<std::string, std::string> byClass{{"edit", "edit"},
                                                            {"static", "static"},
                                                            {"combobox", "combo"},
                                                            {"listbox", "listbox"},
                                                            {"syslistview32", "list"},
                                                            {"msctls_trackbar32", "slider"},
                                                            {"msctls_progress32", "progress"},
                                                            {"msctls_updown32", "spin"},
                                                            {"systabcontrol32", "tab"},
                                                            {"sysdatetimepick32", "date"}};
    std::string folded = control.className;
    for (char& c : folded) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (folded == "button") {
        // The low four bits hold the button type, and the other style bits must not take part:
        // 0x50010003 leaves 3, a check box.
        switch (control.style & 0xF) {
            case 2:
            case 3:
                return "check";
            case 4:
            case 9:
                return "radio";
            case 7:
                return "group";
            default:
                return "button";
        }
    }
    // Class ids are returned in capitals, so a manifest has to write them that way to match.
    if (!folded.empty() && folded.front() == '{') {
        std::string upper = control.className;
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return upper;  // a hosted COM control by its class id
    }
    // An unlisted class comes back in its original spelling, not the folded one, and CheckDialog
    // compares it with regard to case.
    const auto found = byClass.find(folded);
    return found != byClass.end() ? found->second : control.className;
}

}  // namespace langres::testing
