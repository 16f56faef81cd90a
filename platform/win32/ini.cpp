// Initialisation files, read only: names case-insensitive, blanks trimmed, surrounding quotes dropped, ';'
// comment lines, the first of duplicate sections or keys wins, values cut at a UTF-8 character boundary.

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/win32/paths.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/windows.h"

namespace win32::detail {
namespace {

// Entries keep file order and duplicates; the readers below pick the first match.
struct IniSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
};

// The carriage return is in the set because the file is read in binary and split at line feeds
// only, so a CRLF line still ends in one.
std::string Trim(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string Unquote(const std::string& value) {
    // Only a matching pair is removed, and only one layer of it; the size test keeps a lone quote
    // from counting as both ends.
    if (value.size() >= 2 &&
        ((value.front() == '"' && value.back() == '"') || (value.front() == '\'' && value.back() == '\''))) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

std::vector<IniSection> Parse(const std::string& text) {
    std::vector<IniSection> sections;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == ';') {
            continue;
        }
        if (trimmed[0] == '[') {
            std::size_t close = trimmed.find(']');
            // For "[ab]" close is 3, so two characters are taken. Without a bracket the rest of
            // the line is the name; text after the bracket is ignored.
            sections.push_back(
                {Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1)), {}});
            continue;
        }
        // Entries before the first header belong to no section and are dropped.
        if (sections.empty()) {
            continue;
        }
        // Only the first '=' splits, so a value may contain more of them. A line without one
        // becomes a key with an empty value; that case is tested apart because npos + 1 would wrap
        // to 0 and make the whole line the value.
        std::size_t equals = trimmed.find('=');
        std::string key = Trim(trimmed.substr(0, equals));
        std::string value =
            equals == std::string::npos ? std::string() : Unquote(Trim(trimmed.substr(equals + 1)));
        sections.back().entries.emplace_back(key, value);
    }
    return sections;
}

// Empty when the name is null, has no host path or cannot be opened. An existing but empty file
// gives an empty string, which callers treat as a file that was found.
std::optional<std::string> ReadIniFile(const char* fileName) {
    if (!fileName) {
        return std::nullopt;
    }
    std::string name = fileName;
    if (name.find_first_of("\\/") == std::string::npos) {
        name = std::string(kWindowsFolder) + "\\" + name;  // a bare name lives in the Windows folder
    }
    auto host = HostPath(name);
    if (!host) {
        return std::nullopt;
    }
    std::ifstream in(*host, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The result points into the given vector and must not outlive it or survive a change to it.
const IniSection* FindSection(const std::vector<IniSection>& sections, const char* name) {
    std::string folded = FoldName(name);
    for (const auto& section : sections) {
        if (FoldName(section.name) == folded) {
            return &section;
        }
    }
    return nullptr;
}

// The longest prefix of `text` that fits `room` bytes without splitting a UTF-8 character.
std::size_t FitUtf8(const std::string& text, std::size_t room) {
    if (text.size() <= room) {
        return text.size();
    }
    std::size_t cut = room;
    // text[cut] is the first byte left out; while it is a continuation byte the cut would fall
    // inside a character, so it moves back. A two-byte character with room for 1 gives 0.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return cut;
}

// One text, zero-terminated; the count of bytes copied without the terminator.
DWORD CopyValue(const std::string& value, LPSTR out, DWORD size) {
    if (!out || size == 0) {
        return 0;
    }
    // One byte is kept for the terminator, so a size of 1 yields an empty string and a count of 0.
    std::size_t n = FitUtf8(value, size - 1);
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return static_cast<DWORD>(n);
}

// A list of names, each zero-terminated, ended by one more zero; cut lists end in two zeros too.
DWORD CopyList(const std::vector<std::string>& names, LPSTR out, DWORD size) {
    if (!out || size < 2) {
        if (out && size == 1) {
            out[0] = '\0';
        }
        return 0;
    }
    std::size_t at = 0;
    for (const auto& name : names) {
        if (at + name.size() + 2 > size) {
            std::size_t n = FitUtf8(name, size - 2 - at);
            std::memcpy(out + at, name.data(), n);
            out[at + n] = '\0';
            out[at + n + 1] = '\0';
            return size - 2;
        }
        std::memcpy(out + at, name.c_str(), name.size() + 1);
        at += name.size() + 1;
    }
    out[at] = '\0';
    // An empty list still needs two zeros, and the line above wrote only the first.
    if (at == 0 && size >= 2) {
        out[1] = '\0';
    }
    return static_cast<DWORD>(at);
}

}  // namespace
}  // namespace win32::detail

using namespace win32::detail;

extern "C" {

// A null section lists the section names, a null key lists the keys of one section, and otherwise
// one value is returned. The file is read and parsed anew on each call, so nothing is cached
// between calls.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, DWORD size,
                               LPCSTR fileName) {
    // The default is trimmed like a value from the file, but quotes around it are kept.
    std::string fallback = defaultValue ? Trim(defaultValue) : std::string();
    auto text = ReadIniFile(fileName);
    if (!text) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        // Without a file a value request still gets the default, and a listing gets an empty list.
        return section && key ? CopyValue(fallback, out, size) : CopyList({}, out, size);
    }
    auto sections = Parse(*text);
    if (!section) {
        std::vector<std::string> names;
        for (const auto& s : sections) {
            // Keeps a section only if no earlier one has the same folded name. The address
            // difference is the index of s, which works only because s is a reference into
            // sections.
            if (!FindSection(
                    std::vector<IniSection>(sections.begin(), sections.begin() + (&s - sections.data())),
                    s.name.c_str())) {
                names.push_back(s.name);
            }
        }
        return CopyList(names, out, size);
    }
    // May be null; a key listing is then empty and a value request falls through to the default.
    const IniSection* found = FindSection(sections, section);
    if (!key) {
        std::vector<std::string> keys;
        if (found) {
            for (const auto& [k, v] : found->entries) {
                // The first spelling of a repeated key is the one listed.
                bool seen = false;
                for (const auto& existing : keys) {
                    seen = seen || FoldName(existing) == FoldName(k);
                }
                if (!seen) {
                    keys.push_back(k);
                }
            }
        }
        return CopyList(keys, out, size);
    }
    if (found) {
        std::string folded = FoldName(key);
        for (const auto& [k, v] : found->entries) {
            // A key that is present with an empty value returns the empty text, not the default.
            if (FoldName(k) == folded) {
                return CopyValue(v, out, size);
            }
        }
    }
    return CopyValue(fallback, out, size);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
    char text[64];
    // Passed as the default so that a missing key can be told from an empty value, which reads as
    // 0. Trim does not strip the leading \x01, so the marker comes back unchanged.
    const char kMissing[] = "\x01missing";
    GetPrivateProfileStringA(section, key, kMissing, text, sizeof text, fileName);
    if (std::strcmp(text, kMissing) == 0) {
        return static_cast<UINT>(defaultValue);
    }
    // Leading decimal digits with an optional sign; anything else reads as 0.
    const char* p = text;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    // Unsigned, so overlong numbers wrap modulo 2^32: 4294967297 reads as 1. "-5" returns
    // 0xFFFFFFFB, "12abc" gives 12 and "0x1F" gives 0.
    std::uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<std::uint32_t>(*p - '0');
    }
    return negative ? static_cast<UINT>(0u - value) : value;
}

}  // extern "C"
