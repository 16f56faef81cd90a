/*
 * Turns manifest text into a Manifest and answers which PCI functions that manifest serves.
 * ParseManifest cuts the text into trimmed lines, and ParseLine takes the first word as keyword
 * and stores the rest through small parsers that accept a word only when they consume all of it.
 * The first bad line ends the parse: its message comes back as a string, gains the line number,
 * and the half-filled manifest is dropped. Serves later works from the parsed ids alone.
 */
#include "platform/devhost/manifest.h"

#include <charconv>

namespace devhost {
namespace {

constexpr GUID kMediaClass{0x4D36E96C, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// The carriage return counts as blank, so text with CRLF line ends parses like text with plain
// newlines. The result is a view into the caller's text and copies nothing.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// Splits off the first word of `rest`.
std::string_view NextWord(std::string_view& rest) {
    rest = Trim(rest);
    // With no blank left, end is npos: the word is all that remains and rest becomes empty. "dword
    // Name 0x10" gives "dword" and leaves "Name 0x10"; blanks further in are kept, which is what
    // lets names and texts hold spaces.
    const std::size_t end = rest.find_first_of(" \t");
    std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : Trim(rest.substr(end));
    return word;
}

// The length must match exactly, so for four digits "1AE7" passes while "AE7" and "0x1AE7" fail.
// "1AEG" has the right length but stops early and fails the end test. Callers pair the digit count
// with the width of T, so a value cannot overflow.
template <class T>
bool ParseHex(std::string_view text, std::size_t digits, T& value) {
    if (text.size() != digits) {
        return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc{} && end == text.data() + text.size();
}

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts are needed because tolower is undefined for a negative char other than EOF.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// "VEN_vvvv&DEV_dddd[&SUBSYS_ssssyyyy][&REV_rr]"
std::optional<PciMatch> ParsePciMatch(std::string_view text) {
    PciMatch m;
    // The place expected next: 0 vendor, 1 device, 2 subsystem or revision, 3 revision. A part out
    // of order matches no branch, leaves ok false and rejects the whole text.
    int field = 0;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view part = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        const std::size_t bar = part.find('_');
        if (bar == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view key = part.substr(0, bar);
        const std::string_view hex = part.substr(bar + 1);
        bool ok = false;
        if (field == 0 && IEquals(key, "VEN")) {
            ok = ParseHex(hex, 4, m.vendor);
        } else if (field == 1 && IEquals(key, "DEV")) {
            ok = ParseHex(hex, 4, m.device);
        } else if (field == 2 && IEquals(key, "SUBSYS")) {
            std::uint32_t v = 0;
            ok = ParseHex(hex, 8, v);
            m.subsystem = v;
        } else if (field >= 2 && field <= 3 && IEquals(key, "REV")) {
            std::uint8_t v = 0;
            ok = ParseHex(hex, 2, v);
            m.revision = v;
            // A revision may stand at place 2 when no subsystem is given. Moving to 3 here makes
            // the increment below give 4, so a second REV is refused.
            field = 3;
        }
        if (!ok) {
            return std::nullopt;
        }
        ++field;
    }
    return field >= 2 ? std::optional(m) : std::nullopt;
}

// "0x10" gives 16 and "10" gives 10. A sign, trailing text, a bare "0x" or a value too large for
// ULONG gives nullopt.
std::optional<ULONG> ParseNumber(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    ULONG v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return v;
}

// One line's keyword and arguments into the manifest; answers an error message or empty.
std::string ParseLine(std::string_view line, Manifest& m) {
    std::string_view rest = line;
    const std::string_view keyword = NextWord(rest);
    if (keyword == "pci") {
        auto match = ParsePciMatch(NextWord(rest));
        if (!match || !rest.empty()) {
            return "pci wants VEN_vvvv&DEV_dddd[&SUBSYS_ssssyyyy][&REV_rr]";
        }
        m.ids.push_back(*match);
    } else if (keyword == "class") {
        if (rest.empty() || !SetupClassGuid(rest)) {
            return "unknown setup class \"" + std::string(rest) + "\"";
        }
        // Kept as written, so "media" stays in lower case. A repeated class, description or proxy
        // line replaces the earlier value, whereas pci, filter, name and setting lines add up.
        m.className = rest;
    } else if (keyword == "description") {
        if (rest.empty()) {
            return "description is empty";
        }
        m.description = rest;
    } else if (keyword == "proxy") {
        auto guid = base::ParseGuid(NextWord(rest));
        if (!guid || !rest.empty()) {
            return "proxy wants one class id";
        }
        m.proxyClass = *guid;
    } else if (keyword == "filter" || keyword == "name") {
        auto guid = base::ParseGuid(NextWord(rest));
        if (!guid || rest.empty()) {
            return std::string(keyword) + " wants a GUID and a name";
        }
        auto& names = keyword == "filter" ? m.filterNames : m.guidNames;
        // emplace keeps the first name and reports false for a repeated GUID. The two maps are
        // separate, so one GUID may have both a filter line and a name line.
        if (!names.emplace(*guid, std::string(rest)).second) {
            return "GUID " + base::FormatGuid(*guid) + " named twice";
        }
    } else if (keyword == "setting") {
        const std::string_view type = NextWord(rest);
        RegistrySeed seed;
        seed.name = NextWord(rest);
        if (seed.name.empty()) {
            return "setting wants a type, a name and a value";
        }
        if (type == "dword") {
            auto v = ParseNumber(rest);
            if (!v) {
                return "setting dword wants a number";
            }
            seed.dword = *v;
        } else if (type == "sz") {
            seed.type = RegistrySeed::Type::String;
            // Everything after the name is the value, inner blanks included; with nothing there
            // the setting is an empty string.
            seed.text = rest;
        } else {
            return "setting type must be dword or sz";
        }
        m.settings.push_back(std::move(seed));
    } else {
        return "unknown keyword \"" + std::string(keyword) + "\"";
    }
    return {};
}

}  // namespace

std::optional<GUID> SetupClassGuid(std::string_view className) {
    if (IEquals(className, "MEDIA")) {
        return kMediaClass;
    }
    return std::nullopt;
}

bool Manifest::Serves(std::uint16_t vendor, std::uint16_t device, std::uint32_t subsystem,
                      std::uint8_t revision) const {
    for (const PciMatch& m : ids) {
        // An absent subsystem or revision matches any value. An id with vendor, device and REV_01
        // serves revision 1 of every subsystem but not revision 2.
        if (m.vendor == vendor && m.device == device && (!m.subsystem || *m.subsystem == subsystem) &&
            (!m.revision || *m.revision == revision)) {
            return true;
        }
    }
    return false;
}

std::optional<Manifest> ParseManifest(std::string_view text, ManifestError& error) {
    Manifest m;
    int number = 0;
    while (!text.empty() || number == 0) {
        ++number;
        const std::size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Tested after trimming, so an indented # still starts a comment. Further along a line it
        // is ordinary text.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (std::string message = ParseLine(line, m); !message.empty()) {
            error = {number, std::move(message)};
            return std::nullopt;
        }
    }
    // Only these three are required, and the first one missing is reported. No line is at fault,
    // so the error carries the number of the last line read.
    const char* missing = m.ids.empty()           ? "no pci line"
                          : m.className.empty()   ? "no class line"
                          : m.description.empty() ? "no description line"
                                                  : nullptr;
    if (missing) {
        error = {number, missing};
        return std::nullopt;
    }
    return m;
}

}  // namespace devhost
