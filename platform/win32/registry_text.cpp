// The registry in the usual "REGEDIT4" text form, through the registry calls.

#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/win32/ext.h"

namespace {

// Converts registry keys to and from REGEDIT4 text through the ordinary registry calls, grouped
// with RegAtomic. Export walks a key's values and then its subkeys recursively, appending to a
// buffer that reaches the caller only on success. Import first joins physical lines into logical
// ones, then hands each to a Parser, whose open key carries over from a key line to the value
// lines below it. Both directions share the table of roots, and the forms that export writes have
// to remain forms that import accepts.
struct RootName {
    const char* name;
    HKEY key;
};

// Export looks up a name by handle here and import a handle by name, so a root added to this table
// works in both directions.
const RootName kRoots[] = {
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
};

// Matches only the predefined handles themselves. A handle from RegOpenKeyExA gives null, since no
// full path could be written for it.
const char* NameOfRoot(HKEY root) {
    for (const auto& r : kRoots) {
        if (r.key == root) {
            return r.name;
        }
    }
    return nullptr;
}

// Puts a backslash before each backslash and quote, which ParseQuoted takes off again: a\b becomes
// "a\\b".
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// A REG_SZ that is text with exactly one terminating zero shows as a quoted text; anything else as hex(1).
bool ShowsAsText(const std::vector<BYTE>& data) {
    // Data without a closing zero, including no data at all, has to go out as hex, because import
    // appends a zero to every quoted text and would change the value.
    if (data.empty() || data.back() != 0) {
        return false;
    }
    for (std::size_t i = 0; i + 1 < data.size(); ++i) {
        // An inner zero or a line break can't stand in a quoted text, as import splits its input
        // at newlines before it looks at quotes.
        if (data[i] == 0 || data[i] == '\n' || data[i] == '\r') {
            return false;
        }
    }
    return true;
}

// Takes the prefix as the start of the first line, so its length counts towards the wrap. A line
// breaks only after a comma, with a backslash that import uses to join it to the next.
// Continuation lines start with two spaces and hold 25 bytes: 2 + 25 * 3 = 77, the first length
// above 76.
std::string HexList(std::string line, const std::vector<BYTE>& data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        line += byte;
        if (i + 1 < data.size()) {
            line += ',';
            if (line.size() > 76) {
                out += line + "\\\n";
                line = "  ";
            }
        }
    }
    return out + line;
}

// Picks the most readable form that still restores the exact type and bytes. An empty name is the
// key's default value, written as @. A REG_DWORD that isn't four bytes long falls through to
// hex(4), as does any other type without a form of its own to hex(type).
std::string ValueLine(const std::string& name, DWORD type, const std::vector<BYTE>& data) {
    std::string line = (name.empty() ? std::string("@") : Quote(name)) + "=";
    if (type == REG_SZ && ShowsAsText(data)) {
        return line + Quote(std::string(data.begin(), data.end() - 1));
    }
    if (type == REG_DWORD && data.size() == 4) {
        char text[16];
        // The bytes are little-endian: 78 56 34 12 gives dword:12345678. The top byte is widened
        // to unsigned before the shift, because as an int a byte of 0x80 or more would run into
        // the sign bit.
        std::uint32_t v =
            data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
        std::snprintf(text, sizeof text, "dword:%08x", v);
        return line + text;
    }
    if (type == REG_BINARY) {
        return HexList(line + "hex:", data);
    }
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", type);
    return HexList(line + prefix, data);
}

