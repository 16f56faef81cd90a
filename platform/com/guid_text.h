/*
 * Parses GUID text with one set of constexpr templates that serves narrow and wide text, at run
 * time and while compiling. ParseBraced checks the fixed layout, reads each group through HexField
 * and packs the numbers into a GUID. GuidLiteral and the _guid suffix run the same parser in
 * consteval functions, while the ParseGuid overloads report bad text as an empty optional.
 */
#pragma once
// GUIDs as text: the braced form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", written in upper case, read in
// either case, braces required. `"{...}"_guid` is checked while compiling: malformed text does not build.

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/guid.h"

namespace com {
namespace detail {

constexpr int HexDigit(auto c) {
    if (c >= '0' && c <= '9') {
        return static_cast<int>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<int>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<int>(c - 'A' + 10);
    }
    return -1;
}

// Reads digits most significant first: "1aF" goes 0x1, 0x1A, 0x1AF. The caller must keep at +
// digits within text, and more than 16 digits would push the top ones out of the value.
template <typename Char>
constexpr std::optional<std::uint64_t> HexField(std::basic_string_view<Char> text, std::size_t at,
                                                std::size_t digits) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int d = HexDigit(text[at + i]);
        if (d < 0) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<std::uint64_t>(d);
    }
    return value;
}

template <typename Char>
constexpr std::optional<GUID> ParseBraced(std::basic_string_view<Char> text) {
    // 32 digits, 4 hyphens and 2 braces make 38. The size is tested first, which keeps the fixed
    // indexes here and in the HexField calls in range.
    if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-') {
        return std::nullopt;
    }
    const auto d1 = HexField(text, 1, 8);
    const auto d2 = HexField(text, 10, 4);
    const auto d3 = HexField(text, 15, 4);
    const auto d4a = HexField(text, 20, 4);
    const auto d4b = HexField(text, 25, 12);
    if (!d1 || !d2 || !d3 || !d4a || !d4b) {
        return std::nullopt;
    }
    GUID g;
    g.Data1 = static_cast<std::uint32_t>(*d1);
    g.Data2 = static_cast<std::uint16_t>(*d2);
    g.Data3 = static_cast<std::uint16_t>(*d3);
    // The last two groups are stored byte by byte in text order: "C000" gives 0xC0 then 0x00.
    g.Data4[0] = static_cast<std::uint8_t>(*d4a >> 8);
    g.Data4[1] = static_cast<std::uint8_t>(*d4a);
    for (int i = 0; i < 6; ++i) {
        // The shift runs 40, 32, down to 0, so "000000000046" puts 0x46 in Data4[7].
        g.Data4[2 + i] = static_cast<std::uint8_t>(*d4b >> (40 - 8 * i));
    }
    return g;
}

// Deliberately not constexpr: reaching it while compiling a literal stops the build.
void MalformedGuidLiteral();

}  // namespace detail

consteval GUID GuidLiteral(std::string_view text) {
    const auto g = detail::ParseBraced(text);
    if (!g) {
        detail::MalformedGuidLiteral();
    }
    return *g;
}

// Inline, so the suffix is visible throughout com, and other code can import it alone with
// com::literals.
inline namespace literals {
consteval GUID operator""_guid(const char* text, std::size_t length) {
    return GuidLiteral(std::string_view(text, length));
}
}  // namespace literals

std::optional<GUID> ParseGuid(std::wstring_view text);
std::optional<GUID> ParseGuid(std::string_view text);
std::wstring GuidText(const GUID& guid);
std::string GuidTextNarrow(const GUID& guid);

}  // namespace com