// Appends this key's block, then recurses, so a parent's values come before its subkeys. Both
// loops go by index and rely on the key not changing meanwhile, which the RegAtomic in
// RegExportText provides.
LSTATUS ExportKey(HKEY key, const std::string& fullName, std::string* text) {
    *text += "[" + fullName + "]\n";
    for (DWORD index = 0;; ++index) {
        char name[16384];
        DWORD nameSize = sizeof name;
        DWORD type = 0;
        DWORD size = 0;
        // The first call passes no data buffer and only learns the size; the second fetches the
        // bytes.
        LSTATUS rc = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, nullptr, &size);
        if (rc == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        std::vector<BYTE> data(size);
        // The previous call replaced the buffer size with the length of the name, so it must be
        // reset before the buffer is offered again.
        nameSize = sizeof name;
        rc = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data.data(), &size);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        data.resize(size);
        *text += ValueLine(name, type, data) + "\n";
    }
    *text += "\n";
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD nameSize = sizeof name;
        LSTATUS rc = RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        HKEY child = nullptr;
        rc = RegOpenKeyExA(key, name, 0, KEY_READ, &child);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        rc = ExportKey(child, fullName + "\\" + name, text);
        // Closed before the result is checked, so that a failure deeper down doesn't leak the
        // handle at each level.
        RegCloseKey(child);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
    }
    return ERROR_SUCCESS;
}

// Import ------------------------------------------------------------------------------------------------

struct Parser {
    // Runs parallel to lineNumbers: both get one element per logical line, blank ones included.
    std::vector<std::string> lines;  // logical lines with their first physical line number
    std::vector<int> lineNumbers;
    std::string error;
    // The key that value lines write to, owned by the parser; null before the first key line and
    // after a removal.
    HKEY current = nullptr;
    // Set after a removal line, so that values listed under it are passed over instead of being
    // reported as lacking a key.
    bool skipKey = false;

    ~Parser() { Close(); }
    void Close() {
        if (current) {
            RegCloseKey(current);
            current = nullptr;
        }
    }

    // Records the message and returns the code in one step. RegImportText adds its own numeric
    // message only when this one is empty.
    LSTATUS Fail(int line, const std::string& why) {
        error = "line " + std::to_string(line) + ": " + why;
        return ERROR_INVALID_DATA;
    }

    static bool SplitRoot(const std::string& path, HKEY* root, std::string* rest) {
        for (const auto& r : kRoots) {
            std::size_t n = std::strlen(r.name);
            // The name must be followed by the end or a backslash, so HKEY_CURRENT_USERX is no
            // match. The comparison is case-sensitive. HKEY_CURRENT_USER\A\B splits into the root
            // and A\B, the root alone into an empty rest.
            if (path.compare(0, n, r.name) == 0 && (path.size() == n || path[n] == '\\')) {
                *root = r.key;
                *rest = path.size() > n ? path.substr(n + 1) : std::string();
                return true;
            }
        }
        return false;
    }

    // Reads a quoted text starting at *pos and moves *pos just past the closing quote, which lets
    // the caller check what follows. On failure *pos stays put, but *out may hold part of the
    // text.
    static bool ParseQuoted(const std::string& line, std::size_t* pos, std::string* out) {
        if (*pos >= line.size() || line[*pos] != '"') {
            return false;
        }
        out->clear();
        for (std::size_t i = *pos + 1; i < line.size(); ++i) {
            // Whatever follows a backslash is taken literally, so an escaped quote doesn't end the
            // text and \n yields the letter n.
            if (line[i] == '\\' && i + 1 < line.size()) {
                *out += line[++i];
            } else if (line[i] == '"') {
                *pos = i + 1;
                return true;
            } else {
                *out += line[i];
            }
        }
        return false;
    }

    // Reads comma-separated bytes of one or two hex digits, with blanks allowed around them. An
    // empty text succeeds with no bytes, which is how a zero-length value comes back from "hex:".
    static bool ParseHex(const std::string& text, std::vector<BYTE>* out) {
        out->clear();
        std::size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
                ++i;
            }
            if (i >= text.size()) {
                break;
            }
            std::size_t end = text.find(',', i);
            std::string byte = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
            while (!byte.empty() && (byte.back() == ' ' || byte.back() == '\t')) {
                byte.pop_back();
            }
            if (byte.empty() || byte.size() > 2 ||
                byte.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                return false;
            }
            out->push_back(static_cast<BYTE>(std::stoul(byte, nullptr, 16)));
            if (end == std::string::npos) {
                break;
            }
            i = end + 1;
            if (i >= text.size()) {
                return false;  // a trailing comma
            }
        }
        return true;
    }

    LSTATUS KeyLine(int number, const std::string& line) {
        // Closing first means that current can be overwritten below without leaking a handle, and
        // that no later value lands in the previous key.
        Close();
        if (line.back() != ']') {
            return Fail(number, "a key line must end with ']'");
        }
        bool remove = line.size() > 1 && line[1] == '-';
        // Cuts off the brackets, and the minus sign of a removal: [-HKEY_CURRENT_USER\A] gives
        // HKEY_CURRENT_USER\A.
        std::string path = line.substr(remove ? 2 : 1, line.size() - (remove ? 3 : 2));
        HKEY root;
        std::string rest;
        if (!SplitRoot(path, &root, &rest)) {
            return Fail(number, "unknown root in \"" + path + "\"");
        }
        if (remove) {
            // Removing a whole root is refused. Removing a key that doesn't exist counts as
            // success, so the same text can be imported twice.
            LSTATUS rc = rest.empty() ? ERROR_ACCESS_DENIED : RegDeleteTreeA(root, rest.c_str());
            skipKey = true;
            return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
        }
        skipKey = false;
        return RegCreateKeyExA(root, rest.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &current, nullptr);
    }

    LSTATUS ValueLine(int number, const std::string& line) {
        if (skipKey) {
            return ERROR_SUCCESS;
        }
        if (!current) {
            return Fail(number, "a value before any key");
        }
        std::string name;
        std::size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (!ParseQuoted(line, &pos, &name)) {
            return Fail(number, "a value name must be quoted");
        }
        if (pos >= line.size() || line[pos] != '=') {
            return Fail(number, "'=' expected after the value name");
        }
        std::string data = line.substr(pos + 1);
        // A bare minus sign deletes the value, and again an absent one is no error.
        if (data == "-") {
            LSTATUS rc = RegDeleteValueA(current, name.c_str());
            return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
        }
        DWORD type;
        std::vector<BYTE> bytes;
        if (!data.empty() && data[0] == '"') {
            std::string text;
            std::size_t at = 0;
            // The closing quote must also be the last character, so anything after it is refused.
            if (!ParseQuoted(data, &at, &text) || at != data.size()) {
                return Fail(number, "unterminated text");
            }
            type = REG_SZ;
            bytes.assign(text.begin(), text.end());
            // Restores the terminating zero that export left out.
            bytes.push_back(0);
        } else if (data.rfind("dword:", 0) == 0) {
            std::string digits = data.substr(6);
            // The limit of eight digits keeps the number within 32 bits, and checking the digits
            // first means stoul can't throw. dword:1f becomes the bytes 1f 00 00 00.
            if (digits.empty() || digits.size() > 8 ||
                digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                return Fail(number, "dword needs up to 8 hex digits");
            }
            std::uint32_t v = static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
            type = REG_DWORD;
            bytes = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                     static_cast<BYTE>(v >> 24)};
        } else if (data.rfind("hex", 0) == 0) {
            std::size_t colon = data.find(':');
            if (colon == std::string::npos) {
                return Fail(number, "hex data needs ':'");
            }
            std::string kind = data.substr(3, colon - 3);
            if (kind.empty()) {
                // Plain "hex:" is binary; otherwise the type stands in parentheses as hex digits.
                // The first non-digit after the opening one must be the final parenthesis, and ten
                // characters leave room for eight digits, so the type fits a DWORD: (7) gives 7.
                type = REG_BINARY;
            } else if (kind.size() > 2 && kind.front() == '(' && kind.back() == ')' &&
                       kind.find_first_not_of("0123456789abcdefABCDEF", 1) == kind.size() - 1 &&
                       kind.size() <= 10) {
                type = static_cast<DWORD>(std::stoul(kind.substr(1, kind.size() - 2), nullptr, 16));
            } else {
                return Fail(number, "bad hex type " + kind);
            }
            if (!ParseHex(data.substr(colon + 1), &bytes)) {
                return Fail(number, "bad hex bytes");
            }
        } else {
            return Fail(number, "unknown value form");
        }
        return RegSetValueExA(current, name.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    }
};

}  // namespace

namespace win32ext {

LSTATUS RegExportText(HKEY root, const char* subKey, std::string* text) {
    const char* rootName = NameOfRoot(root);
    if (!rootName || !text) {
        return ERROR_INVALID_PARAMETER;
    }
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExA(root, subKey, 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    std::string fullName = rootName;
    if (subKey && *subKey) {
        fullName += std::string("\\") + subKey;
    }
    // Built apart from *text, so the caller's string is untouched when the export fails.
    std::string body = "REGEDIT4\n\n";
    rc = RegAtomic([&] { return ExportKey(key, fullName, &body); });
    RegCloseKey(key);
    if (rc == ERROR_SUCCESS) {
        *text = std::move(body);
    }
    return rc;
}

LSTATUS RegImportText(const std::string& text, std::string* error) {
    Parser parser;
    std::istringstream in(text);
    std::string physical;
    int number = 0;
    std::string pending;
    int pendingNumber = 0;
    while (std::getline(in, physical)) {
        ++number;
        if (!physical.empty() && physical.back() == '\r') {
            physical.pop_back();
        }
        // Pending text is non-empty here only after a continuation, as a continued line contains
        // at least its '='. The indentation of the following line is dropped, and the number of
        // the first line is kept for messages.
        if (!pending.empty()) {
            std::size_t first = physical.find_first_not_of(" \t");
            physical = first == std::string::npos ? std::string() : physical.substr(first);
        } else {
            pendingNumber = number;
        }
        pending += physical;
        // A final backslash joins the next line only when the text so far has an '=' and no '='
        // directly followed by a quote, so key lines without '=' aren't joined.
        if (!pending.empty() && pending.back() == '\\' && pending.find('=') != std::string::npos &&
            pending.find("=\"") == std::string::npos) {
            pending.pop_back();
            continue;
        }
        parser.lines.push_back(pending);
        parser.lineNumbers.push_back(pendingNumber);
        pending.clear();
    }
    // The input ended right after a continuation. What was gathered is still parsed, so hex:01,
    // followed by nothing is refused for its trailing comma.
    if (!pending.empty()) {
        parser.lines.push_back(pending);
        parser.lineNumbers.push_back(pendingNumber);
    }
    std::size_t first = 0;
    while (first < parser.lines.size() && parser.lines[first].empty()) {
        ++first;
    }
    if (first == parser.lines.size() || (parser.lines[first] != "REGEDIT4" &&
                                         parser.lines[first] != "Windows Registry Editor Version 5.00")) {
        if (error) {
            *error = "line 1: \"REGEDIT4\" expected";
        }
        return ERROR_INVALID_DATA;
    }
    // The first failing line stops the loop, and its non-zero result makes RegAtomic roll back the
    // lines already applied.
    LSTATUS rc = RegAtomic([&]() -> LSTATUS {
        for (std::size_t i = first + 1; i < parser.lines.size(); ++i) {
            const std::string& line = parser.lines[i];
            int at = parser.lineNumbers[i];
            if (line.empty() || line[0] == ';') {
                continue;
            }
            LSTATUS step = line[0] == '[' ? parser.KeyLine(at, line) : parser.ValueLine(at, line);
            if (step != ERROR_SUCCESS) {
                if (parser.error.empty()) {
                    parser.error = "line " + std::to_string(at) + ": error " + std::to_string(step);
                }
                return step;
            }
        }
        return ERROR_SUCCESS;
    });
    parser.Close();
    if (error) {
        *error = parser.error;
    }
    return rc;
}

}  // namespace win32ext
